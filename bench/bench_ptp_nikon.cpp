// Nikon live view through the PTP path: one simulated Nikon D800 serving the live-view
// frames of resources/testcamera/liveview (JPEGs with the Nikon header around them)
// through the framing, the engine and the Nikon module (DeviceReady, LiveViewStatus,
// GetLiveViewImage, the header read and the frame copy), as fast as it goes. Reports the
// frames per second and the CPU time per frame of the whole process.
//
// Then how quickly the engine reacts, with updates paced as the camera thread paces them
// while something is pending (every millisecond): the time from the capture command to
// the photo in the owner's hands on every built-in Nikon body, and on the D800 the time
// from enabling live view to its first frame.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_nikon.h"
#include "velk/core/log.h"
#include "velk/core/thread.h"

using namespace velk;

namespace {

constexpr int Frames = 2000;

mtp_framing_t framing;
int photos_added = 0;

mtp_response_t execute(mtp_command_t c, unsigned int* p, int n, void*) {
    return mtp_framing_execute(c, p, n, &framing);
}
mtp_response_t read(mtp_command_t c, unsigned int* p, int n, mtp_buffer_t& b, void*) {
    return mtp_framing_read(c, p, n, b, &framing);
}
mtp_response_t write(mtp_command_t c, unsigned int* p, int n, const mtp_buffer_t& b, void*) {
    return mtp_framing_write(c, p, n, b, &framing);
}
bool add_object(const mtp_objectinfo_t&, const mtp_buffer_t&, void*) {
    ++photos_added;
    return true;
}

double clock_ms(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The camera thread's pace while a request is pending.
constexpr uint64_t TickMicroseconds = 1000;
constexpr int Captures = 10;

// A simulated body of `profile` with an open session and a connected engine; null when
// the profile cannot be played.
mtp_simcamera_t* start_body(const char* profile_name, mtp_profile_t& profile,
                            mtp_device_t& device) {
    mtp_profile_initialise(profile);
    std::string path = std::string(FENNICK_PTP_PROFILES_DIR "/") + profile_name;
    if (!mtp_profile_load(profile, string_make(path.c_str())))
        return nullptr;
    mtp_simcamera_t* camera = mtp_simcamera_create(profile, string_make(FENNICK_LIVEVIEW_DIR));
    if (camera == nullptr ||
        !mtp_simcamera_nikon_set_liveview_folder(camera, string_make(FENNICK_LIVEVIEW_DIR))) {
        mtp_simcamera_destroy(camera);
        return nullptr;
    }
    mtp_framing_initialise(framing, mtp_simcamera_pipe(camera));
    uint32_t session = 1;
    mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr);
    mtp_device_initialise(device, execute, read, write, add_object, nullptr);
    if (!mtp_device_connect(device)) {
        mtp_device_release(device);
        mtp_simcamera_destroy(camera);
        return nullptr;
    }
    return camera;
}

void stop_body(mtp_simcamera_t* camera, mtp_profile_t& profile, mtp_device_t& device) {
    mtp_device_disconnect(device);
    mtp_device_release(device);
    mtp_simcamera_destroy(camera);
    mtp_profile_release(profile);
}

// Updates at the camera thread's pace until `done` holds (at most 10 s); the milliseconds
// that took, or -1.
template <typename Done> double ticks_until(mtp_device_t& device, Done done) {
    double start = clock_ms(CLOCK_MONOTONIC);
    while (!done()) {
        if (clock_ms(CLOCK_MONOTONIC) - start > 10000.0)
            return -1.0;
        thread_sleep(TickMicroseconds, TIMER_Microseconds);
        mtp_framing_pump_events(framing, device);
        mtp_device_update(device);
    }
    return clock_ms(CLOCK_MONOTONIC) - start;
}

// The time from the capture command to the photo in the owner's hands, averaged, as a
// scripted TakePhoto sees it; -1 when a capture failed.
double capture_time(const char* profile_name) {
    mtp_profile_t profile;
    mtp_device_t device;
    mtp_simcamera_t* camera = start_body(profile_name, profile, device);
    if (camera == nullptr)
        return -1.0;
    double total = 0.0;
    for (int i = 0; i < Captures && total >= 0.0; ++i) {
        // Idle a while first, so the poll countdown runs at the idle rate, as between shots.
        double idle = clock_ms(CLOCK_MONOTONIC);
        ticks_until(device, [&] { return clock_ms(CLOCK_MONOTONIC) - idle > 300.0; });
        int before = photos_added;
        double start = clock_ms(CLOCK_MONOTONIC);
        if (!mtp_device_capture(device) ||
            ticks_until(device, [&] { return photos_added > before && !device.capture_busy; }) <
                0.0 ||
            device.capture_failed)
            total = -1.0;
        else
            total += clock_ms(CLOCK_MONOTONIC) - start;
    }
    stop_body(camera, profile, device);
    return total < 0.0 ? -1.0 : total / Captures;
}

// The time from enabling live view to its first frame.
double liveview_start_time(const char* profile_name) {
    mtp_profile_t profile;
    mtp_device_t device;
    mtp_simcamera_t* camera = start_body(profile_name, profile, device);
    if (camera == nullptr)
        return -1.0;
    double idle = clock_ms(CLOCK_MONOTONIC);
    ticks_until(device, [&] { return clock_ms(CLOCK_MONOTONIC) - idle > 300.0; });
    int32_t before = device.liveview.version.version;
    double start = clock_ms(CLOCK_MONOTONIC);
    double took =
        mtp_device_enable_liveview(device, true)
            ? ticks_until(device, [&] { return device.liveview.version.version != before; })
            : -1.0;
    took = took < 0.0 ? -1.0 : clock_ms(CLOCK_MONOTONIC) - start;
    stop_body(camera, profile, device);
    return took;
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

    ::printf("  Capture to photo in hand, updates every %llu us (mean of %d):\n",
             static_cast<unsigned long long>(TickMicroseconds), Captures);
    for (const char* body : {"nikon-d200", "nikon-d90", "nikon-d800"})
        ::printf("    %-12s %8.1f ms\n", body, capture_time(body));
    ::printf("  EnableLiveView to first frame, nikon-d800: %.1f ms\n",
             liveview_start_time("nikon-d800"));
    log_close();
    return 0;
}
