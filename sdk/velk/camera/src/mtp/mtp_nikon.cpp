// The Nikon vendor module: set-up, connection, the device-ready gate, event polling,
// capture, bulb, autofocus and battery. Live view and movies are in mtp_nikon_liveview.cpp,
// the property slots in mtp_nikon_properties.cpp.
#include "velk/camera/src/mtp/mtp_nikon.h"

#include <new>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

struct model_defaults_t {
    int model;
    int jpeg_offset, header_offset;
    uint8_t zoom_ratio;
};

// Where each body puts the JPEG and the header of a live-view object, and its zoom ratio.
const model_defaults_t model_defaults[] = {
    {0x20002, 64, 0, 5},   {0x20004, 64, 0, 5},   {0x2000C, 64, 0, 5},   {0x2000D, 64, 0, 5},
    {0x20010, 64, 0, 5},   {0x20003, 128, 0, 5},  {0x2000A, 128, 0, 5},  {0x20016, 128, 0, 5},
    {0x20005, 384, 0, 4},  {0x20011, 384, 0, 4},  {0x20012, 384, 0, 4},  {0x20006, 384, 8, 6},
    {0x2000E, 384, 8, 6},  {0x2000F, 384, 8, 6},  {0x2001B, 384, 8, 6},  {0x20017, 384, 0, 5},
    {0x2001A, 384, 0, 5},  {0x20018, 384, 8, 5},  {0x20019, 384, 8, 5},  {0x2001C, 384, 8, 3},
    {0x20007, -1, 0, 255}, {0x20008, -1, 0, 255}, {0x20009, -1, 0, 255}, {0x2000B, -1, 0, 255},
    {0x20013, -1, 0, 255}, {0x20014, -1, 0, 255}, {0x20015, -1, 0, 255},
};
constexpr int MTP_MODEL_NikonD3x = 0x20004;

void free_state(void* data) { delete static_cast<mtp_nikon_state_t*>(data); }

// A photo in the camera's memory (SDRAM): every one is handed out under the same handle,
// 0xFFFF0001, so the handle names whichever photo the camera holds now.
bool is_memory_handle(uint32_t handle) { return (handle & 0xFFFF0000u) == 0xFFFF0000u; }

// A new object on the card. A body recording into its memory (storage "Disk" or "Both")
// hands its photos out of the memory (ObjectAddedInSdram); on its card appear the card
// copies of those photos in "Both", and movies, which it always records to the card.
void card_object_added(mtp_device_t& device, const mtp_nikon_state_t& state, uint32_t handle) {
    if (state.media == 3) {
        mtp_nikon_add_object(device, handle, device.download_photos);
        return;
    }
    if (state.storage_selected != -1 || state.media == 0) {
        mtp_nikon_add_object(device, handle, state.storage_selected != -1);
        return;
    }
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, handle);
    if (mtp_device_describe_object(device, handle, info)) {
        if (mtp_format_is_video(info.format))
            mtp_device_hand_over(device, info, true);
        else
            log_writef(LEVEL_Verbose, log_camera,
                       "Card copy of %s: the photo comes from the camera's memory",
                       info.filename.view.text);
    }
    mtp_objectinfo_release(info);
}

bool lists(const mtp_device_t& device, int32_t code) {
    return mtp_deviceinfo_is_supported(device.deviceinfo, static_cast<mtp_command_t>(code));
}
bool has_property(const mtp_device_t& device, int32_t code) {
    return mtp_deviceinfo_is_supported(device.deviceinfo, static_cast<mtp_property_t>(code));
}

// Appends the codes of Nikon_GetVendorPropCodes to the supported properties, as far as
// whole codes are in the data whatever the count claims, and each code once.
void read_vendor_properties(mtp_device_t& device) {
    if (!mtp_device_read(device, MTP_NIKON_GetVendorPropCodes, nullptr, 0) ||
        device.buffer.len <= 3)
        return;
    unsigned long cursor = 0;
    uint32_t count = 0;
    mtp_buffer_extract(device.buffer, cursor, count);
    uint64_t present = mtp_buffer_remaining(device.buffer, cursor) / 2;
    if (count > present) {
        log_writef(LEVEL_Error, log_camera, "Nikon vendor property count mismatch: %u vs %llu",
                   count, static_cast<unsigned long long>(present));
        count = static_cast<uint32_t>(present);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t code = 0;
        mtp_buffer_extract(device.buffer, cursor, code);
        if (!mtp_deviceinfo_is_supported(device.deviceinfo, static_cast<mtp_property_t>(code)))
            vector_append(device.deviceinfo.supported_properties, code);
    }
}

