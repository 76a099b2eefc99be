// The EOS device's actions: what the state machine runs for a transition (session, commands,
// property writes, downloads, live view, transfers, property events), and their helpers.
#include <algorithm>
#include <cstring>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/eos/eos_settings.h"

namespace velk {

namespace {

constexpr EdsUInt64 DownloadChunk = 0x100000;
constexpr uint32_t LiveViewCapacity = 0x800000;
// The focus information record: the image rectangle (16 bytes), the point count, 128
// focus points of 32 bytes, the execute mode.
constexpr EdsUInt32 FocusInfoSize = 4120;
constexpr size_t FocusInfoPointNumber = 16;
constexpr size_t FocusInfoExecuteMode = 4116;

bool is_capture(const cameratracker_t* tracker) {
    return tracker != nullptr &&
           (tracker->kind == REQUEST_TakePhoto || tracker->kind == REQUEST_Reshoot);
}

uint32_t read_u32(const unsigned char* bytes, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

} // namespace

bool EosDevice::IsLastPhoto(const EdsDirectoryItemInfo& item) const {
    if (last_photo == nullptr)
        return false;
    const EdsDirectoryItemInfo& last = last_photo->info;
    return last.size == item.size && last.groupID == item.groupID &&
           strncmp(last.fileName, item.fileName, EDS_MAX_NAME) == 0;
}

bool EosDevice::StopFocus() {
    return camera.liveViewEnabled
               ? EosSdk::SendCommand(edsCamera, kEdsCameraCommand_DoEvfAf, kEdsEvfAf_OFF)
               : EosSdk::SendCommand(edsCamera, kEdsCameraCommand_PressShutterButton,
                                     kEdsCameraCommand_ShutterButton_OFF);
}

bool EosDevice::EndBulb() {
    return camera.autoFocusSupported
               ? EosSdk::SendCommand(edsCamera, kEdsCameraCommand_PressShutterButton,
                                     kEdsCameraCommand_ShutterButton_OFF)
               : EosSdk::SendCommand(edsCamera, kEdsCameraCommand_BulbEnd, 0);
}

bool EosDevice::ReadU32(EdsPropertyID id, EdsUInt32& out, bool quiet) {
    EdsUInt32 value = 0;
    if (!EosSdk::GetPropertyData(edsCamera, id, 0, sizeof(value), &value, quiet))
        return false;
    out = value;
    return true;
}

void EosDevice::SyncBattery() {
    EdsUInt32 level = 0;
    if (!ReadU32(kEdsPropID_BatteryLevel, level))
        camera.batteryLevel = -1.0f;
    else
        camera.batteryLevel = level <= 100 ? float(level) / 100.0f : 2.0f;
}

void EosDevice::SyncRecord(EdsUInt32 record) {
    log_writef(LEVEL_Info, log_camera, "Canon record state: %d", int(record));
    camera.videoSupported = record == 3 || record == 4;
    camera.videoEnabled = record == 4;
}

// Actions. Each runs inside Process: it calls the interface directly, never Process.

bool EosDevice::HandleOpenSession(EosParameter&) {
    last_photo = nullptr;
    zoom_restore = false;
    liveview_ok = false;
    // A request still held from before the session cannot finish in this one.
    Finish(false);
    camera.liveViewZoomWidth = camera.liveViewZoomHeight = 1.0f;
    camera.liveViewZoomX = camera.liveViewZoomY = 0;
    DropQueued();
    EosSdk::SetCameraStateEventHandler(edsCamera, kEdsStateEvent_All, &EosDevice::StateEventHandler,
                                       this);
    EosSdk::SetObjectEventHandler(edsCamera, kEdsObjectEvent_All, &EosDevice::ObjectEventHandler,
                                  this);
    EosSdk::SetPropertyEventHandler(edsCamera, kEdsPropertyEvent_All,
                                    &EosDevice::PropertyEventHandler, this);
    handlersInstalled = true;
    if (!EosSdk::OpenSession(edsCamera))
        return false;
    EosSdk::SendStatusCommand(edsCamera, kEdsCameraStatusCommand_UILock, 0);
    EosSdk::SendStatusCommand(edsCamera, kEdsCameraStatusCommand_UIUnLock, 0);
    EdsUInt32 saveTo = kEdsSaveTo_Both;
    EosParameter save;
    save.property_id = kEdsPropID_SaveTo;
    save.property_size = sizeof(saveTo);
    save.property_data = &saveTo;
    HandleSetProperty(save);
    Lock();
    SyncBattery();
    // A body without live view or movies has neither property: read quietly, so that
    // every connect does not log errors for what the body simply lacks.
    EdsUInt32 value = 0;
    if (ReadU32(kEdsPropID_Evf_DepthOfFieldPreview, value, true))
        camera.dofEnabled = value != 0;
    if (ReadU32(kEdsPropID_Record, value, true))
        SyncRecord(value);
    else
        camera.videoSupported = camera.videoEnabled = false;
    static_cast<EosSettings*>(settings)->SyncAll(this);
    Unlock();

    char text[EDS_MAX_NAME] = {};
    char product[EDS_MAX_NAME] = {};
    char body[EDS_MAX_NAME] = {};
    // Texts of at most 100 bytes; the last byte stays the terminator whatever came. Each is
    // logged only when the body has it, so the reads are quiet.
    auto read_text = [this](EdsPropertyID id, char* out) {
        return EosSdk::GetPropertyData(edsCamera, id, 0, EDS_MAX_NAME - 1, out, true);
    };
    if (read_text(kEdsPropID_ProductName, product))
        log_writef(LEVEL_Info, log_camera, "Canon EOS ProductName: %s", product);
    if (read_text(kEdsPropID_BodyIDEx, body))
        log_writef(LEVEL_Info, log_camera, "Canon EOS BodyIDEx: %s", body);
    if (read_text(kEdsPropID_FirmwareVersion, text))
        log_writef(LEVEL_Info, log_camera, "Canon EOS FirmwareVersion: %s", text);
    memset(text, 0, sizeof(text));
    if (read_text(kEdsPropID_OwnerName, text))
        log_writef(LEVEL_Info, log_camera, "Canon EOS OwnerName: %s", text);
    memset(text, 0, sizeof(text));
    if (read_text(kEdsPropID_Artist, text))
        log_writef(LEVEL_Info, log_camera, "Canon EOS Artist: %s", text);
    EdsUInt32 date[7] = {};
    if (EosSdk::GetPropertyData(edsCamera, kEdsPropID_DateTime, 0, sizeof(date), date, true))
        log_writef(LEVEL_Info, log_camera, "Canon EOS DateTime: %04d%02d%02d %02d:%02d:%02d.%03d",
                   int(date[0]), int(date[1]), int(date[2]), int(date[3]), int(date[4]),
                   int(date[5]), int(date[6]));
    if (product[0] != 0)
        stringid_resolve(camera.model, string_make(product));
    if (body[0] != 0)
        stringid_resolve(camera.serial, string_make(body));
    return true;
}

bool EosDevice::HandleCloseSession(EosParameter&) {
    if (stateModel.state == EosState::STATE_BulbPending) {
        EndBulb();
    } else if (stateModel.state == EosState::STATE_FocusPending) {
        Finish(StopFocus());
    }
    // A capture that has not delivered its photo will not deliver it in this session.
    Finish(false);
    auto set_u32 = [this](EdsPropertyID id, EdsUInt32 value) {
        EosParameter parameter;
        parameter.property_id = id;
        parameter.property_size = sizeof(value);
        parameter.property_data = &value;
        return HandleSetProperty(parameter);
    };
    if (camera.dofEnabled)
        set_u32(kEdsPropID_Evf_DepthOfFieldPreview, 0);
    if (camera.videoEnabled)
        set_u32(kEdsPropID_Record, 0);
    if (camera.liveViewEnabled)
        set_u32(kEdsPropID_Evf_OutputDevice, 0);
    last_photo = nullptr;
    camera.liveViewEnabled = camera.liveViewZoomEnabled = false;
    camera.dofEnabled = camera.videoEnabled = false;
    camera.liveViewZoomWidth = camera.liveViewZoomHeight = 1.0f;
    camera.liveViewZoomX = camera.liveViewZoomY = 0;
    const bool closed = EosSdk::CloseSession(edsCamera);
    if (closed)
        settings->ClearAll();
    return closed;
}

bool EosDevice::HandleSendCommand(EosParameter& parameter) {
    liveview_ok = false;
    Lock();
    bool sent = false;
    if (camera.autoFocusSupported && parameter.command == kEdsCameraCommand_TakePicture) {
        // Pressed fully without focusing, then released: the camera shoots at once. A press
        // that failed takes no photo, whatever the release answers.
        sent = EosSdk::SendCommand(edsCamera, kEdsCameraCommand_PressShutterButton,
                                   kEdsCameraCommand_ShutterButton_Completely_NonAF);
        const bool released = EosSdk::SendCommand(edsCamera, kEdsCameraCommand_PressShutterButton,
                                                  kEdsCameraCommand_ShutterButton_OFF);
        sent = sent && released;
    } else {
        sent = EosSdk::SendCommand(edsCamera, parameter.command, EdsInt32(parameter.command_param));
    }
    Unlock();
    return sent;
}

bool EosDevice::HandleSetProperty(EosParameter& parameter) {
    Lock();
    const bool set = EosSdk::SetPropertyData(edsCamera, parameter.property_id, 0,
                                             parameter.property_size, parameter.property_data);
    if (parameter.property_id == kEdsPropID_SaveTo &&
        parameter.property_size >= sizeof(EdsUInt32) && parameter.property_data != nullptr) {
        EdsUInt32 saveTo = 0;
        memcpy(&saveTo, parameter.property_data, sizeof(saveTo));
        // The camera transfers its files only to a host it believes has room for them.
        if (saveTo != kEdsSaveTo_Camera)
            EosSdk::SetCapacity(edsCamera, EdsCapacity{0x7FFFFFFF, 0x1000, 1});
    }
    Unlock();
    return set;
}

bool EosDevice::HandleDownloadPhoto(EosParameter& parameter) {
    EosPhoto* photo = dynamic_cast<EosPhoto*>(parameter.photo);
    if (photo == nullptr || !photo->photo.valid || photo->item == nullptr)
        return false;
    const EdsUInt64 size = photo->info.size;
    log_writef(LEVEL_Verbose, log_camera, "Downloading file: %d bytes", int(size));
    // The shared buffer and the photo record count in 32 bits: a larger file is refused
    // rather than cut.
    if (size > EdsUInt64(UINT32_MAX)) {
        log_writef(LEVEL_Error, log_camera,
                   "Canon download refused: %s is %llu bytes, more than 4 GiB - 1",
                   photo->info.fileName, static_cast<unsigned long long>(size));
        return false;
    }
    // The buffer grows as the bytes arrive, never ahead of them by more than it holds: a
    // size the camera announces (a damaged or hostile record may say 4 GiB) reserves no
    // memory the transfer does not fill.
    memorybuffer_t& buffer = GetProcessor()->GetDownloadBuffer();
    unsigned char* first = nullptr;
    if (!memorybuffer_lock(buffer, 0, first))
        return false;
    memorybuffer_unlock(buffer, 0);
    const uint64_t start = timer_now();
    bool transferred = true;
    EdsUInt64 done = 0;
    while (transferred && done < size) {
        const EdsUInt64 chunk = std::min(DownloadChunk, size - done);
        if (buffer.capacity < done + chunk) {
            const EdsUInt64 grown =
                std::min(size, std::max(done + chunk, EdsUInt64(buffer.capacity) * 2));
            unsigned char* data = nullptr;
            memorybuffer_unlock(buffer, uint32_t(done));
            if (!memorybuffer_lock(buffer, uint32_t(grown), data)) {
                log_writef(LEVEL_Error, log_camera, "Canon download: no memory for %llu bytes",
                           static_cast<unsigned long long>(grown));
                transferred = false;
                break;
            }
        }
        // Each piece into a stream over its own place in the buffer.
        EdsStreamRef stream = nullptr;
        transferred = EosSdk::CreateMemoryStreamFromPointer(buffer.data + done, chunk, &stream) &&
                      EosSdk::Download(photo->item, chunk, stream);
        EdsUInt64 position = 0;
        // Saved only when every byte of the file arrived: a piece cut short ends the
        // transfer and leaves nothing under the photo's name.
        if (transferred && (!EosSdk::GetPosition(stream, &position) || position != chunk)) {
            log_writef(LEVEL_Error, log_camera, "Canon download of %s ended at %llu of %llu bytes",
                       photo->info.fileName, static_cast<unsigned long long>(done + position),
                       static_cast<unsigned long long>(size));
            transferred = false;
        }
        if (stream != nullptr)
            EosSdk::Release(stream);
        if (transferred)
            done += chunk;
    }
    memorybuffer_unlock(buffer, transferred ? uint32_t(size) : 0);
    bool saved = false;
    if (transferred)
        saved = photo->photo.filenameValid && photo->Save(buffer.data, uint32_t(size));
    // The camera is told the transfer is done once the photo is safe. A photo the camera
    // keeps nowhere else (saving to the computer only) stays open on the camera when it
    // could not be saved, so that a later download can still fetch it; one with a copy on
    // the card is let go either way, so the camera does not wait for the host.
    if (saved || !host_only)
        EosSdk::DownloadComplete(photo->item);
    else
        log_writef(LEVEL_Error, log_camera,
                   "Canon download of %s failed: the photo stays in the camera for another "
                   "download",
                   photo->info.fileName);
    const double ms = double(timer_now() - start) / 1000.0;
    const double mbytes = double(size) / 1048576.0;
    log_writef(LEVEL_Info, log_camera,
               "Camera download complete: %.2fmbytes in %.2fms (%.2fmb/sec)", mbytes, ms,
               ms > 0 ? mbytes / (ms / 1000.0) : 0.0);
    return saved;
}

bool EosDevice::HandleDownloadLiveView(EosParameter&) {
    log_writef(LEVEL_Verbose, log_camera, "Downloading Canon live view");
    if (liveview.capacity < LiveViewCapacity) {
        unsigned char* data = nullptr;
        if (!memorybuffer_lock(liveview, LiveViewCapacity, data))
            return false;
    }
    const uint64_t start = timer_now();
    // A camera still starting live view refuses frames for a while: quiet until the first.
    const bool hadFrame = liveview_ok;
    const bool quiet = !hadFrame;
    EdsStreamRef stream = nullptr;
    EdsEvfImageRef image = nullptr;
    bool ok =
        EosSdk::CreateMemoryStreamFromPointer(liveview.data, liveview.capacity, &stream, quiet) &&
        EosSdk::CreateEvfImageRef(stream, &image, quiet) &&
        EosSdk::DownloadEvfImage(edsCamera, image, quiet);
    bool broadcast = ok;
    EdsUInt64 size = 0;
    if (ok) {
        liveview_ok = true;
        if (zoom_restore) {
            // Zoom was interrupted (by a capture or by live view going off): back on, and
            // this frame, taken unzoomed, is not shown.
            zoom_restore = false;
            camera.liveViewZoomEnabled = true;
            camera.liveViewZoomWidth = camera.liveViewZoomHeight = 0.2f;
            EdsUInt32 zoom = 5;
            EosParameter parameter;
            parameter.property_id = kEdsPropID_Evf_Zoom;
            parameter.property_size = sizeof(zoom);
            parameter.property_data = &zoom;
            HandleSetProperty(parameter);
            broadcast = false;
        } else {
            int32_t x = 0, y = 0;
            float width = 1.0f, height = 1.0f;
            EdsRect rect = {};
            EdsSize coordinates = {};
            if (camera.liveViewZoomEnabled &&
                EosSdk::GetPropertyData(image, kEdsPropID_Evf_ZoomRect, 0, sizeof(rect), &rect) &&
                EosSdk::GetPropertyData(image, kEdsPropID_Evf_CoordinateSystem, 0,
                                        sizeof(coordinates), &coordinates)) {
                zoom_rect_x = rect.point.x;
                zoom_rect_y = rect.point.y;
                // Camera values: computed wide so that no sum overflows.
                const int64_t w = rect.size.width, h = rect.size.height;
                const int64_t W = coordinates.width, H = coordinates.height;
                x = int32_t(
                    std::clamp<int64_t>(rect.point.x + w / 2 - W / 2, INT32_MIN, INT32_MAX));
                y = int32_t(
                    std::clamp<int64_t>(H / 2 - h / 2 - rect.point.y, INT32_MIN, INT32_MAX));
                width = W > 0 ? float(w) / float(W) : 1.0f;
                height = H > 0 ? float(h) / float(H) : 1.0f;
            }
            if (x != camera.liveViewZoomX || y != camera.liveViewZoomY ||
                width != camera.liveViewZoomWidth || height != camera.liveViewZoomHeight) {
                camera.liveViewZoomX = x;
                camera.liveViewZoomY = y;
                camera.liveViewZoomWidth = width;
                camera.liveViewZoomHeight = height;
                log_writef(LEVEL_Verbose, log_camera, "Canon live view position: %d %d", x, y);
                GetProcessor()->BroadcastCameraStatus(this);
            }
        }
        if (!EosSdk::GetPosition(stream, &size) || size > liveview.capacity)
            size = 0;
        log_writef(LEVEL_Verbose, log_camera, "Canon live view data size: %d", int(size));
        if (log_header && log_is_enabled(LEVEL_Info, log_camera)) {
            if (log_begin(LEVEL_Info, log_camera)) {
                log_print("Canon live view header:\n");
                log_print(liveview.data,
                          std::min<unsigned long>(static_cast<unsigned long>(size), 64));
                log_end();
            }
            log_header = false;
        }
    }
    if (image != nullptr)
        EosSdk::Release(image);
    if (stream != nullptr)
        EosSdk::Release(stream);
    memorybuffer_unlock(liveview, uint32_t(size));
    log_writef(LEVEL_Verbose, log_camera, "Canon live view download took: %fms",
               double(timer_now() - start) / 1000.0);
    if (broadcast && size > 0)
        GetProcessor()->BroadcastLiveView(this, liveview.data, static_cast<unsigned long>(size));
    return ok || !hadFrame;
}

bool EosDevice::HandleTransferPhoto(EosParameter& parameter) {
    if (parameter.item.format == kEdsImageType_Movie) {
        // Movies stay on the card. A capture still waiting gets no photo from this.
        EosSdk::DownloadCancel(parameter.object);
        parameter.item.fileName[EDS_MAX_NAME - 1] = 0;
        log_writef(LEVEL_Info, log_camera, "Canon transfer cancelled: %s", parameter.item.fileName);
        if (is_capture(pendingTracker))
            Finish(false);
        return true;
    }
    // Any other file is a photo, also of a kind this program has no name for: a file the
    // camera hands over is never dropped.
    // The capture stays open until its photo is saved, so a failed save fails it.
    cameratracker_t* capture = is_capture(pendingTracker) ? pendingTracker : nullptr;
    if (capture != nullptr)
        cameratracker_add_reference(capture);
    EosPhoto* photo = HandleNewPhoto(parameter);
    last_photo = photo;
    bool downloaded = false;
    if (photo != nullptr) {
        EosParameter download;
        download.photo = photo;
        downloaded = HandleDownloadPhoto(download);
    }
    // The camera must not wait for a transfer there is no photo for (the download itself
    // tells the camera about the photo's transfer).
    if (photo == nullptr)
        EosSdk::DownloadComplete(parameter.object);
    if (photo != nullptr)
        GetProcessor()->DownloadAttempt(photo, downloaded);
    if (capture != nullptr)
        cameratracker_notify(capture, true, this);
    return true;
}

EosPhoto* EosDevice::HandleNewPhoto(EosParameter& parameter) {
    // Only a capture request owns the photo; another request held (a focus) stays open.
    cameratracker_t* tracker = is_capture(pendingTracker) ? pendingTracker : nullptr;
    EosPhoto* photo = nullptr;
    if (tracker != nullptr && tracker->kind == REQUEST_Reshoot && tracker->photo != nullptr) {
        photo = dynamic_cast<EosPhoto*>(tracker->photo);
        if (photo != nullptr) {
            photo->Reshoot(this, tracker, parameter.object);
            GetProcessor()->ReshootPhoto(this, photo);
        }
    }
    if (photo == nullptr) {
        photo = new EosPhoto(this, tracker, parameter.object);
        GetProcessor()->AddPhoto(this, photo);
    }
    if (tracker != nullptr) {
        pendingTracker = nullptr;
        cameratracker_notify(tracker, true, this);
    }
    return photo;
}

bool EosDevice::HandleSyncProperty(EosParameter& parameter) {
    Lock();
    bool ok = false;
    EdsUInt32 value = 0;
    switch (parameter.property_id) {
    case kEdsPropID_BatteryLevel:
        SyncBattery();
        ok = true;
        break;
    case kEdsPropID_FocusInfo:
        if (stateModel.state == EosState::STATE_FocusPending) {
            unsigned char info[FocusInfoSize] = {};
            ok = EosSdk::GetPropertyData(edsCamera, kEdsPropID_FocusInfo, 0, sizeof(info), info);
            if (ok)
                log_writef(LEVEL_Info, log_camera, "Canon focus info pointNumber=%d executeMode=%d",
                           int(read_u32(info, FocusInfoPointNumber)),
                           int(read_u32(info, FocusInfoExecuteMode)));
        }
        break;
    case kEdsPropID_Evf_OutputDevice:
        ok = ReadU32(kEdsPropID_Evf_OutputDevice, value);
        if (ok) {
            log_writef(LEVEL_Verbose, log_camera, "Canon live view Evf_OutputDevice: %d",
                       int(value));
            if (value & kEdsEvfOutputDevice_PC) {
                camera.liveViewEnabled = true;
            } else {
                camera.liveViewEnabled = camera.liveViewZoomEnabled = false;
                camera.liveViewZoomWidth = camera.liveViewZoomHeight = 1.0f;
            }
            log_writef(LEVEL_Info, log_camera, "Canon live view status for %s: %s (zoom %s)",
                       camera.name.text, camera.liveViewEnabled ? "enabled" : "disabled",
                       camera.liveViewZoomEnabled ? "enabled" : "disabled");
        }
        break;
    case kEdsPropID_Evf_DepthOfFieldPreview:
        ok = ReadU32(parameter.property_id, value);
        if (ok)
            camera.dofEnabled = value != 0;
        break;
    case kEdsPropID_Evf_Zoom:
        ok = ReadU32(parameter.property_id, value);
        if (ok)
            camera.liveViewZoomEnabled = value != 1;
        break;
    case kEdsPropID_Record:
        ok = ReadU32(parameter.property_id, value);
        if (ok)
            SyncRecord(value);
        break;
    default: ok = static_cast<EosSettings*>(settings)->Sync(this, parameter.property_id); break;
    }
    Unlock();
    if (ok) {
        GetProcessor()->BroadcastCameraStatus(this);
        GetProcessor()->BroadcastPropertyStatus(this, false);
    }
    // Focus finished before the time-out: outside any action, so the machine takes it.
    if (ok && parameter.property_id == kEdsPropID_FocusInfo)
        Process(EosState::EVENT_FocusComplete);
    return ok;
}

} // namespace velk
