// The Nikon module end to end against the simulated Nikon cameras: set-up per profile,
// connection, the DeviceReady gate and its bound, GetEvent-driven downloads, capture v1
// and v2, bulb, autofocus and storage choices.
#include <climits>

#include "mtp_bytes.h"
#include "mtp_nikon_fixture.h"

namespace velk::test_support {
namespace {

constexpr uint32_t SdramHandle = 0xFFFF0001u;

// Every bulk-out transfer the framing makes, as written.
std::vector<std::vector<uint8_t>> written;
mtp_pipe_t camera_pipe;
long RecordingWrite(const unsigned char* data, unsigned long count, unsigned timeout, void* user) {
    written.emplace_back(data, data + count);
    return camera_pipe.write_bulk(data, count, timeout, user);
}

TEST_F(MtpNikonFixture, EachProfileChoosesItsPaths) {
    struct Case {
        const char* profile;
        bool (*capture)(mtp_device_t&);
        bool liveview, video, bulb, storage;
    } cases[] = {
        {"nikon-d800", mtp_nikon_capture_v2, true, true, true, true},
        {"nikon-d90", mtp_nikon_capture_v1, true, false, false, true},
        {"nikon-d200", mtp_generic_capture, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        StartNikon(c.profile);
        EXPECT_EQ(device.hooks.capture, c.capture);
        EXPECT_TRUE(device.event_polling);
        EXPECT_EQ(device.hooks.poll, mtp_nikon_poll);
        EXPECT_EQ(device.liveview.supported, c.liveview);
        EXPECT_EQ(device.video.supported, c.video);
        EXPECT_EQ(device.bulb.supported, c.bulb);
        EXPECT_TRUE(device.autofocus.supported);
        EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_Storage].get ==
                      mtp_nikon_get_storagemode,
                  c.storage);
        EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_ShutterSpeed].code,
                  MTP_NIKON_ShutterSpeed);
        EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_FocusMode].code,
                  MTP_NIKON_AFModeSelect);
        // Vendor property codes join the list once, also those the DeviceInfo had.
        int listed = 0;
        const vector_t<uint16_t>& codes = device.deviceinfo.supported_properties;
        for (uint32_t i = 0; i < codes.count; ++i)
            listed += codes.items[i] == MTP_NIKON_ShutterSpeed;
        EXPECT_EQ(listed, 1);
        Restart();
    }
}

TEST_F(MtpNikonFixture, AD3xListingBothCapturesCapturesWithV1AndAnEmptyZoomListWritesNothing) {
    StartDefined(R"({
      "deviceinfo": {"standard_version": 100, "extension_id": 10, "mtp_version": 100,
        "extensions": "", "functional_mode": 0,
        "operations": ["1001", "1002", "1008", "1009", "100E", "1014", "1015", "1016", "90C0",
                       "90C7", "90C8", "9201", "9202", "9203", "9207"],
        "events": ["4002", "400D"], "properties": ["D1A2", "D1A3"], "capture_formats": [],
        "playback_formats": [], "manufacturer": "Nikon Corporation", "model": "D3X",
        "device_version": "1", "serial_number": "3"},
      "descriptions": [
        {"code": "D1A2", "type": "UINT8", "getset": 0, "default": 1, "current": 1,
         "enumeration": [0, 1]},
        {"code": "D1A3", "type": "UINT8", "getset": 1, "default": 0, "current": 0,
         "enumeration": []}]})");
    ASSERT_TRUE(started);
    ASSERT_TRUE(mtp_device_connect(device));
    EXPECT_EQ(device.model, 0x20004);
    EXPECT_EQ(device.hooks.capture, mtp_nikon_capture_v1);
    EXPECT_TRUE(log.Contains("Overriding Nikon_InitiateCaptureRecInMedia to: unsupported"));
    EXPECT_FALSE(mtp_device_zoom_liveview(device, true));
    EXPECT_EQ(Count(MTP_COMMAND_SetDevicePropValue), 0);
    EXPECT_FALSE(device.liveview.zoomed);
}

