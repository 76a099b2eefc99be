// The photo display drawn through OpenGL on every forced driver version, with photos
// decoded by the image service on its "LOAD" thread and live view frames from the host's
// cache: a photo fitted in its panel, three cameras in a 2 × 2 grid, the histogram boxes
// in the top-right corner, live view held back during the review time, and the highlight
// shader only from OpenGL 2.0.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_fixtures.h"
#include "display/display_overlay.h"
#include "gl_harness.h"
#include "velk/graphics/debugfont.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture_grid.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

bool near(QRgb pixel, int r, int g, int b, int tolerance = 6) {
    return abs(qRed(pixel) - r) <= tolerance && abs(qGreen(pixel) - g) <= tolerance &&
           abs(qBlue(pixel) - b) <= tolerance;
}

::testing::AssertionResult pixel_is(const QImage& image, int x, int y, int r, int g, int b,
                                    int tolerance = 6) {
    QRgb pixel = gl_pixel(image, x, y);
    if (near(pixel, r, g, b, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << qRed(pixel) << "," << qGreen(pixel) << ","
           << qBlue(pixel) << ", expected " << r << "," << g << "," << b;
}

// Pictures from the native driver's run are kept for people to look at.
void keep_screenshot(const QImage& image, const char* name) {
    if (gl_forced_version()[0] == 0)
        image.save(QString("/tmp/fennick-display-%1.png").arg(name));
}

rgb_t solid(uint8_t r, uint8_t g, uint8_t b) { return rgb_t{r, g, b}; }

class GLDisplay : public ::testing::Test {
  protected:
    void Open(int size) {
        gl_show(widget, size, size);
        ASSERT_TRUE(widget.started);
        widget.WithContext([](GraphicsDevice& device) {
            TextureGrid::SetDeviceCapabilities(
                uint32_t(device.max_texture_size),
                device.GetCapability(CAPABILITY_GL_ARB_texture_non_power_of_two));
            shape_library_initialise();
            debugfont_library_initialise();
        });
        ASSERT_TRUE(service.Start());
        host.options.reviewTime = 0;
        display = std::make_unique<Display>(&host);
        display->SetClock(&fake_clock);
        display->Options().showHistogram = false;
    }
    void TearDown() override {
        widget.WithContext([this](GraphicsDevice&) {
            display.reset();
            debugfont_library_release();
            shape_library_release();
        });
        service.Stop();
        for (stringid_t& id : held)
            stringid_remove_reference(id);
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
    // Shows the photo file on the camera's panel and waits until it is loaded.
    void ShowPhoto(int camera, const std::string& path) {
        held.emplace_back();
        display->handleViewPhoto(photo_of(camera, path, held.back()));
        Render(); // the panel is enabled by the layout and asks for the file
        CameraDisplay* panel = display->GetCameraDisplay(camera);
        ASSERT_TRUE(pump_until([panel] { return panel->Image() != nullptr; })) << path;
    }
    bool HasShaders() { return widget.device.table->id >= TABLE_2_0; }

    TestGLWidget widget;
    ImageService service;
    TestHost host;
    ScratchFolder scratch;
    std::unique_ptr<Display> display;
    std::vector<stringid_t> held;
};

} // namespace

TEST_F(GLDisplay, PhotoIsFittedInItsPanel) {
    Open(256);
    host.SetCameras(1);
    display->populateList();
    // 128 × 64, red on the left and green on the right: fitted to 256 × 128, centred.
    ShowPhoto(0, write_jpeg(scratch, "wide.jpg", 128, 64, [](uint32_t x, uint32_t) {
                  return x < 64 ? solid(255, 0, 0) : solid(0, 255, 0);
              }));
    QImage image = Render();
    EXPECT_TRUE(pixel_is(image, 60, 128, 255, 0, 0));
    EXPECT_TRUE(pixel_is(image, 196, 128, 0, 255, 0));
    EXPECT_TRUE(pixel_is(image, 4, 70, 255, 0, 0));  // reaches the left edge
    EXPECT_TRUE(pixel_is(image, 128, 58, 0, 0, 0));  // below the photo
    EXPECT_TRUE(pixel_is(image, 128, 198, 0, 0, 0)); // above it
    // A quarter turn stands it up: 128 wide, 256 high, red on top.
    display->Options().rotation = 1;
    image = Render();
    EXPECT_TRUE(pixel_is(image, 128, 196, 255, 0, 0));
    EXPECT_TRUE(pixel_is(image, 128, 60, 0, 255, 0));
    EXPECT_TRUE(pixel_is(image, 58, 128, 0, 0, 0));
    // Mirrored (unturned): green on the left.
    display->Options().rotation = 0;
    display->Options().flip = true;
    image = Render();
    EXPECT_TRUE(pixel_is(image, 60, 128, 0, 255, 0));
    EXPECT_TRUE(pixel_is(image, 196, 128, 255, 0, 0));
    EXPECT_EQ(display->findVisibleImage(), display->GetCameraDisplay(0)->Image());
    EXPECT_FLOAT_EQ(display->OneToOneZoom(), 0.5f);
}

TEST_F(GLDisplay, ThreeCamerasFillAGridOfTwoByTwo) {
    Open(256);
    host.SetCameras(3);
    display->populateList();
    display->Options().displayMode = DISPLAY_AllCameras;
    const rgb_t colours[3] = {solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255)};
    for (int i = 0; i < 3; ++i) {
        rgb_t colour = colours[i];
        ShowPhoto(i, write_jpeg(scratch, "camera" + std::to_string(i) + ".jpg", 64, 64,
                                [colour](uint32_t, uint32_t) { return colour; }));
    }
    QImage image = Render();
    keep_screenshot(image, "multiple-cameras");
    EXPECT_EQ(display->Options().rows, 2);
    EXPECT_EQ(display->Options().columns, 2);
    EXPECT_TRUE(pixel_is(image, 64, 192, 255, 0, 0));  // top-left: camera 0
    EXPECT_TRUE(pixel_is(image, 192, 192, 0, 255, 0)); // top-right: camera 1
    EXPECT_TRUE(pixel_is(image, 64, 64, 0, 0, 255));   // bottom-left: camera 2
    EXPECT_TRUE(pixel_is(image, 192, 64, 0, 0, 0));    // the fourth cell stays empty
    // Each panel keeps a margin of a twentieth of its cell on every side.
    EXPECT_TRUE(pixel_is(image, 64, 130, 0, 0, 0));
    EXPECT_TRUE(pixel_is(image, 3, 192, 0, 0, 0));
    EXPECT_TRUE(pixel_is(image, 10, 192, 255, 0, 0));
}

TEST_F(GLDisplay, HistogramBoxesSitInTheTopRightCorner) {
    Open(512);
    host.SetCameras(1);
    display->populateList();
    display->Overlay().FontHandleLoad(0, const_cast<font_t*>(debugfont_font()));
    camera_t& camera = host.CameraAt(0);
    camera.liveViewEnabled = true;
    host.LiveViewFrame(0, 64, 48, solid(0, 0, 255));
    ShowPhoto(0, write_jpeg(scratch, "greys.jpg", 128, 64, [](uint32_t x, uint32_t) {
                  return x < 64 ? solid(60, 60, 60) : solid(200, 200, 200);
              }));
    QImage plain = Render();
    display->Options().showHistogram = true;
    QImage boxes = Render();
    keep_screenshot(boxes, "histograms");
    EXPECT_EQ(display->Options().liveViewCamera, 0);
    // The photo's box: 256 × 100 with its top-right corner 10 pixels from the view's;
    // the live view's box 10 pixels below it. Their insides differ from the scene under
    // them, everything around them is the scene.
    struct Point {
        int x, y;
        bool inside;
    } points[] = {{250, 498, true},  {498, 406, true},  {250, 388, true},  {498, 296, true},
                  {240, 450, false}, {250, 506, false}, {506, 450, false}, {250, 397, false},
                  {250, 286, false}, {120, 300, false}};
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        bool same = gl_pixel(plain, p.x, p.y) == gl_pixel(boxes, p.x, p.y);
        EXPECT_EQ(same, !p.inside);
    }
    // The box darkens what it covers: over black it is dark grey, not black.
    EXPECT_LT(qRed(gl_pixel(boxes, 250, 498)), 40);
    EXPECT_GT(qRed(gl_pixel(boxes, 250, 498)), 10);
}

