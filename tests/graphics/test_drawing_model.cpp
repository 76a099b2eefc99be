// 2D drawing without OpenGL: shape and text measurement, matrices, vertex formats and the
// ring of draw buffers.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "velk/graphics/draw_buffer.h"
#include "velk/graphics/font.h"
#include "velk/graphics/matrix.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/vertex_format.h"

using namespace velk;

namespace {

// A font whose glyphs are all 7 pixels wide on a 14-pixel line, except 'W' and glyph 200.
void make_font(font_t& font) {
    // The font is initialised first and every glyph given advance 7 before the two exceptions, so
    // the loop must come before them.
    font_initialise(font);
    font.height = 14;
    for (font_glyph_t& glyph : font.glyphs)
        glyph.advance = 7;
    font.glyphs['W'].advance = 12;
    font.glyphs[200].advance = 30;
}

} // namespace

// A flag on an axis puts the draw position at that edge of the rectangle, and no flag centres it:
// Left with Bottom gives 0..256 by 0..100, no flags give −128..128 by −50..50.
TEST(ShapeBounds, AlignmentPlacesTheRectangleAroundTheDrawPosition) {
    struct Case {
        const char* name;
        uint32_t alignment;
        rectangle_t expected;
    } cases[] = {
        {"left bottom", ALIGN_Left | ALIGN_Bottom, {0, 0, 256, 100}},
        {"right top", ALIGN_Right | ALIGN_Top, {-256, -100, 0, 0}},
        {"centred", 0, {-128, -50, 128, 50}},
        {"left, vertically centred", ALIGN_Left, {0, -50, 256, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Fill;
        shape.alignment = c.alignment;
        shape.width = 256;
        shape.height = 100;
        rectangle_t r;
        shape_bounds(r, shape);
        EXPECT_FLOAT_EQ(r.x0, c.expected.x0);
        EXPECT_FLOAT_EQ(r.y0, c.expected.y0);
        EXPECT_FLOAT_EQ(r.x1, c.expected.x1);
        EXPECT_FLOAT_EQ(r.y1, c.expected.y1);
    }
    // Right and top at (W − 10, H − 10) covers W − 266 … W − 10 and H − 110 … H − 10.
    shape2d_t shape;
    shape_clear(shape);
    shape.alignment = 18;
    shape.width = 256;
    shape.height = 100;
    rectangle_t r;
    shape_bounds(r, shape);
    // Adding x0 of −256 to the draw position 990 gives 734, the left edge; y0 of −100 puts the
    // bottom edge at 690.
    EXPECT_FLOAT_EQ(1000 - 10 + r.x0, 1000 - 266);
    EXPECT_FLOAT_EQ(800 - 10 + r.y0, 800 - 110);
}

// With text, the width is the widest line plus a margin on each side: 'abc' is 3 × 7 = 21 against
// 12 for 'W', plus 2 × 4 gives 29. A set size larger than the text wins, and empty text leaves
// only the two margins.
TEST(ShapeBounds, TextGrowsTheShapeToFitItsLines) {
    font_t font;
    make_font(font);
    struct Case {
        const char* name;
        const char* text;
        float margin, set_width, set_height;
        float width, height;
    } cases[] = {
        {"two lines", "abc\nW", 4, 0, 0, 8 + 21, 8 + 14 + 21},
        {"set size is larger", "ab", 2, 100, 60, 100, 60},
        {"empty text is two margins square", "", 3, 0, 0, 6, 6},
        {"high bytes use their own glyphs", "\xC8\xC8", 0, 0, 0, 60, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Text;
        shape.font = &font;
        shape.text = string_make(c.text);
        shape.margin = c.margin;
        shape.width = c.set_width;
        shape.height = c.set_height;
        rectangle_t r;
        shape_bounds(r, shape);
        EXPECT_FLOAT_EQ(r.x1 - r.x0, c.width);
        EXPECT_FLOAT_EQ(r.y1 - r.y0, c.height);
    }
    font_release(font);
}

// Translation is added first and applied first: (1, 1) moves to (11, 1), and the scaling then
// makes it (22, 3).
TEST(Matrix, TransformsApplyInTheOrderTheyAreAdded) {
    matrix4x4_t m;
    matrix_identity(m);
    matrix_apply_translation(m, vector3_t{10, 0, 0});
    matrix_apply_scaling(m, vector3_t{2, 3, 1}, vector3_t{});
    vector3_t p = matrix_transform(m, vector3_t{1, 1, 0});
    EXPECT_FLOAT_EQ(p.x, 22); // translated first, then scaled
    EXPECT_FLOAT_EQ(p.y, 3);

    matrix4x4_t mirror;
    matrix_identity(mirror);
    // Reflecting across the plane with normal x at distance 0 negates x only.
    matrix_apply_reflection(mirror, vector3_t{1, 0, 0}, 0);
    p = matrix_transform(mirror, vector3_t{5, 2, 0});
    EXPECT_FLOAT_EQ(p.x, -5);
    EXPECT_FLOAT_EQ(p.y, 2);

    matrix4x4_t a, b, product;
    matrix_identity(a);
    matrix_apply_translation(a, vector3_t{1, 2, 0});
    matrix_identity(b);
    matrix_apply_scaling(b, vector3_t{10, 10, 1}, vector3_t{});
    // The origin is translated to (1, 2) by a, then scaled by 10 in b, giving (10, 20).
    matrix_multiply(product, a, b); // b × a: a first
    p = matrix_transform(product, vector3_t{0, 0, 0});
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.y, 20);

    matrix4x4_t ortho;
    // The 200 × 100 projection sends x = 200 to 1, y = 0 to −1 and z = 0 to −1.
    matrix_orthographic(ortho, 200, 100);
    p = matrix_transform(ortho, vector3_t{200, 0, 0});
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, -1);
    EXPECT_FLOAT_EQ(p.z, -1);
}

// Offsets add the element sizes in order: 12 bytes of position and 8 of the two floats put the
// colour at 20, and the double brings the total to 32. Position takes the built-in name gl_Vertex,
// a semantic without a name gets invalid, and an attribute keeps the name it was given.
TEST(VertexFormat, ElementsGetSizesOffsetsAndNames) {
    VertexFormat format;
    format.Begin();
    format.AddElement(3, GL_FLOAT, SEMANTIC_Position);
    format.AddElement(2, GL_FLOAT, 5);
    format.AddElement(4, GL_UNSIGNED_BYTE, SEMANTIC_Colour);
    format.AddElement(1, GL_DOUBLE, SEMANTIC_Attribute, "weight");
    format.End();
    ASSERT_EQ(format.element_count, 4u);
    EXPECT_EQ(format.size, 12u + 8 + 4 + 8);
    EXPECT_STREQ(format.elements[0].name.text, "gl_Vertex");
    EXPECT_STREQ(format.elements[1].name.text, "invalid");
    EXPECT_EQ(format.elements[2].offset, 20u);
    EXPECT_STREQ(format.elements[3].name.text, "weight");
    // Every element's stride is the whole vertex, since the elements are interleaved.
    EXPECT_EQ(format.elements[3].stride, format.size);

    // Elements added beyond MaxElements are ignored, so the count stops there.
    for (int i = 0; i < 20; ++i)
        format.AddElement(1, GL_FLOAT, SEMANTIC_Attribute, "extra");
    EXPECT_EQ(format.element_count, VertexFormat::MaxElements);
    format.Clear();
    EXPECT_EQ(format.element_count, 0u);
}

// Two buffers of five vertices each. A draw that does not fit behind what the current buffer holds
// moves the ring on: 5 after 3 leaves no room, so the second draw goes to the other buffer at
// vertex 0.
TEST(DrawBuffer, RingHandsOutRoomAndRefusesWhatCannotFit) {
    test_support::LogCapture log;
    DrawBuffer ring;
    ASSERT_TRUE(ring.Initialise(5 * sizeof(shape_vertex_t), 2));
    shape_vertex_t* v = nullptr;
    ASSERT_TRUE(ring.DrawBegin(v, 3));
    EXPECT_EQ(ring.FirstVertex(), 0u);
    VertexBuffer* first = &ring.Current();
    ring.DrawEnd();
    ASSERT_TRUE(ring.DrawBegin(v, 5));
    EXPECT_NE(&ring.Current(), first); // the ring moved on
    ring.DrawEnd();
    // Back at the first buffer: two more vertices fit behind the three it holds ...
    ASSERT_TRUE(ring.DrawBegin(v, 2));
    EXPECT_EQ(&ring.Current(), first);
    EXPECT_EQ(ring.FirstVertex(), 3u);
    ring.DrawEnd();
    ring.DrawEnd();
    // ... and three more start again at its beginning.
    ASSERT_TRUE(ring.DrawBegin(v, 3));
    EXPECT_EQ(ring.FirstVertex(), 0u);
    ring.DrawEnd();

    // Six vertices exceed a whole buffer's five, so the request is refused, v stays null and the
    // failure is logged.
    EXPECT_FALSE(ring.DrawBegin(v, 6));
    EXPECT_EQ(v, nullptr);
    EXPECT_TRUE(log.Contains("DrawBuffer is not big enough"));
}
