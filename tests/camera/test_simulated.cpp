// The camera service end to end with the simulated cameras: the bus, the "CAMERA"
// thread with the simulated driver, and a main queue holding a client data surface and
// a recorder of every Information text and response, as a program would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sample_files.h"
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

// Records every response (per request number) and every Information text.
class Recorder final : public MessageProcessor {
  public:
    Recorder() : MessageProcessor("test::Recorder", false) {}
    // Each response is appended under its request number rather than stored alone, so Ask can tell
    // when a request is answered twice; a missing field leaves the kind at -1 and the outcome at
    // false.
    void ReceiveResponse(const Message& message) override {
        bool success = false;
        message.GetBool(FIELD_Success, success);
        int kind = -1;
        message.GetInt(FIELD_Request, kind);
        answers[message.GetHeader().refNum].push_back({kind, success});
    }
    // Only Information events that carry a text are kept; every other event on the camera channel
    // is ignored, so the recorded texts are just the messages a user would read.
    void ReceiveEvent(const Message& message) override {
        int kind = -1;
        const char* text = nullptr;
        if (message.GetInt(FIELD_Event, kind) && kind == BROADCAST_Information &&
            message.GetString(FIELD_Text, text))
            texts.push_back(text);
    }
    struct answer_t {
        int kind;
        bool success;
    };
    // Keyed by the request's refNum; Ask's operator[] lookup creates an empty list for a request
    // that has not been answered yet.
    std::map<int, std::vector<answer_t>> answers;
    std::vector<std::string> texts;
};

class SimulatedService : public ::testing::Test {
  protected:
    // The order matters: the bus runs before the main queue is set up, the camera thread is
    // started with its one processor before anything subscribes, and the surface is initialised
    // last. SetUp then pumps until the surface reports it is synchronised, so each test starts
    // with the two synchronisation texts already recorded.
    void SetUp() override {
        // A writable array rather than a literal, because mkdtemp replaces the trailing XXXXXX in
        // place with the new folder's name.
        char folder[] = "/tmp/fennick-simulated-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        downloads = root + "/photos";
        Distributor::Initialise();
        Distributor::Start();
        queue.SetName("main");
        ASSERT_TRUE(queue.Initialise());
        // Both static driver flags are cleared before the processor is built and the simulate
        // switch is applied to it.
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        CameraProcessor* processor = new CameraProcessor();
        camera_switches_t switches;
        switches.simulate = true;
        camera_switches_apply(switches, *processor);
        camera.Add(processor);
        ASSERT_TRUE(camera.Start("CAMERA", nullptr, nullptr));
        ASSERT_TRUE(queue.Register(&recorder));
        ASSERT_TRUE(recorder.Subscribe(CAMERA_EventChannel));
        ASSERT_TRUE(queue.Register(&surface));
        ASSERT_TRUE(surface.Initialise());
        ASSERT_TRUE(PumpUntil([&] { return surface.synchronised; }));
    }
    // Roughly the reverse of SetUp: the bus and the camera thread stop before the surface and
    // recorder leave the queue, and the temporary folder goes last.
    void TearDown() override {
        Distributor::Stop();
        camera.Stop(nullptr, nullptr);
        surface.Release();
        queue.Unregister(&surface);
        queue.Unregister(&recorder);
        queue.Release();
        Distributor::Release();
        std::filesystem::remove_all(root);
    }

    // timer_now is compared against timeout_ms * 1000, so the default 10000 ms allows 10,000,000
    // timer units. The condition is checked before each 30 ms sleep and pump, so a condition that
    // already holds returns true at once without pumping.
    bool PumpUntil(const std::function<bool()>& done, uint64_t timeout_ms = 10000) {
        uint64_t start = timer_now();
        while (!done()) {
            if (timer_now() - start > timeout_ms * 1000)
                return false;
            thread_sleep(30, TIMER_Milliseconds);
            queue.Pump();
        }
        return true;
    }

    // Sends a request built from the surface's state and pumps every 30 ms until its
    // response arrives; fails on a time-out or a second response. Returns the outcome.
    bool Ask(const std::function<Message(CameraMessageBuilder&)>& build) {
        // The builder reads the surface's activeCamera, allCameras and activePhoto, so tests
        // change those fields before calling Ask.
        CameraMessageBuilder builder(recorder.GetEncoder(), surface);
        Message request = build(builder);
        EXPECT_TRUE(request.IsValid());
        // A request that cannot be sent fails at once, with no pumping and no response expected.
        if (!recorder.SendRequest(request, surface.processorLocation))
            return false;
        int ref = request.GetHeader().refNum;
        bool answered = PumpUntil([&] { return !recorder.answers[ref].empty(); });
        EXPECT_TRUE(answered) << "no response to request " << ref;
        if (!answered)
            return false;
        // Give a second (wrong) response time to show up.
        thread_sleep(40, TIMER_Milliseconds);
        queue.Pump();
        // A duplicate response is recorded, but only the first one decides the result.
        EXPECT_EQ(recorder.answers[ref].size(), 1u) << "request " << ref << " answered twice";
        return recorder.answers[ref][0].success;
    }

