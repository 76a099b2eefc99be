// Immediate-mode 2D shapes.
#include "velk/graphics/shape.h"

#include <GL/gl.h>
#include <algorithm>

#include "velk/core/log.h"
#include "velk/graphics/draw_buffer.h"
#include "velk/graphics/font.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/matrix.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {

// Size of the rectangle ring in vertices per draw. Border (10) and outline (5) fit easily, and
// grids are split into batches of 50 lines.
constexpr uint32_t RectangleVertices = 100;
constexpr uint32_t TextCharacters = 170;
// 170 × 6 = 1020 vertices, which fits within the 1024-vertex text ring.
constexpr uint32_t TextVertices = 1024; // 170 characters of 6 vertices, and some room

// One shared instance, counted by references. Both formats describe the same shape_vertex_t
// layout, so either can draw the same vertex array.
struct shape_library_t {
    int references = 0;
    VertexFormat format_colour;
    VertexFormat format_texture;
    DrawBuffer rectangles;
    DrawBuffer text;
};

// Null until the first initialise. Only shape_draw checks it; the helpers below assume it is set.
shape_library_t* g_library = nullptr;

uint8_t colour_byte(float component) {
    // Values outside 0–1 are clamped, and the product is truncated: 0.5 gives 127.
    return uint8_t(std::clamp(component, 0.0f, 1.0f) * 255.0f);
}

// One draw of `count` vertices from the ring, with the format and the primitive.
void submit(GraphicsDevice& device, DrawBuffer& ring, VertexFormat& format, uint32_t primitive,
            uint32_t count) {
    // Reserved vertices are drawn from the ring's current buffer starting at its first vertex, and
    // DrawEnd closes the reservation made by DrawBegin; the two calls must pair.
    device.SetVertexStream(ring.Current(), format);
    DrawOptions options;
    options.primitive = primitive;
    options.count = count;
    options.first = ring.FirstVertex();
    device.Draw(options);
    ring.DrawEnd();
}

void draw_quad(GraphicsDevice& device, float x0, float y0, float x1, float y1, float s0, float t0,
               float s1, float t1, const rgba_t& colour, bool textured) {
    shape_vertex_t* v = nullptr;
    // When the ring cannot provide four vertices the quad is silently skipped.
    if (!g_library->rectangles.DrawBegin(v, 4))
        return;
    // Strip order is bottom-left, bottom-right, top-left, top-right, which makes two triangles
    // covering the rectangle.
    v[0] = shape_vertex(x0, y0, s0, t0, colour);
    v[1] = shape_vertex(x1, y0, s1, t0, colour);
    v[2] = shape_vertex(x0, y1, s0, t1, colour);
    v[3] = shape_vertex(x1, y1, s1, t1, colour);
    submit(device, g_library->rectangles,
           textured ? g_library->format_texture : g_library->format_colour, GL_TRIANGLE_STRIP, 4);
}

void draw_grid(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& r) {
    // Lines go out in batches that fit one rectangle buffer, so a fine grid is drawn whole.
    constexpr int LinesPerDraw = int(RectangleVertices / 2);
    // Negative counts become 0, and 0 draws no lines in that direction, which also keeps the
    // divisions below from dividing by zero.
    int columns = shape.columns > 0 ? shape.columns : 0;
    int rows = shape.rows > 0 ? shape.rows : 0;
    int vertical = columns > 0 ? columns + 1 : 0;
    int horizontal = rows > 0 ? rows + 1 : 0;
    int total = vertical + horizontal;
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Columns 3 and rows 2 give 4 + 3 = 7 lines in one batch. Columns 60 and rows 0 give 61 lines:
    // a batch of 50, then one of 11.
    for (int first = 0; first < total; first += LinesPerDraw) {
        int lines = std::min(LinesPerDraw, total - first);
        shape_vertex_t* v = nullptr;
        // If a batch cannot be reserved, it and all later batches are dropped, but earlier batches
        // are already drawn.
        if (!g_library->rectangles.DrawBegin(v, uint32_t(lines * 2)))
            return;
        for (int i = 0; i < lines; ++i) {
            int line = first + i;
            if (line < vertical) {
                float x = r.x0 + float(line) * w / float(columns);
                v[2 * i] = shape_vertex(x, r.y0, 0, 0, shape.gridColour);
                v[2 * i + 1] = shape_vertex(x, r.y1, 0, 0, shape.gridColour);
            } else {
                // Horizontal lines are numbered after the vertical ones, so the row index is line
                // minus vertical.
                float y = r.y0 + float(line - vertical) * h / float(rows);
                v[2 * i] = shape_vertex(r.x0, y, 0, 0, shape.gridColour);
                v[2 * i + 1] = shape_vertex(r.x1, y, 0, 0, shape.gridColour);
            }
        }
        submit(device, g_library->rectangles, g_library->format_colour, GL_LINES,
               uint32_t(lines * 2));
    }
}

