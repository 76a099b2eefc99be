// What the EOS camera interface (eds.h) offers beyond the functions the driver calls: which
// cameras it lists (real bodies on USB, simulated EOS cameras in process), whether a USB
// camera is one of its own (so no other driver takes it), and recording a real body's
// profile. Camera thread, like the interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velk/camera/src/eos/eds.h"

namespace velk {

struct mic_usb_api_t;
struct mic_usb_camera_t;
struct mtp_simcamera_t;

struct eds_options_t {
    bool usb = true;                        // list Canon bodies on USB
    const mic_usb_api_t* usb_api = nullptr; // the libusb calls; null for libusb itself
    // One simulated EOS camera per entry: a recorded EOS profile folder, or empty for the
    // built-in body chosen by the entry's position.
    std::vector<std::string> simulated;
    // The photos the simulated cameras take; empty for the resource folder's test camera.
    std::string image_folder;
};

// Takes effect at the next EdsInitializeSDK (the defaults: USB on, no simulated camera).
void eds_configure(const eds_options_t& options);

// The simulated cameras of the running interface, for tests and benchmarks.
size_t eds_num_simulated();
mtp_simcamera_t* eds_simulated_camera(size_t index);

// Whether the running interface drives the USB camera at `location` (a Canon body that
// speaks the EOS extension). False when the interface is not running.
bool eds_claims_usb_camera(const mic_usb_camera_t& camera);

// Whether a profile folder holds a recorded EOS profile (an "events.bin" beside its
// "deviceinfo.bin").
bool eds_is_eos_profile(const std::string& folder);

// Records the camera's DeviceInfo and its first event poll after the session was opened
// into `folder` (made; an existing profile there is replaced only when the new one is
// complete). The session must be open.
bool eds_save_profile(EdsCameraRef camera, const std::string& folder, std::string& error);

// The built-in EOS profile folders (resources/eos-profiles), in name order.
std::vector<std::string> eds_builtin_profiles();

} // namespace velk
