// Camera profiles: what the simulated PTP camera plays. A profile is a folder:
//   deviceinfo.bin   the DeviceInfo dataset exactly as a camera sends it in the data phase
//   props/XXXX.bin   the DevicePropDesc dataset of property XXXX (4 hex digits), likewise
//   profile.json     what the datasets do not say: storage, busy time, capture paths
// Only deviceinfo.bin is required; what is missing takes defaults, and a property the
// DeviceInfo lists without a dataset is answered as unsupported. Profiles are also built
// from readable definitions (JSON) by the profile tool, and saved in the same form.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_datasets.h"

namespace velk {

struct mtp_device_t;

struct mtp_profile_t {
    mtp_buffer_t deviceinfo_bytes; // the DeviceInfo as the camera sends it
    mtp_deviceinfo_t deviceinfo;
    vector_t<mtp_propertyinfo_t> properties; // the descriptions the profile has
    // Behaviour.
    uint32_t storage_id = 0x00010001;
    stringbuffer_t storage_description; // "Simulated card" by default
    uint64_t storage_capacity = 32ull << 30;
    uint32_t busy_after_capture_ms = 0;    // commands answer Device_Busy this long after a capture
    vector_t<uint16_t> capture_operations; // capture paths; InitiateCapture by default
    // Nikon bodies: the property codes Nikon_GetVendorPropCodes lists (their descriptions
    // are props/XXXX.bin like the others), how many Nikon_DeviceReady polls answer
    // Device_Busy after each command, and where a live-view object holds its header and
    // its JPEG.
    vector_t<uint16_t> vendor_properties;
    uint32_t ready_busy_polls = 0;
    uint32_t liveview_header_offset = 0;
    uint32_t liveview_jpeg_offset = 384;
};

// Empty profile (no DeviceInfo). False when memory runs out (safe to release).
bool mtp_profile_initialise(mtp_profile_t& profile);
void mtp_profile_release(mtp_profile_t& profile);
// Loads a profile folder. A missing, truncated or corrupt deviceinfo.bin refuses the
// profile with "PTP profile refused: %s: %s" (the folder and the reason); a property
// dataset that cannot be parsed is logged and left out (the property is then answered as
// unsupported). False leaves the profile empty.
bool mtp_profile_load(mtp_profile_t& profile, string_t folder);
// Builds a profile from its readable definition (see resources/ptp-profiles/definitions).
// False with the reason logged when the definition is malformed.
bool mtp_profile_define(mtp_profile_t& profile, string_t definition);
// Writes the profile folder (deviceinfo.bin, props/XXXX.bin, profile.json). False when a
// file cannot be written (logged).
bool mtp_profile_save(const mtp_profile_t& profile, string_t folder);
// Takes a connected camera's profile: its DeviceInfo and the description of every
// property it lists (fetched when not cached; one the camera does not describe is left
// out). So a real camera can be saved with mtp_profile_save and replayed without it.
bool mtp_profile_from_device(mtp_profile_t& profile, mtp_device_t& device);
// The description of a property the profile has, or null.
const mtp_propertyinfo_t* mtp_profile_find_property(const mtp_profile_t& profile, int32_t code);

} // namespace velk
