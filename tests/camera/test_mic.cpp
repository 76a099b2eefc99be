// The pass-through driver in the camera service against simulated PTP cameras, end to
// end through the real framing: detection, connection, settings, captures to disk and to
// the card, downloads, operations a profile lacks, a camera unplugged mid-transfer, and
// two cameras fired at once. Updates are run by hand, so nothing here depends on time.
#include <atomic>
#include <cstdlib>

#include "camera_fixture.h"
#include "file_helpers.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mic/mic_watch.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// The camera's time for the slow camera: moved on by `hand_step` at every read, so a photo
// due a minute after the shutter comes after a known number of looks, whatever the wall
// clock does.
std::atomic<uint64_t> hand_time{1000000};
std::atomic<uint64_t> hand_step{0};
uint64_t hand_clock() { return hand_time.fetch_add(hand_step.load()); }

class MicService : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Updated by hand: every answer comes before the request returns.
        MICDevice::AnswerWaitMicroseconds = 10000000;
        driver->attached.clear();
        images = root + "/images";
        std::filesystem::create_directories(images);
        // Photos whose bytes are known: the first fills its data container's last packet
        // exactly (so a zero-length packet ends it), the second takes several reads of
        // the pipe (and differs from byte to byte, so a misplaced read shows).
        for (size_t i = 0; i < 2; ++i) {
            std::string bytes(i == 0 ? 1024 - 12 : 3000001, char('a' + i));
            for (size_t k = 1; i == 1 && k < bytes.size(); k += 7)
                bytes[k] = char(k / 7);
            bytes[0] = char(0xFF);
            sources.push_back(bytes);
            write_text(images + "/" + std::string(1, char('a' + i)) + ".jpg", bytes);
        }
        setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
        // The cameras play the generic body, which answers every request at once (the
        // Nikon bodies report by polling: see MicNikon). The third is made slow: its photos
        // come a minute after the shutter, so its captures stay pending for as long as a
        // test runs.
        const std::string generic = FENNICK_PTP_PROFILES_DIR "/generic";
        mtp_profile_t slow;
        mtp_profile_initialise(slow);
        ASSERT_TRUE(mtp_profile_load(slow, view(generic)));
        slow.busy_after_capture_ms = 60000;
        ASSERT_TRUE(mtp_profile_save(slow, view(root + "/slow")));
        mtp_profile_release(slow);
        mic_driver_options_t options;
        options.usb = false;
        options.simulated = {generic, generic, root + "/slow"};
        mic = new MICDriver(processor, options);
        processor->AddDriver(mic);
        ASSERT_TRUE(mic->Initialise());
        ASSERT_EQ(mic->NumSimulatedCameras(), 3u);
        ASSERT_TRUE(SetOptions("[N]_[S]").success);
    }
    void TearDown() override {
        MICDevice::AnswerWaitMicroseconds = 0;
        MICDevice::StreamThresholdBytes = 32ull << 20;
        unsetenv("FENNICK_TESTCAMERA_DIR");
        CameraTest::TearDown();
    }

    MICDevice* Mic(size_t i) { return static_cast<MICDevice*>(processor->GetDevices()[i]); }
    mtp_simcamera_t* Sim(size_t i) { return mic->GetSimulatedCamera(i); }

    // Runs processor updates, a millisecond apart as the camera thread runs them while a
    // request waits, until `done` (bounded: cameras that report by polling, as the Nikon
    // bodies do, answer within their poll interval).
    bool UpdateUntil(const std::function<bool()>& done) {
        uint64_t start = timer_now();
        while (!done() && timer_now() - start < 5000000) {
            processor->ProcessorUpdate();
            if (!done())
                thread_sleep(1, TIMER_Milliseconds);
        }
        return done();
    }
    // Sends a request whose answer comes from a later update.
    Client::response_t SendAndUpdate(MessageEncoder* e) {
        Message message = e->End();
        size_t before = client.responses.size();
        EXPECT_TRUE(client.SendRequest(message, destination));
        if (!UpdateUntil([&] { return client.responses.size() > before; }))
            return {-1, -1, false};
        return client.responses.back();
    }
    Client::response_t TakePhoto(size_t camera, bool all = false) {
        MessageEncoder* e = Begin(REQUEST_TakePhoto);
        cameraid_t id = Id(camera);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        if (all)
            e->AddField(FIELD_AllCameras, true);
        return SendAndUpdate(e);
    }
    Client::response_t SetProperty(size_t camera, uint32_t type, uint32_t value) {
        MessageEncoder* e = Begin(REQUEST_SetProperty);
        cameraid_t id = Id(camera);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        e->AddData(FIELD_PropertyType, &type, 4, 1);
        e->AddData(FIELD_PropertyValue, &value, 4, 1);
        return Send(e);
    }
    int IndexOf(size_t camera, CameraProperty::Type type, const char* text) {
        const property_range_t& range = Mic(camera)->settings->GetRange(type);
        for (size_t i = 0; i < range.names.size(); ++i)
            if (strcmp(range.names[i].text, text) == 0)
                return int(i);
        return -1;
    }
    int Count(size_t camera, uint16_t code) {
        int n = 0;
        for (const mtp_simoperation_t& op : mtp_simcamera_operations(Sim(camera)))
            n += op.code == code;
        return n;
    }

    // Shuts the service down while the slow camera is still writing the photo it took, its
    // clock moving `step` at every read. Returns the capture's answer.
    Client::response_t ReleaseDuringCapture(uint64_t step) {
        hand_step = step;
        mtp_simcamera_set_clock(Sim(2), hand_clock);
        MessageEncoder* e = Begin(REQUEST_TakePhoto);
        cameraid_t id = Id(2);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        Message shot = e->End();
        size_t before = client.responses.size();
        EXPECT_TRUE(client.SendRequest(shot, destination));
        EXPECT_TRUE(processor->GetDevices()[2]->IsCapturing());
        processor->ProcessorRelease();
        if (client.responses.size() != before + 1)
            return {-1, -1, false};
        return client.responses.back();
    }

    MICDriver* mic = nullptr;
    std::string images;
    std::vector<std::string> sources;
};