void draw_border(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& r) {
    // The border lies outside the rectangle. With a box 0..10 and width 2, it covers -2..12,
    // framing the box without covering it.
    float b = shape.borderWidth;
    shape_vertex_t* v = nullptr;
    if (!g_library->rectangles.DrawBegin(v, 10))
        return;
    const rgba_t& c = shape.borderColour;
    // Each outer corner is paired with its inner corner in a strip that runs around the rectangle.
    v[0] = shape_vertex(r.x0 - b, r.y0 - b, 0, 0, c);
    v[1] = shape_vertex(r.x0, r.y0, 0, 0, c);
    v[2] = shape_vertex(r.x1 + b, r.y0 - b, 0, 0, c);
    v[3] = shape_vertex(r.x1, r.y0, 0, 0, c);
    v[4] = shape_vertex(r.x1 + b, r.y1 + b, 0, 0, c);
    v[5] = shape_vertex(r.x1, r.y1, 0, 0, c);
    v[6] = shape_vertex(r.x0 - b, r.y1 + b, 0, 0, c);
    v[7] = shape_vertex(r.x0, r.y1, 0, 0, c);
    // Repeating the first pair closes the ring back at the start corner.
    v[8] = v[0];
    v[9] = v[1];
    submit(device, g_library->rectangles, g_library->format_colour, GL_TRIANGLE_STRIP, 10);
}

void draw_outline(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& r) {
    shape_vertex_t* v = nullptr;
    if (!g_library->rectangles.DrawBegin(v, 5))
        return;
    const rgba_t& c = shape.outlineColour;
    v[0] = shape_vertex(r.x0, r.y0, 0, 0, c);
    v[1] = shape_vertex(r.x1, r.y0, 0, 0, c);
    v[2] = shape_vertex(r.x1, r.y1, 0, 0, c);
    v[3] = shape_vertex(r.x0, r.y1, 0, 0, c);
    // The fifth vertex returns to the first corner, closing the line strip.
    v[4] = v[0];
    submit(device, g_library->rectangles, g_library->format_colour, GL_LINE_STRIP, 5);
}

void draw_texture_grid(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& r) {
    const TextureGrid& grid = *shape.textureGrid;
    // A zero grid size would divide by zero in the scale factors.
    if (grid.width == 0 || grid.height == 0)
        return;
    // Grid units are scaled to the rectangle: a 200-wide rectangle over a grid 100 wide gives sx =
    // 2, so a cell at x 10 of width 20 covers 20..60.
    float sx = (r.x1 - r.x0) / float(grid.width);
    float sy = (r.y1 - r.y0) / float(grid.height);
    for (uint32_t i = 0; i < grid.cells.count; ++i) {
        const texture_cell_t& cell = grid.cells.items[i];
        if (cell.texture == nullptr || cell.width <= 0 || cell.height <= 0)
            continue;
        // The cell's texture is bound before its quad, one draw per cell.
        device.SetTexture(*cell.texture, 0);
        // The grid stores the image top row first: t runs from the cell's used extent at
        // the bottom to 0 at the top.
        draw_quad(device, r.x0 + cell.x * sx, r.y0 + cell.y * sy, r.x0 + (cell.x + cell.width) * sx,
                  r.y0 + (cell.y + cell.height) * sy, 0, cell.t_extent, cell.s_extent, 0,
                  shape.textureColour, true);
    }
}

