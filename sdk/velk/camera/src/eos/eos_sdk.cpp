// The EosSdk wrappers: every call of the EOS camera interface the driver makes, traced and
// with its failure logged by name.
#include "velk/camera/src/eos/eos_sdk.h"

#include <cstring>

#include "velk/camera/camera_protocol.h"
#include "velk/core/log.h"

namespace velk {

namespace {

// Traces the call, makes it, and logs its failure unless the caller expects it to fail.
template <typename Call> bool call(const char* function, bool quiet, Call&& make_call) {
    if (log_is_enabled(LEVEL_Trace, log_camera))
        log_writef(LEVEL_Trace, log_camera, "Trace: %s", function);
    // The trace is written before the call is made, so the log shows the order of interface calls,
    // including ones that later fail.
    EdsError error = make_call();
    if (error == EDS_ERR_OK)
        return true;
    // `quiet` only silences this error line. The trace above is written either way, and the result
    // is still false, so callers still see an expected failure.
    if (!quiet)
        log_writef(LEVEL_Error, log_camera, "Canon SDK error: %s() = %s", function,
                   EosSdk::GetErrorString(error));
    return false;
}

// The image format a file name's extension says: .JPG, .MOV/.MP4, .RAW/.CR3, .CR2, .CRW.
EdsUInt32 format_from_name(const EdsChar (&name)[EDS_MAX_NAME], EdsUInt32 format) {
    // The name comes from the camera: never read past the field, terminated or not.
    const void* end = memchr(name, '\0', sizeof(name));
    // Without a terminator, the whole EDS_MAX_NAME field counts as the name. With one, the length
    // stops before it; "IMG_0001.CR2" gives 12.
    size_t length = end != nullptr ? size_t(static_cast<const EdsChar*>(end) - name) : sizeof(name);
    // This finds the first dot, so for "A.B.JPG" the extension read is "B.JPG". Its first letter
    // matches nothing and its third is 'J', so the given format is kept.
    const void* dot = memchr(name, '.', length);
    if (dot == nullptr)
        return format;
    const EdsChar* extension = static_cast<const EdsChar*>(dot) + 1;
    // For "IMG_0001.CR2", the dot is at 8, the extension starts at 9 and extension_length is 3.
    size_t extension_length = length - size_t(extension - name);
    // A name that ends in a dot keeps the given format.
    if (extension_length == 0)
        return format;
    // One letter decides these: any extension starting with J, M or R is taken as JPEG, movie or
    // RAW. "MOV" and "MP4" both give a movie.
    switch (extension[0]) {
    case 'J':
    case 'j': return kEdsImageType_Jpeg;
    case 'M':
    case 'm': return kEdsImageType_Movie;
    case 'R':
    case 'r': return kEdsImageType_RAW;
    default: break;
    }
    // The third letter decides the rest: "CR2" gives CR2 and "CRW" gives CRW. An extension shorter
    // than three letters, such as "C2", keeps the given format, as does any other third letter.
    if (extension_length < 3)
        return format;
    switch (extension[2]) {
    case '2': return kEdsImageType_CR2;
    case 'W':
    case 'w': return kEdsImageType_CRW;
    default: return format;
    }
}

} // namespace

// Each wrapper below passes its arguments unchanged and returns true only when the interface
// returned EDS_ERR_OK.
bool EosSdk::InitializeSDK(bool quiet) {
    return call("EdsInitializeSDK", quiet, [] { return EdsInitializeSDK(); });
}

bool EosSdk::TerminateSDK(bool quiet) {
    return call("EdsTerminateSDK", quiet, [] { return EdsTerminateSDK(); });
}

bool EosSdk::SetCameraAddedHandler(EdsCameraAddedHandler handler, EdsVoid* context, bool quiet) {
    return call("EdsSetCameraAddedHandler", quiet,
                [&] { return EdsSetCameraAddedHandler(handler, context); });
}

bool EosSdk::GetCameraList(EdsCameraListRef* list, bool quiet) {
    return call("EdsGetCameraList", quiet, [&] { return EdsGetCameraList(list); });
}

bool EosSdk::GetChildCount(EdsBaseRef ref, EdsUInt32* count, bool quiet) {
    return call("EdsGetChildCount", quiet, [&] { return EdsGetChildCount(ref, count); });
}

bool EosSdk::GetChildAtIndex(EdsBaseRef ref, EdsInt32 index, EdsBaseRef* child, bool quiet) {
    return call("EdsGetChildAtIndex", quiet, [&] { return EdsGetChildAtIndex(ref, index, child); });
}

bool EosSdk::GetDeviceInfo(EdsCameraRef camera, EdsDeviceInfo* info, bool quiet) {
    return call("EdsGetDeviceInfo", quiet, [&] { return EdsGetDeviceInfo(camera, info); });
}

// Retain and Release return a reference count rather than an EdsError, so there is no failure to
// test or log, only the trace.
EdsUInt32 EosSdk::Retain(EdsBaseRef ref) {
    if (log_is_enabled(LEVEL_Trace, log_camera))
        log_writef(LEVEL_Trace, log_camera, "Trace: EdsRetain");
    return EdsRetain(ref);
}

EdsUInt32 EosSdk::Release(EdsBaseRef ref) {
    if (log_is_enabled(LEVEL_Trace, log_camera))
        log_writef(LEVEL_Trace, log_camera, "Trace: EdsRelease");
    return EdsRelease(ref);
}

// The context pointer is handed back to the handler with each event, so it must stay valid for as
// long as the handler stays registered.
bool EosSdk::SetCameraStateEventHandler(EdsCameraRef camera, EdsStateEvent event,
                                        EdsStateEventHandler handler, EdsVoid* context,
                                        bool quiet) {
    return call("EdsSetCameraStateEventHandler", quiet,
                [&] { return EdsSetCameraStateEventHandler(camera, event, handler, context); });
}

bool EosSdk::SetObjectEventHandler(EdsCameraRef camera, EdsObjectEvent event,
                                   EdsObjectEventHandler handler, EdsVoid* context, bool quiet) {
    return call("EdsSetObjectEventHandler", quiet,
                [&] { return EdsSetObjectEventHandler(camera, event, handler, context); });
}

bool EosSdk::SetPropertyEventHandler(EdsCameraRef camera, EdsPropertyEvent event,
                                     EdsPropertyEventHandler handler, EdsVoid* context,
                                     bool quiet) {
    return call("EdsSetPropertyEventHandler", quiet,
                [&] { return EdsSetPropertyEventHandler(camera, event, handler, context); });
}

// A camera's session is opened before its properties are read or commands are sent, and
// CloseSession ends it.
bool EosSdk::OpenSession(EdsCameraRef camera, bool quiet) {
    return call("EdsOpenSession", quiet, [&] { return EdsOpenSession(camera); });
}

bool EosSdk::CloseSession(EdsCameraRef camera, bool quiet) {
    return call("EdsCloseSession", quiet, [&] { return EdsCloseSession(camera); });
}

bool EosSdk::SendCommand(EdsCameraRef camera, EdsCameraCommand command, EdsInt32 parameter,
                         bool quiet) {
    return call("EdsSendCommand", quiet,
                [&] { return EdsSendCommand(camera, command, parameter); });
}

bool EosSdk::SendStatusCommand(EdsCameraRef camera, EdsCameraStatusCommand command,
                               EdsInt32 parameter, bool quiet) {
    return call("EdsSendStatusCommand", quiet,
                [&] { return EdsSendStatusCommand(camera, command, parameter); });
}

// GetPropertySize gives the type and byte count that a caller needs to size the buffer it passes
// to GetPropertyData.
bool EosSdk::GetPropertySize(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                             EdsDataType* type, EdsUInt32* size, bool quiet) {
    return call("EdsGetPropertySize", quiet,
                [&] { return EdsGetPropertySize(ref, property, parameter, type, size); });
}

bool EosSdk::GetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                             EdsUInt32 size, EdsVoid* data, bool quiet) {
    return call("EdsGetPropertyData", quiet,
                [&] { return EdsGetPropertyData(ref, property, parameter, size, data); });
}