// A Nikon body that does not describe where it records (no Nikon_RecordingMedia).
std::string BodyWithoutRecordingMedia(const char* capture_operation) {
    return std::string(R"({
      "deviceinfo": {"standard_version": 100, "extension_id": 10, "mtp_version": 100,
        "extensions": "", "functional_mode": 0,
        "operations": ["1001", "1002", "1008", "1009", "100E", "1014", "1015", "1016",
                       "90C7", "90C8", "9201", "9202", "9203", ")") +
           capture_operation + R"("],
        "events": ["4002", "400D"], "properties": ["D1A2"], "capture_formats": [],
        "playback_formats": [], "manufacturer": "Nikon Corporation", "model": "D7000",
        "device_version": "1", "serial_number": "4"},
      "descriptions": [
        {"code": "D1A2", "type": "UINT8", "getset": 0, "default": 0, "current": 0,
         "enumeration": [0, 1]}]})";
}

TEST_F(MtpNikonFixture, ABodyWithoutRecordingMediaCapturesToItsCardAndKeepsDownloading) {
    // Capture v2 names a medium the camera knows, not the module's "unknown".
    StartDefined(BodyWithoutRecordingMedia("9207"));
    ASSERT_TRUE(started);
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_capture(device));
    const RecordedTransaction* capture = Last(MTP_NIKON_InitiateCaptureRecInMedia);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->params, (std::vector<uint32_t>{0xFFFFFFFFu, 0}));
    EXPECT_EQ(capture->response, MTP_RESPONSE_OK);
    PumpUntil([&] { return !device.capture_busy; });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].data, CameraBytes(added[0].handle));
    Restart();

    // Live view on a v1 body without the property writes nothing and photos are still
    // downloaded.
    StartDefined(BodyWithoutRecordingMedia("90C0"));
    ASSERT_TRUE(started);
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_EQ(Count(MTP_COMMAND_SetDevicePropValue), 0);
    EXPECT_TRUE(device.download_photos);
    ASSERT_TRUE(mtp_device_capture(device));
    EXPECT_EQ(Count(MTP_COMMAND_InitiateCapture), 1);
    PumpUntil([&] { return !device.capture_busy; });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].data.empty());
}

TEST_F(MtpNikonFixture, ConnectingSetsTheCameraModeApplicationModeAndPollRate) {
    StartNikon("nikon-d800");
    const RecordedTransaction* mode = Last(MTP_NIKON_ChangeCameraMode);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->params, std::vector<uint32_t>{0});
    const RecordedTransaction* app = Last(MTP_COMMAND_SetDevicePropValue);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->params, std::vector<uint32_t>{MTP_NIKON_ApplicationMode});
    EXPECT_EQ(app->data_out, std::vector<uint8_t>{1});
    EXPECT_TRUE(log.Contains("Nikon device set to ApplicationMode"));
    EXPECT_TRUE(log.Contains("Nikon USB speed: 1 - High Speed"));
    // External power (Nikon_ExternalDCIN 1): the fast normal rate.
    EXPECT_EQ(device.power.source, 0);
    EXPECT_EQ(device.poll_interval, 100u);
    EXPECT_TRUE(log.Contains("Nikon poll timer updated to: 100"));
}

