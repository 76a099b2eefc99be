// The simulated PTP camera's Nikon side: the state of the responder that answers the
// Nikon vendor operations for a profile whose manufacturer is Nikon (DeviceReady with a
// busy time after each command, GetEvent, captures to card and SDRAM, bulb, autofocus,
// live view with the Nikon header around frames from a folder, movie recording). Tests
// read and steer it through mtp_simcamera_nikon. One thread at a time, like the camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

namespace velk {

struct mtp_simnikon_t {
    // Nikon_DeviceReady answers Device_Busy this many more times (set to the profile's
    // ready_busy_polls after every command that keeps the camera busy).
    uint32_t busy_polls = 0;
    // When set, the next Nikon_DeviceReady answers this response once (a camera error).
    uint16_t ready_response = 0;
    bool liveview = false;
    bool recording = false;
    bool bulb_open = false; // a Bulb exposure runs until Nikon_TerminateCapture
    uint32_t bulb_media = 0;
    uint32_t autofocus_drives = 0;
    uint32_t af_x = 3000, af_y = 2000; // the live-view area's centre
    uint32_t mf_direction = 0, mf_amount = 0;
    uint16_t width = 6000, height = 4000; // whole image in the live-view header
    std::vector<std::string> frames;      // live-view JPEG files, served round and round
    size_t next_frame = 0;
    uint32_t frames_served = 0;
    // Faults: a live-view object cut to this many bytes (0: whole), and a header that
    // says the image is 0 pixels wide.
    uint32_t liveview_truncate = 0;
    bool liveview_zero_width = false;
};

// The Nikon state of a simulated camera, or null when it does not play a Nikon profile.
mtp_simnikon_t* mtp_simcamera_nikon(mtp_simcamera_t* camera);
// Takes live-view frames from another folder (by default "liveview" inside the image
// folder). False when the folder holds no file.
bool mtp_simcamera_nikon_set_liveview_folder(mtp_simcamera_t* camera, string_t folder);

} // namespace velk
