// The simulated PTP camera's inside, shared by the generic responder and the vendor
// responders beside it (the Nikon operations): its state, the wire helpers and the
// functions that queue answers and events. Not for users of the simulated camera.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/timer.h"

namespace velk {

struct mtp_simnikon_t;
struct mtp_simeos_t;
struct mtp_simeos_property_t;

namespace mtp_sim {

typedef std::shared_ptr<const std::vector<uint8_t>> bytes_t;

// One bulk-in transfer: a container (head bytes, then an optional shared body), or an
// empty transfer for a zero-length packet.
struct transfer_t {
    std::vector<uint8_t> head;
    bytes_t body;
    size_t position = 0;
    size_t size() const { return head.size() + (body ? body->size() : 0); }
};

struct object_t {
    uint32_t handle = 0;
    std::string name;
    uint16_t format = MTP_FORMAT_EXIF_JPEG;
    bytes_t data;
};

struct timed_event_t {
    uint64_t due = 0;
    std::vector<uint8_t> container;
};

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}
inline void put_string(std::vector<uint8_t>& out, const char* text) {
    size_t length = strlen(text);
    if (length > MTP_MaxStringLength)
        length = MTP_MaxStringLength;
    out.push_back(static_cast<uint8_t>(length + 1));
    for (size_t i = 0; i <= length; ++i)
        put16(out, i < length ? static_cast<uint8_t>(text[i]) : 0);
}
inline uint32_t get32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline std::vector<uint8_t> container(uint32_t length, uint16_t type, uint32_t code, uint32_t id) {
    std::vector<uint8_t> out;
    out.reserve(length < 4096 ? length : 4096);
    put32(out, length);
    put16(out, type);
    put16(out, code);
    put32(out, id);
    return out;
}

// An event waiting to be fetched by the host's polling (Nikon_GetEvent) instead of the
// interrupt pipe.
struct polled_event_t {
    uint64_t due = 0;
    uint16_t code = 0;
    uint32_t param = 0;
};

} // namespace mtp_sim

struct mtp_simcamera_t {
    mtp_profile_t profile;
    std::vector<std::string> images;
    size_t next_image = 0;
    std::map<std::string, mtp_sim::bytes_t> image_cache;
    std::vector<mtp_sim::object_t> objects;
    uint32_t next_handle = 1;
    bool session_open = false;
    uint32_t session_id = 0;
    uint32_t expected_id = 0;
    std::vector<uint8_t> incoming; // bulk-out bytes not yet a whole container
    std::vector<uint8_t> command;  // a command waiting for its data phase
    std::deque<mtp_sim::transfer_t> bulk_in;
    std::deque<mtp_sim::timed_event_t> events;
    // A camera that reports its events through Nikon_GetEvent keeps them here.
    bool events_polled = false;
    std::deque<mtp_sim::polled_event_t> polled_events;
    uint64_t busy_until = 0;
    uint64_t object_bytes_sent = 0;
    uint32_t next_flood_handle = 0xF1000000u; // of the flood_events fault
    bool gone = false;
    mtp_simfaults_t faults;
    std::vector<mtp_simoperation_t> operations;
    mtp_simnikon_t* nikon = nullptr; // owned; the Nikon responder's state, or null
    mtp_simeos_t* eos = nullptr;     // owned; the EOS responder's state, or null
    uint64_t (*clock)() = nullptr;   // the camera's time; null: timer_now
    // A silent camera stays on the bus and answers nothing: every bulk transfer waits its
    // whole time-out. Set from the test's thread while a transfer waits on another.
    std::mutex silence_mutex;
    std::condition_variable silence_changed;
    bool silent = false;
};

