// The panels' photos through the image service on its "LOAD" thread: a photo for a hidden
// panel waits until the panel is shown, a failed load leaves the panel empty, a new
// photo starts the review time, the whole picture replaces the scaled decode once the
// photo is shown larger, and the background image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_fixtures.h"
#include "log_capture.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

class PanelPhotos : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service.Start());
        host.SetCameras(2);
        display = std::make_unique<Display>(&host);
        display->SetClock(&fake_clock);
        View(128);
        display->Update();
    }
    void TearDown() override {
        display.reset();
        service.Stop();
        for (stringid_t& id : held)
            stringid_remove_reference(id);
    }
    void View(float side) {
        display_options_t& options = display->Options();
        options.viewWidth = options.viewHeight = side;
        options.orientedWidth = options.orientedHeight = side;
    }
    photo_t Photo(int camera, const std::string& path) {
        held.emplace_back();
        return photo_of(camera, path, held.back());
    }
    std::string Jpeg(const std::string& name, uint32_t width, uint32_t height) {
        return write_jpeg(scratch, name, width, height, [](uint32_t x, uint32_t) {
            return rgb_t{uint8_t(x), 90, 200};
        });
    }
    // Pumps the hub until the panel's image is (or is not) there.
    bool WaitForImage(int camera, bool present = true) {
        CameraDisplay* panel = display->GetCameraDisplay(camera);
        return pump_until([&] { return (panel->Image() != nullptr) == present; }, 5000);
    }

    LogCapture log;
    ImageService service;
    TestHost host;
    ScratchFolder scratch;
    std::unique_ptr<Display> display;
    std::vector<stringid_t> held;
};

} // namespace

TEST_F(PanelPhotos, APhotoForAHiddenPanelLoadsWhenItIsShown) {
    std::string path = Jpeg("second.jpg", 64, 32);
    emit host.photoDownloaded(Photo(1, path)); // camera 1 is not shown
    CameraDisplay* panel = display->GetCameraDisplay(1);
    EXPECT_EQ(std::string(panel->PendingPath().text), path);
    pump_until([] { return false; }, 200);
    EXPECT_EQ(panel->Image(), nullptr);
    display->Options().selectedCamera = 1;
    display->Update();
    EXPECT_EQ(panel->PendingPath().length, 0u);
    ASSERT_TRUE(WaitForImage(1));
    EXPECT_EQ(std::string(panel->Image()->path.text), path);
    // The new photo's review runs for the option's time.
    EXPECT_EQ(panel->State().reviewStart, g_fake_now);
    EXPECT_EQ(panel->State().reviewEnd, 0u);
    EXPECT_EQ(panel->State().reviewDuration, uint64_t(host.options.reviewTime) * 1000000);
    // Downloaded again (the file may have changed), it is loaded again and shown.
    g_fake_now += 1000;
    emit host.photoDownloaded(Photo(1, path));
    EXPECT_LT(panel->State().completed, panel->State().requested);
    ASSERT_TRUE(
        pump_until([&] { return panel->State().completed >= panel->State().requested; }, 5000));
    ASSERT_NE(panel->Image(), nullptr);
    EXPECT_EQ(std::string(panel->Image()->path.text), path);
}

TEST_F(PanelPhotos, PhotoTakenFadesTheOldOneAndAFailedLoadLeavesThePanelEmpty) {
    ASSERT_TRUE(display->GetCameraDisplay(0)->Enabled());
    emit host.photoDownloaded(Photo(0, Jpeg("first.jpg", 64, 32)));
    ASSERT_TRUE(WaitForImage(0));
    CameraDisplay* panel = display->GetCameraDisplay(0);
    g_fake_now += 1000;
    emit host.photoTaken(Photo(0, ""));
    EXPECT_LT(panel->State().completed, panel->State().requested); // fading
    emit host.photoDownloaded(Photo(0, scratch.File("missing.jpg")));
    ASSERT_TRUE(WaitForImage(0, false));
    EXPECT_GE(panel->State().completed, panel->State().requested);
    display->Update();
    EXPECT_FALSE(panel->Scene().photo.visible);
    EXPECT_EQ(display->Options().histogramImage, nullptr);
    EXPECT_EQ(display->findVisibleImage(), nullptr);
}