TEST_F(MtpNikonFixture, CaptureV2ToMemoryIsGatedAndDownloadsTheSdramObject) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                        SlotIndexOf(MTP_CAMERAPROPERTY_Storage, "Disk")));
    PumpNow();
    ASSERT_EQ(State().media, 1);
    EXPECT_FALSE(device.delete_after_download);
    mtp_simcamera_clear_operations(camera);
    size_t mark = transactions.size();
    camera_pipe = framing.pipe;
    framing.pipe.write_bulk = RecordingWrite;
    written.clear();

    ASSERT_TRUE(mtp_device_capture(device));
    const mtp_simoperation_t& op = mtp_simcamera_operations(camera).front();
    EXPECT_EQ(op.code, 0x9207);
    ASSERT_EQ(op.nparams, 2);
    EXPECT_EQ(op.params[0], 0xFFFFFFFFu);
    EXPECT_EQ(op.params[1], 1u);
    // The command container as it went over the wire: 20 bytes, a command, 0x9207, the
    // transaction id, then 0xFFFFFFFF and the medium (1, memory).
    ASSERT_EQ(written.size(), 1u);
    std::vector<uint8_t> expected =
        Bytes().u32(20).u16(1).u16(0x9207).u32(op.transaction_id).u32(0xFFFFFFFF).u32(1).data;
    EXPECT_EQ(written[0], expected);
    framing.pipe = camera_pipe;
    EXPECT_EQ(device.poll_interval, 20u);

    // The camera answers busy twice (the poll and the live-view tick each ask): no
    // GetEvent is sent until it is ready.
    int changed = PumpNow();
    EXPECT_EQ(CodesFrom(mark),
              (std::vector<int32_t>{MTP_NIKON_InitiateCaptureRecInMedia, MTP_NIKON_DeviceReady,
                                    MTP_NIKON_DeviceReady}));
    EXPECT_TRUE(device.capture_busy);
    changed |= PumpNow();
    std::vector<int32_t> codes = CodesFrom(mark);
    codes.resize(7);
    EXPECT_EQ(codes, (std::vector<int32_t>{MTP_NIKON_InitiateCaptureRecInMedia,
                                           MTP_NIKON_DeviceReady, MTP_NIKON_DeviceReady,
                                           MTP_NIKON_DeviceReady, MTP_NIKON_GetEvent,
                                           MTP_COMMAND_GetObjectInfo, MTP_COMMAND_GetObject}));
    EXPECT_TRUE(changed & MTP_CHANGED_Capture);
    EXPECT_FALSE(device.capture_busy);
    EXPECT_FALSE(device.capture_failed);
    EXPECT_EQ(device.poll_interval, 100u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].handle, SdramHandle);
    EXPECT_EQ(added[0].data, CameraBytes(SdramHandle));
    EXPECT_FALSE(added[0].data.empty());
    EXPECT_TRUE(log.Contains("Nikon device state: Device_Busy"));
    EXPECT_TRUE(log.Contains("Nikon event: Nikon_ObjectAddedInSdram - 4294901761"));
}

TEST_F(MtpNikonFixture, StorageChoicesDecideWhatIsDownloaded) {
    struct Case {
        const char* profile;
        const char* storage;
        int32_t capture_code;
        uint8_t written; // the Nikon_RecordingMedia value sent
        bool downloaded;
        const char* name; // of the photo handed over
    } cases[] = {
        {"nikon-d800", "Card", MTP_NIKON_InitiateCaptureRecInMedia, 0, false, "DSC_0001.JPG"},
        // The copy in memory carries the name of the photo on the card.
        {"nikon-d800", "Both", MTP_NIKON_InitiateCaptureRecInMedia, 2, true, "DSC_0001.JPG"},
        {"nikon-d90", "Disk", MTP_NIKON_InitiateCaptureRecInSdram, 1, true, "DSC_SDRAM.JPG"},
        // The D90 offers card and memory only: "Both" records to the card and downloads.
        {"nikon-d90", "Both", MTP_COMMAND_InitiateCapture, 0, true, "DSC_0001.JPG"},
        {"nikon-d90", "Card", MTP_COMMAND_InitiateCapture, 0, false, "DSC_0001.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.storage);
        StartNikon(c.profile);
        ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                            SlotIndexOf(MTP_CAMERAPROPERTY_Storage, c.storage)));
        const RecordedTransaction* write = Last(MTP_COMMAND_SetDevicePropValue);
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->data_out, std::vector<uint8_t>{c.written});
        PumpNow();
        EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Storage), c.storage);
        ASSERT_TRUE(mtp_device_capture(device));
        EXPECT_EQ(Count(c.capture_code), 1);
        PumpUntil([&] { return !device.capture_busy; });
        EXPECT_FALSE(device.capture_busy);
        EXPECT_FALSE(device.capture_failed);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(!added[0].data.empty(), c.downloaded);
        EXPECT_EQ(added[0].filename, c.name);
        if (c.downloaded) {
            EXPECT_EQ(added[0].data, CameraBytes(added[0].handle));
        }
        EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 0);
        Restart();
    }
}

TEST_F(MtpNikonFixture, ACameraReadAgainAfterDeviceInfoChangedKeepsWorking) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_capture(device));
    mtp_simcamera_raise_event(camera, MTP_EVENT_DeviceInfoChanged, 0);
    int reads = Count(MTP_COMMAND_GetDeviceInfo);
    PumpUntil([&] { return Count(MTP_COMMAND_GetDeviceInfo) > reads; });
    ASSERT_GT(Count(MTP_COMMAND_GetDeviceInfo), reads);
    ASSERT_NE(mtp_nikon_state(device), nullptr);
    // The capture under way still completes through GetEvent, and the next one too.
    PumpUntil([&] { return !device.capture_busy; });
    EXPECT_FALSE(device.capture_busy);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_TRUE(mtp_device_capture(device));
    PumpUntil([&] { return !device.capture_busy; });
    EXPECT_FALSE(device.capture_busy);
    EXPECT_EQ(added.size(), 2u);
}

