// Shapes, texture grids, text and graphs drawn through the device on every forced driver
// version, checked by reading the pixels back.
#include <GL/gl.h>
#include <QDir>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "log_capture.h"
#include "velk/graphics/debugfont.h"
#include "velk/graphics/font.h"
#include "velk/graphics/graph.h"
#include "velk/graphics/perfhud.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"

using namespace velk;

namespace {

// Red, green and blue must each be within the tolerance; alpha is ignored.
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

// How many pixels of the image are (close to) the colour.
int count_colour(const QImage& image, int r, int g, int b) {
    // Reads image.pixel in the image's top-down order, which does not matter for a count.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += near(image.pixel(x, y), r, g, b) ? 1 : 0;
    return count;
}

void clear_black(GraphicsDevice& device) {
    ClearOptions options;
    options.mask = GL_COLOR_BUFFER_BIT;
    options.colour = rgba_t{0, 0, 0, 1};
    device.Clear(options);
}

// A font whose every glyph is a solid 6 × 10 box with an 8-pixel advance, cut from a
// 16 × 16 atlas that is fully covered.
struct BoxFont {
    // Every glyph is given the same box; the space is then made to cover nothing.
    BoxFont() {
        font_initialise(font);
        font.height = 10;
        font.texture.Initialise(L8A8, 16, 16, 0, nullptr);
        // L8A8 has 2 bytes per pixel, so 16 × 16 × 2 bytes of 255 make the atlas opaque white;
        // nearest filtering keeps the box edges sharp for exact pixel checks.
        memset(font.texture.pixels, 255, 16 * 16 * 2);
        font.texture.min_filter = FILTER_Nearest;
        font.texture.mag_filter = FILTER_Nearest;
        for (font_glyph_t& glyph : font.glyphs)
            glyph = font_glyph_t{8, 0, 0, 6, 10, 0.25f, 0.75f, 0.75f, 0.25f};
        font.glyphs[' '].x1 = 0; // a space covers nothing
    }
    ~BoxFont() {
        font.texture.Release();
        font_release(font);
    }
    font_t font;
};

// Every test uses a 128 × 128 widget and the graph library, which TearDown releases with the
// context current.
class GLShapes : public ::testing::Test {
  protected:
    void SetUp() override {
        gl_show(widget, 128, 128);
        ASSERT_TRUE(widget.started);
        ASSERT_TRUE(graph_library_initialise());
    }
    void TearDown() override {
        widget.WithContext([](GraphicsDevice&) { graph_library_release(); });
    }
    TestGLWidget widget;
};

} // namespace

TEST_F(GLShapes, FillBorderOutlineAndGridLandOnTheirPixels) {
    test_support::LogCapture log;
    QImage image = widget.Render([](GraphicsDevice& device) {
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Fill | SHAPE_Border | SHAPE_Grid | SHAPE_Outline;
        shape.alignment = ALIGN_Right | ALIGN_Top;
        shape.width = 80;
        shape.height = 60;
        shape.borderWidth = 4;
        shape.columns = 2;
        shape.rows = 2;
        shape.fillColour = rgba_t{1, 0, 0, 1};
        shape.borderColour = rgba_t{0, 1, 0, 1};
        shape.gridColour = rgba_t{0, 0, 1, 1};
        shape.outlineColour = rgba_t{1, 1, 0, 1};
        shape_draw(device, shape, 118, 118); // covers x 38 … 118, y 58 … 118
    });
    EXPECT_TRUE(pixel_is(image, 50, 70, 255, 0, 0));   // fill
    // The 4-pixel border lies outside the shape, at x 34 … 38 on the left and 118 … 122 on the
    // right, so 36 and 120 are green while 30 stays black.
    EXPECT_TRUE(pixel_is(image, 36, 70, 0, 255, 0));   // border, outside the left edge
    EXPECT_TRUE(pixel_is(image, 120, 100, 0, 255, 0)); // border, outside the right edge
    // Two columns split the width of 80 at 38 + 40 = 78; two rows split the height of 60 at 58 +
    // 30 = 88.
    EXPECT_TRUE(pixel_is(image, 78, 70, 0, 0, 255));   // the middle vertical grid line
    EXPECT_TRUE(pixel_is(image, 50, 88, 0, 0, 255));   // the middle horizontal grid line
    EXPECT_TRUE(pixel_is(image, 20, 20, 0, 0, 0));     // outside everything
    EXPECT_TRUE(pixel_is(image, 30, 70, 0, 0, 0));
    EXPECT_GT(count_colour(image, 255, 255, 0), 100); // the outline goes round
    EXPECT_FALSE(log.Contains("Unhandled VertexElement"));
    EXPECT_FALSE(log.Contains("OpenGL Error"));
}