TEST_F(PanelPhotos, TheWholePictureReplacesTheScaledDecodeWhenShownLarger) {
    emit host.photoDownloaded(Photo(0, Jpeg("large.jpg", 512, 256)));
    ASSERT_TRUE(WaitForImage(0));
    CameraDisplay* panel = display->GetCameraDisplay(0);
    // A decode that covers the 128-pixel view, not the whole 512 × 256.
    EXPECT_LT(panel->Image()->grid.width, 512u);
    EXPECT_GE(panel->Image()->grid.height, 128u);
    EXPECT_EQ(panel->Image()->full_width, 512u);
    const uint64_t reviewStart = panel->State().reviewStart;
    display->Update();
    EXPECT_LT(panel->Image()->grid.width, 512u); // fitted: the scaled decode is enough
    display->Options().zoom = 4;
    g_fake_now += 100000;
    display->Update();
    ASSERT_TRUE(pump_until([&] { return panel->Image()->grid.width == 512u; }, 5000));
    EXPECT_EQ(panel->State().reviewStart, reviewStart); // the same photo: no new review
    display->Update();
    EXPECT_FLOAT_EQ(display->OneToOneZoom(), 4); // 512 picture pixels in 128 screen pixels
}

TEST_F(PanelPhotos, BackgroundImageLoadsThroughTheDisplaysOwnClient) {
    std::string path = Jpeg("background.jpg", 32, 32);
    display->handleSetBackground(string_make(path.c_str()));
    EXPECT_TRUE(log.Contains("Setting background image: " + path));
    ASSERT_TRUE(pump_until([&] { return display->Options().backgroundImage != nullptr; }, 5000));
    display->Options().showBackground = true;
    display->Update();
    EXPECT_TRUE(display->GetCameraDisplay(0)->Scene().background.visible);
    std::string missing = scratch.File("none.jpg");
    display->handleSetBackground(string_make(missing.c_str()));
    ASSERT_TRUE(pump_until([&] { return display->Options().backgroundImage == nullptr; }, 5000));
    display->Update();
    EXPECT_FALSE(display->GetCameraDisplay(0)->Scene().background.visible);
}

TEST_F(PanelPhotos, AMovieNeitherFadesNorReplacesTheShownPhoto) {
    emit host.photoDownloaded(Photo(0, Jpeg("still.jpg", 64, 32)));
    ASSERT_TRUE(WaitForImage(0));
    CameraDisplay* panel = display->GetCameraDisplay(0);
    const image_t* shown = panel->Image();
    photo_t movie = Photo(0, scratch.File("clip.mov"));
    movie.video = true;
    g_fake_now += 1000;
    emit host.photoTaken(movie);
    emit host.photoDownloaded(movie);
    pump_until([] { return false; }, 200);
    EXPECT_EQ(panel->Image(), shown);
    EXPECT_GE(panel->State().completed, panel->State().requested);
}

TEST_F(PanelPhotos, TheWholePictureIsAskedForOncePerFile) {
    // A picture whose whole decode stays smaller than its full size (as a RAW file's
    // preview does): asking again on every frame would flood the loader.
    CameraDisplay* panel = display->GetCameraDisplay(0);
    TestImage preview{100, 50,
                      [](uint32_t, uint32_t) {
                          return rgb_t{10, 20, 30};
                      },
                      "/nowhere/raw.nef"};
    preview.image.full_width = 1000;
    preview.image.full_height = 500;
    panel->Scene().state.image = &preview.image;
    display->Options().zoom = 8;
    for (int frame = 0; frame < 5; ++frame) {
        display->Update();
        pump_until([] { return false; }, 50); // the loader answers (null: no such file)
    }
    EXPECT_EQ(panel->FullImageRequests(), 1);
    EXPECT_EQ(panel->Image(), &preview.image); // a failed whole decode keeps the preview
    panel->Scene().state.image = nullptr;      // the test's picture, not the service's
}
