// The PTP path with the simulated PTP camera: capture and download of a 5 MB photo
// through the framing and the engine (InitiateCapture, the events, GetObjectInfo,
// GetObject, DeleteObject), beside copying the same bytes with memcpy, the limit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/log.h"

using namespace velk;

namespace {

// 5u << 20 is 5 × 1,048,576 = 5,242,880 bytes. It is the size of the photo file the simulated
// camera serves and of each memcpy below.
constexpr size_t PhotoBytes = 5u << 20;
constexpr int Photos = 100;

// State shared behind the engine's user pointer: the framing that the three transport adapters
// forward to, and the running totals that add_object keeps.
struct Owner {
    mtp_framing_t framing;
    int photos = 0;
    uint64_t bytes = 0;
};

// Each adapter gets the Owner back from the user pointer given to mtp_device_initialise. It hands
// the call to that framing with the same command and parameters.
mtp_response_t execute(mtp_command_t c, unsigned int* p, int n, void* u) {
    return mtp_framing_execute(c, p, n, &static_cast<Owner*>(u)->framing);
}
mtp_response_t read(mtp_command_t c, unsigned int* p, int n, mtp_buffer_t& b, void* u) {
    return mtp_framing_read(c, p, n, b, &static_cast<Owner*>(u)->framing);
}
mtp_response_t write(mtp_command_t c, unsigned int* p, int n, const mtp_buffer_t& b, void* u) {
    return mtp_framing_write(c, p, n, b, &static_cast<Owner*>(u)->framing);
}
// Every object handed over counts as one photo, and returning true accepts it. The byte total lets
// main check that every download arrived whole.
bool add_object(const mtp_objectinfo_t&, const mtp_buffer_t& data, void* u) {
    Owner& owner = *static_cast<Owner*>(u);
    ++owner.photos;
    owner.bytes += data.len;
    return true;
}

// Milliseconds on the steady clock, so only the difference between two readings means anything.
double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main() {
    char base[] = "/tmp/fennick-bench-ptp-XXXXXX";
    if (mkdtemp(base) == nullptr)
        return 1;
    std::vector<uint8_t> photo(PhotoBytes);
    // Varied bytes rather than zeros, so the final memcmp can tell the real photo from a stale or
    // misplaced buffer.
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    std::ofstream(std::string(base) + "/photo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), static_cast<long>(photo.size()));

    log_open([](const char*, void*) {}, nullptr, nullptr, nullptr); // quiet: the figures only
    mtp_profile_t profile;
    mtp_profile_initialise(profile);
    if (!mtp_profile_load(profile, string_make(FENNICK_PTP_PROFILES_DIR "/generic")))
        return 1;
    // The simulated camera serves the files of the temporary folder, which now holds photo.jpg.
    mtp_simcamera_t* camera = mtp_simcamera_create(profile, string_make(base));
    Owner owner;
    mtp_framing_initialise(owner.framing, mtp_simcamera_pipe(camera));
    uint32_t session = 1;
    // The session is opened directly through the framing, before the engine connects over it.
    mtp_framing_transaction(owner.framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr);
    mtp_device_t device;
    mtp_device_initialise(device, execute, read, write, add_object, &owner);
    if (!mtp_device_connect(device))
        return 1;
    mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1); // "Disk": download, delete

    // One photo first, so the transfer buffer has its size and the file is cached.
    auto one_photo = [&]() {
        int before = owner.photos;
        mtp_device_capture(device);
        // add_object raises owner.photos only when a download is handed over, so the loop pumps
        // events and updates until then.
        while (owner.photos == before) {
            mtp_framing_pump_events(owner.framing, device);
            mtp_device_update(device);
        }
    };
    one_photo();
    double start = now_ms();
    for (int i = 0; i < Photos; ++i)
        one_photo();
    // The warm-up photo falls outside this window, so the figure is the mean over the 100 timed
    // photos.
    double ptp = (now_ms() - start) / Photos;

    std::vector<uint8_t> target(PhotoBytes);
    memcpy(target.data(), photo.data(), PhotoBytes);
    start = now_ms();
    for (int i = 0; i < Photos; ++i) {
        memcpy(target.data(), photo.data(), PhotoBytes);
        // The empty asm with a memory clobber makes the compiler assume the target is read. It
        // therefore cannot drop the repeated copies as dead stores.
        __asm__ __volatile__("" : : "r"(target.data()) : "memory");
    }
    double copy = (now_ms() - start) / Photos;

    // 101 downloads are expected, the warm-up plus the timed ones: 101 × 5,242,880 = 529,530,880
    // bytes. The engine's buffer must also still hold the last photo byte for byte.
    bool intact = owner.bytes == uint64_t(Photos + 1) * PhotoBytes &&
                  memcmp(device.buffer.data, photo.data(), PhotoBytes) == 0;
    ::printf("  PTP capture and download of a 5 MB photo (simulated camera, framing, engine): "
             "%.3f ms per photo\n",
             ptp);
    ::printf("  memcpy of the same 5 MB: %.3f ms  (PTP path / copy = %.2fx)%s\n", copy, ptp / copy,
             intact ? "" : "  BYTES DIFFER");

    // The engine is released while the simulated camera it reaches through the framing still
    // exists. The profile the camera was made from is released after the camera.
    mtp_device_release(device);
    mtp_simcamera_destroy(camera);
    mtp_profile_release(profile);
    log_close();
    std::filesystem::remove_all(base);
    // A nonzero exit marks downloads that did not match.
    return intact ? 0 : 1;
}
