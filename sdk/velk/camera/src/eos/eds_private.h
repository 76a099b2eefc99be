// Inside the EOS camera interface: its reference-counted objects, the state of one camera
// (its link, its DeviceInfo, the property store the event polls fill, the handler calls
// waiting for the next EdsPumpEvents) and the interface's process-wide state. Shared by
// eds.cpp (the functions of eds.h), eds_camera.cpp (one camera's operations on the PTP
// framing) and eds_layer.cpp (eds_layer.h). Camera thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "velk/camera/src/eos/eds.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_events.h"
#include "velk/camera/src/mic/mic_link.h"
#include "velk/camera/src/mic/mic_usb.h"
#include "velk/camera/src/mtp/mtp_datasets.h"

// Every reference the interface hands out. The interface keeps the live ones in a registry,
// so a stale or foreign pointer is refused rather than followed.
struct eds_object_t {
    enum kind_t { Kind_CameraList, Kind_Camera, Kind_DirectoryItem, Kind_Stream, Kind_EvfImage };
    explicit eds_object_t(kind_t kind);
    virtual ~eds_object_t();
    eds_object_t(const eds_object_t&) = delete;
    eds_object_t& operator=(const eds_object_t&) = delete;
    const kind_t kind;
    uint32_t refs = 1;
};

namespace velk {

// A handler call waiting for the next EdsPumpEvents.
struct eds_pending_t {
    enum kind_t { State, Object, Property } kind = State;
    uint32_t event = 0;
    uint32_t parameter = 0; // state: the parameter; property: the property id
    eos_object_record_t object;
};

// The DeviceInfo of a camera, as it arrived and parsed.
struct eds_deviceinfo_t {
    std::vector<uint8_t> bytes;
    mtp_deviceinfo_t info;
    bool valid = false;
    bool eos = false; // lists EOS_OP_GetEvent and EOS_OP_SetRemoteMode
    eds_deviceinfo_t();
    ~eds_deviceinfo_t();
    eds_deviceinfo_t(const eds_deviceinfo_t&) = delete;
    eds_deviceinfo_t& operator=(const eds_deviceinfo_t&) = delete;
    // Parses `data`; false (logged) when it is not a DeviceInfo.
    bool Set(const std::vector<uint8_t>& data);
    bool Supports(uint16_t operation) const;
};

struct eds_camera_t final : eds_object_t {
    eds_camera_t();
    ~eds_camera_t() override;

    // What it is.
    std::string port_name; // "USB 1-4" or "Simulated EOS 1"
    bool simulated = false;
    mtp_simcamera_t* sim = nullptr; // owned by the interface's state
    int sim_index = 0;              // 1-based
    mic_usb_camera_t usb;           // a USB camera's interface
    eds_deviceinfo_t deviceinfo;

    // The session.
    mic_link_t link;
    bool session = false;
    uint32_t sessions = 0;      // sessions opened so far: the number of the current or last one
    bool gone = false;          // the camera dropped off or stopped answering
    bool shutdown_told = false; // the Shutdown state event was queued
    mtp_buffer_t poll;          // the data of the last event poll
    mtp_buffer_t scratch;       // staging of downloads
    std::vector<uint8_t> first_events; // the records of the polls that opened the session
    uint64_t last_poll_us = 0;
    bool poll_now = false; // a command ran: poll at the next pump whatever the time
    bool opening = false;  // the opening polls: their records fill the store quietly

    // The property store: the last value and allowed list of each code the camera reported.
    std::map<uint16_t, std::vector<uint8_t>> values;
    std::map<uint16_t, std::vector<uint32_t>> allowed;
    // What the host set for live view (the camera does not report them).
    uint32_t zoom = 1;
    bool position_set = false;
    int32_t position_x = 0, position_y = 0;

