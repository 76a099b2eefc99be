// The built-in debug font: a 10 × 14 pixel bitmap font for diagnostics (frame times,
// counters), drawn as text shapes. Main thread.
#pragma once

#include "velk/core/string.h"
#include "velk/graphics/geometry.h"

namespace velk {

class GraphicsDevice;
struct font_t;

// Holds the shape library too. Made by the first initialise, freed by the last release.
bool debugfont_library_initialise();
void debugfont_library_release();
inline int debugfont_width() { return 10; }
inline int debugfont_height() { return 14; }
// The font; null when the library is not initialised.
const font_t* debugfont_font();
void debugfont_set_colour(const rgba_t& colour);
// Draws the text with its bottom-left corner at (x, y); "\n" breaks lines.
void debugfont_draw(GraphicsDevice& device, int x, int y, const string_t& text);
void debugfont_drawf(GraphicsDevice& device, int x, int y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace velk
