// The pass-through driver's handling of what a vendor module gives a camera: live view
// frames, auto focus and bulb exposures. A test module plays that part for the simulated
// camera's generic profile (a camera of no known maker), so the device's handling of the
// engine's live-view, auto-focus and bulb changes is exercised through the camera service.
#include <cstdlib>

#include "camera_fixture.h"
#include "file_helpers.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// The module: live view frames made up on every update, a focus that ends at the next
// poll, and bulb exposures that open with the standard capture.
int frames_made = 0;

bool test_enable_liveview(mtp_device_t& device, bool enable) {
    device.liveview.active = enable;
    countdown_clear(device.liveview_countdown); // frames from the next update on
    device.changed |= MTP_CHANGED_LiveView;
    return true;
}
void test_update_liveview(mtp_device_t& device) {
    if (!device.liveview.active)
        return;
    std::string frame = "frame " + std::to_string(++frames_made);
    unsigned char* out = nullptr;
    if (memorybuffer_lock(device.liveview.image, frame.size(), out)) {
        memcpy(out, frame.data(), frame.size());
        memorybuffer_unlock(device.liveview.image, frame.size());
    }
    version_increment(device.liveview.version);
    device.changed |= MTP_CHANGED_LiveView;
}
bool test_focus(mtp_device_t& device) {
    device.autofocus.busy = true;
    return true;
}
void test_poll(mtp_device_t& device) {
    mtp_generic_poll(device);
    if (device.autofocus.busy) {
        device.autofocus.busy = false;
        device.autofocus.result = true;
        device.changed |= MTP_CHANGED_Autofocus;
    }
}
bool test_bulb_start(mtp_device_t& device) {
    return mtp_device_execute(device, MTP_COMMAND_InitiateCapture, nullptr, 0);
}
bool test_bulb_stop(mtp_device_t&) { return true; }
bool test_vendor(mtp_device_t& device) {
    device.hooks.enable_liveview = test_enable_liveview;
    device.hooks.update_liveview = test_update_liveview;
    device.hooks.focus = test_focus;
    device.hooks.poll = test_poll;
    device.hooks.bulb_start = test_bulb_start;
    device.hooks.bulb_stop = test_bulb_stop;
    device.poll_interval = 0;
    device.liveview_interval = 0;
    device.bulb.enabled = true; // the shutter dial at "Bulb"
    return true;
}
bool no_vendor(mtp_device_t&) { return false; }

class MicVendor : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Updated by hand: every answer comes before the request returns.
        MICDevice::AnswerWaitMicroseconds = 10000000;
        driver->attached.clear();
        mtp_device_register_vendor(MTP_MANUFACTURER_Unknown, test_vendor);
        std::string images = root + "/images";
        std::filesystem::create_directories(images);
        write_text(images + "/a.jpg", std::string(4000, 'j'));
        setenv("FENNICK_TESTCAMERA_DIR", images.c_str(), 1);
        mic_driver_options_t options;
        options.usb = false;
        options.simulated = {std::string(FENNICK_PTP_PROFILES_DIR) + "/generic"};
        mic = new MICDriver(processor, options);
        processor->AddDriver(mic);
        ASSERT_TRUE(mic->Initialise());
        ASSERT_TRUE(SetOptions("[N]_[S]").success);
        DetectAndConnectAll();
        ASSERT_EQ(processor->GetDevices().size(), 1u);
    }
    void TearDown() override {
        MICDevice::AnswerWaitMicroseconds = 0;
        CameraTest::TearDown();
        mtp_device_register_vendor(MTP_MANUFACTURER_Unknown, no_vendor);
        unsetenv("FENNICK_TESTCAMERA_DIR");
    }
    MICDevice* Mic() { return static_cast<MICDevice*>(processor->GetDevices()[0]); }
    Client::response_t Ask(int kind, bool on = true, float bulb = 0.0f) {
        MessageEncoder* e = Begin(kind);
        cameraid_t id = Id(0);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        e->AddField(FIELD_LiveView, on);
        if (bulb > 0.0f)
            e->AddField(FIELD_BulbTime, bulb);
        Message message = e->End();
        size_t before = client.responses.size();
        EXPECT_TRUE(client.SendRequest(message, destination));
        for (int i = 0; i < 20 && client.responses.size() == before; ++i)
            processor->ProcessorUpdate();
        return client.responses.size() > before ? client.responses.back()
                                                : Client::response_t{-1, -1, false};
    }
    MICDriver* mic = nullptr;
};

TEST_F(MicVendor, LiveViewFramesAreBroadcastAsTheyCome) {
    EXPECT_TRUE(Mic()->camera.liveViewSupported);
    ASSERT_TRUE(Ask(REQUEST_EnableLiveView, true).success);
    EXPECT_TRUE(Mic()->camera.liveViewEnabled);
    const int made = frames_made, sent = Mic()->camera.numLiveViewFrames;
    for (int i = 0; i < 3; ++i)
        processor->ProcessorUpdate();
    // A frame per update, each broadcast once.
    EXPECT_EQ(frames_made - made, 3);
    EXPECT_EQ(Mic()->camera.numLiveViewFrames - sent, 3);
    ASSERT_TRUE(Ask(REQUEST_EnableLiveView, false).success);
    EXPECT_FALSE(Mic()->camera.liveViewEnabled);
    const int after = Mic()->camera.numLiveViewFrames;
    processor->ProcessorUpdate();
    EXPECT_EQ(Mic()->camera.numLiveViewFrames, after);
}

TEST_F(MicVendor, AutoFocusIsAnsweredWhenTheCameraReportsIt) {
    EXPECT_TRUE(Mic()->camera.autoFocusSupported);
    Client::response_t focus = Ask(REQUEST_AutoFocus);
    EXPECT_EQ(focus.kind, REQUEST_AutoFocus);
    EXPECT_TRUE(focus.success);
    EXPECT_EQ(Mic()->pendingTracker, nullptr);
}

TEST_F(MicVendor, ABulbExposureTakesItsPhoto) {
    EXPECT_TRUE(Mic()->camera.bulbSupported);
    EXPECT_TRUE(Mic()->camera.bulbEnabled);
    Client::response_t shot = Ask(REQUEST_TakePhoto, true, 30.0f);
    EXPECT_TRUE(shot.success);
    EXPECT_EQ(Files(downloads).size(), 1u);
    // The exposure runs on the engine's clock; the photo came with its start here.
    EXPECT_TRUE(Mic()->mtp.bulb.timed);
}

} // namespace