    // Handlers: one of each kind, for `*_event` (an "All" value: every event of the kind).
    EdsStateEventHandler state_handler = nullptr;
    EdsObjectEventHandler object_handler = nullptr;
    EdsPropertyEventHandler property_handler = nullptr;
    uint32_t state_event = 0, object_event = 0, property_event = 0;
    void *state_context = nullptr, *object_context = nullptr, *property_context = nullptr;
    std::deque<eds_pending_t> pending;
};

struct eds_list_t final : eds_object_t {
    eds_list_t() : eds_object_t(Kind_CameraList) {}
    ~eds_list_t() override;
    std::vector<eds_camera_t*> cameras; // one count each
};

struct eds_item_t final : eds_object_t {
    eds_item_t() : eds_object_t(Kind_DirectoryItem) {}
    ~eds_item_t() override;
    eds_camera_t* camera = nullptr; // one count
    // The camera's session the item came in: its handle means nothing in another.
    uint32_t session = 0;
    eos_object_record_t object;
    // Where the last download of the item ended in the file: the next one goes on from
    // there (into any stream), unless that one failed or reached the file's end, when the
    // next starts at the file's start.
    uint64_t offset = 0;
    bool restart = false;
};

struct eds_stream_t final : eds_object_t {
    eds_stream_t() : eds_object_t(Kind_Stream) {}
    uint8_t* buffer = nullptr; // the caller's
    uint64_t capacity = 0;
    uint64_t position = 0;
};

struct eds_evfimage_t final : eds_object_t {
    eds_evfimage_t() : eds_object_t(Kind_EvfImage) {}
    ~eds_evfimage_t() override;
    eds_stream_t* stream = nullptr; // one count
    EdsSize coordinates = {0, 0};
    EdsRect zoom_rect = {{0, 0}, {0, 0}};
    bool filled = false; // a frame was written
};

// What a USB location's DeviceInfo said, kept while the camera stays in its socket.
struct eds_probe_t {
    uint16_t vendor = 0, product = 0;
    eds_deviceinfo_t deviceinfo;
};

struct eds_state_t {
    bool running = false;
    eds_options_t options;
    mic_usb_t* usb = nullptr;
    std::vector<mtp_simcamera_t*> simulated;
    std::vector<eds_camera_t*> cameras; // known and attached; one count each
    std::map<std::string, eds_probe_t*> probes;
    EdsCameraAddedHandler added_handler = nullptr;
    void* added_context = nullptr;
};

eds_state_t& eds_state();
// Whether `ref` is a live reference of the kind.
bool eds_is_live(const eds_object_t* ref);
template <typename T> T* eds_cast(EdsBaseRef ref, eds_object_t::kind_t kind) {
    return eds_is_live(ref) && ref->kind == kind ? static_cast<T*>(ref) : nullptr;
}
void eds_retain(eds_object_t* ref);
void eds_release(eds_object_t* ref);

// Polls between two pumps at least this far apart.
constexpr uint64_t EDS_PollIntervalUs = 50000;
// How long a command a camera answers Device_Busy is asked again, and the pause between.
constexpr uint64_t EDS_BusyPatienceUs = 2000000;
constexpr uint64_t EDS_BusyPauseUs = 20000;
constexpr int EDS_BusyTries = 200;
// Bytes one GetPartialObject asks for at most.
constexpr uint32_t EDS_DownloadChunk = 1u << 20;
// Polls that open a session at most (a body may split its properties over several), and
// the polls it may answer empty or busy before its properties come.
constexpr int EDS_OpeningPolls = 8;
constexpr int EDS_OpeningWaits = 50;
constexpr uint64_t EDS_OpeningPauseUs = 20000;
// The live-view coordinate system of a body that does not report its own.
constexpr int32_t EDS_DefaultCoordinateWidth = 6000;
constexpr int32_t EDS_DefaultCoordinateHeight = 4000;

// Every camera object alive, listed or only still referenced, in the order they were made.
const std::vector<eds_camera_t*>& eds_camera_objects();

// eds.cpp: the USB cameras.
// The DeviceInfo of a USB camera, read outside a session once while it stays in its
// socket; null when it cannot be read or the camera is in the interface's session.
eds_probe_t* eds_usb_probe(const mic_usb_camera_t& found);
// Brings the camera list up to date with the bus.
void eds_refresh_usb();

// eds_camera.cpp: one camera on the PTP framing.
// Reads a camera's DeviceInfo outside a session through a transport (deleted after).
bool eds_probe(MICTransport* transport, eds_deviceinfo_t& deviceinfo);
// A transport for the camera (a new one each time).
MICTransport* eds_camera_transport(eds_camera_t& camera);
EdsError eds_camera_open(eds_camera_t& camera);
EdsError eds_camera_close(eds_camera_t& camera);
// One transaction; Device_Busy is asked again for a while when `patient`. A failed pipe
// marks the camera gone.
EdsError eds_camera_transaction(eds_camera_t& camera, uint16_t code,
                                std::initializer_list<uint32_t> params,
                                mtp_buffer_t* data_in = nullptr,
                                const mtp_buffer_t* data_out = nullptr, bool patient = true);
// One event poll: its records go into the store and the pending handler calls.
EdsError eds_camera_poll(eds_camera_t& camera);
// Marks the camera gone and queues the Shutdown state event (once).
void eds_camera_lost(eds_camera_t& camera);
EdsError eds_camera_command(eds_camera_t& camera, EdsCameraCommand command, EdsInt32 parameter);
EdsError eds_camera_status_command(eds_camera_t& camera, EdsCameraStatusCommand command);
EdsError eds_camera_get_property(eds_camera_t& camera, EdsPropertyID property,
                                 std::vector<uint8_t>& value, EdsDataType& type);
EdsError eds_camera_set_property(eds_camera_t& camera, EdsPropertyID property, const uint8_t* data,
                                 EdsUInt32 size);
EdsError eds_camera_property_desc(eds_camera_t& camera, EdsPropertyID property,
                                  EdsPropertyDesc& desc);
EdsError eds_camera_download(eds_item_t& item, uint64_t size, eds_stream_t& stream);
EdsError eds_camera_evf(eds_camera_t& camera, eds_evfimage_t& image);
// The interface's id of a property code, or 0 when it has none.
EdsPropertyID eds_property_id(uint16_t code);

} // namespace velk
