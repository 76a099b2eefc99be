// The debug font's generated image: every glyph inside the box the drawing code samples,
// one baseline for all, texels of the (255 when covered, coverage) form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "velk/graphics/debugfont_pixels.h"

using namespace velk;

namespace {

// The (luminance, alpha) texel at column x and row y of character code c's cell.
const unsigned char* texel(unsigned c, int x, int y) {
    int column = int(c % 16) * DEBUGFONT_CellSide + x;
    int row = int(c / 16) * DEBUGFONT_CellSide + y;
    return debugfontctx_pixels + (size_t(row) * DEBUGFONT_ImageSide + size_t(column)) * 2;
}

bool in_box(int x, int y) {
    return x >= DEBUGFONT_BoxLeft && x < DEBUGFONT_BoxLeft + DEBUGFONT_BoxWidth &&
           y >= DEBUGFONT_BoxTop && y < DEBUGFONT_BoxTop + DEBUGFONT_BoxHeight;
}

// The rows of the cell that hold ink, as [first, last]; first > last when there is none.
std::pair<int, int> ink_rows(unsigned c) {
    int first = DEBUGFONT_CellSide, last = -1;
    for (int y = 0; y < DEBUGFONT_CellSide; ++y)
        for (int x = 0; x < DEBUGFONT_CellSide; ++x)
            if (texel(c, x, y)[1] != 0) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
    return {first, last};
}

TEST(DebugFontPixels, EveryGlyphStaysInsideItsBoxAndTexelsAreFullyLit) {
    for (unsigned c = 0; c < 256; ++c) {
        SCOPED_TRACE(testing::Message() << "code " << c);
        int outside = 0, badly_lit = 0;
        for (int y = 0; y < DEBUGFONT_CellSide; ++y) {
            for (int x = 0; x < DEBUGFONT_CellSide; ++x) {
                const unsigned char* t = texel(c, x, y);
                if (!in_box(x, y) && t[1] != 0)
                    ++outside;
                if (t[0] != (t[1] != 0 ? 255 : 0))
                    ++badly_lit;
            }
        }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(badly_lit, 0);
    }
}

TEST(DebugFontPixels, PrintableCharactersHaveInkAndTheRestIsEmpty) {
    for (unsigned c = 0; c < 256; ++c) {
        SCOPED_TRACE(testing::Message() << "code " << c);
        auto [first, last] = ink_rows(c);
        bool printable =
            (c > 32 && c < 127) || (c > 160 && c != 173); // not space, nbsp, soft hyphen
        bool blank = c == ' ' || c == 127 || c < 32 || (c >= 128 && c <= 160);
        if (printable) {
            EXPECT_LE(first, last) << "has ink";
        }
        if (blank) {
            EXPECT_GT(first, last) << "is empty";
        }
    }
}

TEST(DebugFontPixels, LettersShareOneBaselineWithDescendersInsideTheBox) {
    const int baseline = ink_rows('A').second;
    for (unsigned c : std::string("BEHIMNTXZabcdehkmnostuvwxz0123456789")) {
        SCOPED_TRACE(std::string(1, char(c)));
        EXPECT_EQ(ink_rows(c).second, baseline);
    }
    for (unsigned c : std::string("gjpqy")) {
        SCOPED_TRACE(std::string(1, char(c)));
        auto [first, last] = ink_rows(c);
        EXPECT_GT(last, baseline) << "descends";
        EXPECT_LT(last, DEBUGFONT_BoxTop + DEBUGFONT_BoxHeight) << "inside the box";
    }
    // Capitals are tall enough to read: at least 8 rows.
    auto [top, bottom] = ink_rows('H');
    EXPECT_GE(bottom - top + 1, 8);
    EXPECT_GE(top, DEBUGFONT_BoxTop);
}

} // namespace
