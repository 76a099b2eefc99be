// The PTP device engine: one mtp_device_t drives one camera through four transport
// callbacks. It identifies the camera from its DeviceInfo, caches its device properties,
// turns camera events into change flags, runs the periodic work from one
// mtp_device_update per tick, and offers the camera operations through a table of vendor
// hooks filled with generic PTP implementations where a vendor module leaves gaps.
//
// One device is used from one thread (the camera thread). Events may arrive through
// mtp_device_handle in the middle of another engine call on that thread; they are only
// recorded there and acted on in the next update.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_cameraproperty.h"
#include "velk/camera/src/mtp/mtp_datasets.h"
#include "velk/camera/src/mtp/mtp_datasink.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/container/hashtable.h"
#include "velk/core/memorybuffer.h"
#include "velk/core/timer.h"

namespace velk {

// The transport. Every callback returns the PTP response code (OK = 0x2001).
struct mtp_device_callbacks_t {
    // A transaction without a data phase.
    mtp_response_t (*execute)(mtp_command_t code, unsigned int* params, int nparams,
                              void* user_data) = nullptr;
    // Data from camera to host: the buffer's contents are replaced by the received data.
    mtp_response_t (*read)(mtp_command_t code, unsigned int* params, int nparams,
                           mtp_buffer_t& buffer, void* user_data) = nullptr;
    // Data from host to camera: the buffer's `len` bytes.
    mtp_response_t (*write)(mtp_command_t code, unsigned int* params, int nparams,
                            const mtp_buffer_t& buffer, void* user_data) = nullptr;
    // Not a transaction: a new camera object for the owner, with its downloaded bytes or
    // an empty buffer when it was not downloaded. The owner returns true once the bytes
    // are safe (saved, or not wanted); only then may the engine delete the object from
    // the camera.
    bool (*add_object)(const mtp_objectinfo_t& info, const mtp_buffer_t& data,
                       void* user_data) = nullptr;
    // Optional: data from camera to host handed to `sink` as it arrives, staged in
    // `scratch`; `received` counts the bytes the sink took. Without it the engine reads
    // into the buffer and hands that to the sink whole.
    mtp_response_t (*read_to)(mtp_command_t code, unsigned int* params, int nparams,
                              mtp_buffer_t& scratch, const mtp_datasink_t& sink, uint64_t& received,
                              void* user_data) = nullptr;
    // Optional, not a transaction: asked before a new object is downloaded. The owner
    // fills `sink` and returns true to take the bytes as they arrive (a large object, sent
    // to its file); add_object then gets an empty buffer with `download_streamed` set, and
    // the sink is told to discard when the download fails. False: the bytes come in the
    // buffer as usual.
    bool (*object_sink)(const mtp_objectinfo_t& info, mtp_datasink_t& sink,
                        void* user_data) = nullptr;
};

struct mtp_device_t;

struct mtp_device_event_t {
    mtp_event_t code = MTP_EVENT_Undefined;
    uint32_t param = 0;
    // The transaction the camera tied the event to (the container's id), 0 when unknown
    // (events read with GetEvent-like polls, or synthesised by the engine).
    uint32_t transaction_id = 0;
};

// The vendor hooks; each may be null (the engine's operation then fails or does nothing).
struct mtp_device_hooks_t {
    bool (*connect)(mtp_device_t& device) = nullptr;
    void (*disconnect)(mtp_device_t& device) = nullptr;
    void (*poll)(mtp_device_t& device) = nullptr;
    void (*handle_event)(mtp_device_t& device, const mtp_device_event_t& event) = nullptr;
    // Whether the event announces a new object (a photo): such events are the last that a
    // flooded event queue drops.
    bool (*is_object_event)(mtp_event_t event) = nullptr;
    bool (*capture)(mtp_device_t& device) = nullptr;
    bool (*bulb_start)(mtp_device_t& device) = nullptr;
    bool (*bulb_stop)(mtp_device_t& device) = nullptr;
    bool (*download)(mtp_device_t& device, const mtp_objectinfo_t& info) = nullptr;
    bool (*delete_object)(mtp_device_t& device, const mtp_objectinfo_t& info) = nullptr;
    bool (*focus)(mtp_device_t& device) = nullptr;
    void (*check_battery)(mtp_device_t& device) = nullptr;
    bool (*enable_liveview)(mtp_device_t& device, bool enable) = nullptr;
    void (*update_liveview)(mtp_device_t& device) = nullptr;
    bool (*zoom_liveview)(mtp_device_t& device, bool zoom) = nullptr;
    bool (*move_liveview)(mtp_device_t& device, int x, int y) = nullptr;
    bool (*focus_liveview)(mtp_device_t& device, int steps) = nullptr;
    bool (*enable_video)(mtp_device_t& device, bool record) = nullptr;
    void (*update_video)(mtp_device_t& device) = nullptr;
    // Whether the camera keeps its photos in its own memory only (no card), so that the
    // file names it gives them mean nothing.
    bool (*photos_in_memory)(mtp_device_t& device) = nullptr;
    // Whether the object lives only in the camera's memory under a handle that the next
    // such object takes over: it is downloaded when announced, and only then.
    bool (*object_in_memory)(mtp_device_t& device, uint32_t handle) = nullptr;
};

// A vendor module installs itself for a manufacturer code from the DeviceInfo read (the
// Nikon extension registers here). It may change the DeviceInfo lists, fill hooks and
// camera-property slots. Returns false to leave the camera to the generic engine. A null
// setup takes the manufacturer's module out again.
typedef bool (*mtp_vendor_setup_t)(mtp_device_t& device);
void mtp_device_register_vendor(int manufacturer, mtp_vendor_setup_t setup);

// Change flags returned by mtp_device_update.
enum : int {
    MTP_CHANGED_DeviceInfo = 0x001,
    MTP_CHANGED_Battery = 0x002,
    MTP_CHANGED_Properties = 0x004,
    MTP_CHANGED_Events = 0x008,
    MTP_CHANGED_Capture = 0x010,
    MTP_CHANGED_Autofocus = 0x020,
    MTP_CHANGED_LiveView = 0x040,
    MTP_CHANGED_Video = 0x080,
    MTP_CHANGED_Bulb = 0x100,
    // Set after every successful DeviceInfo read so the owner refreshes everything.
    MTP_CHANGED_Refresh = 0x0E6,
};

struct mtp_autofocus_t {
    bool supported = false, busy = false, result = false;
};
struct mtp_powerinfo_t {
    int source = 2; // 0 external power, 1 battery, 2 unknown
    uint8_t level = 0;
};
struct mtp_liveview_t {
    bool supported = false, active = false, zoomed = false, enabled = false, zoom_requested = false;
    int x = 0, y = 0;
    float scale_x = 1.0f, scale_y = 1.0f;
    version_t version;
    memorybuffer_t image;
};
struct mtp_video_t {
    bool supported = false, recording = false, busy = false, result = false;
};
struct mtp_bulb_t {
    bool supported = false, enabled = false, timed = false;
    int stop_failures = 0; // of the timed exposure's end, retried on later updates
};

// Events one update handles at most; the rest stay queued, in order, for the next update.
constexpr uint32_t MTP_DeviceEventsPerUpdate = 64;
// A camera answering DeviceBusy to an operation the engine retries (a capture, an object's
// description or bytes) is asked this many times at most, with this pause between.
constexpr int MTP_DeviceBusyTries = 5;
constexpr uint64_t MTP_DeviceBusyPauseMs = 100;
// A timed bulb exposure whose end the camera refuses is asked to end this many times at
// most, on the updates this far apart, before it is reported.
constexpr int MTP_BulbStopTries = 5;
constexpr uint64_t MTP_BulbStopRetryMs = 200;

// Events queued at most. A full queue drops a new event unless it announces a new object;
// such an event takes the place of the newest queued event that does not, and is dropped
// itself only from a queue holding nothing else (the object then stays on the camera).
// Drops are logged when they start and counted once the queue is empty again.
constexpr uint32_t MTP_DeviceEventQueueLimit = 1024;

struct mtp_device_t {
    void* user_data = nullptr;
    void* vendor_data = nullptr; // owned: freed by the vendor's disconnect hook or release
    void (*vendor_free)(void* vendor_data) = nullptr;
    mtp_device_callbacks_t callbacks;
    mtp_device_hooks_t hooks;
    mtp_buffer_t buffer; // shared by every transaction of this device
    mtp_deviceinfo_t deviceinfo;
    bool deviceinfo_valid = false; // a DeviceInfo was read and parsed
    int manufacturer = MTP_MANUFACTURER_Unknown;
    // The VendorExtensionID whose names the camera's codes have in log lines
    // (mtp_names_vendor), MTP_VENDOR_None until a DeviceInfo is read.
    uint32_t vendor = MTP_VENDOR_None;
    int model = MTP_MODEL_Unknown;
    uint64_t poll_interval = 3000;
    uint64_t liveview_interval = 50;
    uint64_t video_interval = 1000;
    // The clock of the countdowns below (ticks, as timer_now, which it is when null): tests
    // move it by hand. Set after mtp_device_initialise.
    uint64_t (*clock)() = nullptr;
    // Waits between the tries of an operation the camera answered DeviceBusy (a sleep of
    // the camera thread when null): tests move their clock instead.
    void (*pause)(uint64_t milliseconds) = nullptr;
    countdown_t poll_countdown;
    uint64_t poll_countdown_interval = 0; // the poll_interval the poll countdown runs with
    countdown_t battery_countdown;
    countdown_t liveview_countdown;
    countdown_t video_countdown;
    countdown_t bulb_countdown;
    int photos_per_capture = 1;
    bool capture_busy = false;
    bool capture_failed = false;
    // The transaction that started the pending capture (0 when unknown): only its
    // CaptureComplete ends it.
    uint32_t capture_transaction_id = 0;
    // Set while add_object is told of an object whose download was asked for and failed
    // (it gets no bytes): the owner must count it as a failed photo, not one left on the card.
    bool download_failed = false;
    // Set while add_object is told of an object whose bytes went to the owner's sink
    // (object_sink); `downloaded_bytes` says how many.
    bool download_streamed = false;
    // The bytes of the last download, in the buffer or through a sink.
    uint64_t downloaded_bytes = 0;
    // The sink of the download under way (mtp_device_download_to), null for the buffer.
    const mtp_datasink_t* download_sink = nullptr;
    // Why the last failed capture failed (a static text), null when no reason was given.
    const char* capture_failure = nullptr;
    mtp_autofocus_t autofocus;
    mtp_powerinfo_t power;
    mtp_liveview_t liveview;
    mtp_video_t video;
    mtp_bulb_t bulb;
    bool event_polling = false;
    bool download_photos = true;
    bool delete_after_download = false;
    int changed = 0;
    // The id the transport gave the last transaction it ran (the owner sets it after each
    // one); 0 when the transport numbers none. Ties a capture to its completion event.
    uint32_t last_transaction_id = 0;
    // The DeviceInfo and every property description exactly as the camera sent them:
    // the latest DeviceInfo before a vendor module changed its lists, and each property's
    // first description of the session, before Fennick set any value. A saved profile
    // replays these.
    // Descriptions are records of code (u16), length (u32) and the dataset's bytes.
    mtp_buffer_t received_deviceinfo;
    mtp_buffer_t received_descriptions;
    vector_t<mtp_property_t> changed_properties;
    // Properties re-read since the last poll because the camera announced a change, and
    // announcements of those held back for the next poll: a camera announcing a property
    // after every read of it cannot keep the engine reading.
    vector_t<mtp_property_t> reread_properties;
    vector_t<mtp_property_t> deferred_properties;
    vector_t<mtp_device_event_t> pending_events; // in arrival order; see the limit above
    uint32_t events_dropped = 0;                 // since the queue was last empty
    hashtable_t<mtp_property_t, mtp_propertyinfo_t> properties;
    mtp_cameraproperty_t cameraproperties[MTP_CAMERAPROPERTY_Count];
};

// Stores the callbacks and user data, makes the caches and reads the DeviceInfo at once
// (the transport must already run transactions). False when memory runs out or the
// DeviceInfo cannot be read; the device is then still safe to release and to connect.
bool mtp_device_initialise(mtp_device_t& device, const mtp_device_callbacks_t& callbacks,
                           void* user_data);
// The same with the four callbacks given one by one.
bool mtp_device_initialise(mtp_device_t& device, decltype(mtp_device_callbacks_t::execute) execute,
                           decltype(mtp_device_callbacks_t::read) read,
                           decltype(mtp_device_callbacks_t::write) write,
                           decltype(mtp_device_callbacks_t::add_object) add_object,
                           void* user_data);
// Frees everything the device holds, the vendor data included. Safe to call twice.
void mtp_device_release(mtp_device_t& device);
// After the session is open: reads the DeviceInfo (failing when it cannot be read),
// runs the connect hook if any, then one update. False with "Failed to connect to MTP
// device" on failure.
bool mtp_device_connect(mtp_device_t& device);
// Live view and movie off, bulb stopped, then the disconnect hook; each only if present.
void mtp_device_disconnect(mtp_device_t& device);
// One tick of periodic work; returns the change flags since the last call and clears them.
// Handles at most MTP_DeviceEventsPerUpdate queued events; more may be left queued.
int mtp_device_update(mtp_device_t& device);

// One transaction through the matching callback; read and write use the device buffer.
// Logged; false unless the response is OK (or the callback is missing).
bool mtp_device_execute(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                        int nparams);
bool mtp_device_read(mtp_device_t& device, mtp_command_t code, unsigned int* params, int nparams);
bool mtp_device_write(mtp_device_t& device, mtp_command_t code, unsigned int* params, int nparams);

// Records a camera event (from the transport owner or a poll hook). Events other than
// DevicePropChanged and DeviceInfoChanged are queued within MTP_DeviceEventQueueLimit.
// `transaction_id` is the event container's id, 0 when unknown.
void mtp_device_handle(mtp_device_t& device, mtp_event_t event, const uint32_t* params, int nparams,
                       uint32_t transaction_id = 0);

// Like mtp_device_execute and mtp_device_read, but an operation the camera answers with
// DeviceBusy is tried again, MTP_DeviceBusyTries times at most, MTP_DeviceBusyPauseMs
// apart (logged). For operations that change nothing when refused.
bool mtp_device_execute_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                                  int nparams);
bool mtp_device_read_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                               int nparams);
// Like mtp_device_read_patiently, but the data goes to `sink` as it arrives (read_to; the
// device buffer stages one read), `received` counting it. Without read_to the data is
// read into the device buffer and handed to the sink whole.
bool mtp_device_read_to_patiently(mtp_device_t& device, mtp_command_t code, unsigned int* params,
                                  int nparams, const mtp_datasink_t& sink, uint64_t& received);

