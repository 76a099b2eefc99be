// The EOS driver end to end: the camera service on the test's own queue with simulated EOS
// cameras behind the EOS camera interface, through the real PTP framing. Everything runs
// on this thread (the service is updated by hand), so the simulated cameras' recorded
// operations can be read between updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"
#include "velk/message/distributor.h"
#include "velk/message/message_queue.h"

using namespace velk;

namespace {

// Records every response by request number, every Information text and the live-view
// frames per camera.
class Recorder final : public MessageProcessor {
  public:
    Recorder() : MessageProcessor("test::EosRecorder", false) {}
    void ReceiveResponse(const Message& message) override {
        bool success = false;
        message.GetBool(FIELD_Success, success);
        answers[message.GetHeader().refNum].push_back(success);
    }
    void ReceiveEvent(const Message& message) override {
        int kind = -1;
        const char* text = nullptr;
        if (!message.GetInt(FIELD_Event, kind))
            return;
        if (kind == BROADCAST_Information && message.GetString(FIELD_Text, text))
            texts.push_back(text);
        if (kind == BROADCAST_LiveView)
            ++frames;
    }
    std::map<int, std::vector<bool>> answers;
    std::vector<std::string> texts;
    int frames = 0;
};

class EosService : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/fennick-eos-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        downloads = root + "/photos";
        Distributor::Initialise();
        Distributor::Start();
        queue.SetName("CAMERA");
        ASSERT_TRUE(queue.Initialise());
    }
    void TearDown() override {
        if (processor != nullptr) {
            queue.Unregister(&recorder);
            processor->ProcessorRelease();
            queue.Unregister(processor);
            delete processor;
        }
        Distributor::Stop();
        queue.Release();
        Distributor::Release();
        std::filesystem::remove_all(root);
    }

    // The built-in EOS body of that folder name.
    static std::string Builtin(const std::string& name) {
        for (const std::string& folder : eds_builtin_profiles())
            if (std::filesystem::path(folder).filename() == name)
                return folder;
        ADD_FAILURE() << "no built-in EOS body " << name;
        return std::string();
    }
    // A service with `cameras` built-in simulated EOS bodies (in the order of their
    // folders) or the bodies of `profiles`, detected and connected, photos going to
    // `downloads`.
    void Start(int cameras, const std::vector<std::string>& profiles = {}) {
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        processor = new CameraProcessor();
        camera_switches_t switches;
        switches.simulate_eos = cameras;
        switches.simulate_ptp_profiles = profiles;
        cameras += int(profiles.size());
        camera_switches_apply(switches, *processor);
        ASSERT_TRUE(processor->ProcessorInitialise());
        ASSERT_TRUE(queue.Register(processor));
        ASSERT_TRUE(queue.Register(&recorder));
        ASSERT_TRUE(recorder.Subscribe(CAMERA_EventChannel));
        ASSERT_TRUE(recorder.Subscribe(CAMERA_LiveViewChannel));
        MessageEncoder* e = Begin(REQUEST_SetOptions);
        e->AddField(FIELD_DownloadPath, downloads.c_str());
        e->AddField(FIELD_FilenameExpression, "[N]_[S]");
        e->AddField(FIELD_GenerateFilename, true);
        ASSERT_TRUE(Ask(e));
        ASSERT_TRUE(Ask(Begin(REQUEST_DetectCameras)));
        ASSERT_EQ(processor->GetDevices().size(), size_t(cameras));
        ASSERT_EQ(eds_num_simulated(), size_t(cameras));
        for (size_t i = 0; i < size_t(cameras); ++i)
            ASSERT_TRUE(Ask(Camera(REQUEST_Connect, i))) << "camera " << i;
    }

    // One update of the camera thread: what arrived on the queue, then the service.
    void Update() {
        queue.Pump();
        processor->ProcessorUpdate();
    }
    bool RunUntil(const std::function<bool()>& done, uint64_t seconds = 20) {
        const uint64_t start = timer_now();
        while (!done()) {
            if (timer_now() - start > seconds * 1000000)
                return false;
            Update();
            thread_sleep(1, TIMER_Milliseconds);
        }
        return true;
    }
    void RunFor(uint64_t milliseconds) {
        const uint64_t start = timer_now();
        RunUntil([&] { return timer_now() - start >= milliseconds * 1000; });
    }

    MessageEncoder* Begin(int kind) {
        MessageEncoder* e = recorder.GetEncoder();
        e->Begin();
        e->AddField(FIELD_Request, kind);
        return e;
    }
    MessageEncoder* Camera(int kind, size_t index, bool all = false) {
        MessageEncoder* e = Begin(kind);
        cameraid_t id = processor->GetDevices()[index]->camera.id;
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        if (all)
            e->AddField(FIELD_AllCameras, true);
        return e;
    }
    // Sends the request and updates until it is answered; it must be answered exactly once.
    bool Ask(MessageEncoder* e) {
        Message message = e->End();
        if (!recorder.SendRequest(message, processor->GetLocationId()))
            return false;
        // The message's block may already hold what the service sent in answer.
        const int ref = LastRef();
        const bool answered = RunUntil([&] { return !recorder.answers[ref].empty(); });
        EXPECT_TRUE(answered) << "no answer to request " << ref << "\n" << LogTail();
        if (!answered)
            return false;
        RunFor(20);
        EXPECT_EQ(recorder.answers[ref].size(), 1u) << "request " << ref << " answered twice";
        return recorder.answers[ref][0];
    }
    bool SetProperty(size_t index, CameraProperty::Type type, uint32_t value) {
        MessageEncoder* e = Camera(REQUEST_SetProperty, index);
        uint32_t t = type;
        e->AddData(FIELD_PropertyType, &t, sizeof(t), 1);
        e->AddData(FIELD_PropertyValue, &value, sizeof(value), 1);
        return Ask(e);
    }
    int LastRef() { return int(recorder.GetContext(processor->GetLocationId())->sequence); }
    std::string LogTail() {
        const std::string text = log.Text();
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }
    EosDevice* Device(size_t i) { return static_cast<EosDevice*>(processor->GetDevices()[i]); }
    mtp_simcamera_t* Simulated(size_t i) { return eds_simulated_camera(i); }
    // The operations with that code the camera received, in order.
    std::vector<mtp_simoperation_t> Operations(size_t i, uint16_t code) {
        std::vector<mtp_simoperation_t> found;
        for (const mtp_simoperation_t& op : mtp_simcamera_operations(Simulated(i)))
            if (op.code == code)
                found.push_back(op);
        return found;
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        if (std::filesystem::exists(downloads))
            for (const auto& entry : std::filesystem::directory_iterator(downloads))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    int Index(CameraProperty::Type type, size_t camera, const char* name) {
        const std::vector<stringid_t>& names = Device(camera)->settings->GetRange(type).names;
        for (size_t i = 0; i < names.size(); ++i)
            if (std::string(names[i].text) == name)
                return int(i);
        return -1;
    }

    test_support::LogCapture log;
    MessageQueue queue;
    CameraProcessor* processor = nullptr;
    Recorder recorder;
    std::string root, downloads;
};

} // namespace

