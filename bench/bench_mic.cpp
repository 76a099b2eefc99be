// The pass-through driver in the camera service with simulated PTP cameras, through the
// real framing:
// - capture to file: one camera takes a 5 MB JPEG and the service saves it, per photo,
//   beside writing the same bytes to a file directly (the limit); the same for a 60 MB
//   RAW, with the process's peak memory over the captures (what holding a whole photo
//   in memory costs);
// - trigger spread: one all-cameras shot over 2, 4 and 8 cameras, measured where each
//   simulated camera receives its capture command (goal: under 1 ms for 8);
// - pickup: on a real "CAMERA" thread, how long after the camera reports a photo (100 ms
//   after the shutter) the capture request is answered with the photo saved; the thread
//   polls a camera with a capture under way every millisecond instead of every 34 ms;
// - a silent camera: on a real "CAMERA" thread, the photos per second one camera gives
//   while the other stops answering (and is declared gone after the program's silence
//   bound), beside the same figure while both answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/log.h"
#include "velk/core/path.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_queue.h"
#include "velk/message/message_thread.h"

using namespace velk;

namespace {

constexpr size_t PhotoBytes = 5u << 20;
constexpr size_t RawBytes = 60u << 20;
// The silent-camera figures are of turnaround, not of the disk: a small photo keeps the
// thousands of shots from writing gigabytes.
constexpr size_t SmallPhotoBytes = 64u << 10;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Client final : public MessageProcessor {
  public:
    Client() : MessageProcessor("bench::Client", false) {}
    void ReceiveResponse(const Message& message) override {
        message.GetBool(FIELD_Success, success);
        ++responses;
    }
    int responses = 0;
    bool success = false;
};

// The built-in generic body: it answers every request at once and reports its photos by
// event, so the figures are the driver's own (the Nikon bodies store to their cards and
// are polled).
std::string generic_profile() {
    pathname_t folder;
    pathname_initialise(folder);
    std::string path;
    if (path_get_resource(folder) && pathname_append(folder, string_make("ptp-profiles")) &&
        pathname_append(folder, string_make("generic")))
        path.assign(folder.path.view.text, folder.path.view.length);
    pathname_release(folder);
    return std::filesystem::exists(path + "/deviceinfo.bin") ? path : std::string();
}

// A camera service on this thread with `cameras` simulated PTP cameras, all connected.
struct Service {
    MessageQueue queue;
    CameraProcessor* processor = nullptr;
    MICDriver* driver = nullptr;
    Client client;

