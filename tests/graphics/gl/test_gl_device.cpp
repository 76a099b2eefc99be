// The graphics device on a real OpenGL driver (Mesa), once per forced driver version:
// the table it selects, clearing, textures, and the disposal of released resources.
#include <GL/gl.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "gl_harness.h"
#include "log_capture.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"
#include "velk/graphics/vertex_buffer.h"

using namespace velk;

namespace {

// Maps the forced driver string to the table the device should pick: any string starting with
// "1.5", "1.5-npot" included, gives TABLE_1_5, "2.1" gives TABLE_2_0, and anything else, the empty
// string for the driver's own version included, gives TABLE_3_0.
opengl_table_id_t expected_table() {
    std::string forced = gl_forced_version();
    if (forced.rfind("1.5", 0) == 0)
        return TABLE_1_5;
    if (forced == "2.1")
        return TABLE_2_0;
    return TABLE_3_0; // "3.0" and Mesa's own 4.5
}

// Compares red, green and blue, each within the tolerance of 3 either way, so rounding in blending
// or filtering does not fail a check; alpha is not compared.
bool near(QRgb pixel, int r, int g, int b, int tolerance = 3) {
    return abs(qRed(pixel) - r) <= tolerance && abs(qGreen(pixel) - g) <= tolerance &&
           abs(qBlue(pixel) - b) <= tolerance;
}

::testing::AssertionResult pixel_is(const QImage& image, int x, int y, int r, int g, int b) {
    QRgb pixel = gl_pixel(image, x, y);
    if (near(pixel, r, g, b))
        return ::testing::AssertionSuccess();
    // The message names the pixel and both colours, so a failed check shows what was read.
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << qRed(pixel) << "," << qGreen(pixel) << ","
           << qBlue(pixel) << ", expected " << r << "," << g << "," << b;
}

// Clears only the colour buffer to an opaque colour; each paint starts with it so nothing from an
// earlier frame shows through.
void clear(GraphicsDevice& device, float r, float g, float b) {
    ClearOptions options;
    options.mask = GL_COLOR_BUFFER_BIT;
    options.colour = rgba_t{r, g, b, 1};
    device.Clear(options);
}

} // namespace

// The device picks its table when the widget starts and logs the choice with the driver details;
// only the "1.5-npot" run may turn TextureGrid::NonPowerOfTwo off, and every other run expects it
// on.
TEST(GLDevice, SelectsTheTableOfTheDriverAndClears) {
    test_support::LogCapture log;
    TestGLWidget widget;
    gl_show(widget, 64, 64);
    ASSERT_TRUE(widget.started);
    EXPECT_EQ(widget.device.table->id, expected_table());
    EXPECT_TRUE(
        log.Contains(std::string("Selected interface for OpenGL v") + widget.device.table->name));
    EXPECT_TRUE(log.Contains("Driver details:"));
    bool npot_removed = std::string(gl_forced_version()).find("npot") != std::string::npos;
    EXPECT_EQ(TextureGrid::NonPowerOfTwo.load(), !npot_removed);

    // One blue clear must reach both opposite corners of the 64 × 64 image.
    QImage image = widget.Render([](GraphicsDevice& device) { clear(device, 0, 0, 1); });
    ASSERT_EQ(image.width(), 64);
    EXPECT_TRUE(pixel_is(image, 0, 0, 0, 0, 255));
    EXPECT_TRUE(pixel_is(image, 63, 63, 0, 0, 255));
    EXPECT_FALSE(log.Contains("OpenGL Error"));
}