TEST_F(GLShapes, DegenerateGridsAndGraphsDrawNothing) {
    // Zero rows and negative columns give no grid lines, and one sample makes no line segment, so
    // all 128 × 128 pixels stay black; static so the lambda, which captures nothing, can reach the
    // samples.
    static float samples[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    QImage image = widget.Render([](GraphicsDevice& device) {
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Grid;
        shape.width = 100;
        shape.height = 100;
        shape.rows = 0;
        shape.columns = -3;
        shape_draw(device, shape, 10, 10);
        graph_t graph;
        graph_clear(graph);
        graph.shape.width = 100;
        graph.shape.height = 50;
        graph.samples = samples;
        graph.capacity = 4;
        graph.count = 1;
        graph_draw(device, graph, 10, 10);
    });
    EXPECT_EQ(count_colour(image, 0, 0, 0), 128 * 128);
}

TEST_F(GLShapes, TextureGridCellsMakeUpTheImage) {
    // A 40 × 20 image with cells of 16 pixels: three columns and two rows of cells, the
    // last ones partly used. Left half red, right half blue; the top row green.
    uint32_t saved_max = TextureGrid::MaxTextureSize;
    bool saved_npot = TextureGrid::NonPowerOfTwo;
    TextureGrid::MaxTextureSize = 16;
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(R8G8B8, 40, 20));
    TextureGrid::MaxTextureSize = saved_max;
    TextureGrid::NonPowerOfTwo = saved_npot;
    ASSERT_EQ(grid.cells.count, 6u);
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            // pitch counts pixels per row, so the byte offset is (y × pitch + x) × 3 for R8G8B8.
            uint8_t* p = grid.pixels + (uint64_t(y) * grid.pitch + x) * 3;
            p[0] = y == 0 ? 0 : x < 20 ? 255 : 0;
            p[1] = y == 0 ? 255 : 0;
            p[2] = y == 0 ? 0 : x < 20 ? 0 : 255;
        }
    }
    // Touch marks the written pixels for upload in the next frame.
    grid.Touch();
    QImage image = widget.Render([&grid](GraphicsDevice& device) {
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_TextureGrid;
        shape.textureGrid = &grid;
        shape.width = 80; // twice the image's size: 2 × 2 screen pixels per image pixel
        shape.height = 40;
        shape_draw(device, shape, 0, 0);
    });
    // Each screen x maps to image x divided by 2: x 5 is image x 2, red, and x 75 is image x 37,
    // blue.
    EXPECT_TRUE(pixel_is(image, 5, 5, 255, 0, 0));
    EXPECT_TRUE(pixel_is(image, 75, 5, 0, 0, 255));
    // Screen x 36 is image x 18, red, and x 44 is image x 22, blue.
    EXPECT_TRUE(pixel_is(image, 36, 20, 255, 0, 0)); // across the cell seams
    EXPECT_TRUE(pixel_is(image, 44, 20, 0, 0, 255));
    // Image row 0, stored first, lands at screen y 38 … 39, the top of the 40-pixel quad.
    EXPECT_TRUE(pixel_is(image, 10, 39, 0, 255, 0)); // the image's top row is at the top
    EXPECT_TRUE(pixel_is(image, 70, 39, 0, 255, 0));
    // x 85 and y 45 lie beyond the 80 × 40 quad.
    EXPECT_TRUE(pixel_is(image, 85, 20, 0, 0, 0)); // nothing beyond the image
    EXPECT_TRUE(pixel_is(image, 20, 45, 0, 0, 0));
    widget.WithContext([&grid](GraphicsDevice&) {
        grid.Release();
        debugfont_library_release();
    });
}

