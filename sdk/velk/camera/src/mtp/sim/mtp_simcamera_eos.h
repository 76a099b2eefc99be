// The simulated PTP camera's Canon EOS side: the state of the responder that plays an EOS
// profile (one with events.bin) as a strict EOS body does: remote and event mode, the
// event poll (the profile's first poll, then what changed), property writes checked
// against the allowed values, releases to card or to the host's memory, RAW + JPEG pairs,
// bulb, autofocus, live view with frames from a folder, movies, the UI lock older bodies
// need, and its busy time after a capture. Tests read and steer it through the functions
// below. One thread at a time, like the camera.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

namespace velk {

// A property of the body as its event records give it: the value's bytes as they follow
// the code in PropValueChanged, and the allowed values (each element's bytes) of its last
// AvailListChanged.
struct mtp_simeos_property_t {
    uint16_t code = 0;
    std::vector<uint8_t> value;
    bool has_list = false;
    uint32_t list_type = 0;
    std::vector<std::vector<uint8_t>> allowed;
};

// What a damaged record of the next poll looks like.
enum mtp_simeos_damage_t : int {
    EOSDAMAGE_None = 0,
    EOSDAMAGE_SizePastData,    // a record whose size runs past the poll's data
    EOSDAMAGE_CountPastRecord, // an allowed-value list whose count is far beyond its record
};

// Ways to misbehave beside mtp_simfaults_t (whose busy, drop_after_bytes and silence apply
// to an EOS body too; drop_after_bytes counts GetObject and GetPartialObject bytes).
struct mtp_simeos_faults_t {
    bool capture_error = false; // the next release is taken, no object comes and
                                // ErrorForDisplay turns non-zero
    mtp_simeos_damage_t damaged_record = EOSDAMAGE_None; // in the next poll that has changes
                                                         // or not (once)
    std::string file_name;      // the next release's files are announced under this name (once)
    uint16_t object_format = 0; // and with this object format (once; 0: as the quality says)
};

// A file waiting in the body's memory for the host (captures to host or both).
struct mtp_simeos_object_t {
    uint32_t handle = 0;
    uint16_t format = 0;
    uint32_t group = 0;
    std::string name;
    std::shared_ptr<const std::vector<uint8_t>> data;
};

struct mtp_simeos_record_t {
    uint64_t due = 0;
    std::vector<uint8_t> bytes; // a whole record, size and type included
};

struct mtp_simeos_t {
    std::vector<mtp_simeos_property_t> properties;   // in the order of events.bin
    std::vector<std::vector<uint8_t>> first_records; // events.bin's records, whole
    // Av and Tv lists as the profile gives them, for when the AE mode allows them again.
    std::vector<std::vector<uint8_t>> full_av, full_tv;
    std::vector<uint8_t> tv_before_bulb;
    std::vector<uint16_t> changed_codes; // since the profile's poll: sent again after it
    bool remote_mode = false;
    bool event_mode = false;
    int first_polls_left = 0; // polls still owed of the profile's first poll (1 or 2)
    size_t first_records_sent = 0;
    std::deque<mtp_simeos_record_t> pending;
    std::vector<mtp_simeos_object_t> held; // in memory until TransferComplete
    bool ui_locked = false;
    bool half_pressed = false;
    bool full_pressed = false;
    bool bulb_open = false;
    uint32_t releases = 0;
    uint32_t next_file_number = 1;
    uint32_t next_group = 1;
    // Live view.
    bool liveview = false;
    uint32_t not_ready_left = 0;
    std::vector<std::string> frames;
    size_t next_frame = 0;
    uint32_t frames_served = 0;
    uint32_t zoom = 1;
    uint32_t zoom_x = 0, zoom_y = 0;
    int32_t lens_steps = 0; // near negative, far positive
    uint32_t af_requests = 0;
    bool recording = false;
    // The host's room for files (PCHDDCapacity).
    uint32_t free_clusters = 0, cluster_bytes = 0;
    mtp_simeos_faults_t faults;
};

// The EOS state of a simulated camera, or null when it does not play an EOS profile.
mtp_simeos_t* mtp_simcamera_eos(mtp_simcamera_t* camera);
// Takes live-view frames from another folder (by default "liveview" inside the image
// folder). False when the folder holds no file.
bool mtp_simcamera_eos_set_liveview_folder(mtp_simcamera_t* camera, string_t folder);
// The body's own side: the user turns a dial or a switch (the AE mode, which also changes
// what Av and Tv allow, or any other property, to a u32 value). The change is reported in
// the next poll. False when the body has no such property or the value is not allowed.
bool mtp_simcamera_eos_turn_dial(mtp_simcamera_t* camera, uint16_t code, uint32_t value);
// A property of the body, or null.
const mtp_simeos_property_t* mtp_simcamera_eos_property(mtp_simcamera_t* camera, uint16_t code);
// The first four bytes of a property's value as a number (0 when it has fewer).
uint32_t mtp_simcamera_eos_value(mtp_simcamera_t* camera, uint16_t code);

} // namespace velk