    // Swapping the list out returns the texts gathered since the previous call and leaves the
    // recorder empty. Tests also call this just to discard texts they do not check.
    std::vector<std::string> TakeTexts() {
        std::vector<std::string> texts;
        texts.swap(recorder.texts);
        return texts;
    }

    // A folder that does not exist gives an empty list, and sorting keeps comparisons independent
    // of directory order.
    std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::LogCapture log;
    MessageQueue queue;
    MessageThread camera;
    Recorder recorder;
    CameraDataSurface surface{string_make("ui")};
    std::string root, downloads;
};

} // namespace

TEST_F(SimulatedService, ThreeCamerasFromDetectionToRollback) {
    // These texts come from the synchronisation that SetUp waits for.
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"Synchronising status...", "Synchronised"}));

    pathname_t photo_path, liveview_path;
    pathname_initialise(photo_path);
    pathname_initialise(liveview_path);
    pathname_set(photo_path, string_make(downloads.c_str()));
    pathname_set(liveview_path, string_make((root + "/liveview").c_str()));
    // With this pattern the first MultiShot below produces the files 1_1_0, 1_2_1 and 1_3_2. The
    // first field stays at 1, the second rises from 1 to 3 and the third runs from 0 to 2; the
    // second MultiShot gives 2_4_0 through 2_6_2.
    ASSERT_TRUE(Ask([&](CameraMessageBuilder& b) {
        return b.SetOptions(photo_path, liveview_path, 1, string_make("[B]_[S]_[N]"), string_t{},
                            string_make("Group1"), string_make("Custom1"), true, false, false,
                            false, string_t{});
    }));

    // Detection and connection.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.DetectCameras(); }));
    EXPECT_EQ(TakeTexts(),
              (std::vector<std::string>{"Detecting cameras...", "3 cameras detected"}));
    ASSERT_EQ(surface.GetNumCameras(), 3u);
    // allCameras makes Connect apply to every camera, which is why one Connect text is followed by
    // three "Connected to camera" texts.
    surface.activeCamera = surface.GetCamera(0).id;
    surface.allCameras = true;
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Connect(); }));
    std::vector<std::string> expected = {"Connecting camera..."};
    for (int i = 0; i < 3; ++i)
        expected.push_back(std::string("Connected to camera: ") + surface.GetCamera(i).name.text);
    EXPECT_EQ(TakeTexts(), expected);
    EXPECT_STREQ(surface.GetCamera(1).model.text, "TEST Camera");
    ASSERT_NE(surface.GetSettings(0), nullptr);
    EXPECT_EQ(surface.GetSettings(0)->GetRange(CameraProperty::ShutterSpeed).names.size(), 54u);

    // Detecting again finds the same three cameras, still connected, under their numbers.
    std::vector<std::string> serials;
    std::vector<int32_t> numbers;
    // Serials and numbers are saved before detecting again, so the second detection can be checked
    // against them camera by camera.
    for (const camera_t& camera : surface.cameras) {
        serials.emplace_back(camera.serial.text);
        numbers.push_back(camera.id.number);
    }
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.DetectCameras(); }));
    TakeTexts();
    ASSERT_EQ(surface.GetNumCameras(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(serials[i], surface.GetCamera(long(i)).serial.text);
        EXPECT_EQ(numbers[i], surface.GetCamera(long(i)).id.number);
        EXPECT_TRUE(surface.GetCamera(long(i)).connected);
    }
    // A new camera list leaves the client without an active camera until it picks one.
    surface.activeCamera = surface.GetCamera(0).id;

    // Two shots on all cameras: each camera counts its own batches.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.MultiShot(); }));
    // Two MultiShots on three cameras give six photos, numbered 0 to 5. The last one downloaded
    // becomes the active photo, hence 5.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.MultiShot(); }));
    std::vector<std::string> texts = TakeTexts();
    EXPECT_EQ(texts.front(), "Taking photo...");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Photo taken: 1_1_0.jpg"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Photo downloaded: 2_6_2.jpg"), texts.end());
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"1_1_0.jpg", "1_2_1.jpg", "1_3_2.jpg",
                                                          "2_4_0.jpg", "2_5_1.jpg", "2_6_2.jpg"}));
    EXPECT_EQ(surface.GetNumPhotos(), 6u);
    EXPECT_TRUE(surface.GetPhoto(5).downloaded);
    EXPECT_EQ(surface.activePhoto, 5);

    // Storage to the card on every camera: the next shot stays on the cameras.
    ASSERT_TRUE(
        Ask([](CameraMessageBuilder& b) { return b.SetProperty(CameraProperty::Storage, 1); }));
    // The test waits until the third camera's settings show the card value before shooting, rather
    // than trusting the response alone.
    ASSERT_TRUE(PumpUntil([&] {
        const CameraSettings* s = surface.GetSettings(2);
        return s != nullptr && s->GetProperty(CameraProperty::Storage).value == 1;
    }));
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.MultiShot(); }));
    // The third MultiShot adds photos 6 to 8 but leaves them on the cameras, so the folder still
    // holds six files and photo 8 is not downloaded.
    EXPECT_EQ(Files(downloads).size(), 6u);
    EXPECT_FALSE(surface.GetPhoto(8).downloaded);
    TakeTexts();
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.DownloadAll(); }));
    // The test waits for the ninth file instead of relying on the response, then checks the three
    // download pairs in order.
    ASSERT_TRUE(PumpUntil([&] { return Files(downloads).size() == 9u; }));
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{
                               "Downloading all photos...", "Downloading 3 photos",
                               "Downloading photo: 3_7_0.jpg", "Photo downloaded: 3_7_0.jpg",
                               "Downloading photo: 3_8_1.jpg", "Photo downloaded: 3_8_1.jpg",
                               "Downloading photo: 3_9_2.jpg", "Photo downloaded: 3_9_2.jpg"}));

    // Rename, delete, roll back.
    surface.activePhoto = 0;
    // The new name keeps the photo's file type, so "Best shot" is saved as "Best shot.jpg".
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Rename(string_make("Best shot")); }));
    surface.activePhoto = 1;
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Delete(); }));
    EXPECT_EQ(TakeTexts(),
              (std::vector<std::string>{"Photo renamed to: Best shot.jpg", "Deleted: 1_2_1.jpg"}));
    surface.activePhoto = 6;
    // Rolling back from photo 6 removes photos 6 to 8 and their three 3_* files. The next sequence
    // number, which was 10 after sequence 9, is reset to photo 6's sequence of 7, as the log line
    // checked below shows.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Rollback(); }));
    EXPECT_EQ(TakeTexts(),
              (std::vector<std::string>{"Rolling back photos...", "Rollback complete"}));
    EXPECT_TRUE(surface.GetPhoto(8).deleted);
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"1_3_2.jpg", "2_4_0.jpg", "2_5_1.jpg",
                                                          "2_6_2.jpg", "Best shot.jpg"}));
    EXPECT_TRUE(log.Contains("Photo sequence number reset from 10 to: 7"));

    // A kind the service does not know is answered, failed, without a text.
    EXPECT_FALSE(Ask([&](CameraMessageBuilder&) {
        MessageEncoder* encoder = recorder.GetEncoder();
        encoder->Begin();
        encoder->AddField(FIELD_Request, 99);
        return encoder->End();
    }));
    EXPECT_TRUE(TakeTexts().empty());

    // Live view recorded for a few cycles.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.EnableLiveViewRecord(true); }));
    // With allCameras cleared, live view runs on the active camera alone, so every recorded frame
    // name starts with Camera0_.
    surface.allCameras = false;
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.EnableLiveView(true); }));
    // Recording is confirmed by the files that appear, and live view is only switched off once at
    // least three frames exist.
    ASSERT_TRUE(PumpUntil([&] { return Files(root + "/liveview").size() >= 3; }));
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.EnableLiveView(false); }));
    EXPECT_GE(surface.GetCamera(0).numLiveViewFrames, 3);
    for (const std::string& frame : Files(root + "/liveview"))
        EXPECT_EQ(frame.rfind("Camera0_", 0), 0u) << frame;
    pathname_release(photo_path);
    pathname_release(liveview_path);
}

