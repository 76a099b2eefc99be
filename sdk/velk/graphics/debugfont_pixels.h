// The debug font's image, generated at build time from DejaVu Sans Mono (the target
// velk_debugfont_pixels): 256 × 256 texels of two 8-bit channels (luminance, alpha),
// rows top first, in 16 × 16 cells of 16 × 16 pixels. Character code c lives in cell
// (c mod 16, c div 16) and is drawn from the 10 × 14 box at columns 3 to 12 and rows 1
// to 14 of its cell, baseline and descenders inside; each glyph advances 10 pixels and
// a line is 14 pixels high. A texel is (255 when covered else 0, coverage); codes the
// font has no glyph for (the control codes) are empty.
#pragma once

#include <cstddef>

namespace velk {

inline constexpr int DEBUGFONT_ImageSide = 256;
inline constexpr int DEBUGFONT_CellSide = 16;
inline constexpr int DEBUGFONT_BoxLeft = 3;
inline constexpr int DEBUGFONT_BoxTop = 1;
inline constexpr int DEBUGFONT_BoxWidth = 10;
inline constexpr int DEBUGFONT_BoxHeight = 14;
inline constexpr size_t DEBUGFONT_PixelBytes = 131072;

extern const unsigned char debugfontctx_pixels[131072];
static_assert(sizeof(debugfontctx_pixels) == size_t(DEBUGFONT_ImageSide) * DEBUGFONT_ImageSide * 2);

} // namespace velk