TEST_F(GLDisplay, LiveViewIsHiddenWhileANewPhotoIsReviewed) {
    Open(256);
    host.SetCameras(1);
    display->populateList();
    host.options.reviewTime = 2;
    host.CameraAt(0).liveViewEnabled = true;
    host.LiveViewFrame(0, 64, 64, solid(0, 0, 255));
    ShowPhoto(0, write_jpeg(scratch, "red.jpg", 64, 64,
                            [](uint32_t, uint32_t) { return solid(255, 0, 0); }));
    QImage image = Render();
    EXPECT_TRUE(pixel_is(image, 128, 128, 255, 0, 0));
    g_fake_now += 1500000;
    image = Render();
    EXPECT_TRUE(pixel_is(image, 128, 128, 255, 0, 0));
    g_fake_now += 1000000; // 2.5 s after the photo arrived
    image = Render();
    EXPECT_TRUE(pixel_is(image, 128, 128, 0, 0, 255));
    // Half opacity lets the photo through.
    display->Options().liveViewOpacity = 0.5f;
    image = Render();
    EXPECT_TRUE(pixel_is(image, 128, 128, 128, 0, 128, 8));
}

TEST_F(GLDisplay, HighlightPulsesClippedColoursOnlyFromOpenGL2) {
    Open(256);
    host.SetCameras(1);
    display->populateList();
    // White (clipped) on the left, mid grey on the right.
    ShowPhoto(0, write_jpeg(scratch, "clipped.jpg", 64, 64, [](uint32_t x, uint32_t) {
                  return x < 32 ? solid(255, 255, 255) : solid(128, 128, 128);
              }));
    display->Options().highlight = true;
    // A quarter of a second after construction the pulse is at its peak: fully inverted.
    g_fake_now += 250000;
    QImage image = Render();
    EXPECT_EQ(display->Highlighting(), HasShaders());
    if (HasShaders()) {
        EXPECT_TRUE(pixel_is(image, 60, 128, 0, 0, 0));
        keep_screenshot(image, "highlight");
    } else {
        EXPECT_TRUE(pixel_is(image, 60, 128, 255, 255, 255));
    }
    EXPECT_TRUE(pixel_is(image, 196, 128, 128, 128, 128));
    // Off again, the photo is drawn as it is.
    display->Options().highlight = false;
    image = Render();
    EXPECT_FALSE(display->Highlighting());
    EXPECT_TRUE(pixel_is(image, 60, 128, 255, 255, 255));
}

