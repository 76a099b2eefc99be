// The PTP device engine: identification, transactions, events, the property cache and
// the periodic update.
#include "velk/camera/src/mtp/mtp_device.h"

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/core/thread.h"

namespace velk {

namespace {

struct vendor_entry_t {
    int manufacturer;
    mtp_vendor_setup_t setup;
};
vendor_entry_t vendors[4];
int vendor_count = 0;

const void* property_key(const void* entry) {
    return &static_cast<const mtp_propertyinfo_t*>(entry)->code;
}

void release_properties(mtp_device_t& device) {
    hashtable_for_each(device.properties,
                       [](mtp_propertyinfo_t& info) { mtp_propertyinfo_release(info); });
    for (uint32_t b = 0; b < device.properties.buckets.count; ++b)
        vector_clear(device.properties.buckets.items[b]);
}

void free_vendor_data(mtp_device_t& device) {
    if (device.vendor_data != nullptr && device.vendor_free != nullptr)
        device.vendor_free(device.vendor_data);
    device.vendor_data = nullptr;
    device.vendor_free = nullptr;
}

void clear_state(mtp_device_t& device) {
    device.hooks = mtp_device_hooks_t{};
    free_vendor_data(device);
    device.manufacturer = MTP_MANUFACTURER_Unknown;
    device.model = MTP_MODEL_Unknown;
    device.vendor = MTP_VENDOR_None;
    device.poll_interval = 3000;
    device.liveview_interval = 50;
    device.video_interval = 1000;
    device.photos_per_capture = 1;
    device.capture_busy = false;
    device.capture_failed = false;
    device.capture_transaction_id = 0;
    device.download_failed = false;
    device.download_streamed = false;
    device.downloaded_bytes = 0;
    device.download_sink = nullptr;
    device.autofocus = mtp_autofocus_t{};
    device.liveview.supported = device.liveview.active = device.liveview.zoomed = false;
    device.liveview.enabled = device.liveview.zoom_requested = false;
    device.liveview.x = device.liveview.y = 0;
    device.liveview.scale_x = device.liveview.scale_y = 1.0f;
    device.video = mtp_video_t{};
    device.bulb = mtp_bulb_t{};
    device.power = mtp_powerinfo_t{};
    device.event_polling = false;
    device.download_photos = true;
    device.delete_after_download = false;
    device.changed = 0;
    for (mtp_cameraproperty_t& slot : device.cameraproperties) {
        mtp_cameraproperty_clear(slot);
        slot.text = nullptr;
        slot.code = MTP_PROPERTY_Undefined;
    }
}

uint64_t device_now(const mtp_device_t& device) {
    return device.clock != nullptr ? device.clock() : timer_now();
}

// A countdown that is running and has not passed its target holds its step back.
bool countdown_due(const mtp_device_t& device, const countdown_t& countdown) {
    return !countdown_is_running(countdown) || countdown_expired(countdown, device_now(device));
}

// Reads and parses the DeviceInfo, then re-identifies the camera in place. The dataset
// is parsed into a fresh record, so a failure leaves the previous identification, hooks
// and cache as they were.
bool read_deviceinfo(mtp_device_t& device) {
    if (!mtp_device_read(device, MTP_COMMAND_GetDeviceInfo, nullptr, 0))
        return false;
    mtp_deviceinfo_t info;
    mtp_deviceinfo_initialise(info);
    info.version = device.deviceinfo.version;
    unsigned long cursor = 0;
    if (!mtp_deviceinfo_parse(info, device.buffer, cursor)) {
        mtp_deviceinfo_release(info);
        return false;
    }
    mtp_deviceinfo_release(device.deviceinfo);
    device.deviceinfo = info;
    device.deviceinfo_valid = true;
    // Kept before the vendor module reads anything else into the shared buffer.
    mtp_buffer_clear(device.received_deviceinfo);
    mtp_buffer_append(device.received_deviceinfo, device.buffer.data, device.buffer.len);

    clear_state(device);
    device.manufacturer = mtp_manufacturer_from_cstr(device.deviceinfo.manufacturer.view);
    device.model = mtp_model_from_cstr(device.manufacturer, device.deviceinfo.model.view);
    device.vendor =
        mtp_names_vendor(device.deviceinfo.extension_id, device.deviceinfo.manufacturer.view);
    log_writef(LEVEL_Info, log_camera, "Identified camera as: %s %s",
               mtp_manufacturer_to_cstr(device.manufacturer), mtp_model_to_cstr(device.model));
    for (int i = 0; i < vendor_count; ++i)
        if (vendors[i].manufacturer == device.manufacturer && vendors[i].setup != nullptr)
            vendors[i].setup(device);

    mtp_device_hooks_t& hooks = device.hooks;
    if (hooks.poll == nullptr)
        hooks.poll = mtp_generic_poll;
    if (hooks.handle_event == nullptr)
        hooks.handle_event = mtp_generic_handle_event;
    if (hooks.is_object_event == nullptr)
        hooks.is_object_event = mtp_generic_is_object_event;
    if (hooks.capture == nullptr)
        hooks.capture = mtp_generic_capture;
    if (hooks.download == nullptr)
        hooks.download = mtp_generic_download;
    if (hooks.delete_object == nullptr)
        hooks.delete_object = mtp_generic_delete;
    if (hooks.check_battery == nullptr &&
        mtp_deviceinfo_is_supported(device.deviceinfo, MTP_PROPERTY_BatteryLevel))
        hooks.check_battery = mtp_generic_check_battery;
    device.bulb.supported = hooks.bulb_start != nullptr && hooks.bulb_stop != nullptr;
    device.autofocus.supported = hooks.focus != nullptr;
    device.liveview.supported = hooks.enable_liveview != nullptr;
    device.video.supported = hooks.enable_video != nullptr;
    for (mtp_cameraproperty_t& slot : device.cameraproperties)
        if (slot.get == nullptr)
            mtp_cameraproperty_set_generic(slot, device);

    if (log_begin(LEVEL_Info, log_camera)) {
        log_print("MTP device info:");
        mtp_deviceinfo_print(device.deviceinfo, 0);
        log_end();
    }
    device.changed |= MTP_CHANGED_Refresh;

    release_properties(device);
    const vector_t<uint16_t>& codes = device.deviceinfo.supported_properties;
    for (uint32_t i = 0; i < codes.count; ++i) {
        mtp_property_t code = static_cast<mtp_property_t>(codes.items[i]);
        if (hashtable_find(device.properties, code) != nullptr)
            continue;
        mtp_propertyinfo_t info_entry;
        mtp_propertyinfo_initialise(info_entry, code);
        if (!hashtable_insert(device.properties, info_entry))
            mtp_propertyinfo_release(info_entry);
    }
    return true;
}

bool is_object_event(const mtp_device_t& device, mtp_event_t event) {
    return device.hooks.is_object_event != nullptr ? device.hooks.is_object_event(event)
                                                   : mtp_generic_is_object_event(event);
}

// Appends the event to the queue, or, when the queue is full, keeps it only if it
// announces a new object (see MTP_DeviceEventQueueLimit).
void queue_event(mtp_device_t& device, mtp_device_event_t event) {
    vector_t<mtp_device_event_t>& queue = device.pending_events;
    if (queue.count < MTP_DeviceEventQueueLimit) {
        vector_append(queue, event);
        return;
    }
    if (device.events_dropped++ == 0)
        log_writef(LEVEL_Warning, log_camera,
                   "Camera floods events (%u waiting): dropping those that announce no new "
                   "object until it calms down",
                   queue.count);
    if (!is_object_event(device, event.code))
        return;
    // A photo is worth more than any other event: the newest of those makes way for it.
    for (uint32_t i = queue.count; i-- > 0;) {
        if (!is_object_event(device, queue.items[i].code)) {
            vector_remove(queue, i);
            vector_append(queue, event);
            return;
        }
    }
    log_writef(LEVEL_Error, log_camera,
               "Camera event queue full of new objects: object %u is left on the camera",
               event.param);
}

// Finds the record of `code` in received_descriptions; false when there is none.
bool find_received(const mtp_device_t& device, mtp_property_t code, unsigned long& at,
                   uint32_t& length) {
    const mtp_buffer_t& records = device.received_descriptions;
    unsigned long cursor = 0;
    uint16_t recorded = 0;
    while (mtp_buffer_extract(records, cursor, recorded) &&
           mtp_buffer_extract(records, cursor, length)) {
        if (recorded == code) {
            at = cursor;
            return true;
        }
        cursor += length;
    }
    return false;
}

// Keeps the description now in the device buffer unless one was kept for the code: the
// first is the camera's own, later ones may show values Fennick set.
void keep_received_description(mtp_device_t& device, mtp_property_t code) {
    unsigned long at = 0;
    uint32_t length = 0;
    if (find_received(device, code, at, length))
        return;
    mtp_buffer_t& records = device.received_descriptions;
    unsigned long cursor = records.len;
    const uint32_t before = records.len;
    if (!mtp_buffer_write(records, cursor, static_cast<uint16_t>(code)) ||
        !mtp_buffer_write(records, cursor, device.buffer.len) ||
        !mtp_buffer_append(records, device.buffer.data, device.buffer.len))
        records.len = before;
}

void append_once(vector_t<mtp_property_t>& codes, mtp_property_t code) {
    for (uint32_t i = 0; i < codes.count; ++i)
        if (codes.items[i] == code)
            return;
    vector_append(codes, code);
}

bool holds(const vector_t<mtp_property_t>& codes, mtp_property_t code) {
    for (uint32_t i = 0; i < codes.count; ++i)
        if (codes.items[i] == code)
            return true;
    return false;
}

// Marks the properties announced stale. Between polls each is re-read at most once: the
// announcement of one already re-read since the last poll waits for the next poll. The
// announcements of an update that polled (the poll's own, or those of a camera whose
// events are polled) are bounded by the poll rate and are not counted.
// True when BatteryLevel is among those marked.
bool mark_changed_properties(mtp_device_t& device, bool polled) {
    bool battery = false;
    for (uint32_t i = 0; i < device.changed_properties.count; ++i) {
        mtp_property_t code = device.changed_properties.items[i];
        if (!polled && holds(device.reread_properties, code)) {
            append_once(device.deferred_properties, code);
            continue;
        }
        if (!polled)
            append_once(device.reread_properties, code);
        mtp_propertyinfo_t* info = hashtable_find(device.properties, code);
        if (info != nullptr)
            info->value_dirty = info->desc_dirty = true;
        battery = battery || code == MTP_PROPERTY_BatteryLevel;
    }
    vector_clear(device.changed_properties);
    return battery;
}

// A poll starts a new period: announcements held back are taken up again.
void start_poll_period(mtp_device_t& device) {
    vector_clear(device.reread_properties);
    for (uint32_t i = 0; i < device.deferred_properties.count; ++i)
        append_once(device.changed_properties, device.deferred_properties.items[i]);
    if (device.deferred_properties.count > 0)
        device.changed |= MTP_CHANGED_Properties;
    vector_clear(device.deferred_properties);
}

// A timed bulb exposure is past its time: the camera is asked to end it, and asked again
// on later updates while it refuses, within a bound; then the exposure is reported as
// failed rather than left open without anyone knowing.
void end_timed_bulb(mtp_device_t& device) {
    bool stopped = device.hooks.bulb_stop != nullptr && device.hooks.bulb_stop(device);
    if (!stopped && ++device.bulb.stop_failures < MTP_BulbStopTries) {
        log_writef(LEVEL_Warning, log_camera,
                   "Camera did not end the bulb exposure (try %d of %d): asking again",
                   device.bulb.stop_failures, MTP_BulbStopTries);
        countdown_start(device.bulb_countdown, MTP_BulbStopRetryMs, TIMER_Milliseconds,
                        device_now(device));
        return;
    }
    if (!stopped) {
        log_writef(LEVEL_Error, log_camera,
                   "Camera refused to end the bulb exposure %d times: its shutter may still be "
                   "open",
                   device.bulb.stop_failures);
        mtp_device_fail_capture(device, "the bulb exposure could not be ended");
    }
    device.bulb.stop_failures = 0;
    countdown_clear(device.bulb_countdown);
    device.bulb.timed = false;
    device.changed |= MTP_CHANGED_Bulb;
}

// Runs the transaction (a callable taking the device, code, params and count) until the
// camera answers something other than DeviceBusy, within the bound.
template <typename Transact>
mtp_response_t patiently(mtp_device_t& device, Transact transact, mtp_command_t code,
                         unsigned int* params, int nparams) {
    mtp_response_t response = transact(device, code, params, nparams);
    for (int tries = 1; response == MTP_RESPONSE_DeviceBusy && tries < MTP_DeviceBusyTries;
         ++tries) {
        log_writef(LEVEL_Warning, log_camera, "Camera busy for %s: trying again (%d of %d)",
                   mtp_command_to_cstr(device.vendor, code), tries + 1, MTP_DeviceBusyTries);
        if (device.pause != nullptr)
            device.pause(MTP_DeviceBusyPauseMs);
        else
            thread_sleep(MTP_DeviceBusyPauseMs, TIMER_Milliseconds);
        response = transact(device, code, params, nparams);
    }
    return response;
}

mtp_response_t run_execute(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                           int nparams) {
    if (device.callbacks.execute == nullptr)
        return MTP_RESPONSE_Undefined;
    return device.callbacks.execute(code, params, nparams, device.user_data);
}

mtp_response_t run_read(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                        int nparams) {
    if (device.callbacks.read == nullptr)
        return MTP_RESPONSE_Undefined;
    return device.callbacks.read(code, params, nparams, device.buffer, device.user_data);
}

mtp_response_t run_write(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                         int nparams) {
    if (device.callbacks.write == nullptr)
        return MTP_RESPONSE_Undefined;
    return device.callbacks.write(code, params, nparams, device.buffer, device.user_data);
}

bool finish_execute(mtp_device_t& device, mtp_command_t code, mtp_response_t response) {
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "MTP command failed: %s - %s",
                   mtp_command_to_cstr(device.vendor, code),
                   mtp_response_to_cstr(device.vendor, response));
        return false;
    }
    log_writef(LEVEL_Info, log_camera, "Sent MTP command to device: %s",
               mtp_command_to_cstr(device.vendor, code));
    return true;
}

