// Camera results and broadcasts: what devices report, every event the processor sends,
// the responses, and the recording of live-view frames.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velk/camera/camera_processor.h"
#include "velk/core/datetime.h"
#include "velk/core/file.h"

namespace velk {
namespace {

// Begins an event of the kind; false (nothing to send) when the encoder cannot.
bool begin_event(MessageEncoder* encoder, int kind) {
    // The event kind goes into FIELD_Event so that receivers can tell events apart. A null
    // encoder, a failed Begin or a failed field all give false, and the caller then sends nothing.
    return encoder != nullptr && encoder->Begin() && encoder->AddField(FIELD_Event, kind);
}

// Each camera event carries the id twice: as its own one-element field and inside the whole
// record. If either add fails the result is false and the caller drops the event.
bool add_camera(MessageEncoder* encoder, const CameraDevice* device) {
    return encoder->AddData(FIELD_CameraId, &device->camera.id, sizeof(cameraid_t), 1) &&
           encoder->AddData(FIELD_Camera, &device->camera, CAMERA_RecordSize, 1);
}

} // namespace

// Ordinary events go out on BroadcastEventId. Live-view frames are the exception and use
// BroadcastLiveViewId (see BroadcastLiveView).
void CameraProcessor::Broadcast(Message& event) { SendEvent(event, BroadcastEventId); }

// Sends the full state as one event holding every camera record and every photo record. It then
// sends a forced property status for each device. That property loop runs even when the status
// event could not be built.
void CameraProcessor::BroadcastStatus() {
    MessageEncoder* encoder = GetEncoder();
    if (begin_event(encoder, BROADCAST_Status)) {
        MessageField* cameras = nullptr;
        MessageField* photos = nullptr;
        // AllocateField reserves space for count elements right after the MessageField header, so
        // the records are copied to cameras + 1. With no devices the field has zero elements.
        bool ok = encoder->AllocateField(cameras, FIELD_Camera, MessageField::Data,
                                         CAMERA_RecordSize, unsigned(m_devices.size()));
        // The buffer may move while the next field is added: fill each at once.
        if (ok)
            for (size_t i = 0; i < m_devices.size(); ++i)
                memcpy(reinterpret_cast<unsigned char*>(cameras + 1) + i * CAMERA_RecordSize,
                       &m_devices[i]->camera, CAMERA_RecordSize);
        // The photo field is only allocated after the camera field succeeded. Once ok is false,
        // nothing further is added and no event is sent.
        ok = ok && encoder->AllocateField(photos, FIELD_Photo, MessageField::Data, PHOTO_RecordSize,
                                          unsigned(m_photos.size()));
        if (ok) {
            for (size_t i = 0; i < m_photos.size(); ++i)
                memcpy(reinterpret_cast<unsigned char*>(photos + 1) + i * PHOTO_RecordSize,
                       &m_photos[i]->photo, PHOTO_RecordSize);
            Message event = encoder->End();
            Broadcast(event);
        }
    }
    for (size_t i = 0; i < m_devices.size(); ++i)
        BroadcastPropertyStatus(m_devices[i], true);
}

// The sequence and batch numbers sent are the processor's current m_sequenceNum and m_batchNum,
// not values read from the photo record.
void CameraProcessor::BroadcastPhotoTaken(CameraPhoto* photo) {
    MessageEncoder* encoder = GetEncoder();
    if (photo == nullptr || !begin_event(encoder, BROADCAST_PhotoTaken) ||
        !encoder->AddData(FIELD_PhotoId, &photo->photo.id, sizeof(photoid_t), 1) ||
        !encoder->AddField(FIELD_SequenceNum, m_sequenceNum) ||
        !encoder->AddField(FIELD_BatchNum, m_batchNum))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

// Only the id travels here. DownloadAttempt sends the matching PhotoStatus first, so the receiver
// already has the updated record.
void CameraProcessor::BroadcastPhotoDownloaded(CameraPhoto* photo) {
    MessageEncoder* encoder = GetEncoder();
    if (photo == nullptr || !begin_event(encoder, BROADCAST_PhotoDownloaded) ||
        !encoder->AddData(FIELD_PhotoId, &photo->photo.id, sizeof(photoid_t), 1))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

// Carries the same fields as BroadcastCameraMetrics; only the event kind differs.
void CameraProcessor::BroadcastCameraStatus(CameraDevice* device) {
    MessageEncoder* encoder = GetEncoder();
    if (device == nullptr || !begin_event(encoder, BROADCAST_CameraStatus) ||
        !add_camera(encoder, device))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

// Sent once per live-view frame from BroadcastLiveView, so the frame counter reaches receivers.
void CameraProcessor::BroadcastCameraMetrics(CameraDevice* device) {
    MessageEncoder* encoder = GetEncoder();
    if (device == nullptr || !begin_event(encoder, BROADCAST_CameraMetrics) ||
        !add_camera(encoder, device))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

void CameraProcessor::BroadcastPhotoStatus(CameraPhoto* photo) {
    MessageEncoder* encoder = GetEncoder();
    if (photo == nullptr || !begin_event(encoder, BROADCAST_PhotoStatus) ||
        !encoder->AddData(FIELD_PhotoId, &photo->photo.id, sizeof(photoid_t), 1) ||
        !encoder->AddData(FIELD_Photo, &photo->photo, PHOTO_RecordSize, 1))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

// Sends one PropertyStatus event per property type, up to Count of them. A forced call sends every
// type together with its value list. An unforced call sends only the types whose version or
// rangeVersion differs from the pair recorded in GetVersion.
void CameraProcessor::BroadcastPropertyStatus(CameraDevice* device, bool force) {
    if (device == nullptr || device->settings == nullptr)
        return;
    CameraSettings& settings = *device->settings;
    for (uint32_t t = 0; t < CameraProperty::Count; ++t) {
        const CameraProperty::Type type = CameraProperty::Type(t);
        const property_value_t& property = settings.GetProperty(type);
        property_version_t& sent = settings.GetVersion(type);
        // After ClearAll the recorded pair is all ones. A property with version 3 and rangeVersion
        // 1 therefore counts as changed on the next unforced call, and its list is included.
        const bool range_changed = property.rangeVersion != sent.rangeVersion;
        // Skipped only when neither the value nor the list moved since the last one.
        if (!force && property.version == sent.version && !range_changed)
            continue;
        // A fresh encoder session is begun for each property because each one is ended as its own
        // event.
        MessageEncoder* encoder = GetEncoder();
        const std::vector<stringid_t>& names = settings.GetRange(type).names;
        // The range field is added only when forced or when the list moved. Otherwise the
        // short-circuit skips it and the event carries just the id, the type and the record. Names
        // travel as string handles, and a receiver that keeps one takes its own reference.
        if (begin_event(encoder, BROADCAST_PropertyStatus) &&
            encoder->AddData(FIELD_CameraId, &device->camera.id, sizeof(cameraid_t), 1) &&
            encoder->AddData(FIELD_PropertyType, &t, sizeof(uint32_t), 1) &&
            encoder->AddData(FIELD_Property, &property, PROPERTY_RecordSize, 1) &&
            (!(force || range_changed) ||
             encoder->AddData(FIELD_PropertyRange, names.data(), STRINGID_HandleSize,
                              unsigned(names.size())))) {
            Message event = encoder->End();
            Broadcast(event);
        }
        // Recording the pair means later unforced calls skip this type until the settings bump
        // version or rangeVersion.
        sent.version = property.version;
        sent.rangeVersion = property.rangeVersion;
    }
}

// The text is logged at Info before the encoder is tried, so it appears in the log even when no
// event can be sent.
void CameraProcessor::BroadcastInformation(const string_t& text) {
    log_writef(LEVEL_Info, log_camera, "%s", text.text);
    MessageEncoder* encoder = GetEncoder();
    if (!begin_event(encoder, BROADCAST_Information) || !encoder->AddField(FIELD_Text, text.text))
        return;
    Message event = encoder->End();
    Broadcast(event);
}

// The formatted buffer's view is passed to BroadcastInformation and released only after that call
// returns.
void CameraProcessor::BroadcastInformationf(const char* format, ...) {
    stringbuffer_t text;
    stringbuffer_initialise(text);
    va_list args;
    va_start(args, format);
    stringbuffer_formatv(text, format, args);
    va_end(args);
    BroadcastInformation(text.view);
    stringbuffer_release(text);
}

// Picks singular or plural wording. The count is cast to long to match %ld.
void CameraProcessor::BroadcastCamerasDetected() {
    size_t count = m_devices.size();
    if (count == 0)
        BroadcastInformation(string_make("No cameras detected"));
    else if (count == 1)
        BroadcastInformation(string_make("1 camera detected"));
    else
        BroadcastInformationf("%ld cameras detected", long(count));
}

// A null photo gives the generic text. Otherwise the wording says video or photo according to the
// record's flag.
void CameraProcessor::BroadcastPhotoDownloading(CameraPhoto* photo) {
    if (photo == nullptr)
        BroadcastInformation(string_make("Downloading content"));
    else
        BroadcastInformationf("Downloading %s: %s", photo->photo.video ? "video" : "photo",
                              photo->photo.name.text);
}

// Sets m_detectPending in addition to the message, marking that detection should run again.
void CameraProcessor::BroadcastCameraAttached() {
    BroadcastInformation(string_make("New camera detected..."));
    m_detectPending = true;
}

void CameraProcessor::BroadcastCameraDetached() {
    BroadcastInformation(string_make("ERROR: Camera disconnected..."));
    m_detectPending = true;
}

// Reads the request kind from the response's own FIELD_Request. If that field is missing, kind
// stays REQUEST_Unreadable, which camera_request_name logs as "invalid". m_responseCount numbers
// each response in the log.
void CameraProcessor::Notify(Message& response, const MessageHeader& request) {
    int kind = REQUEST_Unreadable;
    response.GetInt(FIELD_Request, kind);
    log_writef(LEVEL_Info, log_camera, "Sending camera response %d: %s", m_responseCount++,
               camera_request_name(kind));
    SendResponse(response, request);
}

// Answers a request that could not be read with kind REQUEST_Unreadable and Success false.
void CameraProcessor::NotifyUnknownRequest(const MessageHeader& request) {
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FIELD_Request, int(REQUEST_Unreadable)) ||
        !encoder->AddField(FIELD_Success, false))
        return;
    Message response = encoder->End();
    Notify(response, request);
}

// A null device means the connection failed before any device existed, so only the error text is
// sent.
void CameraProcessor::SetConnected(bool connected, CameraDevice* device) {
    if (device == nullptr) {
        BroadcastInformation(string_make("ERROR: Failed to connect to camera"));
        return;
    }
    camera_t& camera = device->camera;
    // The device joins the highest batch known. For example, own batch 2, processor batch 3 and
    // another device at batch 5 give 5.
    int32_t batch = std::max(camera.batchNum, m_batchNum);
    for (CameraDevice* other : m_devices)
        batch = std::max(batch, other->camera.batchNum);
    camera.batchNum = batch;
    camera.connected = connected;
    ++camera.numConnectionAttempts;
    // When a default storage name is set, the first storage entry whose text matches it exactly is
    // selected by index. Without a match the storage is left as it is.
    if (connected && m_defaultStorage.view.length > 0 && device->settings != nullptr) {
        const std::vector<stringid_t>& names =
            device->settings->GetRange(CameraProperty::Storage).names;
        for (size_t i = 0; i < names.size(); ++i) {
            if (string_equal(stringid_string(names[i]), m_defaultStorage.view)) {
                device->SetProperty(CameraProperty::Storage, i);
                break;
            }
        }
    }
    stringbuffer_t text;
    stringbuffer_initialise(text);
    // The text is formatted from camera.name as it stands before ApplyStoredName runs.
    stringbuffer_format(
        text, connected ? "Connected to camera: %s" : "ERROR: Failed to connect to camera: %s",
        camera.name.text);
    ApplyStoredName(device);
    // Forced so that a newly connected camera sends every property together with its value list.
    BroadcastPropertyStatus(device, true);
    BroadcastCameraStatus(device);
    BroadcastInformation(text.view);
    stringbuffer_release(text);
}

// Here true means the disconnect succeeded, so connected becomes its negation. The attempt counter
// grows either way.
void CameraProcessor::SetDisconnected(bool disconnected, CameraDevice* device) {
    if (device == nullptr) {
        BroadcastInformation(string_make("ERROR: Failed to disconnect from camera"));
        return;
    }
    device->camera.connected = !disconnected;
    ++device->camera.numConnectionAttempts;
    BroadcastCameraStatus(device);
    BroadcastInformationf(disconnected ? "Camera disconnected: %s"
                                       : "ERROR: Failed to disconnect from camera: %s",
                          device->camera.name.text);
}

// The device is gone rather than closed on request: it is marked invalid as well as disconnected,
// and detection is flagged to run again.
void CameraProcessor::CameraDisconnected(CameraDevice* device) {
    if (device == nullptr)
        return;
    device->camera.valid = false;
    device->camera.connected = false;
    ++device->camera.numConnectionAttempts;
    BroadcastCameraStatus(device);
    BroadcastInformationf("Camera disconnected: %s", device->camera.name.text);
    m_detectPending = true;
}

void CameraProcessor::DownloadAttempt(CameraPhoto* photo, bool saved) {
    if (photo == nullptr) {
        BroadcastInformation(string_make("ERROR: Failed to download"));
        return;
    }
    CameraDevice* owner = nullptr;
    // The owner's counters change only when its device is still found. A photo whose camera is
    // gone still gets its status and messages.
    if (FindDevice(photo->photo.owner, owner)) {
        if (saved)
            ++owner->camera.numPhotosDownloaded;
        else
            ++owner->camera.numDownloadsFailed;
        BroadcastCameraStatus(owner);
    }
    // A refused download of a photo saved before leaves its file its own.
    photo->photo.downloaded = saved || photo->HasOwnFile();
    // The capture that asked for the photo on disk has failed when it could not be saved.
    if (!saved && photo->captureSerial != 0)
        for (cameratracker_t* tracker : m_trackers)
            if (tracker->serial == photo->captureSerial &&
                (tracker->kind == REQUEST_TakePhoto || tracker->kind == REQUEST_Reshoot))
                tracker->success = false;
    BroadcastPhotoStatus(photo);
    // The message text depends on whether the photo was saved, failed with a valid filename, or
    // failed because its filename was invalid.
    if (saved)
        BroadcastInformationf("%s downloaded: %s", photo->photo.video ? "Video" : "Photo",
                              photo->photo.name.text);
    else if (photo->photo.filenameValid)
        BroadcastInformationf("ERROR: Failed to download: %s", photo->photo.name.text);
    else
        BroadcastInformationf("ERROR: Unable to download due to invalid filename: %s",
                              photo->photo.name.text);
    // Sent after the PhotoStatus above and only on success.
    if (saved)
        BroadcastPhotoDownloaded(photo);
}

// Each frame bumps the device's counter and sends the metrics first, then the frame itself on the
// live-view channel as bytes of element size 1.
void CameraProcessor::BroadcastLiveView(CameraDevice* device, const void* data,
                                        unsigned long size) {
    if (device == nullptr)
        return;
    ++device->camera.numLiveViewFrames;
    BroadcastCameraMetrics(device);
    MessageEncoder* encoder = GetEncoder();
    // The element count is 32-bit, so a frame over 0xffffffff bytes is not sent. It is still
    // passed on for recording.
    if (size <= 0xffffffffu && begin_event(encoder, BROADCAST_LiveView) &&
        add_camera(encoder, device) &&
        encoder->AddData(FIELD_LiveViewFrame, data, 1, unsigned(size))) {
        Message event = encoder->End();
        SendEvent(event, BroadcastLiveViewId);
    }
    RecordLiveViewFrame(device, data, size);
}

// Does nothing unless recording is on. Bytes are added before the limit check, and the limit is
// counted in units of 2^30 bytes. A limit of 2 allows 2147483648 bytes; after that every frame is
// refused with a message.
void CameraProcessor::RecordLiveViewFrame(CameraDevice* device, const void* data,
                                          unsigned long size) {
    if (!m_liveViewRecord)
        return;
    m_liveViewBytes += size;
    if (int64_t(m_liveViewBytes) > (int64_t(m_liveViewDataLimit) << 30)) {
        BroadcastInformation(string_make("Live View recording data limit reached"));
        return;
    }
    // The bytes have already been counted when a frame is skipped for lack of a folder.
    if (m_liveViewPath.path.view.length == 0) {
        log_writef(LEVEL_Warning, log_camera,
                   "Live View frame not recorded: no live view folder is set");
        return;
    }
    datetime_t now;
    datetime_set_now(now);
    stringbuffer_t path;
    stringbuffer_initialise(path);
    int fd = -1;
    // Two frames in the same millisecond get a suffix: no frame overwrites another.
    for (int k = 0; k < 1000 && fd < 0; ++k) {
        // The name is folder/Camera<number>_YYYYMMDD_HHMMSS_mmm, where the last part is the
        // millisecond taken from now.microsecond. The second try in the same millisecond adds _1,
        // and so on.
        stringbuffer_format(path, "%s/Camera%d_%04d%02d%02d_%02d%02d%02d_%03d",
                            m_liveViewPath.path.view.text, device->camera.id.number, now.year,
                            now.month, now.day, now.hour, now.minute, now.second,
                            now.microsecond / 1000);
        if (k > 0)
            stringbuffer_appendf(path, "_%d", k);
        stringbuffer_append(path, string_make(".jpg"));
        // O_EXCL refuses an existing name, so EEXIST moves on to the next suffix. Any other error
        // ends the loop. After 1000 taken names fd is still -1.
        fd = open(path.view.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // A failed write or a failed close both count as failure.
    bool ok = fd >= 0 && file_write_all(fd, data, size);
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (ok) {
        log_writef(LEVEL_Info, log_camera, "Live View frame saved to: %s", path.view.text);
    } else {
        // A file that was created but not fully written is removed, so no partial frame is left
        // behind.
        if (fd >= 0)
            unlink(path.view.text);
        log_writef(LEVEL_Warning, log_camera, "Failed to record Live View frame to: %s",
                   path.view.text);
    }
    stringbuffer_release(path);
}

} // namespace velk
