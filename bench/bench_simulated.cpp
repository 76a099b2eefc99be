// The whole camera service with the simulated cameras: 300 photos on 3 cameras (shots
// on all cameras) from request to saved file and client surface update, beside copying
// the same files with cp; and the time from a TakePhoto request to its response.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velk/camera/camera_processor.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/camera/client/camera_message_builder.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/message_queue.h"
#include "velk/message/message_thread.h"

using namespace velk;

namespace {

// Stands in for the application's client. It only counts responses, and ask waits on that count.
class Client final : public MessageProcessor {
  public:
    Client() : MessageProcessor("bench::Client", false) {}
    void ReceiveResponse(const Message&) override { ++responses; }
    int responses = 0;
};

// values is a copy, so sorting leaves the caller's vector alone. The index is p × (n − 1) rounded.
// With 100 latencies, p = 0.5 gives 49.5 + 0.5 → index 50, and p = 0.99 gives 98.01 + 0.5 → index
// 98.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

} // namespace

int main() {
    char base[] = "/tmp/fennick-bench-XXXXXX";
    if (mkdtemp(base) == nullptr)
        return 1;
    const std::string root = base;
    log_open();
    log_set_handler([](const char*, void*) {}, nullptr); // quiet: the figures only
    Distributor::Initialise();
    Distributor::Start();
    MessageQueue queue;
    queue.Initialise();
    // Both static switches are cleared before the processor is created, and switches.simulate is
    // set just after.
    CameraProcessor::SupportPTP = false;
    CameraProcessor::SupportCanonEOS = false;
    CameraProcessor* processor = new CameraProcessor();
    camera_switches_t switches;
    switches.simulate = true;
    camera_switches_apply(switches, *processor);
    // The processor runs on its own thread. Its responses reach the client and surface only when
    // this main thread pumps the queue.
    MessageThread camera;
    camera.Add(processor);
    camera.Start("CAMERA", nullptr, nullptr);
    Client client;
    CameraDataSurface surface(string_make("bench"));
    // Registered on the main queue so that queue.Pump delivers responses to the client and updates
    // to the surface.
    queue.Register(&client);
    queue.Register(&surface);
    surface.Initialise();

    // Every request: send, then pump the main queue (as the application's 30 ms timer
    // would, but without waiting) until its response is in.
    std::vector<double> latencies;
    // The measured time includes up to about a millisecond of sleep per pass, so it is a response
    // time at that polling grain.
    auto ask = [&](Message message) {
        int before = client.responses;
        auto start = std::chrono::steady_clock::now();
        client.SendRequest(message, surface.processorLocation);
        while (client.responses == before) {
            queue.Pump();
            thread_sleep(1, TIMER_Milliseconds);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    // photos is the folder where the service saves files; none is initialised but left empty.
    pathname_t photos, none;
    pathname_initialise(photos);
    pathname_initialise(none);
    pathname_set(photos, string_make((root + "/photos").c_str()));
    {
        CameraMessageBuilder b(client.GetEncoder(), surface);
        ask(b.SetOptions(photos, none, 1, string_make("[N]_[S5]"), string_t{}, string_make("A"),
                         string_make("U"), true, true, false, false, string_t{}));
    }
    {
        CameraMessageBuilder b(client.GetEncoder(), surface);
        ask(b.DetectCameras());
    }
    // Detection answers before the cameras finish connecting. This loop therefore waits for three
    // cameras, with the third (index 2) connected.
    while (surface.GetNumCameras() < 3 || !surface.GetCamera(2).connected)
        queue.Pump();
    surface.activeCamera = surface.GetCamera(0).id;

    constexpr int Shots = 100; // 3 photos each
    auto wait_for_photos = [&](size_t count) {
        // Photos accumulate on the surface, so count is a running total. Only the last photo's
        // downloaded flag is checked.
        while (surface.GetNumPhotos() < count || !surface.GetPhoto(long(count - 1)).downloaded) {
            queue.Pump();
            thread_sleep(1, TIMER_Milliseconds);
        }
    };
    // One shot at a time, each waiting for its response, as a script does.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Shots; ++i) {
        CameraMessageBuilder b(client.GetEncoder(), surface);
        ask(b.MultiShot());
    }
    // 100 shots on 3 cameras give 300 photos.
    wait_for_photos(Shots * 3);
    double one_by_one =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The physical limit: cp of the same 300 files.
    std::filesystem::create_directories(root + "/copy");
    start = std::chrono::steady_clock::now();
    // The shell expands the glob. A nonzero result is noted in the printed figures rather than
    // stopping the run.
    int copied = system(("cp " + root + "/photos/* " + root + "/copy/").c_str());
    double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t files = 0;
    uintmax_t bytes = 0;
    // Files and bytes are counted from the copy folder, so the figures reflect what cp actually
    // wrote.
    for (const auto& entry : std::filesystem::directory_iterator(root + "/copy")) {
        ++files;
        bytes += entry.file_size();
    }

    // All shots requested at once: the service works through them in one cycle.
    start = std::chrono::steady_clock::now();
    // Responses are counted from here, because the client's counter already includes the earlier
    // requests.
    int before = client.responses;
    for (int i = 0; i < Shots; ++i) {
        CameraMessageBuilder b(client.GetEncoder(), surface);
        Message shot = b.MultiShot();
        client.SendRequest(shot, surface.processorLocation);
    }
    while (client.responses < before + Shots)
        queue.Pump();
    // 600 is the 300 photos of the first phase plus the 300 of this one.
    wait_for_photos(Shots * 6);
    double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Each TakePhoto goes through ask, so every entry is one request-to-response time in
    // milliseconds.
    for (int i = 0; i < 100; ++i) {
        CameraMessageBuilder b(client.GetEncoder(), surface);
        latencies.push_back(ask(b.TakePhoto(0.0f)));
    }

    // Rates are photos divided by seconds: 300 photos in 2.0 s would print 150.0 photos/s.
    std::printf("300 photos on 3 simulated cameras (100 shots on all cameras), request to saved\n"
                "file and client surface update:\n"
                "  one shot at a time, each waiting for its response: %.1f photos/s\n"
                "  all 100 shots requested at once:                    %.1f photos/s\n"
                "  cp of the same %zu files (%.1f MB):                 %.1f files/s%s\n"
                "TakePhoto request to response on one camera, 100 requests: median %.1f ms, 99th "
                "percentile %.1f ms\n",
                Shots * 3 / one_by_one, Shots * 3 / burst, files, double(bytes) / 1e6,
                double(files) / copy, copied == 0 ? "" : " (cp reported an error)",
                percentile(latencies, 0.5), percentile(latencies, 0.99));

    // The distributor stops before the camera thread, and the surface and client are unregistered
    // before the queue is released.
    Distributor::Stop();
    camera.Stop(nullptr, nullptr);
    surface.Release();
    queue.Unregister(&surface);
    queue.Unregister(&client);
    queue.Release();
    Distributor::Release();
    pathname_release(photos);
    pathname_release(none);
    log_set_handler(nullptr, nullptr);
    log_close();
    // Removes the saved photos and the copies along with the temporary folder.
    std::filesystem::remove_all(root);
    return 0;
}