    bool Start(int cameras, const std::string& photos) {
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        queue.SetName("CAMERA");
        if (!queue.Initialise())
            return false;
        processor = new CameraProcessor();
        mic_driver_options_t options;
        options.usb = false;
        const std::string generic = generic_profile();
        if (generic.empty())
            return false;
        options.simulated.assign(size_t(cameras), generic);
        driver = new MICDriver(processor, options);
        processor->AddDriver(driver);
        // Updated by hand: a request's answer comes before it returns.
        MICDevice::AnswerWaitMicroseconds = 10000000;
        if (!processor->ProcessorInitialise() || !queue.Register(processor) ||
            !queue.Register(&client))
            return false;
        MessageEncoder* e = Begin(REQUEST_SetOptions);
        e->AddField(FIELD_DownloadPath, photos.c_str());
        e->AddField(FIELD_FilenameExpression, "[N]_[S5]");
        e->AddField(FIELD_GenerateFilename, true);
        if (!Send(e) || !Send(Begin(REQUEST_DetectCameras)))
            return false;
        for (CameraDevice* device : processor->GetDevices())
            if (!Camera(REQUEST_Connect, device->camera.id, false))
                return false;
        return int(processor->GetDevices().size()) == cameras;
    }
    void Stop() {
        queue.Unregister(&client);
        processor->ProcessorRelease();
        queue.Unregister(processor);
        delete processor;
        queue.Release();
    }
    MessageEncoder* Begin(int kind) {
        MessageEncoder* e = client.GetEncoder();
        e->Begin();
        e->AddField(FIELD_Request, kind);
        return e;
    }
    // The service answers within the request (it updates after each one) or within a few
    // updates.
    bool Send(MessageEncoder* e) {
        Message message = e->End();
        int before = client.responses;
        if (!client.SendRequest(message, processor->GetLocationId()))
            return false;
        for (int i = 0; i < 1000 && client.responses == before; ++i)
            processor->ProcessorUpdate();
        return client.responses > before && client.success;
    }
    bool Camera(int kind, cameraid_t id, bool all) {
        MessageEncoder* e = Begin(kind);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        if (all)
            e->AddField(FIELD_AllCameras, true);
        return Send(e);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Bytes that do not compress or repeat within a photo.
std::vector<char> photo_bytes(size_t count) {
    std::vector<char> bytes(count);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

bool write_file(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// Writes the bytes to a new file and makes them durable, as the service saves a photo.
bool write_synced(const std::string& path, const std::vector<char>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return written;
}

// A field of /proc/self/status in MB (VmHWM: the peak resident memory, VmRSS: the
// current), or -1.
double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return double(std::strtoull(line.c_str() + length + 1, nullptr, 10)) / 1024.0;
    return -1.0;
}

// Starts the peak over from the current resident memory.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// When the driver declared a camera gone for its silence (now_ms), 0 before.
std::atomic<double> declared_gone_ms{0.0};

void watch_log(unsigned, const char*, const char* text, void*) {
    if (strstr(text, "stopped answering") != nullptr)
        declared_gone_ms = now_ms();
}

// A camera service on a "CAMERA" thread of its own with simulated PTP cameras of the
// given profiles, all connected, as in the programs: the camera thread never waits for a
// camera, and this thread asks and waits for the answers. `aside` sends requests whose
// answers are not waited for.
struct ThreadedService {
    MessageThread* thread = nullptr;
    CameraProcessor* processor = nullptr;
    MICDriver* driver = nullptr;
    MessageQueue queue;
    Client client;
    Client aside;
    uint16_t location = 0;

    bool Start(const std::vector<std::string>& profiles, const std::string& photos,
               const char* expression) {
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        MICDevice::AnswerWaitMicroseconds = 0;
        processor = new CameraProcessor();
        mic_driver_options_t options;
        options.usb = false;
        options.simulated = profiles;
        driver = new MICDriver(processor, options);
        processor->AddDriver(driver);
        thread = new MessageThread();
        thread->Add(processor);
        queue.SetName("main");
        if (!thread->Start("CAMERA", nullptr, nullptr) || !queue.Initialise() ||
            !queue.Register(&client) || !queue.Register(&aside))
            return false;
        location = Location::GetLocationId(CAMERA_ProcessorLocation, true);
        double ms = 0;
        MessageEncoder* e = Begin(REQUEST_SetOptions);
        e->AddField(FIELD_DownloadPath, photos.c_str());
        e->AddField(FIELD_FilenameExpression, expression);
        e->AddField(FIELD_GenerateFilename, true);
        if (!Ask(e, ms) || !Ask(Begin(REQUEST_DetectCameras), ms))
            return false;
        for (size_t i = 0; i < profiles.size(); ++i)
            if (!Camera(REQUEST_Connect, int(i), ms))
                return false;
        return true;
    }
    void Stop() {
        queue.Unregister(&client);
        queue.Unregister(&aside);
        queue.Release();
        MessageThread::Destroy(thread);
    }
    MessageEncoder* Begin(int kind) {
        MessageEncoder* e = client.GetEncoder();
        e->Begin();
        e->AddField(FIELD_Request, kind);
        return e;
    }
    // Sends the request and waits up to `bound_ms` for its answer; `ms` is how long it
    // took.
    bool Ask(MessageEncoder* e, double& ms, double bound_ms = 5000) {
        Message message = e->End();
        int before = client.responses;
        double start = now_ms();
        if (!client.SendRequest(message, location))
            return false;
        while (client.responses == before && now_ms() - start < bound_ms) {
            Distributor::WaitQueueId(queue.GetId(), 100000);
            queue.Pump();
        }
        ms = now_ms() - start;
        return client.responses > before && client.success;
    }
    // A request for the camera found `number`th (its id on a new service).
    bool Camera(int kind, int number, double& ms, double bound_ms = 5000) {
        return Ask(CameraRequest(client, kind, number), ms, bound_ms);
    }
    // The same from `aside`, not waited for: its answer comes to aside.responses.
    bool CameraAside(int kind, int number) {
        Message message = CameraRequest(aside, kind, number)->End();
        return aside.SendRequest(message, location);
    }
    MessageEncoder* CameraRequest(Client& from, int kind, int number) {
        cameraid_t id;
        id.number = number;
        id.index = uint32_t(number);
        MessageEncoder* e = from.GetEncoder();
        e->Begin();
        e->AddField(FIELD_Request, kind);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        return e;
    }
};

// The pickup figure: a camera whose photo comes 100 ms after the shutter, on a "CAMERA"
// thread; the main thread asks and waits.
int Pickup(const std::string& root, const std::string& photos, double capture_ms) {
    constexpr uint32_t DelayMs = 100;
    const std::string generic = generic_profile();
    mtp_profile_t profile;
    mtp_profile_initialise(profile);
    bool made = !generic.empty() && mtp_profile_load(profile, string_make(generic.c_str()));
    profile.busy_after_capture_ms = DelayMs;
    made = made && mtp_profile_save(profile, string_make((root + "/slow").c_str()));
    mtp_profile_release(profile);
    if (!made)
        return 1;
    ThreadedService service;
    bool ok = service.Start({root + "/slow"}, photos, "P_[S5]");
    std::vector<double> pickups;
    for (int shot = 0; ok && shot < 10; ++shot) {
        double ms = 0;
        ok = service.Camera(REQUEST_TakePhoto, 0, ms);
        pickups.push_back(ms - DelayMs);
        std::filesystem::remove_all(photos);
    }
    if (ok)
        ::printf("capture on the CAMERA thread, photo reported 100 ms after the shutter: answered "
                 "%.2f ms after the report (worst %.2f ms, %zu shots), of which %.2f ms "
                 "capture to file, so noticed within %.2f ms\n",
                 median(pickups), *std::max_element(pickups.begin(), pickups.end()), pickups.size(),
                 capture_ms, median(pickups) - capture_ms);
    else
        fprintf(stderr, "bench_mic: the pickup shots failed\n");
    service.Stop();
    return ok ? 0 : 1;
}

// The photos per second of camera 0 over `seconds` of shooting, its other camera
// answering, or silent from the start with a shot of its own waiting (so that the driver
// has a transfer to find unanswered; when that shot fails and whether the camera is
// declared gone under the program's silence bound are part of the figure). Photos from `images`
// (small ones: the figure is the service's turnaround).
int Silent(const std::string& images, const std::string& photos, bool silent, double seconds) {
    const std::string generic = generic_profile();
    setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
    ThreadedService service;
    bool ok = !generic.empty() && service.Start({generic, generic}, photos, "[N]_[S5]");
    declared_gone_ms = 0.0;
    const double start = now_ms();
    if (ok && silent) {
        mtp_simcamera_set_silent(service.driver->GetSimulatedCamera(1), true);
        ok = service.CameraAside(REQUEST_TakePhoto, 1);
    }
    // Each shot's end and length; when the silent camera's shot was answered.
    std::vector<std::pair<double, double>> shots;
    double answered = 0.0;
    while (ok && now_ms() - start < seconds * 1000.0) {
        double ms = 0;
        // A bound far past the silence bound: a shot held up by the silent camera shows in
        // the worst figure instead of ending the run.
        ok = service.Camera(REQUEST_TakePhoto, 0, ms, 30000);
        shots.emplace_back(now_ms() - start, ms);
        if (answered == 0.0 && service.aside.responses > 0)
            answered = now_ms() - start;
        std::filesystem::remove_all(photos);
    }
    const double elapsed = now_ms() - start;
    const double gone = declared_gone_ms > 0.0 ? declared_gone_ms - start : 0.0;
    const bool silent_failed = service.aside.responses > 0 && !service.aside.success;
    if (silent)
        mtp_simcamera_set_silent(service.driver->GetSimulatedCamera(1), false);
    service.Stop();
    if (!ok || shots.empty()) {
        fprintf(stderr, "bench_mic: shot %zu failed (%s other camera)\n", shots.size(),
                silent ? "silent" : "answering");
        return 1;
    }
    double worst = 0.0;
    size_t before_gone = 0;
    for (const auto& shot : shots) {
        worst = std::max(worst, shot.second);
        before_gone += gone > 0.0 && shot.first <= gone;
    }
    std::vector<double> lengths;
    for (const auto& shot : shots)
        lengths.push_back(shot.second);
    ::printf("photos per second of 1 of 2 simulated PTP cameras on the CAMERA thread, 64 KB "
             "JPEG, the other %s: %.1f (%zu photos in %.1f s; median %.2f ms, worst %.2f ms "
             "per photo)",
             silent ? "silent" : "answering", double(shots.size()) * 1000.0 / elapsed, shots.size(),
             elapsed / 1000.0, median(lengths), worst);
    if (silent && answered > 0.0)
        ::printf("; the silent one's shot %s after %.1f s", silent_failed ? "failed" : "succeeded",
                 answered / 1000.0);
    else if (silent)
        ::printf("; the silent one's shot not answered within the run");
    if (silent && gone > 0.0)
        ::printf("; the silent one declared gone after %.1f s (%.1f photos per second before, "
                 "%.1f after)",
                 gone / 1000.0, double(before_gone) * 1000.0 / gone,
                 elapsed > gone ? double(shots.size() - before_gone) * 1000.0 / (elapsed - gone)
                                : 0.0);
    else if (silent)
        ::printf("; the silent one not declared gone within the run (%.0f s silence bound)",
                 double(MICDevice::SilentTimeoutMicroseconds) / 1000000.0);
    ::printf("\n");
    return 0;
}

// Captures `shots` photos with one simulated camera on a hand-updated service, the camera
// serving the only file of `images` (`bytes`), and writes the same bytes to a file with
// fsync after each; with `memory`, also the process's peak resident memory over the
// captures (the first, which is left out of the times, included) and what stays resident
// after them. Returns the median capture in ms, or a negative value when a capture failed.
double CaptureToFile(const std::string& root, const std::string& images, const std::string& photos,
                     const std::vector<char>& bytes, const char* what, int shots, bool memory) {
    setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
    Service service;
    if (!service.Start(1, photos)) {
        fprintf(stderr, "bench_mic: the camera service did not start\n");
        return -1.0;
    }
    const cameraid_t id = service.processor->GetDevices()[0]->camera.id;
    const bool peak = memory && reset_peak();
    const double baseline = status_mb("VmHWM");
    // A first shot outside the times: the simulated camera reads its file from disk then,
    // and keeps it in its memory (counted in the growth, and named beside it).
    bool ok = service.Camera(REQUEST_TakePhoto, id, false);
    std::filesystem::remove_all(photos);
    std::vector<double> capture, copy;
    for (int i = 0; ok && i < shots; ++i) {
        double start = now_ms();
        ok = service.Camera(REQUEST_TakePhoto, id, false);
        if (!ok) {
            fprintf(stderr, "bench_mic: %s capture %d failed\n", what, i);
            break;
        }
        capture.push_back(now_ms() - start);
        // The service saves through a temporary file made durable with fsync and then
        // renamed; the copy does the same, so the difference is the camera path.
        start = now_ms();
        std::string path = root + "/copy_" + std::to_string(i);
        ok = write_synced(path, bytes);
        copy.push_back(now_ms() - start);
        std::filesystem::remove(path);
        std::filesystem::remove_all(photos);
    }
    const double highest = status_mb("VmHWM"), resident = status_mb("VmRSS");
    service.Stop();
    if (!ok)
        return -1.0;
    ::printf("capture to file, %s, 1 simulated PTP camera: %.2f ms per photo (median of %zu); "
             "writing the same bytes to a file with fsync: %.2f ms",
             what, median(capture), capture.size(), median(copy));
    if (peak)
        ::printf("; peak memory over the captures %.1f MB, %.1f MB above the %.1f MB before "
                 "them (of which %.1f MB the simulated camera's copy of its photo), %.1f MB "
                 "above it still resident after them",
                 highest, highest - baseline, baseline, double(bytes.size()) / 1048576.0,
                 resident - baseline);
    else if (memory)
        ::printf("; peak memory not measured (/proc/self/clear_refs refused)");
    ::printf("\n");
    return median(capture);
}

} // namespace

int main() {
    log_open([](const char*, void*) {}, nullptr, watch_log, nullptr); // quiet: the figures only
    char base[] = "/tmp/fennick-bench-mic-XXXXXX";
    if (mkdtemp(base) == nullptr)
        return 1;
    const std::string root = base, images = root + "/images", photos = root + "/photos";
    const std::string raws = root + "/raw", small = root + "/small";
    for (const std::string& folder : {images, raws, small})
        std::filesystem::create_directories(folder);
    const std::vector<char> jpeg = photo_bytes(PhotoBytes);
    // The simulated camera serves every file of its folder whatever its name, as a JPEG
    // object; the name only says what the bytes stand for.
    if (!write_file(images + "/photo.jpg", jpeg) ||
        !write_file(small + "/photo.jpg", photo_bytes(SmallPhotoBytes)))
        return 1;
    Distributor::Initialise();
    Distributor::Start();
    int status = 0;

    const double capture_median = CaptureToFile(root, images, photos, jpeg, "5 MB JPEG", 30, false);
    if (capture_median < 0.0)
        status = 1;
    {
        const std::vector<char> raw = photo_bytes(RawBytes);
        if (!write_file(raws + "/photo.NEF", raw) ||
            CaptureToFile(root, raws, photos, raw, "60 MB RAW", 5, true) < 0.0)
            status = 1;
        std::filesystem::remove_all(raws);
    }
    setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);

    for (int cameras : {2, 4, 8}) {
        Service service;
        if (!service.Start(cameras, photos)) {
            fprintf(stderr, "bench_mic: the camera service did not start\n");
            return 1;
        }
        const cameraid_t id = service.processor->GetDevices()[0]->camera.id;
        std::vector<double> spreads;
        // The first shot is left out of the figures: each simulated camera reads its image
        // file from disk then, between the triggers.
        for (int shot = -1; shot < 20; ++shot) {
            for (size_t c = 0; c < size_t(cameras); ++c)
                mtp_simcamera_clear_operations(service.driver->GetSimulatedCamera(c));
            if (!service.Camera(REQUEST_TakePhoto, id, true)) {
                fprintf(stderr, "bench_mic: all-cameras shot failed\n");
                status = 1;
                break;
            }
            uint64_t first = UINT64_MAX, last = 0;
            for (size_t c = 0; c < size_t(cameras); ++c)
                for (const mtp_simoperation_t& op :
                     mtp_simcamera_operations(service.driver->GetSimulatedCamera(c)))
                    if (op.code == MTP_COMMAND_InitiateCapture) {
                        first = std::min(first, op.received_us);
                        last = std::max(last, op.received_us);
                    }
            if (shot >= 0)
                spreads.push_back(double(last - first) / 1000.0);
            std::filesystem::remove_all(photos);
        }
        ::printf("trigger spread, %d simulated PTP cameras: median %.3f ms, worst %.3f ms "
                 "(%zu shots; goal under 1 ms for 8)\n",
                 cameras, median(spreads), *std::max_element(spreads.begin(), spreads.end()),
                 spreads.size());
        service.Stop();
    }
    if (status == 0)
        status = Pickup(root, photos, capture_median);
    for (bool silent : {false, true})
        if (status == 0)
            status = Silent(small, photos, silent, silent ? 25.0 : 10.0);
    Distributor::Stop();
    Distributor::Release();
    std::filesystem::remove_all(root);
    log_close();
    return status;
}