TEST_F(MtpNikonFixture, ABodyWithoutRecordingMediaDownloadsEveryPhoto) {
    StartNikon("nikon-d200");
    EXPECT_EQ(State().media, 3);
    ASSERT_TRUE(mtp_device_capture(device));
    EXPECT_EQ(Count(MTP_COMMAND_InitiateCapture), 1);
    PumpUntil([&] { return !device.capture_busy; });
    EXPECT_FALSE(device.capture_busy);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].data, CameraBytes(added[0].handle));
}

TEST_F(MtpNikonFixture, ACameraBusyForEverEndsThePendingRequestsAsFailed) {
    StartNikon("nikon-d800");
    mtp_simcamera_faults(camera).busy_commands = INT_MAX;
    mtp_simcamera_faults(camera).busy_operation = MTP_NIKON_DeviceReady;
    ASSERT_TRUE(mtp_device_capture(device));
    ASSERT_TRUE(mtp_device_focus(device));
    // Within the bound the requests wait.
    int events = Count(MTP_NIKON_GetEvent);
    for (int i = 0; i < 5; ++i)
        PumpNow();
    EXPECT_TRUE(device.capture_busy);
    EXPECT_TRUE(device.autofocus.busy);
    EXPECT_EQ(Count(MTP_NIKON_GetEvent), events);
    // Past the bound they end as failed, and the camera is no longer waited for.
    State().busy_timeout_ms = 0;
    int changed = PumpNow();
    EXPECT_TRUE(changed & MTP_CHANGED_Capture);
    EXPECT_TRUE(changed & MTP_CHANGED_Autofocus);
    EXPECT_FALSE(device.capture_busy);
    EXPECT_TRUE(device.capture_failed);
    EXPECT_FALSE(device.autofocus.busy);
    EXPECT_FALSE(device.autofocus.result);
    EXPECT_EQ(device.poll_interval, 100u);
    EXPECT_TRUE(log.Contains("Nikon camera stayed busy for"));
}

TEST_F(MtpNikonFixture, AutofocusEndsWhenTheCameraIsReadyOrReportsAnError) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_focus(device));
    EXPECT_EQ(Count(MTP_NIKON_AfDrive), 1);
    EXPECT_TRUE(device.autofocus.busy);
    int changed = PumpUntil([&] { return !device.autofocus.busy; });
    EXPECT_TRUE(changed & MTP_CHANGED_Autofocus);
    EXPECT_TRUE(device.autofocus.result);

    ASSERT_TRUE(mtp_device_focus(device));
    Sim().busy_polls = 0;
    Sim().ready_response = 0xA002; // Nikon_Out_of_Focus
    changed = PumpNow();
    EXPECT_TRUE(changed & MTP_CHANGED_Autofocus);
    EXPECT_FALSE(device.autofocus.busy);
    EXPECT_FALSE(device.autofocus.result);
    EXPECT_TRUE(log.Contains("Nikon device state: Nikon_Out_of_Focus"));
}

TEST_F(MtpNikonFixture, ATimedBulbExposureEndsWithTerminateCaptureAndDownloads) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_ShutterSpeed,
                                        SlotIndexOf(MTP_CAMERAPROPERTY_ShutterSpeed, "Bulb")));
    PumpNow();
    ASSERT_TRUE(device.bulb.enabled);
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                        SlotIndexOf(MTP_CAMERAPROPERTY_Storage, "Disk")));
    PumpNow();
    ASSERT_TRUE(mtp_device_bulb_capture(device, 0, TIMER_Milliseconds));
    EXPECT_TRUE(device.bulb.timed);
    PumpNow(); // the shutter is open: Nikon_Bulb_Release_Busy, then the countdown ends it
    const RecordedTransaction* stop = Last(MTP_NIKON_TerminateCapture);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->params, (std::vector<uint32_t>{0, 0}));
    EXPECT_FALSE(device.bulb.timed);
    EXPECT_FALSE(log.Contains("Inconsitent bulb mode detected"));
    PumpUntil([&] { return !device.capture_busy; });
    EXPECT_FALSE(device.capture_failed);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].handle, SdramHandle);
}

