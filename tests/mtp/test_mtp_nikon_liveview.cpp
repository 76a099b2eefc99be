// The Nikon module's live view and movies end to end against the simulated Nikon cameras:
// frames with the Nikon header, zoom, moving the area, manual focus steps, damaged
// frames, the JPEG search, and movies started before and after live view.
#include "mtp_nikon_fixture.h"

namespace velk::test_support {
namespace {

std::vector<uint8_t> Image(const mtp_device_t& device) {
    const memorybuffer_t& image = device.liveview.image;
    return std::vector<uint8_t>(image.data, image.data + image.length);
}

class MtpNikonLiveView : public MtpNikonFixture {
  protected:
    // Ticks until a new frame arrived; true when one did.
    bool NextFrame() {
        uint32_t served = Sim().frames_served;
        PumpUntil([&] { return Sim().frames_served != served; });
        return Sim().frames_served != served;
    }
};

TEST_F(MtpNikonLiveView, FramesCarryTheAreaOfTheHeaderThroughZoomAndMoves) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_EQ(Count(MTP_NIKON_StartLiveView), 1);
    EXPECT_TRUE(log.Contains("Nikon liveview size set to VGA"));
    EXPECT_TRUE(device.liveview.active);
    // Live view started here locks the storage setting.
    PumpNow();
    EXPECT_FALSE(device.cameraproperties[MTP_CAMERAPROPERTY_Storage].settable);

    ASSERT_TRUE(NextFrame());
    EXPECT_EQ(Image(device), Frame(0));
    EXPECT_FLOAT_EQ(device.liveview.scale_x, 1.0f);
    EXPECT_EQ(device.liveview.x, 0);
    EXPECT_FALSE(device.liveview.zoomed);

    // Zooming writes the D800's ratio (4); the camera then shows a quarter of the image
    // (1500 x 1000 of 6000 x 4000 around 3000, 2000).
    ASSERT_TRUE(mtp_device_zoom_liveview(device, true));
    const RecordedTransaction* zoom = Last(MTP_COMMAND_SetDevicePropValue);
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->params, std::vector<uint32_t>{MTP_NIKON_LiveViewImageZoomRatio});
    EXPECT_EQ(zoom->data_out, std::vector<uint8_t>{4});
    ASSERT_TRUE(NextFrame());
    EXPECT_EQ(Image(device), Frame(1));
    EXPECT_TRUE(device.liveview.zoomed);
    EXPECT_FLOAT_EQ(device.liveview.scale_x, 0.25f);
    EXPECT_FLOAT_EQ(device.liveview.scale_y, 0.25f);
    EXPECT_EQ(device.liveview.x, 0);
    EXPECT_EQ(device.liveview.y, 0);

    ASSERT_TRUE(mtp_device_move_liveview(device, 100, 50));
    EXPECT_EQ(Last(MTP_NIKON_ChangeAfArea)->params, (std::vector<uint32_t>{3100, 2050}));
    ASSERT_TRUE(NextFrame());
    EXPECT_EQ(device.liveview.x, 100);
    EXPECT_EQ(device.liveview.y, -50);
    // A move past the image's edge stops at it instead of wrapping round.
    ASSERT_TRUE(mtp_device_move_liveview(device, -10000, 10000));
    EXPECT_EQ(Last(MTP_NIKON_ChangeAfArea)->params, (std::vector<uint32_t>{0, 4000}));

    ASSERT_TRUE(mtp_device_enable_liveview(device, false));
    EXPECT_EQ(Count(MTP_NIKON_EndLiveView), 1);
    EXPECT_FALSE(device.liveview.active);
    PumpNow();
    EXPECT_TRUE(device.cameraproperties[MTP_CAMERAPROPERTY_Storage].settable);
}

TEST_F(MtpNikonLiveView, ManualFocusStepsBecomeDirectionAndAmount) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    struct Case {
        int steps;
        uint32_t direction, amount;
    } cases[] = {{-2, 2, 80}, {3, 1, 800},  {0, 2, 0}, {1, 1, 20},
                 {-1, 2, 20}, {-3, 2, 800}, {7, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        ASSERT_TRUE(mtp_device_focus_liveview(device, c.steps));
        EXPECT_EQ(Sim().mf_direction, c.direction);
        EXPECT_EQ(Sim().mf_amount, c.amount);
    }
}