TEST_F(SimulatedService, RealCameraFilesAndAnEmptyFolder) {
    // The test is skipped, with the reason given, when the sample image files are not available.
    if (std::string why = test_support::samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    const std::string samples = test_support::sample_path("jpeg");
    pathname_t photo_path, none;
    pathname_initialise(photo_path);
    pathname_initialise(none);
    pathname_set(photo_path, string_make(downloads.c_str()));
    ASSERT_TRUE(Ask([&](CameraMessageBuilder& b) {
        return b.SetOptions(photo_path, none, 1, string_make("IMG_[S4]"), string_t{},
                            string_make("A"), string_make("U"), true, true, false, false,
                            string_t{});
    }));
    // This must be set before detection, because the simulated camera takes its images from this
    // folder.
    setenv("FENNICK_TESTCAMERA_DIR", samples.c_str(), 1);
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.DetectCameras(); }));
    // The second true in SetOptions is the option this test relies on to connect the camera after
    // detection, so the test waits for the connection instead of sending Connect.
    ASSERT_TRUE(PumpUntil([&] { return surface.GetCamera(0).connected; })); // autoConnect
    surface.activeCamera = surface.GetCamera(0).id;
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.TakePhoto(0.0f); }));
    std::vector<std::string> files = Files(downloads);
    ASSERT_EQ(files.size(), 1u);
    // A saved file larger than 1,000,000 bytes shows that a sample image was used.
    EXPECT_EQ(std::filesystem::file_size(downloads + "/" + files[0]) > 1000000u, true);

    // An empty capture folder fails the capture with a clear error.
    std::filesystem::create_directories(root + "/empty");
    setenv("FENNICK_TESTCAMERA_DIR", (root + "/empty").c_str(), 1);
    TakeTexts();
    // With no image files in the folder the capture fails. The error text and the log line both
    // name the cause.
    EXPECT_FALSE(Ask([](CameraMessageBuilder& b) { return b.TakePhoto(0.0f); }));
    EXPECT_EQ(TakeTexts(),
              (std::vector<std::string>{"Taking photo...", "ERROR: Failed to take photo"}));
    EXPECT_TRUE(log.Contains("Simulated camera: no image files in " + root + "/empty"));
    unsetenv("FENNICK_TESTCAMERA_DIR");
    pathname_release(photo_path);
    pathname_release(none);
}

