// Camera profiles: what the simulated PTP camera plays. A profile is a folder:
//   deviceinfo.bin   the DeviceInfo dataset exactly as a camera sends it in the data phase
//   props/XXXX.bin   the DevicePropDesc dataset of property XXXX (4 hex digits), likewise
//   storageinfo.bin  the StorageInfo dataset of the camera's storage, likewise; its
//                    description and capacity win over those of profile.json
//   profile.json     what the datasets do not say: storage id, busy time, capture paths,
//                    the Nikon behaviour, the EOS behaviour
//   events.bin       a Canon EOS body only: the data of its first EOS GetEvent after the
//                    session was opened with remote and event mode on (the records of its
//                    properties and their allowed values, ended by the terminator). A folder
//                    with it is an EOS profile, played by the simulated EOS camera.
// Only deviceinfo.bin is required; what is missing takes defaults, and a property the
// DeviceInfo lists without a dataset is answered as unsupported. Profiles are also built
// from readable definitions (JSON) by the profile tool, and saved in the same form.
//
// Every size a profile gives is bounded (the limits below): a profile asking for more is
// refused with a clear error rather than clamped, because a profile records one camera and
// a number no camera gives means the file is damaged; replaying a quietly different camera
// would hide that.
#pragma once

#include <cstdint>
#include <string>

#include "velk/camera/src/mtp/mtp_datasets.h"
#include "velk/core/json.h"