TEST_F(EosService, ConnectsEachBodyAndChangesItsProperties) {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const camera_t& camera = Device(i)->camera;
        EXPECT_TRUE(camera.connected);
        EXPECT_STREQ(camera.make.text, "Canon");
        EXPECT_NE(std::string(camera.name.text).find("EOS"), std::string::npos);
        EXPECT_FALSE(std::string(camera.serial.text).empty());
        // The storage list is the driver's own, whatever the camera reports.
        const std::vector<stringid_t>& storage =
            Device(i)->settings->GetRange(CameraProperty::Storage).names;
        ASSERT_EQ(storage.size(), 3u);
        EXPECT_STREQ(storage[0].text, "Disk");
        EXPECT_GT(Device(i)->settings->GetRange(CameraProperty::Iso).names.size(), 1u);
    }
    // The camera takes the value and reports it back: the list position follows.
    const size_t isos = Device(0)->settings->GetRange(CameraProperty::Iso).names.size();
    const uint32_t last = uint32_t(isos - 1);
    ASSERT_TRUE(SetProperty(0, CameraProperty::Iso, last));
    EXPECT_TRUE(RunUntil(
        [&] { return Device(0)->settings->GetProperty(CameraProperty::Iso).value == last; }));
    EXPECT_FALSE(Operations(0, EOS_OP_SetDevicePropValueEx).empty());
    // A position past the list is refused before it reaches the camera.
    EXPECT_FALSE(SetProperty(0, CameraProperty::Iso, uint32_t(isos)));
}

TEST_F(EosService, AnAllCamerasShotIsAnsweredOnceWithEveryCamerasPhotoSaved) {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    for (size_t i = 0; i < 2; ++i)
        mtp_simcamera_clear_operations(Simulated(i));
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0, true)));
    EXPECT_EQ(Files().size(), 2u);
    // A file the camera both announces and hands over is one photo.
    RunFor(300);
    EXPECT_EQ(processor->GetPhotos().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Device(i)->camera.numPhotosDownloaded, 1) << i;
        EXPECT_EQ(Device(i)->camera.numPhotosFailed, 0) << i;
    }
    for (const std::string& name : Files())
        EXPECT_GT(std::filesystem::file_size(downloads + "/" + name), 0u) << name;
    // A second shot on one camera while the state machine is back in Ready.
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 1)));
    EXPECT_EQ(Files().size(), 3u);
}