TEST_F(GLShapes, TextLongerThanOneDrawIsDrawnWhole) {
    BoxFont box;
    // 200 'x' on the first line, then a newline and "xx".
    std::string text(200, 'x'); // more than one draw's 170 characters
    text += "\nxx";
    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Text;
        shape.font = &box.font;
        shape.text = string_t{text.c_str(), uint32_t(text.size())};
        shape.textColour = rgba_t{1, 1, 1, 1};
        shape.lineSpacing = 1.5f;
        // Place the first line so that characters 0 … 15 are on screen.
        shape_draw(device, shape, 0, 20);
    });
    // Line one at y 35 … 45 (20 + 15 line spacing), line two at 20 … 30.
    EXPECT_TRUE(pixel_is(image, 2, 40, 255, 255, 255));
    // A glyph is 6 pixels wide with an advance of 8, so x 6 … 7 of every character cell is a gap.
    EXPECT_TRUE(pixel_is(image, 7, 40, 0, 0, 0)); // the gap between glyphs
    // Character 15 starts at 8 × 15 = 120, so x 122 is inside it and still within the 128 pixels.
    EXPECT_TRUE(pixel_is(image, 2 + 8 * 15, 40, 255, 255, 255));
    // On line two, x 10 falls in the second 'x' and x 18 in a third character that does not exist.
    EXPECT_TRUE(pixel_is(image, 2 + 8, 25, 255, 255, 255)); // after the break
    EXPECT_TRUE(pixel_is(image, 2 + 8 * 2, 25, 0, 0, 0));

    // The last characters of a line longer than a draw arrive too: draw it from the left.
    std::string tail(171, ' ');
    // 170 spaces and a single 'x' at index 170, just past the 170 characters of one draw.
    tail[170] = 'x';
    image = widget.Render([&](GraphicsDevice& device) {
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Text;
        shape.font = &box.font;
        shape.text = string_t{tail.c_str(), uint32_t(tail.size())};
        // The origin of -8 × 170 + 50 = -1310 puts character 170 at x 50, so x 52 is lit only if
        // the last character is drawn.
        shape_draw(device, shape, -8 * 170 + 50, 0);
    });
    EXPECT_TRUE(pixel_is(image, 52, 5, 255, 255, 255));
}

TEST_F(GLShapes, GraphPlotsTheLatestSamples) {
    // A ring of 8 with the next write at 2: the latest four are 0.2 (6), 0.4 (7), 1 (0), 0.9 (1).
    static float samples[8] = {1.0f, 0.9f, 0, 0, 0, 0, 0.2f, 0.4f};
    QImage image = widget.Render([](GraphicsDevice& device) {
        clear_black(device);
        graph_t graph;
        graph_clear(graph);
        // Three intervals over a width of 90 give x steps of 30 from 10, and each point's y is 10
        // + sample × 100.
        graph.shape.width = 90;
        graph.shape.height = 100;
        graph.samples = samples;
        graph.capacity = 8;
        graph.start = 2;
        graph.count = 4;
        graph.lineColour = rgba_t{0, 1, 0, 1};
        graph_draw(device, graph, 10, 10);
    });
    // Points at x = 10, 40, 70, 100 and y = 30, 50, 110, 100.
    EXPECT_TRUE(pixel_is(image, 10, 30, 0, 255, 0));
    // Sample 1 at index 0 is the third point: x 70, y 110.
    EXPECT_TRUE(pixel_is(image, 70, 110, 0, 255, 0));
    // (85, 105) is midway between (70, 110) and (100, 100).
    EXPECT_TRUE(pixel_is(image, 85, 105, 0, 255, 0)); // on the last segment
    // Nothing is plotted at (10, 100); the first point is at (10, 30).
    EXPECT_TRUE(pixel_is(image, 10, 100, 0, 0, 0));
}

TEST_F(GLShapes, DebugFontTextStaysInItsBoxes) {
    ASSERT_TRUE(debugfont_library_initialise());
    QImage image = widget.Render([](GraphicsDevice& device) {
        clear_black(device);
        debugfont_set_colour(rgba_t{1, 1, 1, 1});
        // The formatted text is "W8", two characters.
        debugfont_drawf(device, 20, 30, "W%d", 8);
    });
    // Ink inside the three 10 × 14 boxes from (20, 30), none outside them.
    int inside = 0, outside = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            bool lit = qGreen(gl_pixel(image, x, y)) > 64;
            bool in_box = x >= 20 && x < 40 && y >= 30 && y < 44;
            (in_box ? inside : outside) += lit ? 1 : 0;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    widget.WithContext([](GraphicsDevice&) { debugfont_library_release(); });
}

