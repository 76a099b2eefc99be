// The pass-through driver in the camera service with simulated PTP cameras, through the
// real framing:
// - capture to file: one camera takes a 5 MB JPEG and the service saves it, per photo,
//   beside writing the same bytes to a file directly (the limit);
// - trigger spread: one all-cameras shot over 2, 4 and 8 cameras, measured where each
//   simulated camera receives its capture command (goal: under 1 ms for 8);
// - pickup: on a real "CAMERA" thread, how long after the camera reports a photo (100 ms
//   after the shutter) the capture request is answered with the photo saved; the thread
//   polls a camera with a capture under way every millisecond instead of every 34 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    CameraProcessor* processor = new CameraProcessor();
    mic_driver_options_t options;
    options.usb = false;
    options.simulated = {root + "/slow"};
    processor->AddDriver(new MICDriver(processor, options));
    MessageThread* thread = new MessageThread();
    thread->Add(processor);
    MessageQueue queue;
    queue.SetName("main");
    Client client;
    if (!thread->Start("CAMERA", nullptr, nullptr) || !queue.Initialise() ||
        !queue.Register(&client))
        return 1;
    const uint16_t location = Location::GetLocationId(CAMERA_ProcessorLocation, true);
    auto ask = [&](MessageEncoder* e, double& ms) {
        Message message = e->End();
        int before = client.responses;
        double start = now_ms();
        if (!client.SendRequest(message, location))
            return false;
        while (client.responses == before && now_ms() - start < 5000) {
            Distributor::WaitQueueId(queue.GetId(), 100000);
            queue.Pump();
        }
        ms = now_ms() - start;
        return client.responses > before && client.success;
    };
    auto begin = [&](int kind) {
        MessageEncoder* e = client.GetEncoder();
        e->Begin();
        e->AddField(FIELD_Request, kind);
        return e;
    };
    double ms = 0;
    MessageEncoder* e = begin(REQUEST_SetOptions);
    e->AddField(FIELD_DownloadPath, photos.c_str());
    e->AddField(FIELD_FilenameExpression, "P_[S5]");
    e->AddField(FIELD_GenerateFilename, true);
    bool ok = ask(e, ms) && ask(begin(REQUEST_DetectCameras), ms);
    cameraid_t id; // the first camera found
    id.number = 0;
    id.index = 0;
    if (ok) {
        e = begin(REQUEST_Connect);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        ok = ask(e, ms);
    }
    std::vector<double> pickups;
    for (int shot = 0; ok && shot < 10; ++shot) {
        e = begin(REQUEST_TakePhoto);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        ok = ask(e, ms);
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
    queue.Unregister(&client);
    queue.Release();
    MessageThread::Destroy(thread);
    return ok ? 0 : 1;
}

} // namespace

int main() {
    log_open([](const char*, void*) {}, nullptr, nullptr, nullptr); // quiet: the figures only
    char base[] = "/tmp/fennick-bench-mic-XXXXXX";
    if (mkdtemp(base) == nullptr)
        return 1;
    const std::string root = base, images = root + "/images", photos = root + "/photos";
    std::filesystem::create_directories(images);
    std::vector<char> jpeg(PhotoBytes);
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = char((i * 131) ^ (i >> 9));
    std::ofstream(images + "/photo.jpg", std::ios::binary).write(jpeg.data(), jpeg.size());
    setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
    Distributor::Initialise();
    Distributor::Start();
    int status = 0;
    double capture_median = 0.0;

    {
        Service service;
        if (!service.Start(1, photos)) {
            fprintf(stderr, "bench_mic: the camera service did not start\n");
            return 1;
        }
        const cameraid_t id = service.processor->GetDevices()[0]->camera.id;
        std::vector<double> capture, copy;
        for (int i = 0; i < 30; ++i) {
            double start = now_ms();
            if (!service.Camera(REQUEST_TakePhoto, id, false)) {
                fprintf(stderr, "bench_mic: capture %d failed\n", i);
                status = 1;
                break;
            }
            capture.push_back(now_ms() - start);
            // The service saves through a temporary file made durable with fsync and then
            // renamed; the copy does the same, so the difference is the camera path.
            start = now_ms();
            std::string path = root + "/copy_" + std::to_string(i) + ".jpg";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            bool written = fd >= 0 && write(fd, jpeg.data(), jpeg.size()) == ssize_t(jpeg.size()) &&
                           fsync(fd) == 0;
            if (fd >= 0)
                close(fd);
            copy.push_back(now_ms() - start);
            std::filesystem::remove(path);
            if (!written)
                status = 1;
            std::filesystem::remove_all(photos);
        }
        capture_median = median(capture);
        ::printf("capture to file, 5 MB JPEG, 1 simulated PTP camera: %.2f ms per photo "
                 "(median of %zu); writing the same bytes to a file with fsync: %.2f ms\n",
                 median(capture), capture.size(), median(copy));
        service.Stop();
    }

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
    Distributor::Stop();
    Distributor::Release();
    std::filesystem::remove_all(root);
    log_close();
    return status;
}
