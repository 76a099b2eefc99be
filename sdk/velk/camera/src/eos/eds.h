// The EOS camera interface: a C interface of our own through which the EOS driver reaches
// Canon EOS bodies. Cameras, camera lists, directory items (a file on the camera),
// streams and live-view images are references counted with EdsRetain/EdsRelease. Every
// function returns EDS_ERR_OK (0) or an error code below, and leaves its outputs alone on
// failure. Behind it is our own PTP stack (the EOS module on the PTP framing, over the USB
// transport or a simulated EOS camera in process).
//
// Threads: every function is called from one thread (the "CAMERA" thread). The event
// handlers are called only from inside EdsPumpEvents, on that thread, never from inside
// another function of this interface.
#pragma once

#include <cstdint>

extern "C" {

typedef uint32_t EdsError;
typedef uint8_t EdsUInt8;
typedef int32_t EdsInt32;
typedef uint32_t EdsUInt32;
typedef uint64_t EdsUInt64;
typedef int EdsBool;
typedef char EdsChar;
typedef void EdsVoid;

// References. Every reference the interface hands out carries one count the caller owns.
struct eds_object_t;
typedef eds_object_t* EdsBaseRef;
typedef EdsBaseRef EdsCameraListRef;
typedef EdsBaseRef EdsCameraRef;
typedef EdsBaseRef EdsDirectoryItemRef;
typedef EdsBaseRef EdsStreamRef;
typedef EdsBaseRef EdsEvfImageRef;

typedef EdsUInt32 EdsPropertyID;
typedef EdsUInt32 EdsCameraCommand;
typedef EdsUInt32 EdsCameraStatusCommand;
typedef EdsUInt32 EdsStateEvent;
typedef EdsUInt32 EdsObjectEvent;
typedef EdsUInt32 EdsPropertyEvent;
typedef EdsUInt32 EdsDataType;

// Error codes the interface returns.
enum : EdsError {
    EDS_ERR_OK = 0x00000000,
    EDS_ERR_UNIMPLEMENTED = 0x00000001,
    EDS_ERR_INTERNAL_ERROR = 0x00000002,
    EDS_ERR_MEM_ALLOC_FAILED = 0x00000003,
    EDS_ERR_OPERATION_CANCELLED = 0x00000005,
    EDS_ERR_NOT_SUPPORTED = 0x00000007,
    EDS_ERR_PROPERTIES_UNAVAILABLE = 0x00000050,
    EDS_ERR_INVALID_PARAMETER = 0x00000060,
    EDS_ERR_INVALID_HANDLE = 0x00000061,
    EDS_ERR_INVALID_POINTER = 0x00000062,
    EDS_ERR_INVALID_INDEX = 0x00000063,
    EDS_ERR_INVALID_LENGTH = 0x00000064,
    EDS_ERR_DEVICE_NOT_FOUND = 0x00000080,
    EDS_ERR_DEVICE_BUSY = 0x00000081,
    EDS_ERR_DEVICE_INVALID = 0x00000082,
    EDS_ERR_DEVICE_MEMORY_FULL = 0x00000084,
    EDS_ERR_DEVICE_INTERNAL_ERROR = 0x00000085,
    EDS_ERR_DEVICE_INVALID_PARAMETER = 0x00000086,
    EDS_ERR_DEVICE_NOT_RELEASED = 0x0000008D,
    EDS_ERR_STREAM_WRITE_ERROR = 0x000000A8,
    EDS_ERR_STREAM_END_OF_STREAM = 0x000000AC,
    EDS_ERR_COMM_PORT_IS_IN_USE = 0x000000C0,
    EDS_ERR_COMM_DISCONNECTED = 0x000000C1,
    EDS_ERR_COMM_DEVICE_INCOMPATIBLE = 0x000000C2,
    EDS_ERR_SESSION_NOT_OPEN = 0x00002003,
    EDS_ERR_INVALID_TRANSACTIONID = 0x00002004,
    EDS_ERR_INCOMPLETE_TRANSFER = 0x00002007,
    EDS_ERR_DEVICEPROP_NOT_SUPPORTED = 0x0000200A,
    EDS_ERR_PTP_DEVICE_BUSY = 0x00002019,
    EDS_ERR_INVALID_DEVICEPROP_VALUE = 0x0000201C,
    EDS_ERR_SESSION_ALREADY_OPEN = 0x0000201E,
    EDS_ERR_TAKE_PICTURE_AF_NG = 0x00008D01,
    EDS_ERR_OBJECT_NOTREADY = 0x0000A102,
};

// Property ids.
enum : EdsPropertyID {
    kEdsPropID_Unknown = 0x0000FFFF,
    kEdsPropID_ProductName = 0x00000002,
    kEdsPropID_OwnerName = 0x00000004,
    kEdsPropID_DateTime = 0x00000006,
    kEdsPropID_FirmwareVersion = 0x00000007,
    kEdsPropID_BatteryLevel = 0x00000008,
    kEdsPropID_SaveTo = 0x0000000B,
    kEdsPropID_BodyIDEx = 0x00000015,
    kEdsPropID_ImageQuality = 0x00000100,
    kEdsPropID_FocusInfo = 0x00000104,
    kEdsPropID_WhiteBalance = 0x00000106,
    kEdsPropID_AEMode = 0x00000400,
    kEdsPropID_DriveMode = 0x00000401,
    kEdsPropID_ISOSpeed = 0x00000402,
    kEdsPropID_MeteringMode = 0x00000403,
    kEdsPropID_AFMode = 0x00000404,
    kEdsPropID_Av = 0x00000405,
    kEdsPropID_Tv = 0x00000406,
    kEdsPropID_ExposureCompensation = 0x00000407,
    kEdsPropID_AvailableShots = 0x0000040A,
    kEdsPropID_Artist = 0x00000418,
    kEdsPropID_Evf_OutputDevice = 0x00000500,
    kEdsPropID_Evf_DepthOfFieldPreview = 0x00000504,
    kEdsPropID_Evf_Zoom = 0x00000507,
    kEdsPropID_Evf_ZoomPosition = 0x00000508,
    kEdsPropID_Record = 0x00000510,
    kEdsPropID_Evf_CoordinateSystem = 0x00000540,
    kEdsPropID_Evf_ZoomRect = 0x00000541,
};

// Camera commands (EdsSendCommand) and their parameters.
enum : EdsCameraCommand {
    kEdsCameraCommand_TakePicture = 0x00000000,
    kEdsCameraCommand_ExtendShutDownTimer = 0x00000001,
    kEdsCameraCommand_BulbStart = 0x00000002,
    kEdsCameraCommand_BulbEnd = 0x00000003,
    kEdsCameraCommand_PressShutterButton = 0x00000004,
    kEdsCameraCommand_DoEvfAf = 0x00000102,
    kEdsCameraCommand_DriveLensEvf = 0x00000103,
};
enum : EdsUInt32 {
    kEdsCameraCommand_ShutterButton_OFF = 0x00000000,
    kEdsCameraCommand_ShutterButton_Halfway = 0x00000001,
    kEdsCameraCommand_ShutterButton_Completely = 0x00000003,
    kEdsCameraCommand_ShutterButton_Halfway_NonAF = 0x00010001,
    kEdsCameraCommand_ShutterButton_Completely_NonAF = 0x00010003,
    kEdsEvfAf_OFF = 0,
    kEdsEvfAf_ON = 1,
    kEdsEvfDriveLens_Near1 = 0x00000001,
    kEdsEvfDriveLens_Near2 = 0x00000002,
    kEdsEvfDriveLens_Near3 = 0x00000003,
    kEdsEvfDriveLens_Far1 = 0x00008001,
    kEdsEvfDriveLens_Far2 = 0x00008002,
    kEdsEvfDriveLens_Far3 = 0x00008003,
};
// Status commands (EdsSendStatusCommand).
enum : EdsCameraStatusCommand {
    kEdsCameraStatusCommand_UILock = 0x00000000,
    kEdsCameraStatusCommand_UIUnLock = 0x00000001,
};

// Events. The "All" value of each kind installs a handler for every event of that kind.
enum : EdsStateEvent {
    kEdsStateEvent_All = 0x00000300,
    kEdsStateEvent_Shutdown = 0x00000301,
    kEdsStateEvent_JobStatusChanged = 0x00000302,
    kEdsStateEvent_WillSoonShutDown = 0x00000303,
    kEdsStateEvent_ShutDownTimerUpdate = 0x00000304,
    kEdsStateEvent_CaptureError = 0x00000305,
    kEdsStateEvent_InternalError = 0x00000306,
    kEdsStateEvent_AfResult = 0x00000309,
    kEdsStateEvent_BulbExposureTime = 0x00000310,
};
enum : EdsObjectEvent {
    kEdsObjectEvent_All = 0x00000200,
    kEdsObjectEvent_VolumeInfoChanged = 0x00000201,
    kEdsObjectEvent_VolumeUpdateItems = 0x00000202,
    kEdsObjectEvent_FolderUpdateItems = 0x00000203,
    kEdsObjectEvent_DirItemCreated = 0x00000204,
    kEdsObjectEvent_DirItemRemoved = 0x00000205,
    kEdsObjectEvent_DirItemInfoChanged = 0x00000206,
    kEdsObjectEvent_DirItemContentChanged = 0x00000207,
    kEdsObjectEvent_DirItemRequestTransfer = 0x00000208,
    kEdsObjectEvent_DirItemRequestTransferDT = 0x00000209,
    kEdsObjectEvent_DirItemCancelTransferDT = 0x0000020A,
    kEdsObjectEvent_VolumeAdded = 0x0000020C,
    kEdsObjectEvent_VolumeRemoved = 0x0000020D,
};
enum : EdsPropertyEvent {
    kEdsPropertyEvent_All = 0x00000100,
    kEdsPropertyEvent_PropertyChanged = 0x00000101,
    kEdsPropertyEvent_PropertyDescChanged = 0x00000102,
};

// Data types EdsGetPropertySize reports.
enum : EdsDataType {
    kEdsDataType_Unknown = 0,
    kEdsDataType_String = 2,
    kEdsDataType_UInt32 = 9,
    kEdsDataType_Int32_Array = 36, // points, rectangles, sizes
    kEdsDataType_UInt32_Array = 38,
    kEdsDataType_ByteBlock = 100,
};

// Image formats of a directory item (1, 2, 4 and 6 are still images; 7 is a movie).
enum : EdsUInt32 {
    kEdsImageType_Unknown = 0,
    kEdsImageType_Jpeg = 1,
    kEdsImageType_CRW = 2,
    kEdsImageType_RAW = 4,
    kEdsImageType_CR2 = 6,
    kEdsImageType_Movie = 7,
};

// Where photos go (kEdsPropID_SaveTo).
enum : EdsUInt32 {
    kEdsSaveTo_Camera = 1,
    kEdsSaveTo_Host = 2,
    kEdsSaveTo_Both = 3,
};

// Live-view output (kEdsPropID_Evf_OutputDevice), bits.
enum : EdsUInt32 {
    kEdsEvfOutputDevice_TFT = 1,
    kEdsEvfOutputDevice_PC = 2,
};

constexpr int EDS_MAX_NAME = 256;
constexpr int EDS_PropertyDescMax = 128;

// A camera on the list: where it is attached and what it says it is.
struct EdsDeviceInfo {
    EdsChar portName[EDS_MAX_NAME];    // "USB 1-4" or "Simulated EOS 1"
    EdsChar description[EDS_MAX_NAME]; // the model text, "Canon EOS 5D Mark III"
    EdsUInt32 subType;                 // 1 for a PTP camera
    EdsUInt32 reserved;                // the USB vendor and product ids (vendor << 16 | product)
};

// A file on the camera.
struct EdsDirectoryItemInfo {
    EdsUInt64 size;
    EdsBool isFolder;
    EdsUInt32 groupID; // files of one capture (RAW + JPEG) share it
    EdsUInt32 option;
    EdsChar fileName[EDS_MAX_NAME];
    EdsUInt32 format; // kEdsImageType_*, 0 when the camera's format is not one of them
    EdsUInt32 dateTime;
};

// The values a property may take now, in the camera's order.
struct EdsPropertyDesc {
    EdsInt32 form;
    EdsInt32 access;
    EdsInt32 numElements; // at most EDS_PropertyDescMax
    EdsInt32 propDesc[EDS_PropertyDescMax];
};

// The room the host has for photos the camera transfers.
struct EdsCapacity {
    EdsInt32 numberOfFreeClusters;
    EdsInt32 bytesPerSector;
    EdsBool reset;
};

struct EdsPoint {
    EdsInt32 x, y;
};
struct EdsSize {
    EdsInt32 width, height;
};
struct EdsRect {
    EdsPoint point;
    EdsSize size;
};

// Handlers. `context` is what was given when the handler was installed.
typedef EdsError (*EdsCameraAddedHandler)(EdsVoid* context);
typedef EdsError (*EdsStateEventHandler)(EdsStateEvent event, EdsUInt32 parameter,
                                         EdsVoid* context);
// The handler owns one count of `item` and releases it.
typedef EdsError (*EdsObjectEventHandler)(EdsObjectEvent event, EdsBaseRef item, EdsVoid* context);
typedef EdsError (*EdsPropertyEventHandler)(EdsPropertyEvent event, EdsPropertyID property,
                                            EdsUInt32 parameter, EdsVoid* context);

// Starts and ends the interface. Terminate closes every open session and drops every
// camera; references still held stay safe to release.
EdsError EdsInitializeSDK();
EdsError EdsTerminateSDK();

// Reference counts; both return the count left (0xFFFFFFFF for a bad reference).
EdsUInt32 EdsRetain(EdsBaseRef ref);
EdsUInt32 EdsRelease(EdsBaseRef ref);

// Cameras: a list of the attached cameras that speak the EOS extension, and its children.
EdsError EdsSetCameraAddedHandler(EdsCameraAddedHandler handler, EdsVoid* context);
EdsError EdsGetCameraList(EdsCameraListRef* list);
EdsError EdsGetChildCount(EdsBaseRef ref, EdsUInt32* count);
EdsError EdsGetChildAtIndex(EdsBaseRef ref, EdsInt32 index, EdsBaseRef* child);
EdsError EdsGetDeviceInfo(EdsCameraRef camera, EdsDeviceInfo* info);

// Handlers of one camera's events; a null handler removes it.
EdsError EdsSetCameraStateEventHandler(EdsCameraRef camera, EdsStateEvent event,
                                       EdsStateEventHandler handler, EdsVoid* context);
EdsError EdsSetObjectEventHandler(EdsCameraRef camera, EdsObjectEvent event,
                                  EdsObjectEventHandler handler, EdsVoid* context);
EdsError EdsSetPropertyEventHandler(EdsCameraRef camera, EdsPropertyEvent event,
                                    EdsPropertyEventHandler handler, EdsVoid* context);

// The session: remote control and event reporting on; the first event poll fills the
// camera's properties and their allowed values before OpenSession returns.
EdsError EdsOpenSession(EdsCameraRef camera);
EdsError EdsCloseSession(EdsCameraRef camera);

EdsError EdsSendCommand(EdsCameraRef camera, EdsCameraCommand command, EdsInt32 parameter);
EdsError EdsSendStatusCommand(EdsCameraRef camera, EdsCameraStatusCommand command,
                              EdsInt32 parameter);

// Properties of a camera, or of a live-view image (kEdsPropID_Evf_ZoomRect,
// kEdsPropID_Evf_CoordinateSystem). `size` is the caller's buffer; a value larger than it
// fails with EDS_ERR_INVALID_LENGTH.
EdsError EdsGetPropertySize(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                            EdsDataType* type, EdsUInt32* size);
EdsError EdsGetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                            EdsUInt32 size, EdsVoid* data);
EdsError EdsSetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                            EdsUInt32 size, const EdsVoid* data);
EdsError EdsGetPropertyDesc(EdsBaseRef ref, EdsPropertyID property, EdsPropertyDesc* desc);
EdsError EdsSetCapacity(EdsCameraRef camera, EdsCapacity capacity);