namespace velk {

struct mtp_device_t;

// The bounds of a profile's sizes and counts.
constexpr uint32_t MTP_ProfileMaxFileBytes = 1u << 20;        // each file of the folder
constexpr uint32_t MTP_ProfileMaxLiveViewOffset = 1u << 16;   // header and JPEG offsets
constexpr uint32_t MTP_ProfileMaxBusyAfterCaptureMs = 120000; // two minutes
constexpr uint32_t MTP_ProfileMaxReadyBusyPolls = 1000;
constexpr uint64_t MTP_ProfileMaxCapacityMb = 64ull << 20; // 64 TiB
constexpr uint32_t MTP_ProfileMaxCodes = 4096;             // vendor properties, capture paths
constexpr uint32_t MTP_ProfileMaxRawKb = 256u << 10;       // a generated RAW file: 256 MiB

struct mtp_profile_t {
    mtp_buffer_t deviceinfo_bytes; // the DeviceInfo as the camera sends it
    mtp_deviceinfo_t deviceinfo;
    vector_t<mtp_propertyinfo_t> properties; // the descriptions the profile has
    // Behaviour.
    uint32_t storage_id = 0x00010001;
    stringbuffer_t storage_description; // "Simulated card" by default
    uint64_t storage_capacity = 32ull << 30;
    mtp_buffer_t storageinfo_bytes;     // the StorageInfo as the camera sent it; empty if unknown
    uint32_t busy_after_capture_ms = 0; // commands answer Device_Busy this long after a capture
    vector_t<uint16_t> capture_operations; // capture paths; InitiateCapture by default
    // Nikon bodies: the property codes Nikon_GetVendorPropCodes lists (their descriptions
    // are props/XXXX.bin like the others), how many Nikon_DeviceReady polls answer
    // Device_Busy after each command, and where a live-view object holds its header and
    // its JPEG.
    vector_t<uint16_t> vendor_properties;
    uint32_t ready_busy_polls = 0;
    uint32_t liveview_header_offset = 0;
    uint32_t liveview_jpeg_offset = 384;
    // Canon EOS bodies: the first event poll (events.bin; empty for any other camera) and
    // what the records do not say: whether commands need the UI locked first, how many
    // live-view requests after switching it on answer not ready, the size of the RAW file
    // a capture makes, when the focus result follows DoAf, and two habits of real bodies
    // (event records whose sizes are not a multiple of 4 in later polls, and a first poll
    // cut in two so that half the properties arrive only in the second).
    mtp_buffer_t events_bytes;
    bool eos_needs_ui_lock = false;
    uint32_t eos_liveview_not_ready = 2;
    uint32_t eos_raw_kb = 24000;
    uint32_t eos_af_delay_ms = 100;
    bool eos_odd_record_sizes = false;
    bool eos_split_first_poll = false;
};

// Empty profile (no DeviceInfo). False when memory runs out (safe to release).
bool mtp_profile_initialise(mtp_profile_t& profile);
void mtp_profile_release(mtp_profile_t& profile);
// Whether the profile plays a Canon EOS body (it has the first event poll).
bool mtp_profile_is_eos(const mtp_profile_t& profile);
// Loads a profile folder. A missing, truncated, corrupt or oversized deviceinfo.bin, or a
// size beyond the bounds above, refuses the profile with "PTP profile refused: %s: %s"
// (the folder and the reason); a property dataset that cannot be parsed is logged and left
// out (the property is then answered as unsupported), and a profile.json that is not JSON
// is ignored with a warning. False leaves the profile empty.
bool mtp_profile_load(mtp_profile_t& profile, string_t folder);
// Builds a profile from its readable definition (see resources/ptp-profiles/definitions).
// False with the reason logged when the definition is malformed or out of bounds.
bool mtp_profile_define(mtp_profile_t& profile, string_t definition);
// Checks the record structure of an EOS event poll (each record's size at least 8 and
// within the data, a terminator at the end). False with the reason when it is broken.
bool mtp_profile_check_events(const mtp_buffer_t& events, std::string& reason);
// Encodes the readable event list of a definition (its "events" member, see
// resources/eos-profiles/definitions) as the first event poll of a body. False with the
// reason when an entry is malformed.
bool mtp_profile_define_events(const json_array_t* events, mtp_buffer_t& out, std::string& reason);
// Whether every size of the profile is within the bounds above; false logs
// "PTP profile refused: <source>: <field> <value> is beyond <limit>".
bool mtp_profile_check(const mtp_profile_t& profile, string_t source);

// Where a save puts a file's bytes. The default writes it whole and flushed to disk; a
// test puts one that fails part way, as a full disk does.
struct mtp_profile_writer_t {
    bool (*write)(string_t path, const void* data, uint64_t length, void* user) = nullptr;
    void* user = nullptr;
};
// Writes the profile folder (deviceinfo.bin, props/XXXX.bin, storageinfo.bin, events.bin,
// profile.json)
// into a new folder beside `folder` and puts it in place only once every file is written:
// a profile already there is replaced whole, files of its own included. On failure
// (logged as "PTP profile not saved: <folder>: <reason>") the old folder, or nothing,
// stays under the name and the partial folder is removed. `writer` null: the default.
bool mtp_profile_save(const mtp_profile_t& profile, string_t folder,
                      const mtp_profile_writer_t* writer = nullptr);
// Takes a connected camera's profile from the bytes it sent: the DeviceInfo and each
// property's description as they arrived, before the engine changed them; the vendor
// property list as the operation its vendor names GetVendorPropCodes answers now (else
// the codes a vendor module added to the engine's DeviceInfo); and its first storage as
// GetStorageIDs and GetStorageInfo answer now (defaults, with a warning, when the camera
// does not answer them). Runs transactions: the device's thread only. Capture paths are the
// operations of the DeviceInfo whose names start a capture. A property the camera does not describe
// is left out. Timings and the live-view layout are not on the wire: they keep the defaults (see
// mtp_profile_copy_behaviour). False, logged, when no DeviceInfo was received or what the camera
// sent is beyond the bounds above (the profile is then empty).
bool mtp_profile_from_device(mtp_profile_t& profile, mtp_device_t& device);
// Copies what is not on the wire (busy time, DeviceReady busy polls, live-view offsets, the
// EOS behaviour)
// from another profile, as for a camera whose profile is known (a simulated one).
void mtp_profile_copy_behaviour(mtp_profile_t& profile, const mtp_profile_t& from);
// The description of a property the profile has, or null.
const mtp_propertyinfo_t* mtp_profile_find_property(const mtp_profile_t& profile, int32_t code);

} // namespace velk