TEST_F(EosService, ABulbExposureEndsAfterItsTimeAndThenDeliversItsFile) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    // The user turns the mode dial to Bulb.
    ASSERT_TRUE(mtp_simcamera_eos_turn_dial(Simulated(0), EOS_PROP_AutoExposureMode, 4));
    ASSERT_TRUE(RunUntil([&] { return Device(0)->camera.bulbEnabled; }));
    mtp_simcamera_clear_operations(Simulated(0));

    MessageEncoder* e = Camera(REQUEST_TakePhoto, 0);
    e->AddField(FIELD_BulbTime, 2.5f);
    EXPECT_TRUE(Ask(e));
    EXPECT_EQ(Files().size(), 1u);

    // Opened and closed with the shutter button (an autofocus body) or the bulb commands.
    const bool af = Device(0)->camera.autoFocusSupported;
    std::vector<mtp_simoperation_t> open =
        Operations(0, af ? EOS_OP_RemoteReleaseOn : EOS_OP_BulbStart);
    std::vector<mtp_simoperation_t> close =
        Operations(0, af ? EOS_OP_RemoteReleaseOff : EOS_OP_BulbEnd);
    ASSERT_FALSE(open.empty());
    ASSERT_FALSE(close.empty());
    EXPECT_GE(close.front().received_us - open.front().received_us, 2500000u);
}

TEST_F(EosService, LiveViewBroadcastsFramesUntilSwitchedOff) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-600d")}));
    ASSERT_TRUE(Device(0)->camera.liveViewSupported);
    MessageEncoder* on = Camera(REQUEST_EnableLiveView, 0);
    on->AddField(FIELD_LiveView, true);
    ASSERT_TRUE(Ask(on));
    ASSERT_TRUE(RunUntil([&] { return recorder.frames >= 3; }));
    EXPECT_TRUE(Device(0)->camera.liveViewEnabled);
    EXPECT_GE(Device(0)->camera.numLiveViewFrames, 3);

    // A capture during live view still delivers its photo; frames go on afterwards.
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_EQ(Files().size(), 1u);
    const int before = recorder.frames;
    ASSERT_TRUE(RunUntil([&] { return recorder.frames > before; }));

    MessageEncoder* off = Camera(REQUEST_EnableLiveView, 0);
    off->AddField(FIELD_LiveView, false);
    ASSERT_TRUE(Ask(off));
    ASSERT_TRUE(RunUntil([&] { return !Device(0)->camera.liveViewEnabled; }));
    const int stopped = recorder.frames;
    RunFor(200);
    EXPECT_EQ(recorder.frames, stopped);
}

TEST_F(EosService, AZoomInterruptedBySwitchingLiveViewOffIsRestoredOnItsFirstFrame) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    auto live_view = [&](bool on) {
        MessageEncoder* e = Camera(REQUEST_EnableLiveView, 0);
        e->AddField(FIELD_LiveView, on);
        return Ask(e);
    };
    auto zooms = [&](uint32_t factor) {
        size_t count = 0;
        for (const mtp_simoperation_t& op : Operations(0, EOS_OP_Zoom))
            count += op.nparams >= 1 && op.params[0] == factor;
        return count;
    };
    ASSERT_TRUE(live_view(true));
    ASSERT_TRUE(RunUntil([&] { return recorder.frames >= 1; }));
    MessageEncoder* zoom = Camera(REQUEST_LiveViewZoom, 0);
    zoom->AddField(FIELD_LiveViewZoom, true);
    ASSERT_TRUE(Ask(zoom));
    ASSERT_TRUE(RunUntil([&] { return Device(0)->camera.liveViewZoomEnabled; }));
    EXPECT_EQ(zooms(5), 1u);
    // The zoomed frame says where it is: a fifth of the frame.
    ASSERT_TRUE(RunUntil([&] { return Device(0)->camera.liveViewZoomWidth < 0.5f; }));

    ASSERT_TRUE(live_view(false));
    ASSERT_TRUE(RunUntil([&] { return !Device(0)->camera.liveViewEnabled; }));
    EXPECT_FALSE(Device(0)->camera.liveViewZoomEnabled);
    // On again: the first frame asks the body to zoom again, as the user left it.
    ASSERT_TRUE(live_view(true));
    ASSERT_TRUE(RunUntil([&] { return zooms(5) == 2 && Device(0)->camera.liveViewZoomEnabled; }));
}

