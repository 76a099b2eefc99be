// The photo display on the application's controller with three simulated cameras, drawn
// through OpenGL: shooting shows the photo in its panel of the "Multiple Cameras" grid
// with its histogram and name (in the font the font service made), the connection
// summary counts the connected camera, and live view appears once the review is over.
#include <GL/gl.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "controller/logic.h"
#include "controller_environment.h"
#include "core/camera_database.h"
#include "core/options.h"
#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_overlay.h"
#include "display/logic_display_host.h"
#include "gl_harness.h"
#include "qt_wait.h"
#include "velk/core/log.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture_grid.h"
#include "velk/message/distributor.h"
#include "velk/message/msghub.h"

using namespace velk;
using namespace velk::fennick;

namespace {

// Runs the Qt event loop (and so the controller's tick) until `done` or the time-out.
bool wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    return test_support::qt_wait_for(done, milliseconds);
}

class GLDisplayLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/fennick_display_logic_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        ASSERT_TRUE(test_support::controller_environment_open(folder, options));
        options.reviewTime = 1;

        gl_show(widget, 512, 512);
        ASSERT_TRUE(widget.started);
        widget.WithContext([](GraphicsDevice& device) {
            TextureGrid::SetDeviceCapabilities(
                uint32_t(device.max_texture_size),
                device.GetCapability(CAPABILITY_GL_ARB_texture_non_power_of_two));
            shape_library_initialise();
        });

        logic = test_support::controller_start(options, test_support::simulated_cameras(), 3);
        ASSERT_NE(logic, nullptr);
        host = std::make_unique<LogicDisplayHost>(*logic);
        display = std::make_unique<Display>(); // as the display widget makes it
    }
    void TearDown() override {
        widget.WithContext([this](GraphicsDevice&) {
            display.reset();
            shape_library_release();
        });
        host.reset();
        logic.reset();
        test_support::controller_environment_close(options);
        std::filesystem::remove_all(folder);
    }
    QImage Render() {
        return widget.Render([this](GraphicsDevice& device) {
            ClearOptions clear;
            clear.mask = GL_COLOR_BUFFER_BIT;
            clear.colour = rgba_t{0, 0, 0, 1};
            device.Clear(clear);
            display->Render(device);
        });
    }
    // Renders while the controller ticks until `done`.
    bool RenderUntil(const std::function<bool()>& done) {
        return wait_for([&] {
            Render();
            return done();
        });
    }

    std::string folder;
    options_t options;
    TestGLWidget widget;
    std::unique_ptr<Logic> logic;
    std::unique_ptr<LogicDisplayHost> host;
    std::unique_ptr<Display> display;
};

} // namespace

TEST_F(GLDisplayLogic, ShootingShowsThePhotoWithItsHistogramInTheGrid) {
    ASSERT_EQ(display->Host(), host.get());
    ASSERT_EQ(display->CameraDisplayCount(), 3);
    display->Options().displayMode = DISPLAY_AllCameras;
    CameraDataSurface& surface = logic->Surface();
    surface.activeCamera = surface.GetCamera(0).id;
    logic->handleConnect();
    ASSERT_TRUE(RenderUntil(
        [&] { return surface.GetCamera(0).connected && display->Overlay().Font() != nullptr; }));
    EXPECT_EQ(display->Overlay().ConnectionSummary(), "1 of 3 cameras connected");

    logic->handleShoot();
    CameraDisplay* panel = display->GetCameraDisplay(0);
    ASSERT_TRUE(RenderUntil([&] { return panel->Image() != nullptr; }));
    QImage image = Render();
    EXPECT_EQ(display->Options().histogramImage, panel->Image());
    // The photo fills the top-left cell (the simulated camera's chart is not black), the
    // empty fourth cell stays black, and the histogram box darkens the top-right corner.
    QRgb photo = gl_pixel(image, 128, 384);
    EXPECT_GT(qRed(photo) + qGreen(photo) + qBlue(photo), 60);
    EXPECT_EQ(gl_pixel(image, 384, 40), qRgb(0, 0, 0));
    QRgb box = gl_pixel(image, 262, 498);
    EXPECT_GT(qRed(box), 10);
    EXPECT_LT(qRed(box), 60);

    // Live view comes in front of the photo once its review second is over.
    logic->handleLiveView(true);
    ASSERT_TRUE(RenderUntil([&] { return display->Options().liveViewCamera == 0; }));
    image = Render();
    if (gl_forced_version()[0] == 0)
        image.save("/tmp/fennick-display-controller.png");
    EXPECT_TRUE(panel->Scene().liveView.visible);
}