TEST_F(MicService, DetectsConnectsAndShowsTheCamerasSettings) {
    DetectAndConnectAll();
    ASSERT_EQ(processor->GetDevices().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const camera_t& camera = Mic(i)->camera;
        EXPECT_TRUE(camera.connected);
        EXPECT_GT(camera.make.length, 0u);
        EXPECT_GT(camera.model.length, 0u);
        EXPECT_TRUE(mtp_simcamera_session_open(Sim(i)));
        // Every property the profile describes reaches the service with its list; the
        // drive mode has no engine slot and stays invalid.
        const property_value_t& aperture = Mic(i)->settings->GetProperty(CameraProperty::Aperture);
        EXPECT_TRUE(aperture.valid);
        EXPECT_FALSE(Mic(i)->settings->GetRange(CameraProperty::Aperture).names.empty());
        EXPECT_FALSE(Mic(i)->settings->GetProperty(CameraProperty::DriveMode).valid);
    }
    // Two cameras of one profile are still two cameras to the camera database.
    EXPECT_STRNE(Mic(0)->camera.serial.text, Mic(1)->camera.serial.text);
    // A second detection keeps the connected devices.
    ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
    EXPECT_EQ(processor->GetDevices().size(), 3u);
    EXPECT_TRUE(Mic(0)->camera.connected);
    // Disconnected and connected again, the session numbering starts afresh (the camera
    // checks ids as a strict one does) and the camera takes photos.
    ASSERT_TRUE(CameraRequest(REQUEST_Disconnect, Id(0)).success);
    EXPECT_FALSE(mtp_simcamera_session_open(Sim(0)));
    ASSERT_TRUE(CameraRequest(REQUEST_Connect, Id(0)).success);
    EXPECT_TRUE(TakePhoto(0).success);
}

TEST_F(MicService, ChangesSettingsOnTheCameraAndRefusesWhatItCannotSet) {
    DetectAndConnectAll();
    const property_range_t& iso = Mic(0)->settings->GetRange(CameraProperty::Iso);
    ASSERT_GE(iso.names.size(), 2u);
    uint32_t target = Mic(0)->settings->GetProperty(CameraProperty::Iso).value == 0 ? 1 : 0;
    mtp_simcamera_clear_operations(Sim(0));
    EXPECT_TRUE(SetProperty(0, CameraProperty::Iso, target).success);
    EXPECT_EQ(Count(0, MTP_COMMAND_SetDevicePropValue), 1);
    // The camera's read-back brings the new value into the service.
    processor->ProcessorUpdate();
    processor->ProcessorUpdate();
    EXPECT_EQ(Mic(0)->settings->GetProperty(CameraProperty::Iso).value, target);

    // A value the camera refuses: the unchanged value is sent again so the client's
    // control snaps back.
    mtp_simcamera_faults(Sim(0)).busy_commands = 1;
    mtp_simcamera_faults(Sim(0)).busy_operation = MTP_COMMAND_SetDevicePropValue;
    uint32_t version = Mic(0)->settings->GetProperty(CameraProperty::Iso).version;
    EXPECT_FALSE(SetProperty(0, CameraProperty::Iso, 1 - target).success);
    EXPECT_NE(Mic(0)->settings->GetProperty(CameraProperty::Iso).version, version);
    // The drive mode has no engine slot: nothing to set.
    EXPECT_FALSE(SetProperty(0, CameraProperty::DriveMode, 0).success);
}

TEST_F(MicService, CapturesToDiskThenToTheCardAndDownloadsAll) {
    DetectAndConnectAll();
    Client::response_t shot = TakePhoto(0);
    ASSERT_TRUE(shot.success);
    ASSERT_EQ(Files(downloads).size(), 1u);
    EXPECT_EQ(Read(downloads + "/" + Files(downloads)[0]), sources[0]);
    EXPECT_EQ(Mic(0)->camera.numPhotosDownloaded, 1);

    int card = IndexOf(0, CameraProperty::Storage, "Card");
    ASSERT_GE(card, 0);
    ASSERT_TRUE(SetProperty(0, CameraProperty::Storage, uint32_t(card)).success);
    processor->ProcessorUpdate();
    ASSERT_TRUE(TakePhoto(0).success);
    ASSERT_TRUE(TakePhoto(0).success);
    // On the card only: photos known to the service, nothing saved yet.
    EXPECT_EQ(processor->GetPhotos().size(), 3u);
    EXPECT_EQ(Files(downloads).size(), 1u);
    EXPECT_FALSE(processor->GetPhotos()[1]->photo.downloaded);

    // One fetched on request, then the rest with download-all.
    EXPECT_TRUE(PhotoRequest(REQUEST_Download, processor->GetPhotos()[1]->photo.id).success);
    EXPECT_EQ(Files(downloads).size(), 2u);
    ASSERT_TRUE(Request(REQUEST_DownloadAll).success);
    processor->ProcessorUpdate();
    ASSERT_EQ(Files(downloads).size(), 3u);
    for (CameraPhoto* photo : processor->GetPhotos())
        EXPECT_TRUE(photo->photo.downloaded);
    // The photo taken third came from the first image again (the camera goes round).
    EXPECT_EQ(Read(processor->GetPhotos()[2]->photo.filename.text), sources[0]);
}