// Ends what is pending as failed: a capture, an autofocus, a movie start.
void fail_pending(mtp_device_t& device) {
    if (device.capture_busy) {
        device.capture_busy = false;
        device.capture_failed = true;
        device.changed |= MTP_CHANGED_Capture;
        mtp_nikon_set_poll_rate(device, false);
    }
    if (device.autofocus.busy) {
        device.autofocus.busy = false;
        device.autofocus.result = false;
        device.changed |= MTP_CHANGED_Autofocus;
        mtp_nikon_set_poll_rate(device, false);
    }
    if (device.video.busy) {
        device.video.busy = false;
        device.video.recording = false;
        device.video.result = false;
        device.changed |= MTP_CHANGED_Video;
        mtp_nikon_set_poll_rate(device, false);
    }
}

// A busy answer: keeps waiting, unless something has been pending past the bound. A bulb
// exposure that is still being timed does not count: the camera is busy by design.
void busy_answer(mtp_device_t& device, mtp_nikon_state_t& state) {
    bool pending = device.capture_busy || device.autofocus.busy || device.video.busy;
    if (!pending || device.bulb.timed) {
        state.busy_waiting = false;
        return;
    }
    if (!state.busy_waiting) {
        state.busy_waiting = true;
        timer_start(state.busy_timer);
    }
    uint64_t waited = timer_elapsed(state.busy_timer, TIMER_Milliseconds);
    if (waited >= state.busy_timeout_ms) {
        log_writef(LEVEL_Error, log_camera,
                   "Nikon camera stayed busy for %llu ms: the pending request failed",
                   static_cast<unsigned long long>(waited));
        state.busy_waiting = false;
        fail_pending(device);
    }
}

// Replaces the private state by a new one with the model's defaults. False when memory
// runs out (the device then has none).
bool make_state(mtp_device_t& device) {
    if (device.vendor_data != nullptr && device.vendor_free != nullptr)
        device.vendor_free(device.vendor_data);
    device.vendor_data = nullptr;
    device.vendor_free = nullptr;
    mtp_nikon_state_t* state = new (std::nothrow) mtp_nikon_state_t();
    if (state == nullptr)
        return false;
    state->jpeg_offset = -1;
    state->header_offset = 8;
    state->zoom_ratio = 255;
    for (const model_defaults_t& entry : model_defaults)
        if (entry.model == device.model) {
            state->jpeg_offset = entry.jpeg_offset;
            state->header_offset = entry.header_offset;
            state->zoom_ratio = entry.zoom_ratio;
        }
    device.vendor_data = state;
    device.vendor_free = free_state;
    return true;
}

} // namespace

void mtp_nikon_register() {
    mtp_device_register_vendor(MTP_MANUFACTURER_Nikon, mtp_nikon_read_deviceinfo);
    mtp_names_register(mtp_nikon_names);
}

mtp_nikon_state_t* mtp_nikon_state(mtp_device_t& device) {
    return device.vendor_free == free_state ? static_cast<mtp_nikon_state_t*>(device.vendor_data)
                                            : nullptr;
}

bool mtp_nikon_object_in_memory(mtp_device_t&, uint32_t handle) { return is_memory_handle(handle); }

bool mtp_nikon_photos_in_memory(mtp_device_t& device) {
    const mtp_nikon_state_t* state = mtp_nikon_state(device);
    return state != nullptr && state->photos_in_sdram;
}

