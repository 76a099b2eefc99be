// The EOS driver in the camera service with simulated EOS cameras, through the EOS camera
// interface and the real PTP framing: the trigger spread of an all-cameras shot over 4
// cameras, measured where each simulated camera receives its release (the first release
// operation of the shot), and the time from the request to its answer with every photo
// saved. (The scripted single-camera figure beside a simulated PTP camera is in
// scripts/bench, through fennick-cli and bench/eos_timing.tcl.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velk/camera/camera_processor.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/log.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/message_queue.h"

using namespace velk;

namespace {

constexpr int Cameras = 4;
constexpr int Shots = 20;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Client final : public MessageProcessor {
  public:
    Client() : MessageProcessor("bench::EosClient", false) {}
    void ReceiveResponse(const Message& message) override {
        message.GetBool(FIELD_Success, success);
        ++responses;
    }
    int responses = 0;
    bool success = false;
};

// A camera service updated by hand on this thread, so the simulated cameras' records are
// read between updates.
struct Service {
    MessageQueue queue;
    CameraProcessor* processor = nullptr;
    Client client;

    bool Start(const std::string& photos) {
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        queue.SetName("CAMERA");
        if (!queue.Initialise())
            return false;
        processor = new CameraProcessor();
        camera_switches_t switches;
        switches.simulate_eos = Cameras;
        camera_switches_apply(switches, *processor);
        if (!processor->ProcessorInitialise() || !queue.Register(processor) ||
            !queue.Register(&client))
            return false;
        MessageEncoder* e = Begin(REQUEST_SetOptions);
        e->AddField(FIELD_DownloadPath, photos.c_str());
        e->AddField(FIELD_FilenameExpression, "[N]_[S5]");
        e->AddField(FIELD_GenerateFilename, true);
        if (!Ask(e) || !Ask(Begin(REQUEST_DetectCameras)) ||
            int(processor->GetDevices().size()) != Cameras)
            return false;
        for (size_t i = 0; i < processor->GetDevices().size(); ++i)
            if (!Ask(Camera(REQUEST_Connect, i, false)))
                return false;
        return true;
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
    MessageEncoder* Camera(int kind, size_t index, bool all) {
        MessageEncoder* e = Begin(kind);
        cameraid_t id = processor->GetDevices()[index]->camera.id;
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        if (all)
            e->AddField(FIELD_AllCameras, true);
        return e;
    }
    // Updates until the answer came (at most 20 s).
    bool Ask(MessageEncoder* e) {
        Message message = e->End();
        const int before = client.responses;
        if (!client.SendRequest(message, processor->GetLocationId()))
            return false;
        const double start = now_ms();
        while (client.responses == before && now_ms() - start < 20000) {
            queue.Pump();
            processor->ProcessorUpdate();
            thread_sleep(FastUpdate, TIMER_Microseconds);
        }
        return client.responses > before && client.success;
    }
    // Updates for a while (the cameras' busy time after a capture).
    void Idle(double ms) {
        const double start = now_ms();
        while (now_ms() - start < ms) {
            queue.Pump();
            processor->ProcessorUpdate();
            thread_sleep(FastUpdate, TIMER_Microseconds);
        }
    }
    static constexpr uint64_t FastUpdate = CameraProcessor::FastUpdateMicroseconds;
};

// When the camera received the first release of the shot (any way a body is released),
// in its microseconds; false when none came.
bool release_time(const mtp_simcamera_t* camera, uint64_t& out) {
    for (const mtp_simoperation_t& op : mtp_simcamera_operations(camera)) {
        const bool release =
            op.code == EOS_OP_RemoteRelease || op.code == EOS_OP_BulbStart ||
            (op.code == EOS_OP_RemoteReleaseOn && op.nparams > 0 && op.params[0] == 2);
        if (release) {
            out = op.received_us;
            return true;
        }
    }
    return false;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[size_t(p * double(values.size() - 1) + 0.5)];
}

} // namespace

int main() {
    char base[] = "/tmp/fennick-bench-eos-XXXXXX";
    if (mkdtemp(base) == nullptr)
        return 1;
    const std::string root = base;
    log_open();
    log_set_handler([](const char*, void*) {}, nullptr); // quiet: the figures only
    Distributor::Initialise();
    Distributor::Start();
    Service service;
    bool ok = service.Start(root + "/photos");
    std::vector<double> spreads, answers;
    for (int shot = 0; ok && shot < Shots; ++shot) {
        for (size_t i = 0; i < eds_num_simulated(); ++i)
            mtp_simcamera_clear_operations(eds_simulated_camera(i));
        const double start = now_ms();
        ok = service.Ask(service.Camera(REQUEST_TakePhoto, 0, true));
        answers.push_back(now_ms() - start);
        uint64_t first = UINT64_MAX, last = 0;
        for (size_t i = 0; ok && i < eds_num_simulated(); ++i) {
            uint64_t at = 0;
            ok = release_time(eds_simulated_camera(i), at);
            first = std::min(first, at);
            last = std::max(last, at);
        }
        if (ok)
            spreads.push_back(double(last - first) / 1000.0);
        // Let every body finish writing its file before the next shot.
        service.Idle(400);
        std::filesystem::remove_all(root + "/photos");
    }
    if (ok) {
        ::printf("all-cameras shot over %d simulated EOS cameras (%d shots): trigger spread "
                 "median %.2f ms, worst %.2f ms; answered with every photo saved in median "
                 "%.1f ms (90th percentile %.1f ms)\n",
                 Cameras, Shots, percentile(spreads, 0.5), percentile(spreads, 1.0),
                 percentile(answers, 0.5), percentile(answers, 0.9));
    } else {
        fprintf(stderr, "bench_eos_driver: the shots failed\n");
    }
    service.Stop();
    Distributor::Stop();
    Distributor::Release();
    log_close();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