TEST_F(GLShapes, PerfHudDrawsItsGraphsAndLines) {
    test_support::LogCapture log;
    PerfHud hud;
    bool initialised = false;
    // The hud is initialised with the context current, outside any frame.
    widget.WithContext([&](GraphicsDevice&) { initialised = hud.Initialise(1000); });
    ASSERT_TRUE(initialised);
    QImage image;
    // The hud runs through three update and draw cycles, and only the last frame's image is
    // checked.
    for (int frame = 0; frame < 3; ++frame) {
        hud.UpdateBegin();
        hud.UpdateEnd();
        image = widget.Render([&hud](GraphicsDevice& device) {
            clear_black(device);
            hud.DrawBegin();
            hud.DrawEnd();
            hud.Draw(device);
        });
    }
    EXPECT_GT(count_colour(image, 0, 255, 255), 10);   // the frame-rate graph and its line
    EXPECT_GT(count_colour(image, 255, 255, 255), 10); // "Time:"
    EXPECT_FALSE(log.Contains("OpenGL Error"));
    EXPECT_FALSE(log.Contains("DrawBuffer is not big enough"));
    widget.WithContext([&hud](GraphicsDevice&) { hud.Release(); });
}

TEST_F(GLShapes, Screenshot) {
    BoxFont box;
    TextureGrid grid;
    // A 64 × 64 gradient: red grows with x, green with y, and blue is fixed at 128.
    ASSERT_TRUE(grid.Initialise(R8G8B8, 64, 64));
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = grid.pixels + (uint64_t(y) * grid.pitch + x) * 3;
            // x × 4 is at most 252, so it fits a byte.
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = 128;
        }
    ASSERT_TRUE(debugfont_library_initialise());
    static float samples[16];
    for (int i = 0; i < 16; ++i)
        samples[i] = float(i % 5) / 4;
    QImage image = widget.Render([&](GraphicsDevice& device) {
        ClearOptions options;
        options.mask = GL_COLOR_BUFFER_BIT;
        options.colour = rgba_t{0.1f, 0.1f, 0.15f, 1};
        device.Clear(options);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_TextureGrid | SHAPE_Outline | SHAPE_Grid;
        shape.textureGrid = &grid;
        shape.width = 64;
        shape.height = 64;
        shape.rows = shape.columns = 3;
        shape.gridColour = rgba_t{1, 1, 1, 0.5f};
        shape_draw(device, shape, 8, 56);
        shape_clear(shape);
        shape.kinds = SHAPE_Fill | SHAPE_Border | SHAPE_Text;
        shape.font = &box.font;
        shape.text = string_make("FENNICK\nok");
        shape.margin = 3;
        shape.fillColour = rgba_t{0.2f, 0.2f, 0.6f, 0.8f};
        shape.borderWidth = 2;
        shape.borderColour = rgba_t{1, 0.5f, 0, 1};
        shape.textColour = rgba_t{1, 1, 0.3f, 1};
        shape_draw(device, shape, 78, 70);
        graph_t graph;
        graph_clear(graph);
        graph.shape.kinds = SHAPE_Outline;
        graph.shape.width = 110;
        graph.shape.height = 40;
        graph.samples = samples;
        graph.capacity = 16;
        graph.count = 16;
        graph.lineColour = rgba_t{0, 1, 1, 1};
        graph_draw(device, graph, 8, 8);
        debugfont_set_colour(rgba_t{1, 1, 1, 1});
        // 122 - 14 = 108, so the debug text sits near the top edge.
        debugfont_draw(device, 8, 122 - 14, string_make("Debug 0123 gjpqy"));
    });
    std::string name = std::string("graphics_shapes_") +
                       (gl_forced_version()[0] != 0 ? gl_forced_version() : "native") + ".png";
    QString path = QDir::temp().filePath(QString::fromStdString(name));
    EXPECT_TRUE(image.save(path));
    widget.WithContext([&grid](GraphicsDevice&) {
        grid.Release();
        debugfont_library_release();
    });
}