TEST_F(MicService, AReshootReplacesThePhotoWithTheNewObject) {
    DetectAndConnectAll();
    ASSERT_TRUE(TakePhoto(0).success);
    CameraPhoto* photo = processor->GetPhotos()[0];
    ASSERT_EQ(Read(photo->photo.filename.text), sources[0]);
    // The camera serves its next image for the reshoot: the same photo, the new bytes.
    Client::response_t reshoot = PhotoRequest(REQUEST_Reshoot, photo->photo.id);
    EXPECT_TRUE(reshoot.success);
    ASSERT_EQ(processor->GetPhotos().size(), 1u);
    EXPECT_EQ(Files(downloads).size(), 1u);
    EXPECT_EQ(Read(photo->photo.filename.text), sources[1]);
    EXPECT_EQ(photo->photo.size, sources[1].size());
}

TEST_F(MicService, OperationsTheProfileLacksAreRefusedOnce) {
    // Neither profile gives the generic engine live view, auto focus, bulb or movies:
    // each request is answered once, as failed, and the camera stays usable.
    DetectAndConnectAll();
    EXPECT_FALSE(Mic(0)->camera.liveViewSupported);
    EXPECT_FALSE(Mic(0)->camera.autoFocusSupported);
    EXPECT_FALSE(Mic(0)->camera.bulbSupported);
    for (int kind :
         {REQUEST_EnableLiveView, REQUEST_AutoFocus, REQUEST_EnableVideo, REQUEST_EnableDof}) {
        SCOPED_TRACE(kind);
        MessageEncoder* e = Begin(kind);
        cameraid_t id = Id(0);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        e->AddField(FIELD_LiveView, true);
        Client::response_t answer = SendAndUpdate(e);
        EXPECT_EQ(answer.kind, kind);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(Mic(0)->pendingTracker, nullptr);
    }
    // A bulb time on a camera that is not in bulb mode takes a normal photo.
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(0);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    e->AddField(FIELD_BulbTime, 1.5f);
    EXPECT_TRUE(SendAndUpdate(e).success);
    EXPECT_EQ(Files(downloads).size(), 1u);
}

TEST_F(MicService, AFailedDownloadSavesNothingAndIsReported) {
    // The engine's buffer still holds the last transaction's bytes when a transfer fails:
    // they must never become a photo.
    DetectAndConnectAll();
    int card = IndexOf(0, CameraProperty::Storage, "Card");
    ASSERT_TRUE(SetProperty(0, CameraProperty::Storage, uint32_t(card)).success);
    processor->ProcessorUpdate();
    ASSERT_TRUE(TakePhoto(0).success);
    CameraPhoto* photo = processor->GetPhotos()[0];
    mtp_simcamera_faults(Sim(0)).busy_commands = MTP_DeviceBusyTries;
    mtp_simcamera_faults(Sim(0)).busy_operation = MTP_COMMAND_GetObject;
    EXPECT_FALSE(PhotoRequest(REQUEST_Download, photo->photo.id).success);
    EXPECT_TRUE(Files(downloads).empty());
    EXPECT_FALSE(photo->photo.downloaded);
    // Once the camera answers, the same photo downloads whole.
    EXPECT_TRUE(PhotoRequest(REQUEST_Download, photo->photo.id).success);
    ASSERT_EQ(Files(downloads).size(), 1u);
    EXPECT_EQ(Read(photo->photo.filename.text), sources[0]);

    // An automatic download that fails fails its capture and counts as a failed download.
    mtp_simcamera_faults(Sim(1)).busy_commands = MTP_DeviceBusyTries;
    mtp_simcamera_faults(Sim(1)).busy_operation = MTP_COMMAND_GetObject;
    ASSERT_TRUE(CameraRequest(REQUEST_Connect, Id(1)).success);
    EXPECT_FALSE(TakePhoto(1).success);
    EXPECT_EQ(Mic(1)->camera.numDownloadsFailed, 1);
    EXPECT_EQ(Files(downloads).size(), 1u);
}

TEST_F(MicService, UnpluggedMidTransferKeepsSavedPhotosAndLeavesNoPartialFile) {
    DetectAndConnectAll();
    ASSERT_TRUE(TakePhoto(1).success); // the small photo, saved
    ASSERT_EQ(Files(downloads).size(), 1u);
    std::string saved = Files(downloads)[0];
    // The larger photo is next: the camera drops off the bus part way through it.
    mtp_simcamera_faults(Sim(1)).drop_after_bytes = int64_t(sources[0].size()) + 100000;
    EXPECT_FALSE(TakePhoto(1).success);
    EXPECT_EQ(Files(downloads), std::vector<std::string>{saved});
    EXPECT_EQ(Read(downloads + "/" + saved), sources[0]);
    // The next update finds the camera gone and reports it, once; no retry loop follows.
    const std::string unplugged = Mic(1)->camera.name.text;
    processor->ProcessorUpdate();
    EXPECT_TRUE(log.Contains("MIC camera removed"));
    // Detection runs again: the unplugged camera is offered again but cannot be opened,
    // the others stay connected.
    for (int i = 0; i < 3; ++i)
        processor->ProcessorUpdate();
    ASSERT_EQ(processor->GetDevices().size(), 3u);
    for (CameraDevice* device : processor->GetDevices())
        EXPECT_EQ(device->camera.connected, device->camera.name.text != unplugged)
            << device->camera.name.text;
    EXPECT_EQ(Files(downloads), std::vector<std::string>{saved});
}