void draw_text(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& r) {
    const font_t& font = *shape.font;
    device.SetTexture(const_cast<Texture&>(font.texture), 0);
    float pen_x = r.x0 + shape.margin;
    // The first line sits one font height plus the margin below the top edge; later lines move
    // down by height × lineSpacing.
    float line_y = r.y1 - float(font.height) - shape.margin;
    uint32_t at = 0;
    // Text longer than one buffer is drawn in several draws.
    while (at < shape.text.length) {
        shape_vertex_t* v = nullptr;
        // Up to 170 characters per draw; the last chunk takes what remains.
        uint32_t room = std::min<uint32_t>(TextCharacters, shape.text.length - at);
        if (!g_library->text.DrawBegin(v, room * 6))
            return;
        uint32_t vertices = 0;
        for (uint32_t n = 0; n < room; ++n, ++at) {
            uint8_t c = uint8_t(shape.text.text[at]);
            // A newline uses up a character slot but no vertices, and it sends the pen back to the
            // left margin.
            if (c == '\n') {
                line_y -= float(font.height) * shape.lineSpacing;
                pen_x = r.x0 + shape.margin;
                continue;
            }
            // The glyph table is indexed by the byte value, 0 to 255.
            const font_glyph_t& g = font.glyphs[c];
            float x0 = pen_x + g.x0, y0 = line_y + g.y0, x1 = pen_x + g.x1, y1 = line_y + g.y1;
            const rgba_t& colour = shape.textColour;
            v[vertices++] = shape_vertex(x0, y0, g.s0, g.t0, colour);
            v[vertices++] = shape_vertex(x1, y0, g.s1, g.t0, colour);
            v[vertices++] = shape_vertex(x0, y1, g.s0, g.t1, colour);
            v[vertices++] = shape_vertex(x0, y1, g.s0, g.t1, colour);
            v[vertices++] = shape_vertex(x1, y0, g.s1, g.t0, colour);
            v[vertices++] = shape_vertex(x1, y1, g.s1, g.t1, colour);
            pen_x += float(g.advance);
        }
        // vertices can be fewer than the room × 6 reserved when the chunk held newlines.
        submit(device, g_library->text, g_library->format_texture, GL_TRIANGLES, vertices);
    }
}

} // namespace

shape_vertex_t shape_vertex(float x, float y, float s, float t, const rgba_t& colour) {
    // z is always 0, since the shapes are flat.
    return shape_vertex_t{x,
                          y,
                          0,
                          s,
                          t,
                          colour_byte(colour.r),
                          colour_byte(colour.g),
                          colour_byte(colour.b),
                          colour_byte(colour.a)};
}

bool shape_library_initialise() {
    // Later initialises only add a reference, and each one needs its own release.
    if (g_library != nullptr) {
        ++g_library->references;
        return true;
    }
    shape_library_t* library = new (std::nothrow) shape_library_t;
    if (library == nullptr)
        return false;
    library->format_colour.Begin();
    library->format_colour.AddElement(3, GL_FLOAT, SEMANTIC_Position);
    // This unused pair keeps the colour format's layout the same as the texture format's, matching
    // shape_vertex_t.
    library->format_colour.AddElement(2, GL_FLOAT, 5); // coordinates nothing reads
    library->format_colour.AddElement(4, GL_UNSIGNED_BYTE, SEMANTIC_Colour);
    library->format_colour.End();
    library->format_texture.Begin();
    library->format_texture.AddElement(3, GL_FLOAT, SEMANTIC_Position);
    library->format_texture.AddElement(2, GL_FLOAT, SEMANTIC_TexCoord0);
    library->format_texture.AddElement(4, GL_UNSIGNED_BYTE, SEMANTIC_Colour);
    library->format_texture.End();
    if (!library->rectangles.Initialise(RectangleVertices * sizeof(shape_vertex_t), 1024) ||
        !library->text.Initialise(TextVertices * sizeof(shape_vertex_t), 64)) {
        // On failure nothing is published; g_library stays null and the shape draws do nothing.
        delete library;
        return false;
    }
    library->references = 1;
    g_library = library;
    log_writef(LEVEL_Info, LOG_General, "shape library initialised");
    return true;
}

void shape_library_release() {
    // Only the last release frees the library. A release with none initialised does nothing.
    if (g_library == nullptr || --g_library->references > 0)
        return;
    delete g_library;
    g_library = nullptr;
    log_writef(LEVEL_Info, LOG_General, "shape library released");
}

VertexFormat* shape_vertex_format_colour() {
    // These stay null until initialise succeeds and after the final release.
    return g_library != nullptr ? &g_library->format_colour : nullptr;
}