namespace mtp_sim {

// The camera's time, in microseconds.
inline uint64_t now(const mtp_simcamera_t& cam) {
    return cam.clock != nullptr ? cam.clock() : timer_now();
}

// Raises an event after `delay_us`: on the interrupt pipe, or for polled_events.
void queue_event(mtp_simcamera_t& cam, uint32_t code, const uint32_t* params, int n,
                 uint64_t delay_us);
// Queues one bulk-in container (and the zero-length packet that ends it when it fills its
// last packet). A body's bytes count towards drop_after_bytes.
void queue_container(mtp_simcamera_t& cam, std::vector<uint8_t> head, bytes_t body);
// The StorageInfo dataset of the camera's one storage.
std::vector<uint8_t> storage_info(const mtp_simcamera_t& cam);
// Queues a data container answering transaction `id` (dataset faults applied).
void send_data(mtp_simcamera_t& cam, uint16_t code, uint32_t id, std::vector<uint8_t> data);
object_t* find_object(mtp_simcamera_t& cam, uint32_t handle);
mtp_propertyinfo_t* find_property(mtp_simcamera_t& cam, int32_t code);
bytes_t load_image(mtp_simcamera_t& cam, const std::string& path);
// The full paths of the files in `folder`, in name order; empty when there are none.
std::vector<std::string> folder_files(string_t folder);
// Takes the next photo of the image folder as object `handle` (0: a new handle),
// replacing an object of that handle, and makes the camera busy for the profile's time
// after a capture. Null when there is no image.
object_t* take_photo(mtp_simcamera_t& cam, uint32_t handle);

// The Nikon responder (mtp_simcamera_nikon.cpp). Created for a profile whose
// manufacturer is Nikon; answers the Nikon operations the profile lists and returns 0
// for every other operation.
mtp_simnikon_t* nikon_create(mtp_simcamera_t& cam, string_t image_folder);
void nikon_destroy(mtp_simnikon_t* nikon);
uint16_t nikon_answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op);

// The EOS responder (mtp_simcamera_eos.cpp). Created for an EOS profile (one with its
// first event poll); answers the EOS operations the profile lists and returns 0 for every
// other operation. A session opened or closed (or a Device Reset) ends remote and event
// mode; the first poll of the next session gives the profile's poll again.
mtp_simeos_t* eos_create(mtp_simcamera_t& cam, string_t image_folder);
void eos_destroy(mtp_simeos_t* eos);
uint16_t eos_answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op);
void eos_session_changed(mtp_simcamera_t& cam);
// Operations an EOS body answers while it writes a file (the event poll, letting go of the
// shutter button); everything else is Device_Busy then.
bool eos_answers_while_busy(const mtp_simcamera_t& cam, uint16_t code);
// Whether the host sends a data phase with the operation.
bool eos_has_data_out(const mtp_simcamera_t& cam, uint16_t code);
// The bytes of a file waiting in the body's memory, or null.
const std::vector<uint8_t>* eos_held_data(const mtp_simcamera_t& cam, uint32_t handle);

// The EOS body's properties and event poll (mtp_simcamera_eos_events.cpp).
// A u32 as the body sends it, and the first u32 of a value (0 when it is shorter).
std::vector<uint8_t> eos_word(uint32_t v);
uint32_t eos_first_word(const std::vector<uint8_t>& bytes);
// A property of the body, or null; the first u32 of its value, or `otherwise`.
mtp_simeos_property_t* eos_find(mtp_simeos_t& eos, uint32_t code);
uint32_t eos_value_of(mtp_simeos_t& eos, uint32_t code, uint32_t otherwise);
// The record of a file (ObjectAddedEx or RequestObjectTransfer).
std::vector<uint8_t> eos_object_record(uint32_t type, const mtp_simcamera_t& cam, uint32_t handle,
                                       uint16_t format, uint32_t group, size_t size,
                                       const std::string& name);
// Reports a record in the first poll `delay_us` from now.
void eos_queue_record(mtp_simcamera_t& cam, std::vector<uint8_t> bytes, uint64_t delay_us);
// Sets a property's value (adding the property when the body had none) and reports it.
void eos_change_value(mtp_simcamera_t& cam, uint32_t code, std::vector<uint8_t> value,
                      uint64_t delay_us = 0);
// Takes the properties and the records of the profile's first poll.
void eos_read_profile(mtp_simeos_t& eos, const mtp_buffer_t& events);
// Answers GetEvent: the profile's poll (in one or two parts) once both modes are on, then
// the records that fell due, then the damage a fault asks for, and the terminator.
uint16_t eos_get_event(mtp_simcamera_t& cam, uint32_t id);
// Turns remote or event mode on or off; both on for the first time in a session makes the
// next poll the profile's.
void eos_set_mode(mtp_simcamera_t& cam, bool& mode, uint32_t param);

} // namespace mtp_sim

} // namespace velk
