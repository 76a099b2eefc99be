// Shader programs (drivers from 2.0) and render targets (from 3.0), and what older
// drivers do instead: draw without the program, draw to the window.
#include <GL/gl.h>
#include <cstring>
#include <gtest/gtest.h>

#include "gl_harness.h"
#include "log_capture.h"
#include "velk/graphics/program.h"
#include "velk/graphics/render_target.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/uniform_scope.h"

using namespace velk;

namespace {

// Compatibility GLSL using the fixed pipeline's matrix and texture-coordinate built-ins, so the
// shape library's vertices go through unchanged.
const char* const TintVertex = "void main() {\n"
                               "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                               "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                               "}\n";
// The sampled texel times the tint uniform; over the white texture the pixel is the tint itself.
const char* const TintFragment = "uniform vec4 tint;\n"
                                 "uniform sampler2D texture0;\n"
                                 "void main() {\n"
                                 "    gl_FragColor = texture2D(texture0, gl_TexCoord[0].xy) * tint;\n"
                                 "}\n";

QRgb pixel(const QImage& image, int x, int y) { return gl_pixel(image, x, y); }

void clear_black(GraphicsDevice& device) {
    ClearOptions options;
    options.mask = GL_COLOR_BUFFER_BIT;
    options.colour = rgba_t{0, 0, 0, 1};
    device.Clear(options);
}

void draw_texture(GraphicsDevice& device, Texture& texture, float size) {
    shape2d_t shape;
    shape_clear(shape);
    shape.kinds = SHAPE_Texture;
    shape.texture = &texture;
    shape.width = size;
    shape.height = size;
    shape_draw(device, shape, 0, 0);
}

// Each test gets a 32 × 32 widget, the shape library and a white 2 × 2 RGBA texture (16 bytes of
// 255); TearDown releases both with the context current.
class GLPrograms : public ::testing::Test {
  protected:
    void SetUp() override {
        gl_show(widget, 32, 32);
        ASSERT_TRUE(widget.started);
        ASSERT_TRUE(shape_library_initialise());
        ASSERT_TRUE(white.Initialise(R8G8B8A8, 2, 2, 0, nullptr));
        memset(white.pixels, 255, 16);
    }
    void TearDown() override {
        widget.WithContext([this](GraphicsDevice&) {
            white.Release();
            shape_library_release();
        });
    }
    // Relies on table ids rising with the driver version: TABLE_2_0 and TABLE_3_0 have programs,
    // TABLE_1_5 does not.
    bool HasPrograms() { return widget.device.table->id >= TABLE_2_0; }
    TestGLWidget widget;
    Texture white;
};

} // namespace

TEST_F(GLPrograms, UniformsReachTheProgramWhenTheyChange) {
    Program program;
    ASSERT_TRUE(program.Initialise(TintVertex, TintFragment));
    float tint[4] = {0, 1, 0, 1};
    auto paint = [&](GraphicsDevice& device) {
        clear_black(device);
        // The uniform is looked up by name and size in bytes, 16 for a vec4; paint writes the tint
        // into it in every frame, before the program is set.
        scope_variable_t* uniform = device.ResolveUniform("tint", 16);
        ASSERT_NE(uniform, nullptr);
        scope_write(*uniform, tint, sizeof(tint));
        device.SetProgram(program);
        device.SetTexture(white, 0);
        draw_texture(device, white, 32);
    };
    QImage image = widget.Render(paint);
    if (!HasPrograms()) {
        // No shaders on this driver: the quad is drawn by the fixed pipeline, untinted.
        EXPECT_EQ(qGreen(pixel(image, 16, 16)), 255);
        EXPECT_EQ(qRed(pixel(image, 16, 16)), 255);
        return;
    }
    EXPECT_EQ(qRed(pixel(image, 16, 16)), 0);
    EXPECT_EQ(qGreen(pixel(image, 16, 16)), 255);
    // Changing the array is enough, since paint writes it again; the next frame shows red instead
    // of green.
    tint[0] = 1;
    tint[1] = 0;
    image = widget.Render(paint);
    EXPECT_EQ(qRed(pixel(image, 16, 16)), 255);
    EXPECT_EQ(qGreen(pixel(image, 16, 16)), 0);
    widget.WithContext([&program](GraphicsDevice&) { program.Release(); });
}

TEST_F(GLPrograms, ABrokenShaderIsLoggedAndDrawingGoesOn) {
    test_support::LogCapture log;
    Program program;
    // Initialise still succeeds; the broken fragment source only fails when the device uploads the
    // program during the frame, which only drivers with programs try.
    ASSERT_TRUE(program.Initialise(TintVertex, "void main() { gl_FragColor = nonsense; }"));
    QImage image = widget.Render([&](GraphicsDevice& device) {
        clear_black(device);
        device.SetProgram(program);
        device.SetTexture(white, 0);
        draw_texture(device, white, 32);
    });
    if (HasPrograms()) {
        EXPECT_TRUE(log.Contains("Failed to compile shader source:"));
        EXPECT_TRUE(log.Contains("Failed to upload OpenGL object instance"));
    }
    // Green stays at 255 on every driver because the quad falls back to the untinted white
    // texture.
    EXPECT_EQ(qGreen(pixel(image, 16, 16)), 255); // drawn without the program
    widget.WithContext([&program](GraphicsDevice&) { program.Release(); });
}

TEST_F(GLPrograms, RenderTargetsOrTheWindowOnOlderDrivers) {
    test_support::LogCapture log;
    RenderTarget target;
    ASSERT_TRUE(target.Initialise(16, 16));
    bool drew_to_target = false;
    QImage image = widget.Render([&](GraphicsDevice& device) {
        // This frame paints the target red (or, without targets, the window).
        drew_to_target = device.UpdateBegin(target);
        clear_black(device);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Fill;
        shape.width = 8;
        shape.height = 16;
        shape.fillColour = rgba_t{1, 0, 0, 1};
        shape_draw(device, shape, 0, 0); // the left half of the target
        device.UpdateEnd();
        // The call without a target returns to the window, where the target's colour texture is
        // stretched over all 32 pixels.
        device.UpdateBegin();
        if (drew_to_target) {
            clear_black(device);
            draw_texture(device, target.colour, 32);
        }
    });
    // The left 8 of the 16 target pixels are red, so after stretching, window x 4 is red and x 28
    // black.
    if (widget.device.table->id == TABLE_3_0) {
        EXPECT_TRUE(drew_to_target);
        EXPECT_EQ(qRed(pixel(image, 4, 16)), 255);
        EXPECT_EQ(qRed(pixel(image, 28, 16)), 0);
    } else {
        EXPECT_FALSE(drew_to_target);
        EXPECT_TRUE(log.Contains("RenderTarget not supported by OpenGL driver"));
        // Without a target the window is not cleared again, so the 8 × 16 red box at the origin
        // stays.
        EXPECT_EQ(qRed(pixel(image, 4, 8)), 255); // drawn in the window instead
    }
    widget.WithContext([&target](GraphicsDevice&) { target.Release(); });
}