// Every photo in a Nikon body's memory has the handle 0xFFFF0001: it is downloaded when
// announced, and a later download of it is refused as lost, never filled with whatever
// photo the camera holds under that handle by then.
TEST_F(MtpNikonFixture, APhotoInMemoryIsDownloadedWhenAnnouncedAndNeverAgain) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                        SlotIndexOf(MTP_CAMERAPROPERTY_Storage, "Disk")));
    PumpNow();
    // Even with downloads switched off, as the storage slot leaves them.
    ASSERT_FALSE(device.download_photos);
    // Announced the standard way, as some bodies do.
    ASSERT_TRUE(mtp_device_capture(device));
    PumpUntil([&] { return !added.empty(); });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].handle, SdramHandle);
    EXPECT_EQ(added[0].data, CameraBytes(SdramHandle));
    mtp_simcamera_raise_event(camera, MTP_EVENT_ObjectAdded, SdramHandle);
    PumpUntil([&] { return added.size() > 1; });
    ASSERT_EQ(added.size(), 2u);
    EXPECT_FALSE(added[1].data.empty());

    // A second photo now has the handle; the first is asked for again.
    ASSERT_TRUE(mtp_device_capture(device));
    PumpUntil([&] { return !device.capture_busy; });
    int downloads = Count(MTP_COMMAND_GetObject);
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, SdramHandle);
    stringbuffer_set(info.filename, string_make("DSC_SDRAM.JPG"));
    EXPECT_FALSE(mtp_device_download(device, info));
    mtp_objectinfo_release(info);
    EXPECT_EQ(Count(MTP_COMMAND_GetObject), downloads);
    EXPECT_TRUE(log.Contains("Photo DSC_SDRAM.JPG is no longer on the camera")) << log.Text();
}

// A download that fails is reported and fails its capture whatever the storage setting: a
// photo from the camera's memory is lost (and handed to no one as if it were on a card),
// one on the card reaches the owner marked as failed.
TEST_F(MtpNikonFixture, AFailedDownloadFailsItsCaptureInEveryStorageMode) {
    struct Case {
        const char* profile;
        const char* storage;
        size_t handed_over;
        const char* logged;
    } cases[] = {
        {"nikon-d800", "Disk", 0, "from the camera's memory: the photo is lost"},
        {"nikon-d800", "Both", 0, "from the camera's memory: the photo is lost"},
        {"nikon-d90", "Both", 1, "Failed to download DSC_0001.JPG: it is left on the camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.storage);
        StartNikon(c.profile);
        ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                            SlotIndexOf(MTP_CAMERAPROPERTY_Storage, c.storage)));
        PumpNow();
        mtp_simcamera_faults(camera).busy_operation = MTP_COMMAND_GetObject;
        mtp_simcamera_faults(camera).busy_commands = MTP_DeviceBusyTries;
        ASSERT_TRUE(mtp_device_capture(device));
        int changed = PumpUntil([&] { return !device.capture_busy; });
        EXPECT_TRUE(changed & MTP_CHANGED_Capture);
        EXPECT_TRUE(device.capture_failed);
        ASSERT_EQ(added.size(), c.handed_over);
        if (c.handed_over > 0) {
            EXPECT_TRUE(added[0].download_failed);
            EXPECT_TRUE(added[0].data.empty());
        }
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_TRUE(log.Contains("Capture failed: its photo could not be downloaded"));
        Restart();
    }
}

// A body still busy with the last shot refuses the next one for a moment: each capture path
// asks again rather than failing the shot.
TEST_F(MtpNikonFixture, ABodyBusyForTwoCapturesStillShoots) {
    struct Case {
        const char* profile;
        const char* storage;
        uint16_t capture_code;
    } cases[] = {
        {"nikon-d800", "Card", MTP_NIKON_InitiateCaptureRecInMedia},
        {"nikon-d90", "Disk", MTP_NIKON_InitiateCaptureRecInSdram},
        {"nikon-d200", nullptr, MTP_COMMAND_InitiateCapture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        StartNikon(c.profile);
        if (c.storage != nullptr) {
            ASSERT_TRUE(
                mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                        SlotIndexOf(MTP_CAMERAPROPERTY_Storage, c.storage)));
            PumpNow();
        }
        mtp_simcamera_faults(camera).busy_operation = c.capture_code;
        mtp_simcamera_faults(camera).busy_commands = 2;
        ASSERT_TRUE(mtp_device_capture(device));
        EXPECT_EQ(Count(c.capture_code), 3);
        PumpUntil([&] { return !device.capture_busy; });
        EXPECT_FALSE(device.capture_failed);
        EXPECT_EQ(added.size(), 1u);
        Restart();
    }
}