bool finish_read(mtp_device_t& device, mtp_command_t code, mtp_response_t response) {
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "Failed to execute read command: %s - %s",
                   mtp_command_to_cstr(device.vendor, code),
                   mtp_response_to_cstr(device.vendor, response));
        return false;
    }
    log_writef(LEVEL_Verbose, log_camera, "Retrieved data from device: %s",
               mtp_command_to_cstr(device.vendor, code));
    if (log_begin(LEVEL_Verbose, log_camera)) {
        log_print("MTP output transfer data:\n");
        log_print(device.buffer.data, device.buffer.len < 64 ? device.buffer.len : 64);
        log_end();
    }
    return true;
}

} // namespace

void mtp_device_register_vendor(int manufacturer, mtp_vendor_setup_t setup) {
    for (int i = 0; i < vendor_count; ++i)
        if (vendors[i].manufacturer == manufacturer) {
            vendors[i].setup = setup;
            return;
        }
    if (vendor_count < 4)
        vendors[vendor_count++] = vendor_entry_t{manufacturer, setup};
}

bool mtp_device_initialise(mtp_device_t& device, const mtp_device_callbacks_t& callbacks,
                           void* user_data) {
    device = mtp_device_t{};
    device.callbacks = callbacks;
    device.user_data = user_data;
    mtp_buffer_initialise(device.buffer);
    mtp_buffer_initialise(device.received_deviceinfo);
    mtp_buffer_initialise(device.received_descriptions);
    bool ok = mtp_deviceinfo_initialise(device.deviceinfo);
    version_initialise(device.liveview.version);
    memorybuffer_initialise(device.liveview.image);
    ok = vector_initialise(device.changed_properties, 10) && ok;
    ok = vector_initialise(device.reread_properties, 10) && ok;
    ok = vector_initialise(device.deferred_properties, 10) && ok;
    ok = vector_initialise(device.pending_events, 10) && ok;
    ok = hashtable_initialise(device.properties, 100, hashtable_hash_code<mtp_property_t>,
                              property_key, hashtable_compare_code<mtp_property_t>) &&
         ok;
    for (int i = 0; i < MTP_CAMERAPROPERTY_Count; ++i)
        ok = mtp_cameraproperty_initialise(device.cameraproperties[i],
                                           static_cast<mtp_camerapropertytype_t>(i)) &&
             ok;
    clear_state(device);
    return ok && read_deviceinfo(device);
}

