// Fonts: the glyph table and text measurement.
#include "velk/graphics/font.h"

namespace velk {

void font_initialise(font_t& font) {
    stringid_resolve(font.name, string_t{});
    font.size = 0;
    font.height = 0;
    font.descent = 0;
    for (font_glyph_t& glyph : font.glyphs)
        glyph = font_glyph_t{};
}

void font_release(font_t& font) { stringid_resolve(font.name, string_t{}); }

// The width is the largest running sum of advances on any line. For example, "ab\nc" with advance
// 8, height 14, line spacing 1.5 and margin 2 gives widest 16, height 14 + 14 × 1.5 = 35, bounds
// 20 × 39. Empty text has height 0 but still gets the margins.
void font_bounds(rectangle_t& bounds, const font_t& font, const string_t& text, float margin,
                 float line_spacing) {
    float widest = 0;
    float line = 0;
    int lines = 1;
    for (uint32_t i = 0; i < text.length; ++i) {
        // Reading the byte as unsigned makes codes 128 to 255 index their own glyphs instead of a
        // negative slot.
        uint8_t c = uint8_t(text.text[i]);
        if (c == '\n') {
            ++lines;
            line = 0;
            continue;
        }
        line += float(font.glyphs[c].advance);
        if (line > widest)
            widest = line;
    }
    float height = text.length == 0
                       ? 0
                       : float(font.height) + float(lines - 1) * float(font.height) * line_spacing;
    bounds = rectangle_t{0, 0, 2 * margin + widest, 2 * margin + height};
}

void font_get_dpi(vector2_t& dpi) { dpi = vector2_t{96, 96}; }

} // namespace velk