// Operations: each calls its hook; false when the hook is absent or fails.
bool mtp_device_capture(mtp_device_t& device);
// Ends the pending capture as failed, logging `reason` (nothing when none is pending).
void mtp_device_fail_capture(mtp_device_t& device, const char* reason);
// A CaptureComplete-like event: ends the pending capture when the event belongs to it (its
// transaction is the capture's, or either is unknown). True when it ended one.
bool mtp_device_capture_complete(mtp_device_t& device, const mtp_device_event_t& event);
bool mtp_device_bulb_capture(mtp_device_t& device, uint64_t duration, timer_unit_t unit);
bool mtp_device_bulb_start(mtp_device_t& device);
bool mtp_device_bulb_stop(mtp_device_t& device);
bool mtp_device_focus(mtp_device_t& device);
// Downloads the object; its bytes are left in the device buffer for the caller, and the
// object stays on the camera (see mtp_device_download_saved). An object that lived only
// in the camera's memory (the object_in_memory hook) was downloaded when it was announced
// and is refused as no longer on the camera: its handle may name another photo by now.
bool mtp_device_download(mtp_device_t& device, const mtp_objectinfo_t& info);
// The same with the object's bytes going to `sink` as they arrive, so that memory stays
// bounded whatever the object's size; `downloaded_bytes` counts them. A download that
// fails tells the sink to discard. Vendor download hooks honour `download_sink`.
bool mtp_device_download_to(mtp_device_t& device, const mtp_objectinfo_t& info,
                            const mtp_datasink_t& sink);