bool mtp_device_initialise(mtp_device_t& device, decltype(mtp_device_callbacks_t::execute) execute,
                           decltype(mtp_device_callbacks_t::read) read,
                           decltype(mtp_device_callbacks_t::write) write,
                           decltype(mtp_device_callbacks_t::add_object) add_object,
                           void* user_data) {
    mtp_device_callbacks_t callbacks;
    callbacks.execute = execute;
    callbacks.read = read;
    callbacks.write = write;
    callbacks.add_object = add_object;
    return mtp_device_initialise(device, callbacks, user_data);
}

void mtp_device_release(mtp_device_t& device) {
    for (mtp_cameraproperty_t& slot : device.cameraproperties)
        mtp_cameraproperty_release(slot);
    release_properties(device);
    hashtable_release(device.properties);
    vector_release(device.changed_properties);
    vector_release(device.reread_properties);
    vector_release(device.deferred_properties);
    vector_release(device.pending_events);
    memorybuffer_release(device.liveview.image);
    mtp_deviceinfo_release(device.deviceinfo);
    mtp_buffer_release(device.buffer);
    mtp_buffer_release(device.received_deviceinfo);
    mtp_buffer_release(device.received_descriptions);
    free_vendor_data(device);
}

bool mtp_device_connect(mtp_device_t& device) {
    vector_clear(device.changed_properties);
    vector_clear(device.reread_properties);
    vector_clear(device.deferred_properties);
    vector_clear(device.pending_events);
    device.events_dropped = 0;
    // A new session may be another camera, or one changed on its body since.
    mtp_buffer_clear(device.received_descriptions);
    // Without a DeviceInfo the camera cannot be identified or driven; connecting on a
    // stale one would report success for a camera that does not answer.
    if (!read_deviceinfo(device) ||
        (device.hooks.connect != nullptr && !device.hooks.connect(device))) {
        log_writef(LEVEL_Error, log_camera, "Failed to connect to MTP device");
        return false;
    }
    mtp_device_update(device);
    return true;
}

