// The Canon EOS extension of PTP as this stack speaks it: operation, event-record,
// property and format codes, and the layouts of the records of the event poll. Both the
// EOS module (which drives a body) and the simulated EOS camera (which plays one) follow
// this file, so what one writes the other reads.
#pragma once

#include <cstdint>

namespace velk {

// Canon's VendorExtensionID in the DeviceInfo; a body that speaks the EOS extension lists
// EOS_OP_GetEvent and EOS_OP_SetRemoteMode among its operations.
constexpr uint32_t EOS_VendorExtension = 0x0000000B;
constexpr uint16_t EOS_UsbVendor = 0x04A9;

// Operations.
enum : uint16_t {
    EOS_OP_GetStorageIDs = 0x9101,
    EOS_OP_GetStorageInfo = 0x9102,
    EOS_OP_GetObject = 0x9104,
    EOS_OP_GetPartialObject = 0x9107,     // params: handle, offset, size; data: the bytes
    EOS_OP_RemoteRelease = 0x910F,        // a whole release (older bodies)
    EOS_OP_SetDevicePropValueEx = 0x9110, // data: u32 size (of the whole data), u32 code, value
    EOS_OP_GetRemoteMode = 0x9113,
    EOS_OP_SetRemoteMode = 0x9114,    // param: 1 on, 0 off
    EOS_OP_SetEventMode = 0x9115,     // param: 1 on, 0 off
    EOS_OP_GetEvent = 0x9116,         // data: the event records (below)
    EOS_OP_TransferComplete = 0x9117, // param: handle
    EOS_OP_CancelTransfer = 0x9118,   // param: handle
    EOS_OP_PCHDDCapacity = 0x911A,    // params: free clusters, bytes per cluster, reset flag
    EOS_OP_SetUILock = 0x911B,
    EOS_OP_ResetUILock = 0x911C,
    EOS_OP_KeepDeviceOn = 0x911D,
    EOS_OP_BulbStart = 0x9125,
    EOS_OP_BulbEnd = 0x9126,
    EOS_OP_RemoteReleaseOn = 0x9128,   // params: 1 half press, 2 full press; 0 with AF, 1 without
    EOS_OP_RemoteReleaseOff = 0x9129,  // param: 1 half, 2 full
    EOS_OP_GetViewFinderData = 0x9153, // params: 0x00100000, 0, 0; data: blocks (below)
    EOS_OP_DoAf = 0x9154,
    EOS_OP_DriveLens = 0x9155,    // param: 1..3 near, 0x8001..0x8003 far
    EOS_OP_Zoom = 0x9158,         // param: 1 whole frame, 5 five times
    EOS_OP_ZoomPosition = 0x9159, // params: x, y in the coordinate system's pixels
    EOS_OP_AfCancel = 0x9160,
};

// Event records. The data of EOS_OP_GetEvent is a run of records, each
//   u32 size (of the whole record, header included), u32 type, payload (size - 8 bytes),
// ended by a record of size 8 and type 0. Only a record's size can be relied on: the
// parser steps by it and trusts no count beyond the bytes of its record.
enum : uint32_t {
    EOS_EVENT_Terminator = 0x0000,
    EOS_EVENT_RequestGetEvent = 0xC101,
    EOS_EVENT_ObjectAddedEx = 0xC181, // an object on the card (layout: object record)
    EOS_EVENT_ObjectRemoved = 0xC182, // u32 handle
    EOS_EVENT_StorageInfoChanged = 0xC185,
    EOS_EVENT_RequestObjectTransfer = 0xC186, // an object in the camera's memory waiting for
                                              // the host (layout: object record)
    EOS_EVENT_PropValueChanged = 0xC189,      // u32 property code, then the value
    EOS_EVENT_AvailListChanged = 0xC18A,      // u32 property code, u32 data type, u32 count,
                                              // then the values
    EOS_EVENT_CameraStatusChanged = 0xC18B,   // u32 status
    EOS_EVENT_WillSoonShutdown = 0xC18D,
    EOS_EVENT_ShutdownTimerUpdated = 0xC18E,
    EOS_EVENT_RequestCancelTransfer = 0xC18F, // u32 handle
    EOS_EVENT_BulbExposureTime = 0xC194,      // u32 seconds
};

// The object record of EOS_EVENT_ObjectAddedEx and EOS_EVENT_RequestObjectTransfer, by
// offset from the start of the payload (after size and type):
//   +0  u32 handle      +4  u32 storage id   +8  u16 object format   +10 u16 (zero)
//   +12 u32 group id    +16 u32 size (bytes) +20 u32 parent handle   +24 u32 (zero)
//   +28 the file name, ASCII, NUL-terminated within the record ("IMG_0001.CR2")
constexpr uint32_t EOS_ObjectRecordName = 28;

// Data types of EOS_EVENT_AvailListChanged (PTP's): values of 2 and 4 bytes are sent as
// 4-byte words; the image format list (EOS_PROP_ImageFormat) holds image-format values.
enum : uint32_t {
    EOS_TYPE_UInt8 = 0x0002,
    EOS_TYPE_UInt16 = 0x0004,
    EOS_TYPE_UInt32 = 0x0006,
    EOS_TYPE_Int32 = 0x0005,
};

// An image-format value (EOS_PROP_ImageFormat, in PropValueChanged and in each element of
// its AvailListChanged): u32 count (1 or 2), then per image four u32: the entry's size
// (16), the kind (1 JPEG, 6 CR2, ... the interface's image types), the size (0 large,
// 1 medium, 2 small, 5 medium1, 6 medium2, 14 small1, 15 small2, 16 small3) and the
// compression (2 normal, 3 fine, 4 lossless). The interface packs it into one quality
// code: kind, size and compression of the first image in bits 20-23, 24-31 and 16-19, of
// the second in bits 4-7, 8-15 and 0-3; a missing second image is 0xFF0F.

// Properties (u32 values unless noted). The interface's ids in brackets.
enum : uint16_t {
    EOS_PROP_Aperture = 0xD101,            // [kEdsPropID_Av], same codes
    EOS_PROP_ShutterSpeed = 0xD102,        // [kEdsPropID_Tv], same codes
    EOS_PROP_ISOSpeed = 0xD103,            // [kEdsPropID_ISOSpeed], same codes
    EOS_PROP_ExpCompensation = 0xD104,     // [kEdsPropID_ExposureCompensation], same codes
    EOS_PROP_AutoExposureMode = 0xD105,    // [kEdsPropID_AEMode], same codes
    EOS_PROP_DriveMode = 0xD106,           // [kEdsPropID_DriveMode], same codes
    EOS_PROP_MeteringMode = 0xD107,        // [kEdsPropID_MeteringMode], same codes
    EOS_PROP_FocusMode = 0xD108,           // [kEdsPropID_AFMode], same codes
    EOS_PROP_WhiteBalance = 0xD109,        // [kEdsPropID_WhiteBalance], same codes
    EOS_PROP_BatteryPower = 0xD111,        // [kEdsPropID_BatteryLevel]: 0-100 percent,
                                           // 0xFFFFFFFF on external power (reported as 101)
    EOS_PROP_CameraTime = 0xD113,          // [kEdsPropID_DateTime]: seconds since 1970, UTC
    EOS_PROP_Owner = 0xD115,               // [kEdsPropID_OwnerName]: ASCII, NUL-terminated
    EOS_PROP_AvailableShots = 0xD11B,      // [kEdsPropID_AvailableShots]
    EOS_PROP_CaptureDestination = 0xD11C,  // [kEdsPropID_SaveTo]: 1 card, 4 host, 6 both
                                           // (interface: 1 camera, 2 host, 3 both)
    EOS_PROP_ImageFormat = 0xD120,         // [kEdsPropID_ImageQuality]: image-format value
    EOS_PROP_SerialNumber = 0xD1AF,        // [kEdsPropID_BodyIDEx]: ASCII, NUL-terminated
    EOS_PROP_EVFOutputDevice = 0xD1B0,     // [kEdsPropID_Evf_OutputDevice]: bits 1 TFT, 2 PC
    EOS_PROP_EVFMode = 0xD1B1,             // 1 while live view may run
    EOS_PROP_DepthOfFieldPreview = 0xD1B2, // [kEdsPropID_Evf_DepthOfFieldPreview]
    EOS_PROP_EVFRecordStatus = 0xD1B8,     // [kEdsPropID_Record]: 0 off, 3 movie mode, 4 recording
    EOS_PROP_ErrorForDisplay = 0xD1C4,     // not zero: the last capture failed
                                           // (kEdsStateEvent_CaptureError)
    EOS_PROP_Artist = 0xD1D0,              // [kEdsPropID_Artist]: ASCII, NUL-terminated
    EOS_PROP_FocusInfoEx = 0xD1D3,         // [kEdsPropID_FocusInfo]: a change ends autofocus
    EOS_PROP_EVFCoordinates = 0xD1F0,      // this stack's: u32 width, u32 height of the
                                           // live-view coordinate system
};

// Object formats on the wire and the interface's image types they become.
enum : uint16_t {
    EOS_FORMAT_JPEG = 0x3801, // kEdsImageType_Jpeg
    EOS_FORMAT_CRW = 0xB101,  // kEdsImageType_CRW
    EOS_FORMAT_CR2 = 0xB103,  // kEdsImageType_CR2
    EOS_FORMAT_MOV = 0xB104,  // kEdsImageType_Movie
    EOS_FORMAT_CR3 = 0xB108,  // kEdsImageType_RAW
    EOS_FORMAT_Folder = 0x3001,
};

// Live-view data (EOS_OP_GetViewFinderData): a run of blocks, each u32 size (of the whole
// block), u32 type, payload; a block of type 1 holds the frame's JPEG. Other types are
// skipped. A body that is not ready yet answers Device_Busy (0x2019) or the Canon response
// 0xA102 (not ready).
enum : uint32_t {
    EOS_LIVEVIEW_Jpeg = 1,
};
constexpr uint16_t EOS_RESPONSE_NotReady = 0xA102;

} // namespace velk