TEST_F(EosService, AFocusTheCameraNeverReportsEndsAtTheBoundWithTheFocusStopped) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    mtp_simcamera_clear_operations(Simulated(0));
    Message focus = Camera(REQUEST_AutoFocus, 0)->End();
    ASSERT_TRUE(recorder.SendRequest(focus, processor->GetLocationId()));
    const int ref = LastRef();
    // The lens hunts and never finds focus: the camera reports nothing.
    ASSERT_TRUE(RunUntil([&] { return !mtp_simcamera_eos(Simulated(0))->pending.empty(); }));
    mtp_simcamera_eos(Simulated(0))->pending.clear();
    ASSERT_TRUE(recorder.answers[ref].empty());

    // Meanwhile the state machine refuses a capture and a property change at once, and
    // neither reaches the camera.
    const int failed = Device(0)->camera.numPhotosFailed;
    EXPECT_FALSE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_EQ(Device(0)->camera.numPhotosFailed, failed + 1);
    EXPECT_FALSE(SetProperty(0, CameraProperty::Iso, 1));
    EXPECT_TRUE(Operations(0, EOS_OP_SetDevicePropValueEx).empty());
    EXPECT_EQ(Operations(0, EOS_OP_RemoteReleaseOn).size(), 1u); // the half press only

    ASSERT_TRUE(RunUntil([&] { return !recorder.answers[ref].empty(); }, 10));
    EXPECT_TRUE(recorder.answers[ref][0]);
    EXPECT_FALSE(log.Contains("Canon focus info")) << log.Text();
    // The half press is let go, and the camera is ready again.
    EXPECT_FALSE(Operations(0, EOS_OP_RemoteReleaseOff).empty());
    RunFor(20);
    EXPECT_EQ(recorder.answers[ref].size(), 1u);
    EXPECT_TRUE(SetProperty(0, CameraProperty::Iso, 1));
}

TEST_F(EosService, ACameraUnpluggedMidDownloadSavesNothingAndAnswersTheCapture) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    // Gone after the first 100 KiB of the photo.
    mtp_simcamera_faults(Simulated(0)).drop_after_bytes = 100 * 1024;
    EXPECT_FALSE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_TRUE(Files().empty()) << Files().front();
    // The service may already have dropped the camera it heard was gone.
    if (!processor->GetDevices().empty()) {
        EXPECT_EQ(Device(0)->camera.numDownloadsFailed, 1);
    }
    // The camera reports its shutdown: the service hears it is gone and forgets it at the
    // next detection.
    ASSERT_TRUE(RunUntil([&] {
        return processor->GetDevices().empty() || !processor->GetDevices()[0]->camera.connected;
    }));
    ASSERT_TRUE(Ask(Begin(REQUEST_DetectCameras)));
    EXPECT_TRUE(processor->GetDevices().empty());
}

TEST_F(EosService, ACameraFileNameNamingAFolderIsSavedInsideTheDownloadFolder) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    MessageEncoder* e = Begin(REQUEST_SetOptions);
    e->AddField(FIELD_GenerateFilename, false);
    ASSERT_TRUE(Ask(e));
    // A camera's names are the camera's: one that climbs out of the folder, and one of
    // dots alone, which names no file.
    const struct {
        const char* camera;
        const char* saved;
    } cases[] = {{"../../escape.JPG", "escape.jpg"}, {"..", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        const std::vector<std::string> before = Files();
        mtp_simcamera_eos(Simulated(0))->faults.file_name = c.camera;
        EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
        std::vector<std::string> after = Files();
        ASSERT_EQ(after.size(), before.size() + 1);
        if (c.saved[0] != 0) {
            EXPECT_NE(std::find(after.begin(), after.end(), c.saved), after.end());
        }
    }
    // Nothing was written beside the download folder.
    size_t outside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        outside += entry.path() != downloads;
    EXPECT_EQ(outside, 0u);
}