void mtp_device_disconnect(mtp_device_t& device) {
    if (device.hooks.enable_liveview != nullptr && device.hooks.enable_liveview(device, false))
        device.liveview.enabled = false;
    if (device.hooks.enable_video != nullptr)
        device.hooks.enable_video(device, false);
    if (device.hooks.bulb_stop != nullptr)
        device.hooks.bulb_stop(device);
    if (device.hooks.disconnect != nullptr)
        device.hooks.disconnect(device);
}

int mtp_device_update(mtp_device_t& device) {
    mtp_device_hooks_t& hooks = device.hooks;
    // A rate made faster (a capture or autofocus now waits on the camera) takes effect
    // now, not when the slower countdown would have run out.
    if (device.poll_interval < device.poll_countdown_interval)
        countdown_clear(device.poll_countdown);
    bool polled = false;
    if (hooks.poll != nullptr && countdown_due(device, device.poll_countdown)) {
        polled = true;
        start_poll_period(device);
        hooks.poll(device);
        countdown_start(device.poll_countdown, device.poll_interval, TIMER_Milliseconds,
                        device_now(device));
        device.poll_countdown_interval = device.poll_interval;
    }
    // In arrival order, a bounded number per update: a handler's transaction may let more
    // events in (behind the others), and a camera that answers every transaction with a
    // new event must not keep the thread, and every other camera, waiting here. Each is
    // taken off the queue before it is handled, so that the queue only holds what is still
    // to be done while a handler adds to it.
    for (uint32_t handled = 0;
         handled < MTP_DeviceEventsPerUpdate && device.pending_events.count > 0; ++handled) {
        mtp_device_event_t event = device.pending_events.items[0];
        vector_remove(device.pending_events, 0);
        // Whatever the vendor: a capture cannot finish on a full card, and waiting for it
        // would hold the shot until the owner's time-out.
        if (event.code == MTP_EVENT_StoreFull)
            mtp_device_fail_capture(device, "the card is full");
        if (hooks.handle_event != nullptr)
            hooks.handle_event(device, event);
    }
    // Counted until the queue is empty, so that a flood that goes on is reported once.
    if (device.events_dropped > 0 && device.pending_events.count == 0) {
        log_writef(LEVEL_Warning, log_camera, "Camera event flood over; events dropped: %u",
                   device.events_dropped);
        device.events_dropped = 0;
    }
    if (device.changed & MTP_CHANGED_DeviceInfo) {
        // Re-identifying the camera must not forget what is under way: the change flags
        // gathered so far and a capture whose completion is still to come (otherwise its
        // CaptureComplete would find nothing pending and the capture would never end).
        device.changed &= ~MTP_CHANGED_DeviceInfo;
        int keep = device.changed;
        bool capture_busy = device.capture_busy, capture_failed = device.capture_failed;
        uint32_t capture_id = device.capture_transaction_id;
        if (read_deviceinfo(device)) {
            device.changed |= keep;
            device.capture_busy = capture_busy;
            device.capture_failed = capture_failed;
            device.capture_transaction_id = capture_id;
        } else {
            device.changed = keep;
        }
    }
    // Stale entries are marked before the battery check, so a BatteryLevel change the
    // camera reported is read on this tick rather than at the next 60 s check.
    bool battery_changed = mark_changed_properties(device, polled);
    if (hooks.check_battery != nullptr &&
        (battery_changed || (device.changed & MTP_CHANGED_Battery) ||
         countdown_due(device, device.battery_countdown))) {
        hooks.check_battery(device);
        countdown_start(device.battery_countdown, 60, TIMER_Seconds, device_now(device));
    }
    if (device.changed & MTP_CHANGED_Properties) {
        for (mtp_cameraproperty_t& slot : device.cameraproperties)
            if (slot.get != nullptr)
                slot.get(device, slot);
    }
    if (hooks.update_liveview != nullptr && countdown_due(device, device.liveview_countdown)) {
        hooks.update_liveview(device);
        uint64_t next = device.liveview_interval;
        if (!device.liveview.active) {
            next = 5000;
            if (device.liveview.enabled) {
                if (!device.capture_busy && hooks.enable_liveview != nullptr &&
                    hooks.enable_liveview(device, true))
                    device.liveview.enabled = true;
                next = device.liveview.active ? device.liveview_interval : 1000;
            }
        } else if (!device.liveview.zoomed && device.liveview.zoom_requested &&
                   hooks.zoom_liveview != nullptr) {
            hooks.zoom_liveview(device, true);
        }
        countdown_start(device.liveview_countdown, next, TIMER_Milliseconds, device_now(device));
    }
    if (hooks.update_video != nullptr && countdown_due(device, device.video_countdown)) {
        hooks.update_video(device);
        countdown_start(device.video_countdown,
                        device.video.recording ? device.video_interval : 5000, TIMER_Milliseconds,
                        device_now(device));
    }
    if (device.bulb.timed && countdown_expired(device.bulb_countdown, device_now(device)))
        end_timed_bulb(device);
    int changed = device.changed;
    device.changed = 0;
    return changed;
}