// Bytes that disagree with the object's description are not the photo: the download fails.
TEST_F(MtpNikonFixture, ADownloadOfTheWrongSizeFails) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_capture(device));
    PumpUntil([&] { return !added.empty(); });
    ASSERT_EQ(added.size(), 1u);
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, added[0].handle);
    stringbuffer_set(info.filename, string_make("DSC_0001.JPG"));
    info.num_bytes = added[0].num_bytes + 1;
    EXPECT_FALSE(mtp_device_download(device, info));
    EXPECT_TRUE(log.Contains("its object info said"));
    info.num_bytes = added[0].num_bytes;
    EXPECT_TRUE(mtp_device_download(device, info));
    mtp_objectinfo_release(info);
}

// A body on battery is polled slowly while idle; a capture must not wait for that slow
// countdown to run out before the fast polling starts.
TEST_F(MtpNikonFixture, ACaptureIsPolledForAtOnceOnEveryBody) {
    for (const char* profile : {"nikon-d200", "nikon-d90", "nikon-d800"}) {
        SCOPED_TRACE(profile);
        StartNikon(profile);
        fake_now = 1000000;
        device.clock = fake_clock;
        mtp_simcamera_set_clock(camera, fake_clock);
        countdown_clear(device.poll_countdown);
        Pump(); // an idle poll: the countdown runs at the normal rate
        int ready = Count(MTP_NIKON_DeviceReady);
        ASSERT_TRUE(mtp_device_capture(device));
        Pump();
        EXPECT_GT(Count(MTP_NIKON_DeviceReady), ready);
        EXPECT_TRUE(!device.capture_busy || device.poll_interval == 20u);
        // Then at the fast rate until the photo is in.
        for (int i = 0; i < 10 && device.capture_busy; ++i) {
            fake_now += 20001;
            Pump();
        }
        EXPECT_FALSE(device.capture_busy);
        EXPECT_EQ(added.size(), 1u);
        Restart();
    }
}

TEST_F(MtpNikonFixture, ShutterAndFocusModeSlotsShowNikonTexts) {
    StartNikon("nikon-d800");
    const mtp_cameraproperty_t& shutter = device.cameraproperties[MTP_CAMERAPROPERTY_ShutterSpeed];
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < stringarray_count(shutter.values); ++i)
        texts.push_back(to_std(stringarray_get(shutter.values, i)));
    EXPECT_EQ(texts, (std::vector<std::string>{"1/4000", "1/250", "1/4", "1.3", "30", "Bulb"}));
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_ShutterSpeed), "1/250");
    EXPECT_FALSE(device.bulb.enabled);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_FocusMode), "AF-S");
    EXPECT_TRUE(device.cameraproperties[MTP_CAMERAPROPERTY_FocusMode].settable);
    // The lens switched to manual focus: the mode cannot be changed from here.
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_NIKON_AFModeSelect, 3));
    PumpUntil([&] { return SlotText(MTP_CAMERAPROPERTY_FocusMode) == "MF (fixed)"; });
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_FocusMode), "MF (fixed)");
    EXPECT_FALSE(device.cameraproperties[MTP_CAMERAPROPERTY_FocusMode].settable);
}

TEST_F(MtpNikonFixture, StorageIndexesOutsideTheListAreRefused) {
    StartNikon("nikon-d800");
    size_t before = transactions.size();
    for (int index : {-1, 3, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(mtp_nikon_set_storagemode(
            device, device.cameraproperties[MTP_CAMERAPROPERTY_Storage], index));
    }
    EXPECT_EQ(transactions.size(), before);
}

TEST_F(MtpNikonFixture, UnknownOperationsAreRefusedNotSilentlyAccepted) {
    StartNikon("nikon-d200");
    // Listed by neither the body nor the responder, and a Nikon operation this body lacks.
    for (int32_t code : {0x90C3, 0x9201, 0x9999}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(mtp_device_execute(device, static_cast<mtp_command_t>(code), nullptr, 0));
        EXPECT_EQ(transactions.back().response, MTP_RESPONSE_OperationNotSupported);
    }
}

} // namespace
} // namespace velk::test_support