TEST_F(MicService, ALargePhotoGoesStraightToItsFile) {
    // The second photo (3 MB) is over the lowered threshold: its bytes go to the file as
    // they arrive, never all in memory, whether the camera announces its length or sends
    // it as an object of 4 GiB or more (length 0xFFFFFFFF, ended by a short packet).
    MICDevice::StreamThresholdBytes = 1u << 20;
    DetectAndConnectAll();
    mtp_simcamera_faults(Sim(1)).unbounded_objects = true;
    for (size_t camera : {0, 1}) {
        SCOPED_TRACE(camera == 0 ? "length announced" : "length 0xFFFFFFFF");
        const size_t before = processor->GetPhotos().size();
        ASSERT_TRUE(TakePhoto(camera).success); // the small one, in memory
        ASSERT_TRUE(TakePhoto(camera).success);
        ASSERT_EQ(processor->GetPhotos().size(), before + 2);
        CameraPhoto* photo = processor->GetPhotos()[before + 1];
        EXPECT_EQ(Read(photo->photo.filename.text), sources[1]);
        EXPECT_EQ(photo->photo.size, sources[1].size());
        EXPECT_LE(Mic(camera)->mtp.buffer.capacity, MTP_FramingMaxRead);
    }
    EXPECT_EQ(Files(downloads).size(), 4u); // no temporary file left

    // Fetched on request from the card, the same.
    int card = IndexOf(0, CameraProperty::Storage, "Card");
    ASSERT_TRUE(SetProperty(0, CameraProperty::Storage, uint32_t(card)).success);
    processor->ProcessorUpdate();
    ASSERT_TRUE(TakePhoto(0).success);
    ASSERT_TRUE(TakePhoto(0).success);
    CameraPhoto* onCard = processor->GetPhotos().back();
    ASSERT_TRUE(PhotoRequest(REQUEST_Download, onCard->photo.id).success);
    EXPECT_EQ(Read(onCard->photo.filename.text), sources[1]);
    EXPECT_LE(Mic(0)->mtp.buffer.capacity, MTP_FramingMaxRead);
    EXPECT_EQ(Files(downloads).size(), 5u);
}

TEST_F(MicService, AStreamedPhotoMakesTheFolderItGoesTo) {
    // The save makes a missing download folder; the file a large photo is written to as
    // it arrives needs the folder before that, or the photo is held in memory after all.
    MICDevice::StreamThresholdBytes = 1u << 20;
    DetectAndConnectAll();
    ASSERT_TRUE(TakePhoto(0).success); // the small one
    std::filesystem::remove_all(downloads);
    ASSERT_TRUE(TakePhoto(0).success);
    EXPECT_EQ(Read(processor->GetPhotos().back()->photo.filename.text), sources[1]);
    EXPECT_LE(Mic(0)->mtp.buffer.capacity, MTP_FramingMaxRead);
    EXPECT_FALSE(log.Contains("downloading it into memory"));
}

TEST_F(MicService, AStreamedPhotoCutShortLeavesNoFileAndTheNextCaptureWorks) {
    MICDevice::StreamThresholdBytes = 1u << 20;
    DetectAndConnectAll();
    // Sent as an object of 4 GiB or more, the photo ends at a short packet half-way: the
    // framing cannot tell, the size in its description can.
    mtp_simcamera_faults(Sim(0)).unbounded_objects = true;
    ASSERT_TRUE(TakePhoto(0).success); // the small one
    const std::vector<std::string> saved = Files(downloads);
    ASSERT_EQ(saved.size(), 1u);
    mtp_simcamera_faults(Sim(0)).cut_objects = true;
    EXPECT_FALSE(TakePhoto(0).success);
    EXPECT_EQ(Files(downloads), saved); // neither a partial photo nor a temporary file
    EXPECT_EQ(Mic(0)->camera.numDownloadsFailed, 1);
    mtp_simcamera_faults(Sim(0)).cut_objects = false;
    ASSERT_TRUE(TakePhoto(0).success);
    ASSERT_TRUE(TakePhoto(0).success);
    EXPECT_EQ(Files(downloads).size(), 3u);
    EXPECT_EQ(Read(processor->GetPhotos().back()->photo.filename.text), sources[1]);
}

TEST_F(MicService, AllCamerasShotTriggersEveryCameraBeforeAnyDownload) {
    DetectAndConnectAll();
    ASSERT_TRUE(CameraRequest(REQUEST_Disconnect, Id(2)).success); // the slow one
    mtp_simcamera_clear_operations(Sim(0));
    mtp_simcamera_clear_operations(Sim(1));
    Client::response_t shot = TakePhoto(0, true);
    ASSERT_TRUE(shot.success);
    EXPECT_EQ(Files(downloads).size(), 2u);
    // Both capture commands arrived, in camera order, before either camera was asked
    // for its photo.
    auto first = [&](size_t camera, uint16_t code) {
        for (const mtp_simoperation_t& op : mtp_simcamera_operations(Sim(camera)))
            if (op.code == code)
                return op.sequence;
        return uint64_t(0);
    };
    uint64_t trigger0 = first(0, MTP_COMMAND_InitiateCapture);
    uint64_t trigger1 = first(1, MTP_COMMAND_InitiateCapture);
    ASSERT_NE(trigger0, 0u);
    ASSERT_NE(trigger1, 0u);
    EXPECT_LT(trigger0, trigger1);
    EXPECT_LT(trigger1, first(0, MTP_COMMAND_GetObject));
    EXPECT_LT(trigger1, first(1, MTP_COMMAND_GetObject));
    // The photos are in: the camera thread goes back to its normal pace (it is asked for
    // fast updates only while a capture is under way).
    EXPECT_EQ(processor->ProcessorUpdateInterval(), 0u);
}