bool mtp_nikon_read_deviceinfo(mtp_device_t& device) {
    mtp_device_hooks_t& hooks = device.hooks;
    if (device.model == MTP_MODEL_NikonD3x)
        mtp_deviceinfo_override(device.deviceinfo, MTP_NIKON_InitiateCaptureRecInMedia, false);
    // The engine frees the private state before every DeviceInfo read, and a camera that
    // reports DeviceInfoChanged is read again without a new connect: the state is made
    // here too, or every hook would find none and the camera would stop being polled.
    if (!make_state(device))
        return false;
    hooks.connect = mtp_nikon_connect;
    hooks.disconnect = mtp_nikon_disconnect;
    hooks.handle_event = mtp_nikon_handle_event;
    hooks.is_object_event = mtp_nikon_is_object_event;
    hooks.photos_in_memory = mtp_nikon_photos_in_memory;
    hooks.object_in_memory = mtp_nikon_object_in_memory;
    if (lists(device, MTP_NIKON_GetVendorPropCodes))
        read_vendor_properties(device);
    if (lists(device, MTP_NIKON_GetEvent)) {
        device.event_polling = true;
        hooks.poll = mtp_nikon_poll;
    }
    if (lists(device, MTP_NIKON_InitiateCaptureRecInMedia))
        hooks.capture = mtp_nikon_capture_v2;
    else if (lists(device, MTP_NIKON_InitiateCaptureRecInSdram))
        hooks.capture = mtp_nikon_capture_v1;
    if (lists(device, MTP_NIKON_TerminateCapture)) {
        hooks.bulb_start = mtp_nikon_bulb_start;
        hooks.bulb_stop = mtp_nikon_bulb_stop;
    }
    if (lists(device, MTP_NIKON_AfDrive))
        hooks.focus = mtp_nikon_focus;
    if (has_property(device, MTP_NIKON_ExternalDCIN))
        hooks.check_battery = mtp_nikon_check_battery;
    if (lists(device, MTP_NIKON_GetLiveViewImage)) {
        hooks.enable_liveview = mtp_nikon_enable_liveview;
        hooks.update_liveview = mtp_nikon_update_liveview;
    }
    if (has_property(device, MTP_NIKON_LiveViewImageZoomRatio))
        hooks.zoom_liveview = mtp_nikon_zoom_liveview;
    if (lists(device, MTP_NIKON_ChangeAfArea))
        hooks.move_liveview = mtp_nikon_move_liveview;
    if (lists(device, MTP_NIKON_MfDrive))
        hooks.focus_liveview = mtp_nikon_focus_liveview;
    if (lists(device, MTP_NIKON_StartMovieRecInCard)) {
        hooks.enable_video = mtp_nikon_enable_video;
        hooks.update_video = mtp_nikon_update_video;
    }
    mtp_cameraproperty_t* slots = device.cameraproperties;
    if (has_property(device, MTP_NIKON_RecordingMedia)) {
        mtp_cameraproperty_t& slot = slots[MTP_CAMERAPROPERTY_Storage];
        slot.code = MTP_NIKON_RecordingMedia;
        slot.get = mtp_nikon_get_storagemode;
        slot.set = mtp_nikon_set_storagemode;
        slot.text = nullptr;
    }
    if (has_property(device, MTP_NIKON_ShutterSpeed)) {
        mtp_cameraproperty_t& slot = slots[MTP_CAMERAPROPERTY_ShutterSpeed];
        slot.code = MTP_NIKON_ShutterSpeed;
        slot.get = mtp_nikon_get_shutterspeed;
        slot.set = mtp_nikon_set_shutterspeed;
        slot.text = mtp_nikon_compute_property_str;
    }
    if (has_property(device, MTP_NIKON_AFModeSelect)) {
        mtp_cameraproperty_t& slot = slots[MTP_CAMERAPROPERTY_FocusMode];
        slot.code = MTP_NIKON_AFModeSelect;
        slot.get = mtp_nikon_get_focusmode;
        slot.set = mtp_generic_set_cameraproperty;
        slot.text = mtp_nikon_compute_property_str;
    }
    return true;
}

bool mtp_nikon_connect(mtp_device_t& device) {
    if (!make_state(device))
        return false;

    if (device.hooks.check_battery != nullptr)
        device.hooks.check_battery(device);
    mtp_nikon_set_poll_rate(device, false);
    if (lists(device, MTP_NIKON_ChangeCameraMode)) {
        unsigned int mode = 0;
        mtp_device_execute(device, MTP_NIKON_ChangeCameraMode, &mode, 1);
    }
    if (has_property(device, MTP_NIKON_ApplicationMode)) {
        mtp_property_t code = MTP_NIKON_ApplicationMode;
        mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, code);
        int index = -1;
        if (info != nullptr && mtp_datatype_is_array(info->dataset.values.type))
            for (uint32_t i = 0; i < mtp_datavalue_num_elements(info->dataset.values); ++i)
                if (mtp_datavalue_to_int(info->dataset.values, i) == 1) {
                    index = static_cast<int>(i);
                    break;
                }
        if (index >= 0 && mtp_device_set_propertyvalue(device, code, index))
            log_writef(LEVEL_Info, log_camera, "Nikon device set to ApplicationMode");
        else
            log_writef(LEVEL_Error, log_camera, "Failed to enable Nikon device ApplicationMode");
    }
    if (has_property(device, MTP_NIKON_USBSpeed)) {
        mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, MTP_NIKON_USBSpeed);
        if (info != nullptr && !info->value_dirty) {
            unsigned speed = static_cast<unsigned>(mtp_datavalue_to_int(info->current_value));
            log_writef(LEVEL_Info, log_camera, "Nikon USB speed: %u - %s", speed,
                       speed == 2 ? "Super Speed" : "High Speed");
        }
    }
    return true;
}

