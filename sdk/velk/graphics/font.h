// Fonts for text shapes: a glyph table for the byte values 0 to 255 and the texture
// atlas the glyphs are cut from. The debug font is built in; TrueType fonts are made by
// the font service on its own thread and then only read by the drawing thread.
#pragma once

#include <cstdint>

#include "velk/core/string.h"
#include "velk/core/stringid.h"
#include "velk/graphics/geometry.h"
#include "velk/graphics/texture.h"

namespace velk {

// One glyph: the pen advance in pixels, its quad relative to the pen position at the
// bottom of the line, and the texture coordinates at the corners (x0, y0) and (x1, y1).
struct font_glyph_t {
    int32_t advance = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
};

struct font_t {
    stringid_t name;     // the font file's name
    Texture texture;     // the glyph atlas
    int32_t size = 0;    // requested size in points
    int32_t height = 0;  // line height in pixels
    int32_t descent = 0; // pixels the lowest glyph reaches below the baseline
    font_glyph_t glyphs[256];
};

// Empties the name, the sizes and the glyph table.
void font_initialise(font_t& font);
// Drops the name; the texture is released by whoever made it.
void font_release(font_t& font);
// The size of `text` drawn in `font`: 2 × margin + the widest line (the sum of its
// glyph advances) by 2 × margin + height + (lines − 1) × height × line_spacing, from
// (0, 0). "\n" breaks lines; bytes 128 to 255 use their own glyphs.
void font_bounds(rectangle_t& bounds, const font_t& font, const string_t& text, float margin,
                 float line_spacing);
// The resolution fonts are rendered for: 96 × 96.
void font_get_dpi(vector2_t& dpi);

} // namespace velk