TEST_F(MtpNikonLiveView, AnOlderBodyRecordsToMemoryWhileLiveViewRuns) {
    StartNikon("nikon-d90");
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    const RecordedTransaction* media = Last(MTP_COMMAND_SetDevicePropValue);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->params, std::vector<uint32_t>{MTP_NIKON_RecordingMedia});
    EXPECT_EQ(media->data_out, std::vector<uint8_t>{1});
    // The D90 puts its JPEG at 128.
    uint32_t served = Sim().frames_served;
    PumpUntil([&] { return Sim().frames_served != served; });
    EXPECT_EQ(Image(device), Frame(0));
    EXPECT_FALSE(log.Contains("Live view offset is invalid"));
}

TEST_F(MtpNikonLiveView, DamagedFramesAreRefusedAndTheLastGoodOneStays) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    ASSERT_TRUE(NextFrame());
    int32_t good = device.liveview.version.version;
    struct Case {
        const char* name;
        uint32_t truncate;
        bool zero_width;
    } cases[] = {
        {"shorter than its header", 30, false},
        {"cut inside its header", 41, false},
        {"no width", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().liveview_truncate = c.truncate;
        Sim().liveview_zero_width = c.zero_width;
        ASSERT_TRUE(NextFrame());
        EXPECT_EQ(device.liveview.version.version, good);
        EXPECT_EQ(Image(device), Frame(0));
        EXPECT_TRUE(device.liveview.active);
    }
    EXPECT_TRUE(log.Contains("Nikon live view frame refused"));
    Sim().liveview_truncate = 0;
    Sim().liveview_zero_width = false;
    ASSERT_TRUE(NextFrame());
    ASSERT_TRUE(NextFrame());
    EXPECT_NE(device.liveview.version.version, good);
    EXPECT_FALSE(Image(device).empty());
}

TEST_F(MtpNikonLiveView, AJpegAwayFromTheModelsOffsetIsSearchedFor) {
    StartNikon("nikon-d800", [](mtp_profile_t& p) { p.liveview_jpeg_offset = 512; });
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    ASSERT_TRUE(NextFrame());
    EXPECT_TRUE(log.Contains("Live view offset is invalid"));
    EXPECT_TRUE(log.Contains("Live view offset found at: 512"));
    EXPECT_EQ(State().jpeg_offset, 512);
    EXPECT_EQ(Image(device), Frame(0));
}

TEST_F(MtpNikonLiveView, AMovieAsksForLiveViewAndStartsWhenTheCameraIsReady) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    EXPECT_TRUE(device.liveview.active);
    EXPECT_TRUE(device.video.busy);
    EXPECT_FALSE(device.video.recording);
    EXPECT_EQ(Count(MTP_NIKON_StartMovieRecInCard), 0);
    int changed = PumpUntil([&] { return !device.video.busy; });
    EXPECT_TRUE(changed & MTP_CHANGED_Video);
    EXPECT_EQ(Count(MTP_NIKON_StartMovieRecInCard), 1);
    EXPECT_TRUE(device.video.recording);
    EXPECT_TRUE(device.video.result);
    EXPECT_TRUE(Sim().recording);

    // Stopping ends the movie and the live view it asked for; the movie is listed.
    ASSERT_TRUE(mtp_device_enable_video(device, false));
    EXPECT_EQ(Count(MTP_NIKON_EndMovieRec), 1);
    EXPECT_EQ(Count(MTP_NIKON_EndLiveView), 1);
    EXPECT_FALSE(device.video.recording);
    EXPECT_FALSE(device.liveview.active);
    PumpUntil([&] { return !added.empty(); });
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(added[0].filename.find(".MOV"), std::string::npos);
}