bool mtp_device_execute(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                        int nparams) {
    return device.callbacks.execute != nullptr &&
           finish_execute(device, code, run_execute(device, code, params, nparams));
}

bool mtp_device_read(mtp_device_t& device, mtp_command_t code, unsigned int* params, int nparams) {
    return device.callbacks.read != nullptr &&
           finish_read(device, code, run_read(device, code, params, nparams));
}

bool mtp_device_write(mtp_device_t& device, mtp_command_t code, unsigned int* params, int nparams) {
    if (device.callbacks.write == nullptr)
        return false;
    mtp_response_t response = run_write(device, code, params, nparams);
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "Failed to execute write command: %s - %s",
                   mtp_command_to_cstr(device.vendor, code),
                   mtp_response_to_cstr(device.vendor, response));
        return false;
    }
    log_writef(LEVEL_Info, log_camera, "Wrote data to device: %s",
               mtp_command_to_cstr(device.vendor, code));
    return true;
}

bool mtp_device_read_to_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                                  int nparams, const mtp_datasink_t& sink, uint64_t& received) {
    received = 0;
    if ((device.callbacks.read_to == nullptr && device.callbacks.read == nullptr) ||
        sink.write == nullptr)
        return false;
    auto read_to = [&sink, &received](mtp_device_t& self, mtp_command_t op, unsigned int* p,
                                      int n) {
        received = 0;
        if (self.callbacks.read_to != nullptr)
            return self.callbacks.read_to(op, p, n, self.buffer, sink, received, self.user_data);
        mtp_response_t response = run_read(self, op, p, n);
        if (response == MTP_RESPONSE_OK && self.buffer.len > 0) {
            if (!sink.write(self.buffer.data, self.buffer.len, sink.user_data))
                return MTP_RESPONSE_IncompleteTransfer;
            received = self.buffer.len;
        }
        return response;
    };
    mtp_response_t response = patiently(device, read_to, code, params, nparams);
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "Failed to execute read command: %s - %s",
                   mtp_command_to_cstr(device.vendor, code),
                   mtp_response_to_cstr(device.vendor, response));
        return false;
    }
    return true;
}