void mtp_nikon_disconnect(mtp_device_t& device) {
    if (mtp_nikon_state(device) == nullptr)
        return;
    free_state(device.vendor_data);
    device.vendor_data = nullptr;
    device.vendor_free = nullptr;
}

void mtp_nikon_set_poll_rate(mtp_device_t& device, bool fast) {
    // While something waits on the camera every body is polled fast, on battery too: the
    // wait lasts a shot, and a slower rate only delays the photo.
    bool external = device.power.source == 0;
    uint64_t interval = fast ? 20 : (external ? 100 : 1000);
    if (interval == device.poll_interval)
        return;
    device.poll_interval = interval;
    log_writef(LEVEL_Info, log_camera, "Nikon poll timer updated to: %llu",
               static_cast<unsigned long long>(interval));
}

bool mtp_nikon_check_deviceready(mtp_device_t& device) {
    if (device.callbacks.execute == nullptr)
        return true;
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    mtp_response_t response =
        device.callbacks.execute(MTP_NIKON_DeviceReady, nullptr, 0, device.user_data);
    if (response != state->device_state) {
        state->device_state = response;
        log_writef(LEVEL_Info, log_camera, "Nikon device state: %s",
                   mtp_response_to_cstr(device.vendor, response));
    }
    if (response == MTP_NIKON_Bulb_Release_Busy) {
        if (!device.bulb.timed && !device.capture_busy)
            log_writef(LEVEL_Warning, log_camera, "Inconsitent bulb mode detected");
        busy_answer(device, *state);
        return false;
    }
    if (response == MTP_RESPONSE_DeviceBusy) {
        busy_answer(device, *state);
        return false;
    }
    state->busy_waiting = false;
    if (response == MTP_RESPONSE_OK) {
        if (device.autofocus.busy) {
            device.autofocus.busy = false;
            device.autofocus.result = true;
            device.changed |= MTP_CHANGED_Autofocus;
            mtp_nikon_set_poll_rate(device, false);
        }
        if (device.video.busy) {
            bool ok = mtp_device_execute(device, MTP_NIKON_StartMovieRecInCard, nullptr, 0);
            device.video.busy = false;
            device.video.recording = ok;
            device.video.result = ok;
            device.changed |= MTP_CHANGED_Video;
            mtp_nikon_set_poll_rate(device, false);
        }
        return true;
    }
    fail_pending(device);
    return false;
}

int mtp_nikon_parse_events(const mtp_buffer_t& buffer, uint32_t first, mtp_device_event_t* events,
                           int capacity) {
    if (buffer.len < 2)
        return 0;
    unsigned long cursor = 0;
    uint16_t count = 0;
    mtp_buffer_extract(buffer, cursor, count);
    uint32_t records = (buffer.len - 2) / 6;
    if (count != records && first == 0)
        log_writef(LEVEL_Error, log_camera, "Nikon event size mismatch: %u vs %u event", count,
                   records);
    uint32_t usable = count < records ? count : records;
    int n = 0;
    cursor = 2 + 6ul * first;
    for (uint32_t i = first; i < usable && n < capacity; ++i) {
        uint16_t code = 0;
        uint32_t param = 0;
        if (!mtp_buffer_extract(buffer, cursor, code) || !mtp_buffer_extract(buffer, cursor, param))
            break;
        events[n].code = static_cast<mtp_event_t>(code);
        events[n].param = param;
        ++n;
    }
    return n;
}

void mtp_nikon_poll(mtp_device_t& device) {
    // Fast while something waits on the camera, whichever path started it (the generic
    // capture of an older body too); normal once the engine ended it (a full card, a
    // failed download).
    mtp_nikon_set_poll_rate(device,
                            device.capture_busy || device.autofocus.busy || device.video.busy);
    if (!mtp_nikon_check_deviceready(device))
        return;
    if (!mtp_device_read(device, MTP_NIKON_GetEvent, nullptr, 0))
        return;
    mtp_device_event_t events[32];
    uint32_t first = 0;
    for (;;) {
        int n = mtp_nikon_parse_events(device.buffer, first, events, 32);
        for (int i = 0; i < n; ++i) {
            // Property changes come with every live-view frame and dial turn; their new
            // values are logged when read.
            if (events[i].code == MTP_EVENT_DevicePropChanged)
                log_writef(
                    LEVEL_Verbose, log_camera, "Nikon event: %s - %u - %s",
                    mtp_event_to_cstr(device.vendor, events[i].code), events[i].param,
                    mtp_property_to_cstr(device.vendor, static_cast<int32_t>(events[i].param)));
            else
                log_writef(LEVEL_Info, log_camera, "Nikon event: %s - %u",
                           mtp_event_to_cstr(device.vendor, events[i].code), events[i].param);
            mtp_device_handle(device, events[i].code, &events[i].param, 1);
        }
        if (n < 32)
            break;
        first += 32;
    }
}