// A new camera object reaches the owner: reads its ObjectInfo, downloads it when
// `download` (always when it lives only in the camera's memory), hands it to add_object
// (with its bytes, or none when not downloaded), and deletes it from the camera only when
// `delete_after_download` is set and the owner saved it. Vendor event handlers use it too.
// An object that cannot be described is logged and reaches no one. One whose download
// fails is logged and fails the pending capture: if it is still on the card it reaches
// add_object with no bytes and `download_failed` set; one from the camera's memory is lost
// and reaches no one. False in those cases.
bool mtp_device_add_object(mtp_device_t& device, uint32_t handle, bool download);
// The two halves of mtp_device_add_object, for vendor handlers that look at the object
// before deciding: reads the ObjectInfo of a new object into `info` (initialised by the
// caller; logged when it cannot be read), and hands a described object over.
bool mtp_device_describe_object(mtp_device_t& device, uint32_t handle, mtp_objectinfo_t& info);
bool mtp_device_hand_over(mtp_device_t& device, const mtp_objectinfo_t& info, bool download);
// The owner's word on a downloaded object: once it is `saved`, and only then, the object is
// deleted from the camera when `delete_after_download` is set. True when nothing was to
// be deleted or the delete succeeded.
bool mtp_device_download_saved(mtp_device_t& device, const mtp_objectinfo_t& info, bool saved);
bool mtp_device_delete(mtp_device_t& device, const mtp_objectinfo_t& info);
bool mtp_device_enable_liveview(mtp_device_t& device, bool enable);
bool mtp_device_zoom_liveview(mtp_device_t& device, bool zoom);
bool mtp_device_move_liveview(mtp_device_t& device, int x, int y);
bool mtp_device_focus_liveview(mtp_device_t& device, int steps);
bool mtp_device_enable_video(mtp_device_t& device, bool record);
// The photos_in_memory hook's answer; false without one.
bool mtp_device_photos_in_memory(mtp_device_t& device);