TEST_F(EosService, AFileOfAKindWithoutATypeIsDownloadedAndAnswersItsCapture) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    MessageEncoder* e = Begin(REQUEST_SetOptions);
    e->AddField(FIELD_GenerateFilename, false);
    ASSERT_TRUE(Ask(e));
    // A newer body's file format (0xB10B) the interface has no image type for.
    mtp_simeos_faults_t& faults = mtp_simcamera_eos(Simulated(0))->faults;
    faults.file_name = "IMG_0042.HIF";
    faults.object_format = 0xB10B;
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_EQ(Files(), std::vector<std::string>{"IMG_0042.hif"});
    // The capture was answered: the next one is taken.
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(EosService, ACaptureWhoseFileNeverComesIsFailedAndTheFileIsStillKeptWhenItComes) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    // The body takes 300 ms to write its file; the capture is given 50 ms.
    const uint64_t timeout = EosDevice::CaptureTimeoutMicroseconds;
    EosDevice::CaptureTimeoutMicroseconds = 50000;
    EXPECT_FALSE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EosDevice::CaptureTimeoutMicroseconds = timeout;
    EXPECT_EQ(Device(0)->camera.numPhotosFailed, 1);
    // The file the camera hands over afterwards is not dropped.
    EXPECT_TRUE(RunUntil([&] { return Files().size() == 1; }));
    // And the camera takes the next capture.
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(EosService, APhotoTheComputerCouldNotSaveStaysInACameraSavingToTheComputerOnly) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    const int disk = Index(CameraProperty::Storage, 0, "Disk");
    ASSERT_GE(disk, 0);
    ASSERT_TRUE(SetProperty(0, CameraProperty::Storage, uint32_t(disk)));
    ASSERT_TRUE(RunUntil([&] { return Device(0)->host_only; }));
    // The download folder cannot be made: a regular file stands in its way.
    std::filesystem::create_directories(root);
    { std::ofstream(downloads) << "not a folder"; }
    mtp_simcamera_clear_operations(Simulated(0));
    EXPECT_FALSE(Ask(Camera(REQUEST_TakePhoto, 0)));
    EXPECT_TRUE(Operations(0, EOS_OP_TransferComplete).empty());
    EXPECT_FALSE(mtp_simcamera_eos(Simulated(0))->held.empty());
    // Once the folder can be made, downloading the photo again saves it and lets the
    // camera go.
    std::filesystem::remove(downloads);
    ASSERT_EQ(processor->GetPhotos().size(), 1u);
    MessageEncoder* again = Begin(REQUEST_Download);
    photoid_t id = processor->GetPhotos()[0]->photo.id;
    again->AddData(FIELD_PhotoId, &id, sizeof(id), 1);
    EXPECT_TRUE(Ask(again)) << LogTail();
    EXPECT_EQ(Files().size(), 1u);
    EXPECT_FALSE(Operations(0, EOS_OP_TransferComplete).empty());
    EXPECT_TRUE(mtp_simcamera_eos(Simulated(0))->held.empty());
}

TEST_F(EosService, ARawAndJpegCaptureSavesBothFilesByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Start(0, {Builtin("eos-5d-mark-iii")}));
    const int quality = Index(CameraProperty::Quality, 0, "RAW + Jpeg Large Fine ");
    ASSERT_GE(quality, 0);
    ASSERT_TRUE(SetProperty(0, CameraProperty::Quality, uint32_t(quality)));
    ASSERT_TRUE(RunUntil([&] { return Device(0)->camera.batchSize == 2; }));
    EXPECT_TRUE(Ask(Camera(REQUEST_TakePhoto, 0)));
    ASSERT_TRUE(RunUntil([&] { return Files().size() == 2; }));
    // The body keeps a copy of each file on its card (photos go to both): the saved files
    // are those bytes, the RAW one of many pieces.
    size_t compared = 0;
    for (uint32_t handle = 1; handle < 64; ++handle) {
        const std::vector<uint8_t>* data = mtp_simcamera_object_data(Simulated(0), handle);
        if (data == nullptr)
            continue;
        for (const std::string& name : Files()) {
            const std::string path = downloads + "/" + name;
            if (std::filesystem::file_size(path) != data->size())
                continue;
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            EXPECT_TRUE(saved == *data) << name;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2u);
}

TEST(EosDriver, ClaimsOnlyCanonBodiesItRecognises) {
    EosDriver driver(nullptr, eds_options_t{});
    const struct {
        const char* make;
        const char* model;
        bool native;
    } cases[] = {
        {"Canon", "Canon EOS 5D Mark III", true},
        {"CANON INC.", "Canon EOS REBEL T3i", true},
        {"canon", "EOS 100D", true},
        // Left to the PTP driver: a Canon it does not know, and another maker's name.
        {"Canon", "Canon PowerShot G7 X", false},
        {"Nikon", "Canon EOS 5D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " / " + c.model);
        EXPECT_EQ(driver.HasNativeSupport(string_make(c.make), string_make(c.model)), c.native);
    }
}
