// The generic PTP hooks: what the engine does for a camera where no vendor module says
// otherwise.
#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

// A handle that names no single object: 0 is "no object", 0xFFFFFFFF "all objects".
bool is_single_object(uint32_t handle) { return handle != 0 && handle != 0xFFFFFFFFu; }

} // namespace

bool mtp_device_describe_object(mtp_device_t& device, uint32_t handle, mtp_objectinfo_t& info) {
    unsigned int param = handle;
    if (!is_single_object(handle)) {
        log_writef(LEVEL_Warning, log_camera, "Camera announced object %u, which names no object",
                   handle);
        return false;
    }
    // A camera still busy with the photo it announced is asked again: giving up at once
    // would lose the photo.
    unsigned long cursor = 0;
    if (!mtp_device_read_patiently(device, MTP_COMMAND_GetObjectInfo, &param, 1) ||
        !mtp_objectinfo_parse(info, device.buffer, cursor)) {
        // Not necessarily the pending capture's photo (a camera may announce objects it
        // does not have): a capture that made no other photo ends without one.
        log_writef(LEVEL_Error, log_camera,
                   "New camera object %u could not be described: it is left on the camera", handle);
        return false;
    }
    info.handle = handle;
    return true;
}

bool mtp_device_hand_over(mtp_device_t& device, const mtp_objectinfo_t& info, bool download) {
    static const mtp_buffer_t nothing{};
    bool in_memory = device.hooks.object_in_memory != nullptr &&
                     device.hooks.object_in_memory(device, info.handle);
    // An object in the camera's memory can be fetched now or never: its handle names the
    // next such object once that is taken.
    download = download || in_memory;
    if (!download) {
        // Storage "Card": the owner learns of the object with no bytes and may fetch it
        // later; it stays on the camera.
        if (device.callbacks.add_object != nullptr)
            device.callbacks.add_object(info, nothing, device.user_data);
        return true;
    }
    // A large object goes to the owner's sink as it arrives rather than into memory.
    mtp_datasink_t sink;
    const bool streamed = device.callbacks.object_sink != nullptr &&
                          device.callbacks.object_sink(info, sink, device.user_data);
    bool downloaded = false;
    if (device.hooks.download != nullptr) {
        device.download_sink = streamed ? &sink : nullptr;
        downloaded = device.hooks.download(device, info);
        device.download_sink = nullptr;
    }
    if (!downloaded && streamed && sink.discard != nullptr)
        sink.discard(sink.user_data);
    if (downloaded) {
        static const mtp_buffer_t none{};
        device.download_streamed = streamed;
        bool saved =
            device.callbacks.add_object == nullptr ||
            device.callbacks.add_object(info, streamed ? none : device.buffer, device.user_data);
        device.download_streamed = false;
        if (!saved && in_memory)
            log_writef(LEVEL_Error, log_camera,
                       "Photo %s from the camera's memory was not saved: it is lost",
                       info.filename.view.text);
        mtp_device_download_saved(device, info, saved);
        return true;
    }
    if (in_memory) {
        log_writef(LEVEL_Error, log_camera,
                   "Failed to download %s from the camera's memory: the photo is lost",
                   info.filename.view.text);
        mtp_device_fail_capture(device, "its photo could not be downloaded");
        return false;
    }
    log_writef(LEVEL_Error, log_camera, "Failed to download %s: it is left on the camera",
               info.filename.view.text);
    mtp_device_fail_capture(device, "its photo could not be downloaded");
    if (device.callbacks.add_object != nullptr) {
        device.download_failed = true;
        device.callbacks.add_object(info, nothing, device.user_data);
        device.download_failed = false;
    }
    return false;
}

bool mtp_device_add_object(mtp_device_t& device, uint32_t handle, bool download) {
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, handle);
    bool ok =
        mtp_device_describe_object(device, handle, info) &&
        (info.format == MTP_FORMAT_Association || mtp_device_hand_over(device, info, download));
    mtp_objectinfo_release(info);
    return ok;
}

void mtp_generic_poll(mtp_device_t& device) {
    for (const mtp_cameraproperty_t& slot : device.cameraproperties) {
        if (slot.code == MTP_PROPERTY_Undefined)
            continue;
        uint32_t code = static_cast<uint32_t>(slot.code);
        mtp_device_handle(device, MTP_EVENT_DevicePropChanged, &code, 1);
    }
    // The quality slot reads ImageSize too.
    if (device.cameraproperties[MTP_CAMERAPROPERTY_Quality].get == mtp_generic_get_quality) {
        uint32_t code = MTP_PROPERTY_ImageSize;
        mtp_device_handle(device, MTP_EVENT_DevicePropChanged, &code, 1);
    }
}