TEST_F(SimulatedService, DetectionPassesBulbPropertiesAndReshoot) {
    // Over three detection passes each camera keeps the number it got on the first pass, 0 to 2.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.DetectCameras(); }));
        ASSERT_EQ(surface.GetNumCameras(), 3u);
        // The same three cameras every pass, under the numbers they were given first.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(surface.GetCamera(i).id.number, i);
    }
    surface.activeCamera = surface.GetCamera(0).id;
    // allCameras is left unset here, so only camera 0 is connected and changed.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Connect(); }));
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) {
        // Shutter speed value 0 switches camera 0 into bulb mode.
        return b.SetProperty(CameraProperty::ShutterSpeed, 0); // "Bulb"
    }));
    EXPECT_TRUE(surface.GetCamera(0).bulbEnabled);
    TakeTexts();
    EXPECT_FALSE(Ask([](CameraMessageBuilder& b) {
        // An out-of-range value fails the request and sends a single error text.
        return b.SetProperty(CameraProperty::Aperture, 4); // only 4 apertures
    }));
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"ERROR: Failed to change camera setting"}));

    pathname_t photo_path, none;
    pathname_initialise(photo_path);
    pathname_initialise(none);
    pathname_set(photo_path, string_make(downloads.c_str()));
    ASSERT_TRUE(Ask([&](CameraMessageBuilder& b) {
        return b.SetOptions(photo_path, none, 1, string_make("FNK_[S]"), string_t{},
                            string_make("A"), string_make("U"), true, false, false, false,
                            string_t{});
    }));
    // With the pattern FNK_[S] and the number 1, the first photo is saved as FNK_1.jpg.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.TakePhoto(0.05f); })); // a bulb
    uintmax_t first_size = std::filesystem::file_size(downloads + "/FNK_1.jpg");
    surface.activePhoto = 0;
    // The reshoot replaces the active photo under the same name. The list still holds one photo,
    // and the file size changes because the simulated camera supplies its next file.
    ASSERT_TRUE(Ask([](CameraMessageBuilder& b) { return b.Reshoot(0.0f); }));
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"FNK_1.jpg"}));
    EXPECT_NE(std::filesystem::file_size(downloads + "/FNK_1.jpg"), first_size); // the next file
    EXPECT_EQ(surface.GetNumPhotos(), 1u);
    EXPECT_STREQ(surface.GetPhoto(0).name.text, "FNK_1.jpg");
    pathname_release(photo_path);
    pathname_release(none);
}
