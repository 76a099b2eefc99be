// The histogram mesh drawn through the device on every forced driver version: the box
// lands where its alignment says, the channels' areas add up where they overlap, the
// lines sit on top of the areas, and blending is back to alpha blending afterwards.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <string>

#include "controller/histogram_mesh.h"
#include "gl_harness.h"
#include "log_capture.h"
#include "velk/image/histogram.h"

using namespace velk;
using namespace velk::fennick;

namespace {

bool near(QRgb pixel, int r, int g, int b, int tolerance = 3) {
    return abs(qRed(pixel) - r) <= tolerance && abs(qGreen(pixel) - g) <= tolerance &&
           abs(qBlue(pixel) - b) <= tolerance;
}

::testing::AssertionResult pixel_is(const QImage& image, int x, int y, int r, int g, int b) {
    QRgb pixel = gl_pixel(image, x, y);
    if (near(pixel, r, g, b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << qRed(pixel) << "," << qGreen(pixel) << ","
           << qBlue(pixel) << ", expected " << r << "," << g << "," << b;
}

void clear_black(GraphicsDevice& device) {
    ClearOptions options;
    options.mask = GL_COLOR_BUFFER_BIT;
    options.colour = rgba_t{0, 0, 0, 1};
    device.Clear(options);
}

// Red counts 10000 in bins 32 to 95 (the tallest: full height), green 2500 in bins 64 to
// 159 (half height), blue 625 in bins 192 to 223 (a quarter).
void plateaus(histogram_t& histogram) {
    histogram_clear(histogram);
    for (uint32_t k = 32; k < 96; ++k)
        histogram.red.bins[k] = 10000;
    for (uint32_t k = 64; k < 160; ++k)
        histogram.green.bins[k] = 2500;
    for (uint32_t k = 192; k < 224; ++k)
        histogram.blue.bins[k] = 625;
    histogram.red.maximum = 10000;
    histogram.green.maximum = 2500;
    histogram.blue.maximum = 625;
    histogram.maximum = 10000;
    ++histogram.version;
}

// The box's dark fill over black: (0.1 × 255, truncated) at alpha 0.85.
constexpr int Box = 21;

class GLHistogram : public ::testing::Test {
  protected:
    void SetUp() override {
        gl_show(widget, 512, 512);
        ASSERT_TRUE(widget.started);
        ASSERT_TRUE(histogram_mesh_library_initialise());
        ASSERT_TRUE(histogram_mesh_initialise(mesh));
    }
    void TearDown() override {
        widget.WithContext([this](GraphicsDevice&) {
            histogram_mesh_release(mesh);
            histogram_mesh_library_release();
        });
    }
    TestGLWidget widget;
    histogram_mesh_t mesh;
};

} // namespace

TEST_F(GLHistogram, CurvesAddUpInsideTheBoxWhereverItIsAligned) {
    test_support::LogCapture log;
    histogram_t histogram;
    plateaus(histogram);
    histogram_mesh_compute(mesh, histogram);
    // Every alignment puts the box's bottom-left corner at (100, 100).
    const struct {
        const char* name;
        uint32_t alignment;
        float x, y;
    } cases[] = {
        {"left and bottom", ALIGN_Left | ALIGN_Bottom, 100, 100},
        {"right and top", ALIGN_Right | ALIGN_Top, 356, 200},
        {"centred", 0, 228, 150},
        {"left and top", ALIGN_Left | ALIGN_Top, 100, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.shape.alignment = c.alignment;
        QImage image = widget.Render([&](GraphicsDevice& device) {
            clear_black(device);
            histogram_mesh_draw(device, mesh, c.x, c.y);
        });
        mesh.shape.alignment = ALIGN_Left | ALIGN_Bottom;
        auto at = [&](int x, int y, int r, int g, int b) {
            return pixel_is(image, 100 + x, 100 + y, r, g, b);
        };
        EXPECT_TRUE(at(40, 30, Box + 153, Box + 25, Box + 25));  // red alone
        EXPECT_TRUE(at(80, 30, Box + 178, Box + 178, Box + 50)); // red and green
        EXPECT_TRUE(at(80, 70, Box + 153, Box + 25, Box + 25));  // above green's half
        EXPECT_TRUE(at(120, 30, Box + 25, Box + 153, Box + 25)); // green alone
        EXPECT_TRUE(at(120, 70, Box, Box, Box));                 // above green
        EXPECT_TRUE(at(205, 10, Box + 25, Box + 25, Box + 153)); // blue alone
        EXPECT_TRUE(at(205, 40, Box, Box, Box));                 // above blue
        EXPECT_TRUE(at(245, 50, Box, Box, Box));                 // no counts
        EXPECT_TRUE(pixel_is(image, 90, 150, 0, 0, 0));          // left of the box
        EXPECT_TRUE(pixel_is(image, 366, 150, 0, 0, 0));         // right of the box
        EXPECT_TRUE(pixel_is(image, 200, 90, 0, 0, 0));          // below the box
        EXPECT_TRUE(pixel_is(image, 200, 210, 0, 0, 0));         // above the box
        // The green line runs along the top of green's area, at half height: its full
        // green lands on a row or two next to height 50.
        int brightest = 0;
        for (int y = 46; y <= 54; ++y)
            brightest = std::max(brightest, qGreen(gl_pixel(image, 100 + 120, 100 + y)));
        EXPECT_GE(brightest, 250);
        EXPECT_LT(qGreen(gl_pixel(image, 100 + 120, 100 + 40)), 200);
    }
    EXPECT_FALSE(log.Contains("OpenGL Error"));
    EXPECT_FALSE(log.Contains("Unhandled VertexElement"));
}

TEST_F(GLHistogram, AnEmptyHistogramDrawsFlatCurvesOnTheBaseline) {
    histogram_t histogram;
    histogram_clear(histogram);
    histogram_mesh_compute(mesh, histogram);
    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear_black(device);
        histogram_mesh_draw(device, mesh, 100, 100);
    });
    for (int x : {10, 128, 250})
        for (int y : {10, 50, 90})
            EXPECT_TRUE(pixel_is(image, 100 + x, 100 + y, Box, Box, Box));
    // The three lines lie on top of each other at the bottom and add up to near white.
    int brightest = 0;
    for (int y = 0; y <= 3; ++y)
        brightest = std::max(brightest, qBlue(gl_pixel(image, 100 + 128, 100 + y)));
    EXPECT_GE(brightest, 250);
}

TEST_F(GLHistogram, BlendingByAlphaResumesAfterTheCurves) {
    histogram_t histogram;
    plateaus(histogram);
    histogram_mesh_compute(mesh, histogram);
    // Two half-transparent white squares on black: alpha blending gives 191, additive
    // blending would give full white.
    auto squares = [](GraphicsDevice& device) {
        shape2d_t square;
        shape_clear(square);
        square.kinds = SHAPE_Fill;
        square.width = 20;
        square.height = 20;
        square.fillColour = rgba_t{1, 1, 1, 0.5f};
        shape_draw(device, square, 400, 400);
        shape_draw(device, square, 400, 400);
    };
    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear_black(device);
        histogram_mesh_draw(device, mesh, 100, 100);
        squares(device);
    });
    EXPECT_TRUE(pixel_is(image, 410, 410, 191, 191, 191));
}