TEST(GLDevice, TexturesUploadOnceAndAgainAfterAChange) {
    TestGLWidget widget;
    gl_show(widget, 32, 32);
    ASSERT_TRUE(shape_library_initialise());
    Texture texture;
    // A 2 × 2 R8G8B8 texture has 12 bytes of pixels, which are filled below before the first frame
    // uploads them.
    ASSERT_TRUE(texture.Initialise(R8G8B8, 2, 2, 0, nullptr));
    auto paint_texture = [&texture](GraphicsDevice& device) {
        clear(device, 0, 0, 0);
        shape2d_t shape;
        shape_clear(shape);
        // A 32 × 32 quad at the origin covers the whole widget, so each texel spreads over a 16 ×
        // 16 quarter.
        shape.kinds = SHAPE_Texture;
        shape.width = 32;
        shape.height = 32;
        shape.texture = &texture;
        shape_draw(device, shape, 0, 0);
    };
    // Rows in memory: red green / blue white; row 0 is at the bottom of the quad.
    const uint8_t pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    memcpy(texture.pixels, pixels, sizeof(pixels));
    QImage image = widget.Render(paint_texture);
    // (4, 4) lies in the bottom-left quarter and samples texel 0, red; (27, 4) the bottom-right,
    // texel 1, green; the top quarters hold blue and white.
    EXPECT_TRUE(pixel_is(image, 4, 4, 255, 0, 0));
    EXPECT_TRUE(pixel_is(image, 27, 4, 0, 255, 0));
    EXPECT_TRUE(pixel_is(image, 4, 27, 0, 0, 255));
    EXPECT_TRUE(pixel_is(image, 27, 27, 255, 255, 255));
    // Instance entries are indexed by device id minus one; once the frame has uploaded the
    // texture, that entry's stamp equals the texture's.
    int slot = widget.device.device_id - 1;
    version_t uploaded = texture.instances.entries[slot].stamp;
    EXPECT_TRUE(version_equal(uploaded, texture.stamp));

    // Writing pixels leaves the stamp unchanged, so the next frame reuses the uploaded copy and
    // (4, 4) stays red; Touch advances the stamp and the frame after it uploads again, showing
    // black.
    texture.pixels[0] = 0; // red becomes black, but only after the stamp says so
    image = widget.Render(paint_texture);
    EXPECT_TRUE(pixel_is(image, 4, 4, 255, 0, 0));
    texture.Touch();
    image = widget.Render(paint_texture);
    EXPECT_TRUE(pixel_is(image, 4, 4, 0, 0, 0));

    // Released on another thread: the object stays until the device's next frame ends.
    std::thread([&texture] { texture.Release(); }).join();
    // The release from the other thread leaves one disposal queued on the device; ending one frame
    // empties the queue.
    EXPECT_EQ(graphics_device_pending_disposals(widget.device.device_id), 1u);
    widget.Render([](GraphicsDevice& device) { clear(device, 0, 0, 0); });
    EXPECT_EQ(graphics_device_pending_disposals(widget.device.device_id), 0u);
    // The shape library is released with the context current, after the texture is gone.
    widget.WithContext([](GraphicsDevice&) { shape_library_release(); });
}

// Unit 8 and unit -1 are both refused and leave every unit empty, while unit 7 binds the texture.
TEST(GLDevice, SetTextureBeyondTheUnitsChangesNothing) {
    TestGLWidget widget;
    gl_show(widget, 16, 16);
    Texture texture;
    ASSERT_TRUE(texture.Initialise(R8G8B8, 2, 2, 0, nullptr));
    widget.Render([&texture](GraphicsDevice& device) {
        device.SetTexture(texture, 8);
        device.SetTexture(texture, -1);
        for (int unit = 0; unit < GRAPHICS_TextureUnits; ++unit)
            EXPECT_EQ(device.State().textures[unit], nullptr);
        device.SetTexture(texture, 7);
        EXPECT_EQ(device.State().textures[7], &texture);
    });
}

