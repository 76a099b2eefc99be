// The EOS driver's way into the EOS camera interface: EosSdk wraps every interface
// function it calls (same name without "Eds", the interface's arguments and a last
// `quiet`), tracing each call at the camera log's trace level and logging each failure
// unless asked to be quiet; and it holds the name tables that give every code of the
// interface its display or log text, and the recognition of camera models. Camera thread
// (the name tables and model functions from any thread).
#pragma once

#include "velk/camera/src/eos/eds.h"

namespace velk {

class EosSdk {
  public:
    // Recognised camera models (GetModel); Model_Unknown for anything else.
    enum Model : int {
        Model_1DMarkIV = 0,
        Model_1DC,
        Model_1DX,
        Model_5D,
        Model_5DMarkII,
        Model_5DMarkIII,
        Model_6D,
        Model_7D,
        Model_40D,
        Model_50D,
        Model_60D,
        Model_70D,
        Model_100D,
        Model_350D,
        Model_400D,
        Model_450D,
        Model_500D,
        Model_550D,
        Model_600D,
        Model_650D,
        Model_700D,
        Model_1000D,
        Model_1100D,
        Model_1200D,
        Model_Unknown, // 24
    };
    // The model a camera's description names (its words, upper-cased, and the Rebel and
    // Kiss names of the same bodies).
    static Model GetModel(const char* description);
    // "5D Mark III"; "Unknown" for Model_Unknown and anything out of range.
    static const char* GetCStr(Model model);
    // Older bodies that need their user interface locked around every command and have
    // no live view.
    static bool IsType1(Model model);
    static bool SupportsAutoFocus(Model model);

    // Name tables: display texts of values ("unknown", or "AUTO" for ISO, after a warning
    // for a value not in the table) and log names of codes.
    static const char* GetApertureString(EdsUInt32 value);
    static const char* GetShutterSpeedString(EdsUInt32 value);
    static const char* GetIsoString(EdsUInt32 value);
    static EdsUInt32 ConvertToIso(EdsUInt32 code);     // 100 for an unknown code
    static EdsUInt32 ConvertFromIso(EdsUInt32 number); // 0xFFFFFFFF for an unknown number
    static const char* GetExposureString(EdsUInt32 value);
    static const char* GetAEModeString(EdsUInt32 value);
    static const char* GetMeteringModeString(EdsUInt32 value);
    static const char* GetDriveModeString(EdsUInt32 value);
    static const char* GetAFModeString(EdsUInt32 value);
    static const char* GetWhiteBalanceString(EdsUInt32 value);
    static const char* GetSaveToString(EdsUInt32 value);
    static const char* GetImageTypeString(EdsUInt32 value);
    static const char* GetQualityString(EdsUInt32 code);
    // A quality from its parts, in a buffer of the calling thread's that the next call
    // overwrites.
    static const char* GetQualityString(EdsUInt32 type, EdsUInt32 size, EdsUInt32 compression);
    // 2 for a code that makes two files per capture (RAW and JPEG), else 1.
    static int GetPhotosPerCaptureQuality(EdsUInt32 code);
    static const char* GetErrorString(EdsError error);
    static const char* GetPropertyIdString(EdsPropertyID id);
    static const char* GetStateString(EdsStateEvent event);
    static const char* GetObjectString(EdsObjectEvent event);
    static const char* GetPropertyString(EdsPropertyEvent event);

    // Wrappers: true when the interface returned EDS_ERR_OK.
    static bool InitializeSDK(bool quiet = false);
    static bool TerminateSDK(bool quiet = false);
    static bool SetCameraAddedHandler(EdsCameraAddedHandler handler, EdsVoid* context,
                                      bool quiet = false);
    static bool GetCameraList(EdsCameraListRef* list, bool quiet = false);
    static bool GetChildCount(EdsBaseRef ref, EdsUInt32* count, bool quiet = false);
    static bool GetChildAtIndex(EdsBaseRef ref, EdsInt32 index, EdsBaseRef* child,
                                bool quiet = false);
    static bool GetDeviceInfo(EdsCameraRef camera, EdsDeviceInfo* info, bool quiet = false);
    // The count left.
    static EdsUInt32 Retain(EdsBaseRef ref);
    static EdsUInt32 Release(EdsBaseRef ref);
    static bool SetCameraStateEventHandler(EdsCameraRef camera, EdsStateEvent event,
                                           EdsStateEventHandler handler, EdsVoid* context,
                                           bool quiet = false);
    static bool SetObjectEventHandler(EdsCameraRef camera, EdsObjectEvent event,
                                      EdsObjectEventHandler handler, EdsVoid* context,
                                      bool quiet = false);
    static bool SetPropertyEventHandler(EdsCameraRef camera, EdsPropertyEvent event,
                                        EdsPropertyEventHandler handler, EdsVoid* context,
                                        bool quiet = false);
    static bool OpenSession(EdsCameraRef camera, bool quiet = false);
    static bool CloseSession(EdsCameraRef camera, bool quiet = false);
    static bool SendCommand(EdsCameraRef camera, EdsCameraCommand command, EdsInt32 parameter,
                            bool quiet = false);
    static bool SendStatusCommand(EdsCameraRef camera, EdsCameraStatusCommand command,
                                  EdsInt32 parameter, bool quiet = false);
    static bool GetPropertySize(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                                EdsDataType* type, EdsUInt32* size, bool quiet = false);
    static bool GetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                                EdsUInt32 size, EdsVoid* data, bool quiet = false);
    static bool SetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                                EdsUInt32 size, const EdsVoid* data, bool quiet = false);
    static bool GetPropertyDesc(EdsBaseRef ref, EdsPropertyID property, EdsPropertyDesc* desc,
                                bool quiet = false);
    static bool SetCapacity(EdsCameraRef camera, EdsCapacity capacity, bool quiet = false);
    static bool GetDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info,
                                     bool quiet = false);
    // GetDirectoryItemInfo, with a format outside 1, 2, 4 and 6 completed from the file
    // name's extension.
    static bool ReadDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info,
                                      bool quiet = false);
    static bool Download(EdsDirectoryItemRef item, EdsUInt64 size, EdsStreamRef stream,
                         bool quiet = false);
    static bool DownloadComplete(EdsDirectoryItemRef item, bool quiet = false);
    static bool DownloadCancel(EdsDirectoryItemRef item, bool quiet = false);
    static bool CreateMemoryStreamFromPointer(EdsVoid* buffer, EdsUInt64 capacity,
                                              EdsStreamRef* stream, bool quiet = false);
    static bool GetPosition(EdsStreamRef stream, EdsUInt64* position, bool quiet = false);
    static bool CreateEvfImageRef(EdsStreamRef stream, EdsEvfImageRef* image, bool quiet = false);
    static bool DownloadEvfImage(EdsCameraRef camera, EdsEvfImageRef image, bool quiet = false);
    static bool PumpEvents(bool quiet = false);
};

} // namespace velk