bool EosSdk::SetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32 parameter,
                             EdsUInt32 size, const EdsVoid* data, bool quiet) {
    return call("EdsSetPropertyData", quiet,
                [&] { return EdsSetPropertyData(ref, property, parameter, size, data); });
}

bool EosSdk::GetPropertyDesc(EdsBaseRef ref, EdsPropertyID property, EdsPropertyDesc* desc,
                             bool quiet) {
    return call("EdsGetPropertyDesc", quiet,
                [&] { return EdsGetPropertyDesc(ref, property, desc); });
}

// This tells the camera how much room the host has for images saved to it.
bool EosSdk::SetCapacity(EdsCameraRef camera, EdsCapacity capacity, bool quiet) {
    return call("EdsSetCapacity", quiet, [&] { return EdsSetCapacity(camera, capacity); });
}

bool EosSdk::GetDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info,
                                  bool quiet) {
    return call("EdsGetDirectoryItemInfo", quiet,
                [&] { return EdsGetDirectoryItemInfo(item, info); });
}

bool EosSdk::ReadDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info,
                                   bool quiet) {
    // If the read fails, false is returned at once and the format is left as the interface wrote
    // it.
    if (!GetDirectoryItemInfo(item, info, quiet))
        return false;
    // JPEG, CRW, RAW and CR2 are kept as the camera reports them. Any other format, movies
    // included, is replaced by what the file name's extension says, or by the reported format when
    // the extension says nothing. For example, an unlisted format with the name "MVI_0001.MOV"
    // becomes kEdsImageType_Movie.
    switch (info->format) {
    case kEdsImageType_Jpeg:
    case kEdsImageType_CRW:
    case kEdsImageType_RAW:
    case kEdsImageType_CR2: break;
    default: info->format = format_from_name(info->fileName, info->format); break;
    }
    return true;
}