namespace {

// Whether a pixel within `reach` of (x, y) is close to the colour.
bool colour_near(const QImage& image, int x, int y, int r, int g, int b, int reach = 1) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (near(gl_pixel(image, x + dx, y + dy), r, g, b, 40))
                return true;
    return false;
}

} // namespace

TEST_F(GLDisplay, DiagnosticsOutlineEveryObjectGreenUnderTheMouse) {
    Open(256);
    host.SetCameras(1);
    display->populateList();
    host.options.drawDiagnostics = true;
    ShowPhoto(0, write_jpeg(scratch, "wide.jpg", 128, 64,
                            [](uint32_t, uint32_t) { return solid(255, 0, 0); }));
    display->Options().mouseX = 128;
    display->Options().mouseY = 128;
    QImage inside = Render();
    // The photo's bounds run along y = 64 and y = 192, the root's along the view's edges.
    EXPECT_TRUE(colour_near(inside, 40, 64, 0, 255, 0));
    EXPECT_TRUE(colour_near(inside, 40, 192, 0, 255, 0));
    EXPECT_TRUE(colour_near(inside, 128, 0, 0, 255, 0));
    display->Options().mouseX = 128;
    display->Options().mouseY = 230; // inside the view only: the photo's outline turns blue
    QImage outside = Render();
    EXPECT_TRUE(colour_near(outside, 40, 64, 0, 0, 255));
    EXPECT_FALSE(colour_near(outside, 40, 64, 0, 255, 0));
    EXPECT_TRUE(colour_near(outside, 128, 0, 0, 255, 0));
}

