// Nikon live view through the PTP path: one simulated Nikon D800 serving the live-view
// frames of resources/testcamera/liveview (JPEGs with the Nikon header around them)
// through the framing, the engine and the Nikon module (DeviceReady, LiveViewStatus,
// GetLiveViewImage, the header read and the frame copy), as fast as it goes. Reports the
// frames per second and the CPU time per frame of the whole process.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_nikon.h"
#include "velk/core/log.h"

using namespace velk;

namespace {

constexpr int Frames = 2000;

mtp_framing_t framing;

mtp_response_t execute(mtp_command_t c, unsigned int* p, int n, void*) {
    return mtp_framing_execute(c, p, n, &framing);
}
mtp_response_t read(mtp_command_t c, unsigned int* p, int n, mtp_buffer_t& b, void*) {
    return mtp_framing_read(c, p, n, b, &framing);
}
mtp_response_t write(mtp_command_t c, unsigned int* p, int n, const mtp_buffer_t& b, void*) {
    return mtp_framing_write(c, p, n, b, &framing);
}
bool add_object(const mtp_objectinfo_t&, const mtp_buffer_t&, void*) { return true; }

double clock_ms(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main() {
    log_open([](const char*, void*) {}, nullptr, nullptr, nullptr); // quiet: the figures only
    mtp_nikon_register();
    mtp_profile_t profile;
    mtp_profile_initialise(profile);
    if (!mtp_profile_load(profile, string_make(FENNICK_PTP_PROFILES_DIR "/nikon-d800")))
        return 1;
    mtp_simcamera_t* camera = mtp_simcamera_create(profile, string_make(FENNICK_LIVEVIEW_DIR));
    if (!mtp_simcamera_nikon_set_liveview_folder(camera, string_make(FENNICK_LIVEVIEW_DIR)))
        return 1;
    mtp_framing_initialise(framing, mtp_simcamera_pipe(camera));
    uint32_t session = 1;
    mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr);
    mtp_device_t device;
    mtp_device_initialise(device, execute, read, write, add_object, nullptr);
    if (!mtp_device_connect(device) || !mtp_device_enable_liveview(device, true))
        return 1;

    // Up to the first frame (the camera is busy for a moment after StartLiveView).
    auto frame = [&]() {
        int32_t before = device.liveview.version.version;
        for (int tick = 0; tick < 100 && device.liveview.version.version == before; ++tick) {
            countdown_clear(device.liveview_countdown);
            mtp_device_update(device);
        }
        return device.liveview.version.version != before;
    };
    if (!frame())
        return 1;
    uint64_t bytes = 0;
    uint32_t served = mtp_simcamera_nikon(camera)->frames_served;
    size_t operations = mtp_simcamera_operations(camera).size();
    double wall = clock_ms(CLOCK_MONOTONIC), cpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < Frames; ++i) {
        if (!frame())
            return 1;
        bytes += device.liveview.image.length;
    }
    wall = clock_ms(CLOCK_MONOTONIC) - wall;
    cpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    ::printf("  Nikon live view, one simulated D800 through framing, engine and Nikon module: "
             "%.0f frames/s, %.3f ms CPU per frame (%.0f KB per frame)\n",
             Frames * 1000.0 / wall, cpu / Frames, bytes / 1024.0 / Frames);
    ::printf("  at 30 fps that is %.2f%% of one core; %u frames served by the camera, %.1f "
             "transactions per frame\n",
             cpu / Frames * 30 / 10, mtp_simcamera_nikon(camera)->frames_served - served,
             double(mtp_simcamera_operations(camera).size() - operations) / Frames);

    mtp_device_disconnect(device);
    mtp_device_release(device);
    mtp_simcamera_destroy(camera);
    mtp_profile_release(profile);
    log_close();
    return 0;
}