TEST_F(MicService, ShutterCommandsSentAheadReachEveryCameraBeforeAnyAnswerIsRead) {
    DetectAndConnectAll();
    for (size_t i = 0; i < 2; ++i)
        mtp_simcamera_clear_operations(Sim(i));
    // Both cameras have their command (the camera acts on it as it arrives) while no
    // answer has been read yet.
    ASSERT_TRUE(mic_link_send_ahead(Mic(0)->link, MTP_COMMAND_InitiateCapture, nullptr, 0));
    ASSERT_TRUE(mic_link_send_ahead(Mic(1)->link, MTP_COMMAND_InitiateCapture, nullptr, 0));
    EXPECT_FALSE(mic_link_send_ahead(Mic(1)->link, MTP_COMMAND_InitiateCapture, nullptr, 0));
    EXPECT_EQ(Count(0, MTP_COMMAND_InitiateCapture), 1);
    EXPECT_EQ(Count(1, MTP_COMMAND_InitiateCapture), 1);
    // The transaction that follows sends nothing again and takes the camera's answer.
    EXPECT_EQ(mic_link_transaction(Mic(0)->link, MTP_COMMAND_InitiateCapture, nullptr, 0, nullptr,
                                   nullptr),
              MTP_RESPONSE_OK);
    EXPECT_EQ(Count(0, MTP_COMMAND_InitiateCapture), 1);
    // One that no transaction took up is settled: its answer is read, and the session
    // goes on in step (the strict camera checks every transaction id).
    mic_link_settle(Mic(1)->link);
    mtp_buffer_t ids;
    mtp_buffer_initialise(ids);
    EXPECT_EQ(
        mic_link_transaction(Mic(1)->link, MTP_COMMAND_GetStorageIDs, nullptr, 0, &ids, nullptr),
        MTP_RESPONSE_OK);
    mtp_buffer_release(ids);
    // A command sent ahead and left at disconnect is settled before the session closes.
    ASSERT_TRUE(mic_link_send_ahead(Mic(0)->link, MTP_COMMAND_InitiateCapture, nullptr, 0));
    EXPECT_TRUE(CameraRequest(REQUEST_Disconnect, Id(0)).success);
    EXPECT_FALSE(mtp_simcamera_session_open(Sim(0)));
    for (const mtp_simoperation_t& op : mtp_simcamera_operations(Sim(0)))
        EXPECT_EQ(op.response, MTP_RESPONSE_OK) << mtp_command_to_cstr(Mic(0)->mtp.vendor, op.code);
}

// A camera that answers every transaction with another event holds up neither the camera
// thread nor the other cameras: the second camera takes its photo meanwhile, the flooding
// one still gets its own (its photo's event is never dropped), its queue stays within
// bounds, and while events wait the thread comes back at the fast pace, not a cycle later.
TEST_F(MicService, ACameraFloodingEventsHoldsUpNoOtherCamera) {
    DetectAndConnectAll();
    ASSERT_TRUE(CameraRequest(REQUEST_Disconnect, Id(2)).success); // the slow one
    // More than one update takes, each of which brings another when handled.
    mtp_simcamera_faults(Sim(0)).flood_events = 1000000;
    for (uint32_t i = 0; i < 2 * MIC_EventsPerPump; ++i)
        mtp_simcamera_raise_event(Sim(0), MTP_EVENT_ObjectAdded, 0xF0000000u + i);
    processor->ProcessorUpdate();
    EXPECT_EQ(processor->ProcessorUpdateInterval(), CameraProcessor::FastUpdateMicroseconds);
    ASSERT_TRUE(TakePhoto(1).success);
    EXPECT_EQ(Files(downloads).size(), 1u);
    ASSERT_TRUE(TakePhoto(0).success);
    EXPECT_EQ(Files(downloads).size(), 2u);
    EXPECT_LE(Mic(0)->mtp.pending_events.count, MTP_DeviceEventQueueLimit);
    EXPECT_GT(mtp_simcamera_faults(Sim(0)).flood_events, 0); // still flooding
}

TEST_F(MicService, ASecondCaptureWhileOneIsPendingFails) {
    DetectAndConnectAll();
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(2);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Message first = e->End();
    ASSERT_TRUE(client.SendRequest(first, destination));
    ASSERT_NE(Mic(2)->pendingTracker, nullptr);
    // The camera thread polls fast while the photo is due.
    EXPECT_EQ(processor->ProcessorUpdateInterval(), CameraProcessor::FastUpdateMicroseconds);
    mtp_simcamera_clear_operations(Sim(2));
    EXPECT_FALSE(CameraRequest(REQUEST_TakePhoto, Id(2)).success);
    EXPECT_EQ(Mic(2)->camera.numPhotosFailed, 1);
    EXPECT_EQ(Count(2, MTP_COMMAND_InitiateCapture), 0);
}

TEST_F(MicService, ACaptureTheCameraNeverFinishesIsFailedAfterTheTimeOut) {
    DetectAndConnectAll();
    const uint64_t saved = MICDevice::PendingTimeoutMicroseconds;
    MICDevice::PendingTimeoutMicroseconds = 0; // at the first update past the start
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(2);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Client::response_t shot = SendAndUpdate(e);
    MICDevice::PendingTimeoutMicroseconds = saved;
    EXPECT_FALSE(shot.success);
    EXPECT_EQ(Mic(2)->pendingTracker, nullptr);
    EXPECT_EQ(Mic(2)->camera.numPhotosFailed, 1);
    EXPECT_TRUE(log.Contains("did not finish REQUEST_TakePhoto in time"));
    EXPECT_EQ(processor->ProcessorUpdateInterval(), 0u);
}

TEST_F(MicService, DisconnectFailsThePendingCaptureAndClosesTheSession) {
    DetectAndConnectAll();
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(2);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Message shot = e->End();
    ASSERT_TRUE(client.SendRequest(shot, destination));
    size_t before = client.responses.size();
    e = Begin(REQUEST_Disconnect);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Message disconnect = e->End();
    ASSERT_TRUE(client.SendRequest(disconnect, destination));
    ASSERT_EQ(client.responses.size(), before + 2);
    EXPECT_FALSE(client.responses[before].success);    // the capture
    EXPECT_TRUE(client.responses[before + 1].success); // the disconnect
    EXPECT_EQ(Mic(2)->camera.numPhotosFailed, 1);
    EXPECT_FALSE(mtp_simcamera_session_open(Sim(2)));
    EXPECT_FALSE(Mic(2)->camera.connected);
    EXPECT_EQ(processor->ProcessorUpdateInterval(), 0u);
}