// A D800 records movies to its card whatever the storage setting for photos: the movie
// reaches the owner in every mode, downloaded where photos are.
TEST_F(MtpNikonLiveView, AMovieReachesTheOwnerInEveryStorageMode) {
    struct Case {
        const char* storage;
        bool downloaded;
    } cases[] = {{"Card", false}, {"Disk", true}, {"Both", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        StartNikon("nikon-d800");
        ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage,
                                            SlotIndexOf(MTP_CAMERAPROPERTY_Storage, c.storage)));
        PumpNow();
        ASSERT_TRUE(mtp_device_enable_video(device, true));
        PumpUntil([&] { return !device.video.busy; });
        ASSERT_TRUE(device.video.recording);
        ASSERT_TRUE(mtp_device_enable_video(device, false));
        PumpUntil([&] { return !added.empty(); });
        ASSERT_EQ(added.size(), 1u);
        EXPECT_NE(added[0].filename.find(".MOV"), std::string::npos);
        EXPECT_EQ(!added[0].data.empty(), c.downloaded);
        if (c.downloaded) {
            EXPECT_EQ(added[0].data, CameraBytes(added[0].handle));
        }
        Restart();
    }
}

// Live view starts on the next update, not when the idle countdown (seconds) runs out, and
// what it reads every frame stays out of the info log.
TEST_F(MtpNikonLiveView, LiveViewStartsAtOnceAndItsFramesDoNotFloodTheLog) {
    StartNikon("nikon-d800");
    fake_now = 1000000;
    device.clock = fake_clock;
    mtp_simcamera_set_clock(camera, fake_clock);
    Pump(); // the idle live-view countdown runs
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    int ready = Count(MTP_NIKON_DeviceReady);
    Pump();
    EXPECT_GT(Count(MTP_NIKON_DeviceReady), ready);
    log.Clear();
    for (int frame = 0; frame < 10; ++frame) {
        uint32_t served = Sim().frames_served;
        for (int i = 0; i < 10 && Sim().frames_served == served; ++i) {
            fake_now += device.liveview_interval * 1000 + 1;
            Pump();
        }
        ASSERT_NE(Sim().frames_served, served);
    }
    // Its status is logged when it changes (off to on), not with every frame.
    std::string text = log.Text();
    size_t first = text.find("MTP property value: Nikon_LiveViewStatus");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("MTP property value: Nikon_LiveViewStatus", first + 1), std::string::npos)
        << text;
    EXPECT_EQ(text.find("info] Nikon event: DevicePropChanged"), std::string::npos) << text;
}

TEST_F(MtpNikonLiveView, AMovieWhoseCameraReportsAnErrorEndsAsFailed) {
    StartNikon("nikon-d800");
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    Sim().busy_polls = 0;
    Sim().ready_response = 0xA001; // Nikon_Hardware_Error
    int changed = PumpNow();
    EXPECT_TRUE(changed & MTP_CHANGED_Video);
    EXPECT_FALSE(device.video.busy);
    EXPECT_FALSE(device.video.recording);
    EXPECT_FALSE(device.video.result);
    EXPECT_EQ(Count(MTP_NIKON_StartMovieRecInCard), 0);
}

TEST_F(MtpNikonLiveView, ARecordingEndsWhenTheCameraLeavesLiveView) {
    StartNikon("nikon-d800");
    // Live view switched on by the hook alone: the engine is not asked to keep it on.
    ASSERT_TRUE(mtp_nikon_enable_liveview(device, true));
    ASSERT_TRUE(NextFrame());
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    EXPECT_TRUE(device.video.recording);
    // The user ends live view on the body.
    Sim().liveview = false;
    Sim().recording = false;
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_NIKON_LiveViewStatus, 0));
    int changed = PumpUntil([&] { return !device.video.recording; });
    EXPECT_TRUE(changed & MTP_CHANGED_Video);
    EXPECT_FALSE(device.liveview.active);
    EXPECT_FALSE(device.video.recording);
}

TEST_F(MtpNikonLiveView, ABodyWithoutLiveViewOffersNone) {
    StartNikon("nikon-d200");
    EXPECT_FALSE(mtp_device_enable_liveview(device, true));
    EXPECT_FALSE(mtp_device_enable_video(device, true));
    EXPECT_FALSE(mtp_device_focus_liveview(device, 1));
    EXPECT_EQ(Count(MTP_NIKON_StartLiveView), 0);
}

} // namespace
} // namespace velk::test_support