void mtp_generic_handle_event(mtp_device_t& device, const mtp_device_event_t& event) {
    switch (event.code) {
    case MTP_EVENT_ObjectAdded:
        mtp_device_add_object(device, event.param, device.download_photos);
        break;
    case MTP_EVENT_CaptureComplete: mtp_device_capture_complete(device, event); break;
    default: break;
    }
}

bool mtp_generic_is_object_event(mtp_event_t event) { return event == MTP_EVENT_ObjectAdded; }

bool mtp_generic_capture(mtp_device_t& device) {
    // StorageID and ObjectFormat 0 (the camera's choice), sent rather than left out: some
    // cameras refuse the short form. A camera still busy with the last shot is asked again.
    unsigned int params[2] = {0, 0};
    return mtp_device_execute_patiently(device, MTP_COMMAND_InitiateCapture, params, 2);
}

bool mtp_generic_download(mtp_device_t& device, const mtp_objectinfo_t& info) {
    timer_t timer;
    timer_start(timer);
    device.downloaded_bytes = 0;
    unsigned int param = info.handle;
    uint64_t received = 0;
    if (device.download_sink != nullptr) {
        if (!mtp_device_read_to_patiently(device, MTP_COMMAND_GetObject, &param, 1,
                                          *device.download_sink, received))
            return false;
    } else {
        // The size comes from the camera's ObjectInfo: room is made for it only up to a
        // chunk; beyond that the framing grows the buffer with the bytes that really arrive.
        uint64_t room = info.num_bytes < MTP_FramingChunk ? info.num_bytes : MTP_FramingChunk;
        if (!mtp_buffer_reserve(device.buffer, room)) {
            log_writef(LEVEL_Error, log_camera,
                       "Failed to allocate MTP transfer buffer (%llu bytes)",
                       static_cast<unsigned long long>(room));
            return false;
        }
        if (!mtp_device_read_patiently(device, MTP_COMMAND_GetObject, &param, 1))
            return false;
        received = device.buffer.len;
    }
    // Bytes that disagree with the description belong to some other object or were cut
    // short: saving them would keep a wrong or damaged photo. 0xFFFFFFFF is "4 GiB or
    // more": the ObjectInfo cannot say how much more, so only that much is checked (the
    // framing has already seen the data phase end at its short packet).
    const bool huge = info.num_bytes == 0xFFFFFFFFu;
    if ((!huge && received != info.num_bytes) || (huge && received < info.num_bytes)) {
        log_writef(LEVEL_Error, log_camera,
                   "Camera sent %llu bytes for %s, its object info said %s%u: download failed",
                   static_cast<unsigned long long>(received), info.filename.view.text,
                   huge ? "at least " : "", info.num_bytes);
        return false;
    }
    device.downloaded_bytes = received;
    timer_stop(timer);
    mtp_print_download(timer, static_cast<unsigned long>(received));
    return true;
}

bool mtp_generic_delete(mtp_device_t& device, const mtp_objectinfo_t& info) {
    if (!is_single_object(info.handle)) {
        log_writef(LEVEL_Error, log_camera, "Failed to remove photo from camera: %s",
                   info.filename.view.text);
        return false;
    }
    // DeleteObject has no data phase: it goes through execute, so the device buffer
    // (which may still hold the photo's bytes) is never touched.
    unsigned int param = info.handle;
    if (!mtp_device_execute(device, MTP_COMMAND_DeleteObject, &param, 1)) {
        log_writef(LEVEL_Error, log_camera, "Failed to remove photo from camera: %s",
                   info.filename.view.text);
        return false;
    }
    log_writef(LEVEL_Info, log_camera, "Photo removed from camera: %s", info.filename.view.text);
    return true;
}

void mtp_generic_check_battery(mtp_device_t& device) {
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, MTP_PROPERTY_BatteryLevel);
    int source = 2;
    uint8_t level = 0;
    if (info != nullptr && mtp_datatype_is_integer(info->current_value.type)) {
        level = static_cast<uint8_t>(mtp_datavalue_to_int(info->current_value));
        source = level <= 100 ? 1 : 0;
    }
    if (source != device.power.source || level != device.power.level) {
        device.power.source = source;
        device.power.level = level;
        device.changed |= MTP_CHANGED_Battery;
    }
}

bool mtp_device_download_saved(mtp_device_t& device, const mtp_objectinfo_t& info, bool saved) {
    if (!device.delete_after_download)
        return true;
    if (!saved) {
        log_writef(LEVEL_Warning, log_camera, "Photo kept on camera, it was not saved: %s",
                   info.filename.view.text);
        return false;
    }
    return mtp_device_delete(device, info);
}

} // namespace velk