TEST_F(MicService, ShutdownWaitsForAPhotoTheCameraHasTaken) {
    DetectAndConnectAll();
    Client::response_t shot = ReleaseDuringCapture(100000);
    EXPECT_TRUE(shot.success);
    EXPECT_TRUE(log.Contains("waiting up to 10.0 s for the photos of 1 capture under way"));
    EXPECT_TRUE(log.Contains("the photos of every capture arrived"));
    ASSERT_EQ(Files(downloads).size(), 1u);
    EXPECT_EQ(Read(downloads + "/" + Files(downloads)[0]), sources[0]);
}

TEST_F(MicService, ShutdownGivesUpOnAPhotoThatNeverComesAtTheBound) {
    DetectAndConnectAll();
    const uint64_t saved = CameraProcessor::ShutdownPhotoWaitMicroseconds;
    CameraProcessor::ShutdownPhotoWaitMicroseconds = 20000;
    Client::response_t shot = ReleaseDuringCapture(0);
    CameraProcessor::ShutdownPhotoWaitMicroseconds = saved;
    EXPECT_FALSE(shot.success);
    EXPECT_TRUE(
        log.Contains("gave up waiting for the photos of 1 capture (Simulated PTP Camera 3)"));
    EXPECT_TRUE(Files(downloads).empty());
}

// A transport whose pipe answers or times out as the test says.
class ScriptedTransport final : public MICTransport {
  public:
    bool Open(mic_open_problem_t&, std::string&) override { return true; }
    void Close() override {}
    mtp_pipe_t Pipe() override {
        mtp_pipe_t pipe;
        pipe.write_bulk = [](const unsigned char*, unsigned long count, unsigned, void* user) {
            return static_cast<ScriptedTransport*>(user)->answer ? long(count) : MTP_PIPE_Timeout;
        };
        pipe.read_bulk = [](unsigned char*, unsigned long, unsigned, void* user) {
            return static_cast<ScriptedTransport*>(user)->answer ? 0L : MTP_PIPE_Timeout;
        };
        pipe.user_data = this;
        return pipe;
    }
    bool IsAttached() const override { return true; }
    bool IsSame(const MICTransport& other) const override { return &other == this; }
    const char* Describe() const override { return "scripted"; }
    bool answer = true;
};

TEST(MicWatch, SilenceAddsUpOverJobsTheCameraAnswersNothingIn) {
    ScriptedTransport* camera = new ScriptedTransport();
    MICWatchedTransport watch(camera);
    mtp_pipe_t pipe = watch.Pipe();
    unsigned char byte = 0;
    // A job that ends on a read that timed out (a drain does) after the camera answered:
    // no silence between jobs.
    watch.JobStarted();
    EXPECT_EQ(pipe.write_bulk(&byte, 1, 0, pipe.user_data), 1);
    camera->answer = false;
    EXPECT_EQ(pipe.read_bulk(&byte, 1, 0, pipe.user_data), MTP_PIPE_Timeout);
    watch.JobEnded();
    EXPECT_EQ(watch.Silence(timer_now() + 1000000), 0u);
    // Jobs the camera answers nothing in: the silence goes on from the first of them.
    watch.JobStarted();
    EXPECT_EQ(pipe.write_bulk(&byte, 1, 0, pipe.user_data), MTP_PIPE_Timeout);
    watch.JobEnded();
    const uint64_t first = timer_now();
    watch.JobStarted();
    EXPECT_EQ(pipe.read_bulk(&byte, 1, 0, pipe.user_data), MTP_PIPE_Timeout);
    watch.JobEnded();
    EXPECT_GE(watch.Silence(first + 1000000), 1000000u);
    // Once it answers, it is not silent.
    camera->answer = true;
    watch.JobStarted();
    EXPECT_EQ(pipe.write_bulk(&byte, 1, 0, pipe.user_data), 1);
    watch.JobEnded();
    EXPECT_EQ(watch.Silence(timer_now() + 1000000), 0u);
}

TEST_F(MicService, ASilentCameraIsDeclaredGoneWhileAnotherKeepsShooting) {
    DetectAndConnectAll();
    struct restore_t {
        mtp_simcamera_t* camera;
        uint64_t bound = MICDevice::SilentTimeoutMicroseconds;
        ~restore_t() {
            MICDevice::SilentTimeoutMicroseconds = bound;
            mtp_simcamera_set_silent(camera, false);
        }
    } restore{Sim(1)};
    MICDevice::SilentTimeoutMicroseconds = 3600000000ull; // not before the test says so
    // The camera stays on the bus and answers nothing; its transfers wait far longer than
    // the test runs, so only the bound ends them. The camera thread never waits for a
    // camera, as in the programs.
    Mic(1)->link.framing.timeout_ms = 30000;
    mtp_simcamera_set_silent(Sim(1), true);
    MICDevice::AnswerWaitMicroseconds = 0;
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t silent = Id(1);
    e->AddData(FIELD_CameraId, &silent, sizeof(silent), 1);
    Message shot = e->End();
    const size_t before = client.responses.size();
    ASSERT_TRUE(client.SendRequest(shot, destination));
    EXPECT_EQ(client.responses.size(), before);

    // The other camera keeps shooting while the silent one's shutter command waits.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(TakePhoto(0).success);
    }
    EXPECT_EQ(Files(downloads).size(), 3u);
    EXPECT_TRUE(Mic(1)->camera.connected);
    EXPECT_EQ(client.responses.size(), before + 3);

    // Past the bound it is declared gone: its shot fails at once, though its transfer is
    // still waiting. (The bound is far beyond what the answering cameras take for one
    // transfer, so only the silent one passes it.)
    MICDevice::SilentTimeoutMicroseconds = 200000;
    ASSERT_TRUE(UpdateUntil([&] { return !Mic(1)->camera.connected; }));
    ASSERT_EQ(client.responses.size(), before + 4);
    EXPECT_EQ(client.responses.back().kind, REQUEST_TakePhoto);
    EXPECT_FALSE(client.responses.back().success);
    EXPECT_TRUE(log.Contains("MIC camera Simulated PTP Camera 2 stopped answering"));
    MICDevice::SilentTimeoutMicroseconds = restore.bound;
    // Once its transfer has ended, it leaves the service as an unplugged camera does;
    // still on the bus, it is found again as a new, unconnected camera.
    mtp_simcamera_set_silent(Sim(1), false);
    ASSERT_TRUE(
        UpdateUntil([&] { return log.Contains("MIC camera removed: Simulated PTP Camera 2"); }));
    ASSERT_TRUE(UpdateUntil([&] { return !processor->IsDetectPending(); }));
    processor->ProcessorUpdate();
    ASSERT_EQ(processor->GetDevices().size(), 3u);
    EXPECT_STREQ(Mic(2)->camera.name.text, "Simulated PTP Camera 2");
    EXPECT_FALSE(Mic(2)->camera.connected);
    EXPECT_TRUE(TakePhoto(0).success);
}