bool mtp_device_execute_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                                  int nparams) {
    return device.callbacks.execute != nullptr &&
           finish_execute(device, code, patiently(device, run_execute, code, params, nparams));
}

bool mtp_device_read_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                               int nparams) {
    return device.callbacks.read != nullptr &&
           finish_read(device, code, patiently(device, run_read, code, params, nparams));
}

void mtp_device_handle(mtp_device_t& device, mtp_event_t event, const uint32_t* params, int nparams,
                       uint32_t transaction_id) {
    if (event == MTP_EVENT_DevicePropChanged) {
        device.changed |= MTP_CHANGED_Properties;
        for (int i = 0; i < nparams; ++i)
            vector_append(device.changed_properties, static_cast<mtp_property_t>(params[i]));
    } else if (event == MTP_EVENT_DeviceInfoChanged) {
        device.changed |= MTP_CHANGED_DeviceInfo;
    } else {
        device.changed |= MTP_CHANGED_Events;
        queue_event(device,
                    mtp_device_event_t{event, nparams > 0 ? params[0] : 0u, transaction_id});
    }
}

bool mtp_device_capture(mtp_device_t& device) {
    if (device.hooks.capture == nullptr)
        return false;
    // A failure belongs to the capture that saw it: a new capture starts clean.
    device.capture_failed = false;
    device.capture_failure = nullptr;
    if (!device.hooks.capture(device)) {
        device.capture_failed = true;
        return false;
    }
    device.capture_busy = true;
    // The capture hook's last transaction started the capture.
    device.capture_transaction_id = device.last_transaction_id;
    // A camera whose events are polled is asked at once, so that the poll can go to its
    // fast rate rather than finish a slow countdown first.
    if (device.event_polling)
        countdown_clear(device.poll_countdown);
    return true;
}

