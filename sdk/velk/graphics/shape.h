// 2D shapes: one record that can be a filled rectangle, a grid, a border, an outline, a
// textured quad, a texture grid and a block of text, all at once, drawn immediately
// through the graphics device. Coordinates are pixels of the device's view, origin at
// the bottom-left, y upwards. Main thread only (the thread of the device).
#pragma once

#include <cstdint>

#include "velk/core/string.h"
#include "velk/graphics/geometry.h"

namespace velk {

class GraphicsDevice;
class Texture;
class TextureGrid;
class VertexFormat;
class DrawBuffer;
struct font_t;

enum shape_kind_t : uint32_t {
    SHAPE_Fill = 1,
    SHAPE_Grid = 2,
    SHAPE_Border = 4,
    SHAPE_Outline = 8,
    SHAPE_Texture = 16,
    SHAPE_TextureGrid = 32,
    SHAPE_Text = 64,
};

// Where the draw position lies on the shape; neither bit of a pair means the centre.
enum shape_alignment_t : uint32_t {
    ALIGN_Top = 2,
    ALIGN_Bottom = 4,
    ALIGN_Left = 8,
    ALIGN_Right = 16,
};

struct shape2d_t {
    uint32_t kinds;
    uint32_t alignment;
    int32_t rows, columns;
    float width, height;
    float borderWidth;
    rgba_t borderColour, fillColour, gridColour, outlineColour, textureColour, textColour;
    Texture* texture;
    TextureGrid* textureGrid;
    const font_t* font;
    string_t text;
    float margin;
    float lineSpacing; // line advance as a multiple of the font height
};

// A vertex of the shape library: position, texture coordinate, colour bytes.
struct shape_vertex_t {
    float x, y, z;
    float s, t;
    uint8_t r, g, b, a;
};
static_assert(sizeof(shape_vertex_t) == 24, "shape vertices are 24 bytes");

// The library's state: the two vertex formats and the draw buffers (1,024 rectangle
// buffers of 100 vertices, 64 text buffers of 170 characters). Made by the first
// initialise, freed by the last release.
bool shape_library_initialise();
void shape_library_release();
VertexFormat* shape_vertex_format_colour();
VertexFormat* shape_vertex_format_texture();

// Kinds 0, alignment left and bottom, no divisions, sizes 0, all colours white, no
// texture, grid or font, empty text, margin 0, line spacing 1.5.
void shape_clear(shape2d_t& shape);
// The shape's rectangle relative to its draw position (text shapes grow to fit).
void shape_bounds(rectangle_t& bounds, const shape2d_t& shape);
void shape_draw(GraphicsDevice& device, const shape2d_t& shape, const matrix4x4_t& matrix);
void shape_draw(GraphicsDevice& device, const shape2d_t& shape, float x, float y);

// Shared with the graph and overlay code: a vertex from a position, texture coordinate
// and colour (components × 255, truncated).
shape_vertex_t shape_vertex(float x, float y, float s, float t, const rgba_t& colour);
// Sets "gl_ModelViewMatrix" (the matrix followed by a translation of (0.375, 0.375), which
// puts lines on pixel centres) and "gl_ProjectionMatrix" (the view's orthographic one).
void shape_set_matrices(GraphicsDevice& device, const matrix4x4_t& matrix);

} // namespace velk