TEST_F(MicService, ShutdownWaitsForNoPhotoFromASilentCamera) {
    DetectAndConnectAll();
    // Silent while its shutter command waits: a transfer time-out of a few seconds, as
    // USB's, which is what the shutdown waits for at most.
    Mic(1)->link.framing.timeout_ms = 3000;
    mtp_simcamera_set_silent(Sim(1), true);
    MICDevice::AnswerWaitMicroseconds = 0;
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(1);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Message shot = e->End();
    const size_t before = client.responses.size();
    ASSERT_TRUE(client.SendRequest(shot, destination));
    ASSERT_TRUE(Mic(1)->IsCapturing());
    // A camera that has not answered for a while is writing no photo for us.
    ASSERT_TRUE(UpdateUntil([&] { return !Mic(1)->IsCapturing(); }));
    processor->ProcessorRelease();
    EXPECT_FALSE(log.Contains("waiting up to"));
    EXPECT_TRUE(log.Contains("Simulated PTP Camera 2 does not answer: not waited for any longer"));
    ASSERT_EQ(client.responses.size(), before + 1);
    EXPECT_FALSE(client.responses.back().success);
}

TEST_F(MicService, CameraSuppliedNamesStayInsideTheDownloadFolder) {
    ASSERT_TRUE(SetOptions("[N]_[S]", false).success); // the camera's own names
    DetectAndConnectAll();
    const char* names[] = {"../../escaped.JPG",
                           "/tmp/absolute.JPG",
                           "sub/dir/nested.JPG",
                           "..\\..\\back.JPG",
                           "..",
                           ""};
    uint32_t handle = 1000;
    int saved = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        mtp_objectinfo_t info;
        mtp_objectinfo_initialise(info, ++handle);
        stringbuffer_set(info.filename, string_make(name));
        info.num_bytes = 5;
        mtp_buffer_t data;
        mtp_buffer_initialise(data);
        mtp_buffer_append(data, reinterpret_cast<const unsigned char*>("bytes"), 5);
        Mic(0)->OnAddObject(info, data);
        mtp_buffer_release(data);
        mtp_objectinfo_release(info);
        CameraPhoto* photo = processor->GetPhotos().back();
        EXPECT_TRUE(photo->photo.downloaded);
        if (photo->photo.downloaded) {
            ++saved;
            std::string path = std::filesystem::weakly_canonical(photo->photo.filename.text);
            std::string folder = std::filesystem::weakly_canonical(downloads).string() + "/";
            EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
        }
    }
    EXPECT_EQ(saved, int(std::size(names)));
    // Nothing was written anywhere but the download folder.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_TRUE(entry.path().filename() == "photos" || entry.path().filename() == "images" ||
                    entry.path().filename() == "slow")
            << entry.path();
    EXPECT_FALSE(std::filesystem::exists("/tmp/absolute.JPG"));
}

// A simulated Nikon body through the driver: the Nikon extension takes over, the camera's
// events come by GetEvent polling, and the photo reaches the download folder whole.
class MicNikon : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Updated by hand: every answer comes before the request returns.
        MICDevice::AnswerWaitMicroseconds = 10000000;
        driver->attached.clear();
        images = root + "/images";
        std::filesystem::create_directories(images);
        photo = std::string(200000, 'n');
        photo[0] = char(0xFF);
        write_text(images + "/n.jpg", photo);
        setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
        mic_driver_options_t options;
        options.usb = false;
        options.simulated = {FENNICK_PTP_PROFILES_DIR "/nikon-d200"};
        mic = new MICDriver(processor, options);
        processor->AddDriver(mic);
        ASSERT_TRUE(mic->Initialise());
        ASSERT_TRUE(SetOptions("[N]_[S]").success);
    }
    void TearDown() override {
        MICDevice::AnswerWaitMicroseconds = 0;
        unsetenv("FENNICK_TESTCAMERA_DIR");
        CameraTest::TearDown();
    }
    MICDriver* mic = nullptr;
    std::string images, photo;
};