bool mtp_nikon_add_object(mtp_device_t& device, uint32_t handle, bool download) {
    // The engine's one path for a new object: the object is deleted from the camera only
    // after the owner saved it.
    return mtp_device_add_object(device, handle, download);
}

void mtp_nikon_handle_event(mtp_device_t& device, const mtp_device_event_t& event) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return;
    switch (static_cast<int32_t>(event.code)) {
    case MTP_EVENT_ObjectAdded:
        if (is_memory_handle(event.param))
            mtp_nikon_add_object(device, event.param, true);
        else
            card_object_added(device, *state, event.param);
        break;
    case MTP_NIKON_ObjectAddedInSdram: mtp_nikon_add_object(device, event.param, true); break;
    case MTP_EVENT_CaptureComplete:
    case MTP_NIKON_CaptureCompleteRecInSdram:
        mtp_device_capture_complete(device, event);
        if (!device.capture_busy)
            mtp_nikon_set_poll_rate(device, false);
        break;
    default: break;
    }
}

bool mtp_nikon_is_object_event(mtp_event_t event) {
    return event == MTP_EVENT_ObjectAdded || event == MTP_NIKON_ObjectAddedInSdram;
}

bool mtp_nikon_capture_v2(mtp_device_t& device) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    // A body that does not say where it records (no Nikon_RecordingMedia) records to its
    // card; the module's "unknown" (3) is no medium the camera knows.
    unsigned int media = state->media <= 2 ? static_cast<unsigned int>(state->media) : 0u;
    unsigned int params[2] = {0xFFFFFFFFu, media};
    if (!mtp_device_execute_patiently(device, MTP_NIKON_InitiateCaptureRecInMedia, params, 2))
        return false;
    device.capture_busy = true;
    mtp_nikon_set_poll_rate(device, true);
    return true;
}

bool mtp_nikon_capture_v1(mtp_device_t& device) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    bool started;
    if (state->media != 1) {
        started = mtp_generic_capture(device);
    } else {
        unsigned int param = 0xFFFFFFFFu;
        started =
            mtp_device_execute_patiently(device, MTP_NIKON_InitiateCaptureRecInSdram, &param, 1);
    }
    if (!started)
        return false;
    device.capture_busy = true;
    mtp_nikon_set_poll_rate(device, true);
    return true;
}

bool mtp_nikon_bulb_start(mtp_device_t& device) {
    if (!device.bulb.enabled || device.hooks.capture == nullptr || !device.hooks.capture(device))
        return false;
    device.bulb.timed = true;
    return true;
}

bool mtp_nikon_bulb_stop(mtp_device_t& device) {
    if (!device.bulb.timed)
        return false;
    unsigned int params[2] = {0, 0};
    if (!mtp_device_execute(device, MTP_NIKON_TerminateCapture, params, 2))
        return false;
    // The photo's events belong to the transaction that ended the exposure.
    device.capture_transaction_id = device.last_transaction_id;
    device.bulb.timed = false;
    return true;
}

bool mtp_nikon_focus(mtp_device_t& device) {
    if (!mtp_device_execute(device, MTP_NIKON_AfDrive, nullptr, 0))
        return false;
    device.autofocus.busy = true;
    mtp_nikon_set_poll_rate(device, true);
    return true;
}

void mtp_nikon_check_battery(mtp_device_t& device) {
    mtp_propertyinfo_t* level = mtp_device_get_propertyinfo(device, MTP_PROPERTY_BatteryLevel);
    mtp_propertyinfo_t* dcin = mtp_device_get_propertyinfo(device, MTP_NIKON_ExternalDCIN);
    int source = 2;
    uint8_t value = 0;
    if (level != nullptr && dcin != nullptr && !level->value_dirty && !dcin->value_dirty) {
        value = static_cast<uint8_t>(mtp_datavalue_to_int(level->current_value));
        source = mtp_datavalue_to_int(dcin->current_value) == 0 ? 1 : 0;
    }
    if (source != device.power.source || value != device.power.level) {
        device.power.source = source;
        device.power.level = value;
        device.changed |= MTP_CHANGED_Battery;
    }
}

} // namespace velk