TEST_F(GLDisplay, StatusLineFadesAndTheSummaryCountsConnectedCameras) {
    Open(256);
    host.SetCameras(3, false);
    host.CameraAt(1).connected = true;
    display->populateList();
    display->Options().displayMode = DISPLAY_NoCameras;
    QImage image = Render();
    EXPECT_TRUE(pixel_is(image, 12, 244, 0, 0, 0)); // no font yet: no text at all
    display->Overlay().FontHandleLoad(0, const_cast<font_t*>(debugfont_font()));
    emit host.statusMessage("Camera connected");
    image = Render();
    keep_screenshot(image, "status");
    // The summary's box hangs from (10, height − 10); the status box stands on y = 10.
    EXPECT_GT(qRed(gl_pixel(image, 12, 244)), 10);
    EXPECT_TRUE(pixel_is(image, 6, 244, 0, 0, 0));
    const int full = qRed(gl_pixel(image, 12, 12));
    EXPECT_GT(full, 10);
    EXPECT_TRUE(pixel_is(image, 12, 6, 0, 0, 0));
    g_fake_now += 6000000; // six seconds: half faded
    image = Render();
    EXPECT_NEAR(qRed(gl_pixel(image, 12, 12)), full / 2, 3);
    g_fake_now += 1500000; // gone
    image = Render();
    EXPECT_TRUE(pixel_is(image, 12, 12, 0, 0, 0));
    EXPECT_GT(qRed(gl_pixel(image, 12, 244)), 10); // the summary stays
}

TEST_F(GLDisplay, ASimulatedCameraPhotoWithLiveViewGridAndHistograms) {
    Open(512);
    host.SetCameras(1);
    display->populateList();
    display->Overlay().FontHandleLoad(0, const_cast<font_t*>(debugfont_font()));
    display_options_t& options = display->Options();
    options.showHistogram = true;
    options.showGrid = true;
    options.liveViewOpacity = 0.8f;
    host.options.gridRows = 4;
    host.options.gridColumns = 6;
    // The simulated camera's own pictures: a 2400 × 1600 chart and a 1024 × 680 frame,
    // its live view zoomed to a third, moved right of the centre.
    const std::string folder = std::string(FENNICK_RESOURCES_DIR) + "/testcamera";
    ShowPhoto(0, folder + "/chart_01.jpg");
    const image_t* photo = display->GetCameraDisplay(0)->Image();
    EXPECT_LT(photo->grid.width, 2400u); // a decode that covers the view, not all 4 MP
    EXPECT_GE(photo->grid.height, 512u);
    std::string frame = folder + "/liveview/frame_01.jpg";
    std::vector<unsigned char> bytes;
    {
        FILE* file = fopen(frame.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        unsigned char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(file);
    }
    host.cache.Update();
    host.cache.LoadFrame(0, bytes.data(), bytes.size());
    camera_t& camera = host.CameraAt(0);
    camera.liveViewEnabled = camera.liveViewZoomEnabled = true;
    camera.liveViewZoomWidth = camera.liveViewZoomHeight = 1.0f / 3;
    camera.liveViewZoomX = 300;
    QImage image = Render();
    keep_screenshot(image, "camera");
    scene_camera_t& scene = display->GetCameraDisplay(0)->Scene();
    EXPECT_NEAR(scene.photo.worldBounds.x0, 0, 1e-3);
    EXPECT_NEAR(scene.photo.worldBounds.x1, 512, 1e-3);
    EXPECT_NEAR(scene.photo.worldBounds.y0, 256 - 512.0 / 3, 1e-2);
    EXPECT_EQ(scene.grid.parent, &scene.liveView);
    const rectangle_t& live = scene.liveView.worldBounds;
    EXPECT_NEAR(live.x1 - live.x0, 512.0 / 3, 1e-2);
    EXPECT_NEAR((live.x0 + live.x1) / 2, 256 + 300 * 0.5 / 3, 1e-2);
    EXPECT_EQ(options.histogramImage, photo);
    EXPECT_EQ(options.liveViewCamera, 0);
}