void mtp_device_fail_capture(mtp_device_t& device, const char* reason) {
    if (!device.capture_busy)
        return;
    log_writef(LEVEL_Error, log_camera, "Capture failed: %s", reason);
    device.capture_failure = reason;
    device.capture_busy = false;
    device.capture_failed = true;
    device.changed |= MTP_CHANGED_Capture;
}

bool mtp_device_capture_complete(mtp_device_t& device, const mtp_device_event_t& event) {
    if (!device.capture_busy)
        return false;
    // A slow camera may report the end of the previous capture after the next one started:
    // that report must not end the new one before its photo arrives.
    if (event.transaction_id != 0 && device.capture_transaction_id != 0 &&
        event.transaction_id != device.capture_transaction_id) {
        log_writef(LEVEL_Info, log_camera,
                   "Camera reported the end of capture %u while capture %u is pending: ignored",
                   event.transaction_id, device.capture_transaction_id);
        return false;
    }
    device.capture_busy = false;
    device.changed |= MTP_CHANGED_Capture;
    return true;
}

bool mtp_device_bulb_capture(mtp_device_t& device, uint64_t duration, timer_unit_t unit) {
    if (device.hooks.bulb_start == nullptr || device.hooks.bulb_stop == nullptr)
        return false;
    device.capture_failed = false;
    if (!device.hooks.bulb_start(device))
        return false;
    device.capture_transaction_id = device.last_transaction_id;
    device.bulb.stop_failures = 0;
    countdown_start(device.bulb_countdown, timer_to_microseconds(duration, unit),
                    TIMER_Microseconds, device_now(device));
    device.bulb.timed = true;
    device.changed |= MTP_CHANGED_Bulb;
    return true;
}

bool mtp_device_bulb_start(mtp_device_t& device) {
    if (device.hooks.bulb_start == nullptr || device.hooks.bulb_stop == nullptr)
        return false;
    device.capture_failed = false;
    return device.hooks.bulb_start(device);
}

bool mtp_device_bulb_stop(mtp_device_t& device) {
    return device.hooks.bulb_stop != nullptr && device.hooks.bulb_stop(device);
}

bool mtp_device_focus(mtp_device_t& device) {
    return device.hooks.focus != nullptr && device.hooks.focus(device);
}

bool mtp_device_download(mtp_device_t& device, const mtp_objectinfo_t& info) {
    if (device.hooks.object_in_memory != nullptr &&
        device.hooks.object_in_memory(device, info.handle)) {
        log_writef(LEVEL_Error, log_camera,
                   "Photo %s is no longer on the camera: it was only in the camera's memory",
                   info.filename.view.text);
        return false;
    }
    return device.hooks.download != nullptr && device.hooks.download(device, info);
}

bool mtp_device_download_to(mtp_device_t& device, const mtp_objectinfo_t& info,
                            const mtp_datasink_t& sink) {
    device.download_sink = &sink;
    bool ok = mtp_device_download(device, info);
    device.download_sink = nullptr;
    if (!ok && sink.discard != nullptr)
        sink.discard(sink.user_data);
    return ok;
}

bool mtp_device_delete(mtp_device_t& device, const mtp_objectinfo_t& info) {
    return device.hooks.delete_object != nullptr && device.hooks.delete_object(device, info);
}

bool mtp_device_enable_liveview(mtp_device_t& device, bool enable) {
    if (device.hooks.enable_liveview == nullptr || !device.hooks.enable_liveview(device, enable))
        return false;
    device.liveview.enabled = enable;
    // The countdown ran at the idle rate (seconds apart): the first frame is fetched on the
    // next update, not when that would have run out.
    countdown_clear(device.liveview_countdown);
    return true;
}

bool mtp_device_zoom_liveview(mtp_device_t& device, bool zoom) {
    if (device.hooks.zoom_liveview == nullptr || !device.hooks.zoom_liveview(device, zoom))
        return false;
    device.liveview.zoom_requested = zoom;
    return true;
}