// Files: the item's facts, and its bytes in pieces. Each EdsDownload writes `size` bytes
// of the file at the stream's position: those from where the previous EdsDownload of the
// item ended (into the same stream or another), or from the file's start when that one
// failed or reached the file's end (so a download cut short, or whose bytes could not be
// kept, can be asked for again). A camera busy for a while (Device_Busy) is asked again,
// within the piece. EdsDownloadComplete tells the camera the transfer is done (it
// may then drop the file from its memory); EdsDownloadCancel tells it the host does not
// want the file. An item belongs to the session it came in: after EdsCloseSession and
// EdsOpenSession these three refuse it with EDS_ERR_INVALID_HANDLE.
EdsError EdsGetDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info);
EdsError EdsDownload(EdsDirectoryItemRef item, EdsUInt64 size, EdsStreamRef stream);
EdsError EdsDownloadComplete(EdsDirectoryItemRef item);
EdsError EdsDownloadCancel(EdsDirectoryItemRef item);

// A stream that writes into the caller's buffer of `capacity` bytes (a write past it fails
// with EDS_ERR_STREAM_WRITE_ERROR and writes nothing). The buffer must outlive the stream.
EdsError EdsCreateMemoryStreamFromPointer(EdsVoid* buffer, EdsUInt64 capacity,
                                          EdsStreamRef* stream);
EdsError EdsGetPosition(EdsStreamRef stream, EdsUInt64* position);

// Live view: an image reference over a stream, and one frame's JPEG written into it.
EdsError EdsCreateEvfImageRef(EdsStreamRef stream, EdsEvfImageRef* image);
EdsError EdsDownloadEvfImage(EdsCameraRef camera, EdsEvfImageRef image);

// Polls every open camera's events (at most every few tens of milliseconds each) and runs
// the handlers of what arrived, and of cameras added since the last call. Call it often
// from the thread that calls everything else.
EdsError EdsPumpEvents();

} // extern "C"