VertexFormat* shape_vertex_format_texture() {
    return g_library != nullptr ? &g_library->format_texture : nullptr;
}

void shape_clear(shape2d_t& shape) {
    const rgba_t white{1, 1, 1, 1};
    shape.kinds = 0;
    shape.alignment = ALIGN_Left | ALIGN_Bottom;
    shape.rows = shape.columns = 0;
    shape.width = shape.height = shape.borderWidth = 0;
    shape.borderColour = shape.fillColour = shape.gridColour = white;
    shape.outlineColour = shape.textureColour = shape.textColour = white;
    shape.texture = nullptr;
    shape.textureGrid = nullptr;
    shape.font = nullptr;
    shape.text = string_t{};
    shape.margin = 0;
    shape.lineSpacing = 1.5f;
}

void shape_bounds(rectangle_t& bounds, const shape2d_t& shape) {
    float w = shape.width, h = shape.height;
    if ((shape.kinds & SHAPE_Text) && shape.font != nullptr) {
        rectangle_t text;
        font_bounds(text, *shape.font, shape.text, shape.margin, shape.lineSpacing);
        // Text can only enlarge the box, taken as reaching from 0 to the text's far corner.
        w = std::max(w, text.x1);
        h = std::max(h, text.y1);
    }
    // Left anchors at 0, Right at -w, and neither centres: w = 100 gives -50..50. Left wins if
    // both Left and Right are set.
    float x0 = (shape.alignment & ALIGN_Left) ? 0 : (shape.alignment & ALIGN_Right) ? -w : -w / 2;
    float y0 = (shape.alignment & ALIGN_Bottom) ? 0 : (shape.alignment & ALIGN_Top) ? -h : -h / 2;
    bounds = rectangle_t{x0, y0, x0 + w, y0 + h};
}

void shape_set_matrices(GraphicsDevice& device, const matrix4x4_t& matrix) {
    const GraphicsState& state = device.State();
    matrix4x4_t model_view = matrix;
    // Every shape is shifted 0.375 pixel in x and y, the usual OpenGL offset for exact 2D
    // rasterisation of lines and edges.
    matrix_apply_translation(model_view, vector3_t{0.375f, 0.375f, 0});
    matrix4x4_t projection;
    // The projection is rebuilt from the view size on every shape draw.
    matrix_orthographic(projection, float(state.view_width), float(state.view_height));
    device.SetMatrix(state.model_view, model_view.m);
    device.SetMatrix(state.projection, projection.m);
}

void shape_draw(GraphicsDevice& device, const shape2d_t& shape, const matrix4x4_t& matrix) {
    // Nothing is drawn before the library exists or outside a started device frame.
    if (g_library == nullptr || shape.kinds == 0 || !device.IsStarted())
        return;
    shape_set_matrices(device, matrix);
    rectangle_t r;
    shape_bounds(r, shape);
    // Parts are drawn in a fixed order: fill, texture grid, texture, grid, border, outline, then
    // text, so each later part lies over the earlier ones.
    if (shape.kinds & SHAPE_Fill)
        draw_quad(device, r.x0, r.y0, r.x1, r.y1, 0, 0, 0, 0, shape.fillColour, false);
    if ((shape.kinds & SHAPE_TextureGrid) && shape.textureGrid != nullptr)
        draw_texture_grid(device, shape, r);
    if ((shape.kinds & SHAPE_Texture) && shape.texture != nullptr) {
        device.SetTexture(*shape.texture, 0);
        draw_quad(device, r.x0, r.y0, r.x1, r.y1, 0, 0, 1, 1, shape.textureColour, true);
    }
    if (shape.kinds & SHAPE_Grid)
        draw_grid(device, shape, r);
    if (shape.kinds & SHAPE_Border)
        draw_border(device, shape, r);
    if (shape.kinds & SHAPE_Outline)
        draw_outline(device, shape, r);
    if ((shape.kinds & SHAPE_Text) && shape.font != nullptr && shape.text.length > 0)
        draw_text(device, shape, r);
}

void shape_draw(GraphicsDevice& device, const shape2d_t& shape, float x, float y) {
    matrix4x4_t matrix;
    matrix_identity(matrix);
    // Convenience form: the shape's anchor is placed at x, y with no other transform.
    matrix_apply_translation(matrix, vector3_t{x, y, 0});
    shape_draw(device, shape, matrix);
}

} // namespace velk