bool mtp_device_move_liveview(mtp_device_t& device, int x, int y) {
    return device.hooks.move_liveview != nullptr && device.hooks.move_liveview(device, x, y);
}

bool mtp_device_focus_liveview(mtp_device_t& device, int steps) {
    return device.hooks.focus_liveview != nullptr && device.hooks.focus_liveview(device, steps);
}

bool mtp_device_photos_in_memory(mtp_device_t& device) {
    return device.hooks.photos_in_memory != nullptr && device.hooks.photos_in_memory(device);
}

bool mtp_device_enable_video(mtp_device_t& device, bool record) {
    return device.hooks.enable_video != nullptr && device.hooks.enable_video(device, record);
}

mtp_propertyinfo_t* mtp_device_get_propertyinfo(mtp_device_t& device, mtp_property_t code) {
    mtp_propertyinfo_t* info = hashtable_find(device.properties, code);
    if (info == nullptr)
        return nullptr;
    unsigned int param = static_cast<unsigned int>(code);
    if (info->desc_dirty && mtp_device_read(device, MTP_COMMAND_GetDevicePropDesc, &param, 1)) {
        unsigned long cursor = 0;
        bool parsed = mtp_propertyinfo_parse(*info, device.buffer, cursor);
        if (parsed)
            keep_received_description(device, code);
        if (parsed && log_begin(LEVEL_Verbose, log_camera)) {
            log_print("MTP property info:");
            mtp_propertyinfo_print(*info, device.vendor, 0);
            log_end();
        }
    }
    if (info->value_dirty && !info->desc_dirty &&
        mtp_device_read(device, MTP_COMMAND_GetDevicePropValue, &param, 1)) {
        unsigned long cursor = 0;
        mtp_datavalue_t before;
        mtp_datavalue_initialise(before, info->current_value.type);
        mtp_datavalue_copy(before, info->current_value);
        // A value read again and again (live view asks for its status every frame) is
        // logged at info level only when it changed.
        bool updated = mtp_propertyinfo_update(*info, device.buffer, cursor);
        bool same = mtp_datavalue_equal(before, info->current_value);
        mtp_datavalue_release(before);
        if (updated && log_begin(same ? LEVEL_Verbose : LEVEL_Info, log_camera)) {
            log_printf("MTP property value: %s - ", mtp_property_to_cstr(device.vendor, code));
            mtp_datavalue_print(info->current_value);
            log_end();
        }
    }
    return info;
}

bool mtp_device_set_propertyvalue(mtp_device_t& device, mtp_property_t code, int index) {
    mtp_propertyinfo_t* info = hashtable_find(device.properties, code);
    if (info == nullptr)
        return false;
    const mtp_datavalue_t& values = info->dataset.values;
    if (index < 0 || !mtp_datatype_is_array(values.type) ||
        static_cast<uint32_t>(index) >= mtp_datavalue_num_elements(values)) {
        log_writef(LEVEL_Error, log_camera, "Property value index out of range: %s - %d",
                   mtp_property_to_cstr(device.vendor, code), index);
        return false;
    }
    mtp_datavalue_t element = mtp_datavalue_get_element(values, static_cast<uint32_t>(index));
    mtp_buffer_clear(device.buffer);
    unsigned long cursor = 0;
    bool filled = mtp_datavalue_write(element, device.buffer, cursor);
    mtp_datavalue_release(element);
    if (!filled) {
        log_writef(LEVEL_Error, log_camera, "Failed to fill MTP transfer buffer");
        return false;
    }
    unsigned int param = static_cast<unsigned int>(code);
    bool ok = mtp_device_write(device, MTP_COMMAND_SetDevicePropValue, &param, 1);
    // Read back on the next update whether or not the camera took it.
    info->value_dirty = true;
    device.changed |= MTP_CHANGED_Properties;
    return ok;
}

void mtp_device_invalid_property(mtp_device_t& device, mtp_property_t code) {
    mtp_propertyinfo_t* info = hashtable_find(device.properties, code);
    if (info == nullptr)
        return;
    info->value_dirty = info->desc_dirty = true;
    device.changed |= MTP_CHANGED_Properties;
}

bool mtp_device_received_description(const mtp_device_t& device, mtp_property_t code,
                                     mtp_buffer_t& out) {
    unsigned long at = 0;
    uint32_t length = 0;
    if (!find_received(device, code, at, length))
        return false;
    mtp_buffer_clear(out);
    return mtp_buffer_append(out, device.received_descriptions.data + at, length);
}

} // namespace velk