// The cached entry of a property the camera lists (refreshed when stale), or null.
mtp_propertyinfo_t* mtp_device_get_propertyinfo(mtp_device_t& device, mtp_property_t code);
// Writes element `index` of the property's value list to the camera; an index outside
// the list is refused without a transaction. The next update reads the value back.
bool mtp_device_set_propertyvalue(mtp_device_t& device, mtp_property_t code, int index);
// Marks the cached property stale.
void mtp_device_invalid_property(mtp_device_t& device, mtp_property_t code);
// The description of the property as the camera first sent it (see
// received_descriptions): true with `out` holding its bytes, false (out unchanged) when
// none was received.
bool mtp_device_received_description(const mtp_device_t& device, mtp_property_t code,
                                     mtp_buffer_t& out);

// The generic hooks.
void mtp_generic_poll(mtp_device_t& device);
// For cameras without a vendor module: ObjectAdded fetches the ObjectInfo, downloads the
// object when `download_photos` is set, hands it to add_object and deletes it afterwards
// when asked to and the owner saved it; CaptureComplete ends the pending capture it
// belongs to.
void mtp_generic_handle_event(mtp_device_t& device, const mtp_device_event_t& event);
// ObjectAdded.
bool mtp_generic_is_object_event(mtp_event_t event);
bool mtp_generic_capture(mtp_device_t& device);
bool mtp_generic_download(mtp_device_t& device, const mtp_objectinfo_t& info);
bool mtp_generic_delete(mtp_device_t& device, const mtp_objectinfo_t& info);
void mtp_generic_check_battery(mtp_device_t& device);

} // namespace velk