TEST(GLDevice, IndexedDrawsBlendingAndFiltersOpenGLWouldRefuse) {
    test_support::LogCapture log;
    TestGLWidget widget;
    gl_show(widget, 32, 32);
    ASSERT_TRUE(shape_library_initialise());
    Texture texture;
    ASSERT_TRUE(texture.Initialise(R8G8B8, 2, 2, 0, nullptr));
    // All 12 bytes set to 255 make the texture white, so the drawn colour comes from the vertex
    // colour.
    memset(texture.pixels, 255, 12);
    texture.min_filter = FILTER_LinearMipmapLinear;
    // The log must show no "OpenGL Error" even though this filter is invalid for magnification, so
    // the device cannot hand it to the driver as it stands.
    texture.mag_filter = FILTER_LinearMipmapLinear; // no such magnification filter
    VertexBuffer vertices;
    ASSERT_TRUE(vertices.Initialise(4 * sizeof(shape_vertex_t)));
    IndexBuffer indices;
    ASSERT_TRUE(indices.Initialise(INDEX_16, 6));
    // A quad over the left half, as two indexed triangles in half-transparent white.
    shape_vertex_t* v = reinterpret_cast<shape_vertex_t*>(vertices.bytes);
    rgba_t half{1, 1, 1, 0.5f};
    v[0] = shape_vertex(-1, -1, 0, 0, half);
    v[1] = shape_vertex(0, -1, 1, 0, half);
    v[2] = shape_vertex(0, 1, 1, 1, half);
    v[3] = shape_vertex(-1, 1, 0, 1, half);
    // used is the number of filled bytes: four vertices.
    vertices.used = 4 * sizeof(shape_vertex_t);
    // Two triangles sharing the diagonal from vertex 0 to vertex 2.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    memcpy(indices.bytes, order, sizeof(order));

    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear(device, 0, 0, 0);
        device.SetTexture(texture, 0);
        device.SetVertexStream(vertices, *shape_vertex_format_texture());
        device.SetIndexBuffer(indices);
        DrawOptions options;
        options.primitive = GL_TRIANGLES;
        options.count = 6;
        options.indexed = true;
        device.Draw(options);
        // An indexed draw drops both the index buffer and the vertex streams, so a second draw
        // needs the index buffer set again.
        EXPECT_EQ(device.State().index_buffer, nullptr); // dropped after the draw
        EXPECT_EQ(device.State().stream_count, 0u);
        // first 4 with count 6 would read indices 4 … 9 of a buffer of 6; the device logs the
        // request and draws nothing.
        options.first = 4; // beyond the indices: refused, not read past the end
        device.SetIndexBuffer(indices);
        device.Draw(options);
    });
    // White at alpha 0.5 over black gives 0.5 × 255 = 127.5, read back as 127; (24, 16) is in the
    // right half, outside the quad.
    EXPECT_TRUE(pixel_is(image, 8, 16, 127, 127, 127)); // blended over black
    EXPECT_TRUE(pixel_is(image, 24, 16, 0, 0, 0));
    EXPECT_TRUE(log.Contains("Indexed draw of 6 indices from 4"));
    EXPECT_FALSE(log.Contains("OpenGL Error"));
    widget.WithContext([&](GraphicsDevice&) {
        texture.Release();
        vertices.Release();
        shape_library_release();
    });
}

// SetBlend holds for the rest of the frame it is called in; the next frame draws with the default
// alpha blending again.
TEST(GLDevice, SetBlendLastsUntilTheNextFrame) {
    TestGLWidget widget;
    gl_show(widget, 32, 32);
    ASSERT_TRUE(shape_library_initialise());
    // Two half-transparent white quads over black: additive blending reaches white, alpha
    // blending stops at three quarters.
    auto twice = [](GraphicsDevice& device) {
        shape2d_t square;
        shape_clear(square);
        square.kinds = SHAPE_Fill;
        square.width = 16;
        square.height = 16;
        square.fillColour = rgba_t{1, 1, 1, 0.5f};
        shape_draw(device, square, 0, 0);
        shape_draw(device, square, 0, 0);
    };
    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear(device, 0, 0, 0);
        // With source alpha and one, each quad adds 0.5: 0.5 + 0.5 is full white, and 254 is
        // within the tolerance.
        device.SetBlend(GL_SRC_ALPHA, GL_ONE);
        twice(device);
    });
    EXPECT_TRUE(pixel_is(image, 8, 8, 254, 254, 254));
    image = widget.Render([&](GraphicsDevice& device) {
        clear(device, 0, 0, 0);
        twice(device);
    });
    // Alpha blending: the first quad gives 0.5, the second 0.5 × 1 + 0.5 × 0.5 = 0.75, which is
    // 191 of 255.
    EXPECT_TRUE(pixel_is(image, 8, 8, 191, 191, 191));
    widget.WithContext([](GraphicsDevice&) { shape_library_release(); });
}