TEST_F(MicNikon, ANikonBodyTakesAPhotoThroughTheNikonExtension) {
    DetectAndConnectAll();
    ASSERT_EQ(processor->GetDevices().size(), 1u);
    MessageEncoder* e = Begin(REQUEST_TakePhoto);
    cameraid_t id = Id(0);
    e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
    Message message = e->End();
    size_t before = client.responses.size();
    ASSERT_TRUE(client.SendRequest(message, destination));
    // Answered within the camera's poll interval, updated as the camera thread does while
    // a request waits.
    uint64_t start = timer_now();
    while (client.responses.size() == before && timer_now() - start < 10000000) {
        processor->ProcessorUpdate();
        thread_sleep(1, TIMER_Milliseconds);
    }
    ASSERT_GT(client.responses.size(), before);
    EXPECT_TRUE(client.responses.back().success);
    int polls = 0;
    for (const mtp_simoperation_t& op : mtp_simcamera_operations(mic->GetSimulatedCamera(0)))
        polls += op.code == 0x90C7; // Nikon GetEvent
    EXPECT_GT(polls, 0);
    std::vector<std::string> saved = Files(downloads);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(Read(downloads + "/" + saved[0]) == photo) << "the photo's bytes differ";
}

TEST_F(MicNikon, AValueTheCameraAcceptedIsReportedAtOnceUntilTheCameraChangesIt) {
    DetectAndConnectAll();
    MICDevice* device = static_cast<MICDevice*>(processor->GetDevices()[0]);
    mtp_simcamera_t* camera = mic->GetSimulatedCamera(0);
    struct case_t {
        const char* name;
        CameraProperty::Type type;
        int32_t code; // the camera's own property
    } cases[] = {
        {"aperture", CameraProperty::Aperture, MTP_PROPERTY_FNumber},
        {"shutter speed", CameraProperty::ShutterSpeed, MTP_NIKON_ShutterSpeed},
        {"iso", CameraProperty::Iso, MTP_PROPERTY_ExposureIndex},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const property_range_t& range = device->settings->GetRange(c.type);
        ASSERT_GE(range.names.size(), 3u);
        const uint32_t before = device->settings->GetProperty(c.type).value;
        const uint32_t target = before == 1 ? 2 : 1;
        MessageEncoder* e = Begin(REQUEST_SetProperty);
        cameraid_t id = Id(0);
        uint32_t type = c.type;
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        e->AddData(FIELD_PropertyType, &type, 4, 1);
        e->AddData(FIELD_PropertyValue, &target, 4, 1);
        ASSERT_TRUE(Send(e).success);
        // Right after the answer, before any update has read the camera back.
        EXPECT_EQ(device->settings->GetProperty(c.type).value, target);
        processor->ProcessorUpdate();
        EXPECT_EQ(device->settings->GetProperty(c.type).value, target);
        // The camera's own change later still wins. Its list may be ordered otherwise than
        // the service's: of its first and last value, one is not the value just set.
        const mtp_cameraproperty_t& slot = device->mtp.cameraproperties[MICSettings::Slot(c.type)];
        const uint32_t count =
            mtp_datavalue_num_elements(mtp_simcamera_property(camera, c.code)->dataset.values);
        bool replaced = false;
        for (uint32_t dial : {0u, count - 1}) {
            const version_t seen = slot.value_version;
            ASSERT_TRUE(mtp_simcamera_set_property(camera, c.code, dial));
            uint64_t start = timer_now();
            while (version_equal(slot.value_version, seen) && timer_now() - start < 10000000) {
                processor->ProcessorUpdate();
                thread_sleep(1, TIMER_Milliseconds);
            }
            ASSERT_FALSE(version_equal(slot.value_version, seen));
            if (slot.index != int(target)) {
                EXPECT_EQ(device->settings->GetProperty(c.type).value, uint32_t(slot.index));
                replaced = true;
                break;
            }
        }
        EXPECT_TRUE(replaced);
    }
}

TEST(MicSwitches, SimulatedPtpSwitchesAreParsed) {
    // The switches in order, each read as the programs read them until one is refused.
    struct case_t {
        const char* name;
        std::vector<const char*> args;
        int result;
        int count;
        size_t profiles;
        const char* error; // part of the message, when refused
    } cases[] = {
        {"count", {"--simulate-ptp", "2"}, 1, 2, 0, nullptr},
        {"count missing", {"--simulate-ptp"}, -1, 0, 0, "from 0 to 16"},
        {"count too large", {"--simulate-ptp", "17"}, -1, 0, 0, "from 0 to 16"},
        {"profile", {"--simulate-ptp-profile", "/tmp/p"}, 1, 0, 1, nullptr},
        {"profile missing", {"--simulate-ptp-profile"}, -1, 0, 0, "needs the folder"},
        {"profile empty", {"--simulate-ptp-profile", ""}, -1, 0, 0, "needs the folder"},
        {"count and profile at the limit",
         {"--simulate-ptp", "15", "--simulate-ptp-profile", "/tmp/p"},
         1,
         15,
         1,
         nullptr},
        {"a profile past a full count",
         {"--simulate-ptp", "16", "--simulate-ptp-profile", "/tmp/p"},
         -1,
         16,
         0,
         "at most 16 simulated cameras in all"},
        {"a count past the profiles",
         {"--simulate-ptp-profile", "/tmp/p", "--simulate-ptp", "16"},
         -1,
         0,
         1,
         "ask for 17"},
        {"EOS cameras count too",
         {"--simulate-ptp", "10", "--simulate-eos", "7"},
         -1,
         10,
         0,
         "at most 16 simulated cameras in all"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        camera_switches_t switches;
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        int i = 0;
        int result = 1;
        std::string error;
        while (result == 1 && i < int(argv.size()))
            result = camera_switches_parse(switches, int(argv.size()), argv.data(), i, error);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(switches.simulate_ptp, c.count);
        EXPECT_EQ(switches.simulate_ptp_profiles.size(), c.profiles);
        EXPECT_LE(camera_switches_simulated(switches), CAMERA_SimulatedLimit);
        if (c.error != nullptr)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_TRUE(error.empty()) << error;
    }
}

} // namespace
