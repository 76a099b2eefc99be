// The simulated PTP camera: an in-process responder behind the three-operation pipe that
// answers containers as a strict camera does. It plays a profile (DeviceInfo, property
// descriptions, behaviour), checks session state and transaction ids, holds its objects
// on one storage, serves photos from an image folder on capture, raises ObjectAdded,
// CaptureComplete, DevicePropChanged and DeviceInfoChanged, and can be told to misbehave
// (busy, gone mid-transfer, bad datasets, slow, flooding events).
// Every operation it receives is recorded for tests. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "velk/camera/src/mtp/mtp_pipe.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"

namespace velk {

struct mtp_simcamera_t;

// Ways to misbehave, all off by default.
struct mtp_simfaults_t {
    int busy_commands = 0;          // the next N operations in a session answer Device_Busy
    uint16_t busy_operation = 0;    // when set, only operations with this code count as busy
    int64_t drop_after_bytes = -1;  // gone (every pipe call fails) after this many object bytes
    bool truncate_datasets = false; // DeviceInfo, ObjectInfo, StorageInfo and DevicePropDesc
                                    // data are cut to half their length
    bool oversize_datasets = false; // those data containers announce 1 MiB more than they carry
    bool corrupt_counts = false;    // their element counts and string lengths claim far more
                                    // than is there
    uint32_t slow_chunk = 0;        // bulk-in reads return at most this many bytes
    uint32_t slow_delay_us = 0;     // and take this long each
    int flood_events = 0;           // the next N operations answered in a session each raise
                                    // one more event: ObjectAdded for an object the camera
                                    // does not have (its handles count up from 0xF1000000)
    bool unbounded_objects = false; // GetObject's data container has the length 0xFFFFFFFF,
                                    // as for an object of 4 GiB or more, and ends at a
                                    // short (or zero-length) packet
    bool cut_objects = false;       // GetObject's data phase stops half-way through the
                                    // object (with unbounded_objects it ends there at a
                                    // short packet; otherwise the host waits in vain)
};

// One operation as the camera received it, with its answer.
struct mtp_simoperation_t {
    uint16_t code = 0;
    uint32_t transaction_id = 0;
    uint32_t params[5] = {};
    int nparams = 0;
    std::vector<uint8_t> data; // the host's data phase
    uint16_t response = 0;
    uint64_t received_us = 0; // the camera's time when the command arrived
    uint64_t sequence = 0;    // arrival order among every simulated camera of the process
};

// Creates a camera playing `profile` (copied) that takes photos from the image files of
// `image_folder` in name order, round and round. Null when a size of the profile is out of
// bounds (mtp_profile_check, logged) or memory runs out.
mtp_simcamera_t* mtp_simcamera_create(const mtp_profile_t& profile, string_t image_folder);
// The simulated camera behind a pipe of mtp_simcamera_pipe, or null for any other pipe.
mtp_simcamera_t* mtp_simcamera_from_pipe(const mtp_pipe_t& pipe);
// The profile the camera plays (its properties hold the camera's current values).
const mtp_profile_t& mtp_simcamera_profile(const mtp_simcamera_t* camera);
void mtp_simcamera_destroy(mtp_simcamera_t* camera);
// The pipe to give the framing.
mtp_pipe_t mtp_simcamera_pipe(mtp_simcamera_t* camera);
mtp_simfaults_t& mtp_simcamera_faults(mtp_simcamera_t* camera);
// The camera's time (busy periods after a capture, when its events fall due), in
// microseconds: timer_now unless a test sets a clock it moves by hand (null restores it).
void mtp_simcamera_set_clock(mtp_simcamera_t* camera, uint64_t (*clock)());
const std::vector<mtp_simoperation_t>& mtp_simcamera_operations(const mtp_simcamera_t* camera);
void mtp_simcamera_clear_operations(mtp_simcamera_t* camera);
// The camera's own side: the user turns a dial (value-list index) and the camera raises
// DevicePropChanged; or it raises any event.
bool mtp_simcamera_set_property(mtp_simcamera_t* camera, int32_t code, uint32_t index);
const mtp_propertyinfo_t* mtp_simcamera_property(const mtp_simcamera_t* camera, int32_t code);
void mtp_simcamera_raise_event(mtp_simcamera_t* camera, int32_t code, uint32_t param);
// Objects on the card and the bytes of one (null when there is no such object).
uint32_t mtp_simcamera_num_objects(const mtp_simcamera_t* camera);
const std::vector<uint8_t>* mtp_simcamera_object_data(const mtp_simcamera_t* camera,
                                                      uint32_t handle);
bool mtp_simcamera_session_open(const mtp_simcamera_t* camera);
// Makes the camera stop answering while it stays on the bus (as a hung body does): every
// bulk transfer and class request (Cancel, Get Device Status, Device Reset) then waits its
// whole time-out and fails, and no event comes. Ending the
// silence ends the transfers waiting at once (as failed). Any thread.
void mtp_simcamera_set_silent(mtp_simcamera_t* camera, bool silent);
// Whether the camera dropped off the bus (drop_after_bytes): every pipe call then fails.
bool mtp_simcamera_is_gone(const mtp_simcamera_t* camera);

} // namespace velk