// This transfers `size` bytes of the item into `stream`. DownloadComplete ends a finished
// transfer, and DownloadCancel abandons one.
bool EosSdk::Download(EdsDirectoryItemRef item, EdsUInt64 size, EdsStreamRef stream, bool quiet) {
    return call("EdsDownload", quiet, [&] { return EdsDownload(item, size, stream); });
}

bool EosSdk::DownloadComplete(EdsDirectoryItemRef item, bool quiet) {
    return call("EdsDownloadComplete", quiet, [&] { return EdsDownloadComplete(item); });
}

bool EosSdk::DownloadCancel(EdsDirectoryItemRef item, bool quiet) {
    return call("EdsDownloadCancel", quiet, [&] { return EdsDownloadCancel(item); });
}

// The memory stream writes into the caller's buffer, up to `capacity` bytes.
bool EosSdk::CreateMemoryStreamFromPointer(EdsVoid* buffer, EdsUInt64 capacity,
                                           EdsStreamRef* stream, bool quiet) {
    return call("EdsCreateMemoryStreamFromPointer", quiet,
                [&] { return EdsCreateMemoryStreamFromPointer(buffer, capacity, stream); });
}

// This is the stream's current position, which is how far it has been written or read.
bool EosSdk::GetPosition(EdsStreamRef stream, EdsUInt64* position, bool quiet) {
    return call("EdsGetPosition", quiet, [&] { return EdsGetPosition(stream, position); });
}

bool EosSdk::CreateEvfImageRef(EdsStreamRef stream, EdsEvfImageRef* image, bool quiet) {
    return call("EdsCreateEvfImageRef", quiet, [&] { return EdsCreateEvfImageRef(stream, image); });
}

// `image` must first be made from a stream by CreateEvfImageRef. The live-view frame is then
// downloaded into it.
bool EosSdk::DownloadEvfImage(EdsCameraRef camera, EdsEvfImageRef image, bool quiet) {
    return call("EdsDownloadEvfImage", quiet, [&] { return EdsDownloadEvfImage(camera, image); });
}

// Handlers registered above are called while events are pumped, so this runs on the camera thread
// that owns them.
bool EosSdk::PumpEvents(bool quiet) {
    return call("EdsPumpEvents", quiet, [] { return EdsPumpEvents(); });
}

} // namespace velk
