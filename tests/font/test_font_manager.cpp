// The font manager on the test's own thread: the cache and its reference counts, the
// atlas and glyph table it generates, and the fonts it refuses.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "font/font_fixtures.h"
#include "log_capture.h"
#include "velk/font/font_manager.h"
#include "velk/graphics/texture.h"

using namespace velk;
using test_support::DisplayFont;
using test_support::LogCapture;

namespace {

// Wraps a C string as the string_t that Load takes.
string_t text(const char* s) { return string_make(s); }

// Counts the occurrences of a piece of text.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    // Searching again from at + 1 rather than past the whole match also counts overlapping
    // occurrences.
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

class FontManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts from a freshly initialised manager. Verbose font logging is switched on
        // so that the cache and generation messages reach the captured log the tests search.
        ASSERT_TRUE(manager.Initialise());
        log_enable(LEVEL_Verbose, log_font, true);
    }
    void TearDown() override { manager.Release(); }

    // Declared before the manager, so the capture is constructed first and destroyed last, and it
    // outlives everything the manager logs.
    LogCapture log;
    FontManager manager;
};

TEST_F(FontManagerTest, SameNameAndSizeIsSharedUntilTheLastUnload) {
    FontManager::FontEntry* first = manager.Load(text(DisplayFont), 10);
    ASSERT_NE(first, nullptr);
    FontManager::FontEntry* second = manager.Load(text(DisplayFont), 10);
    EXPECT_EQ(second, first);
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_EQ(manager.GetReferences(&first->font), 2);
    // There is one generation for two loads because the second load is served from the cache.
    EXPECT_EQ(count_of(log.Text(), "Generated font in"), 1u);
    EXPECT_TRUE(log.Contains("Font retrieved from cache: DejaVuSans.ttf"));

    // The first unload only drops the count from 2 to 1, and the entry stays cached.
    manager.Unload(&first->font);
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_EQ(manager.GetReferences(&first->font), 1);
    EXPECT_FALSE(log.Contains("Font removed from cache"));

    manager.Unload(&first->font);
    EXPECT_EQ(manager.GetCount(), 0u);
    EXPECT_TRUE(log.Contains("Font removed from cache: DejaVuSans.ttf"));

    // Gone means gone: loading again generates it anew.
    FontManager::FontEntry* again = manager.Load(text(DisplayFont), 10);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(manager.GetReferences(&again->font), 1);
    EXPECT_EQ(count_of(log.Text(), "Generated font in"), 2u);
}

TEST_F(FontManagerTest, EachSizeGetsAnAtlasOfItsOwn) {
    FontManager::FontEntry* ten = manager.Load(text(DisplayFont), 10);
    FontManager::FontEntry* twelve = manager.Load(text(DisplayFont), 12);
    ASSERT_NE(ten, nullptr);
    ASSERT_NE(twelve, nullptr);
    EXPECT_NE(ten, twelve);
    // Distinct pixel buffers show that the two sizes do not share an atlas.
    EXPECT_NE(ten->font.texture.pixels, twelve->font.texture.pixels);
    EXPECT_EQ(manager.GetCount(), 2u);
    // 12 points at 96 dpi is 12 × 96 / 72 = 16 pixels.
    EXPECT_EQ(twelve->font.height, 16);
    EXPECT_GT(twelve->font.glyphs['W'].advance, ten->font.glyphs['W'].advance);

    // Unloading one size leaves the other size's count untouched.
    manager.Unload(&ten->font);
    EXPECT_EQ(manager.GetReferences(&twelve->font), 1);
}

TEST_F(FontManagerTest, TenPointFontIsFourteenPixelsHighOnA256Atlas) {
    FontManager::FontEntry* entry = manager.Load(text(DisplayFont), 10);
    ASSERT_NE(entry, nullptr);
    const font_t& font = entry->font;
    EXPECT_STREQ(font.name.text, DisplayFont);
    EXPECT_EQ(font.size, 10);
    EXPECT_EQ(font.height, 14);
    // A 256-pixel atlas holds the 16 × 16 grid of 14-pixel cells, since 16 × 14 = 224.
    EXPECT_EQ(font.texture.width, 256u);
    EXPECT_EQ(font.texture.height, 256u);
    EXPECT_EQ(font.texture.format, L8A8);
    EXPECT_EQ(font.texture.min_filter, uint32_t(FILTER_Nearest));
    EXPECT_EQ(font.texture.mag_filter, uint32_t(FILTER_Nearest));
    EXPECT_GT(font.texture.stamp.version, 1u) << "the atlas is marked changed";

    // Quads stand on the bottom of the line: the deepest glyph starts at 0, and the
    // baseline is the descent above it.
    float lowest = 0;
    // Starting from 0, the minimum stays 0 unless some glyph's quad begins below the bottom of the
    // line.
    for (const font_glyph_t& glyph : font.glyphs)
        lowest = std::min(lowest, glyph.y0);
    EXPECT_EQ(lowest, 0.0f);
    EXPECT_GT(font.descent, 0);
    // y grows upwards from the bottom of the line, so a y0 under the descent lies below the
    // baseline.
    EXPECT_LT(font.glyphs['g'].y0, float(font.descent)) << "'g' reaches below the baseline";
    EXPECT_FLOAT_EQ(font.glyphs['x'].y0, float(font.descent)) << "'x' sits on the baseline";

    const font_glyph_t& space = font.glyphs[' '];
    EXPECT_GT(space.advance, 0);
    // The space has a zero-wide quad yet still moves the pen.
    EXPECT_EQ(space.x1 - space.x0, 0.0f);
}

// Every texel of a glyph's cell is what FreeType renders for it, in place; the rest of the
// cell is empty.
TEST_F(FontManagerTest, AtlasCellsHoldFreeTypesRendering) {
    FontManager::FontEntry* entry = manager.Load(text(DisplayFont), 10);
    ASSERT_NE(entry, nullptr);
    const font_t& font = entry->font;
    const Texture& atlas = font.texture;
    // The reference rendering reads the same file the manager loads, from the resource folder.
    const std::string file = test_support::resource_folder() + "/" + DisplayFont;
    // These are glyphs with descenders, a wide letter, a symbol, and a code above 127 whose cell
    // lies in the lower rows of the atlas.
    for (unsigned c : {0x41u /* A */, 0x67u /* g */, 0x57u /* W */, 0x40u /* @ */, 0x6Au /* j */,
                       0xE9u /* e acute */}) {
        SCOPED_TRACE(testing::Message() << "glyph " << int(c));
        test_support::reference_glyph_t reference;
        ASSERT_TRUE(test_support::render_reference_glyph(file, 10, c, reference));
        const font_glyph_t& glyph = font.glyphs[c];
        // Cells are font.height pixels square and laid out 16 per row by character code. For 'A'
        // (65) at height 14, u = 1 × 14 = 14 and v = 4 × 14 = 56. For 0xE9 (233), u = 9 × 14 = 126
        // and v = 14 × 14 = 196.
        int e = font.height;
        int u = (c % 16) * e;
        int v = (c / 16) * e;
        // Texture coordinates are fractions of the 256-texel side. s0 and t1 give the cell's left
        // and top edges, and t0 lies below t1 by the bitmap's row count.
        EXPECT_FLOAT_EQ(glyph.s0 * 256, float(u));
        EXPECT_FLOAT_EQ(glyph.t1 * 256, float(v));
        EXPECT_FLOAT_EQ((glyph.s1 - glyph.s0) * 256, float(reference.width));
        EXPECT_FLOAT_EQ((glyph.t0 - glyph.t1) * 256, float(reference.rows));
        // x0 is the bitmap's left bearing. y1, the top of the quad, is the bitmap's height above
        // the baseline raised by the descent, because y counts from the bottom of the line.
        EXPECT_FLOAT_EQ(glyph.x0, float(reference.left));
        EXPECT_FLOAT_EQ(glyph.y1, float(reference.top + font.descent));
        int mismatches = 0;
        for (int y = 0; y < e; ++y) {
            for (int x = 0; x < e; ++x) {
                // Each L8A8 texel is two bytes, luminance then alpha, in rows of 256 texels.
                const uint8_t* texel = atlas.pixels + ((v + y) * 256 + (u + x)) * 2;
                int coverage = 0;
                // Texels inside the cell but past the reference bitmap's width or rows must be
                // empty.
                if (x < reference.width && y < reference.rows)
                    coverage = reference.coverage[size_t(y * reference.width + x)];
                // Alpha must equal the coverage exactly. Luminance must be 255 wherever there is
                // any coverage and 0 elsewhere.
                if (texel[1] != coverage || texel[0] != (coverage != 0 ? 255 : 0))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(FontManagerTest, FontsThatCannotBeMadeGiveNull) {
    struct Case {
        const char* name;
        const char* file;
        int size;
        std::string logged;
    };
    // The expected message for a missing file includes the full path, so the folder must be known
    // here.
    const std::string folder = test_support::resource_folder();
    // Names that lead outside the resource folder or into a subfolder are refused with their own
    // message. A bare folder name fails when its file is loaded. Sizes from 0 down and from 193 up
    // fail when the atlas texture is made.
    const Case cases[] = {
        {"missing file", "NoSuchFont.ttf", 10,
         "Failed to load font file: " + folder + "/NoSuchFont.ttf"},
        {"not a font", "README.md", 10, "Failed to generate font: "},
        {"a folder", "testcamera", 10, "Failed to load font file: "},
        {"size 0", DisplayFont, 0, "Failed to create font texture"},
        {"negative size", DisplayFont, -10, "Failed to create font texture"},
        {"atlas too large", DisplayFont, 193, "Failed to create font texture"},
        {"huge size", DisplayFont, 0x7fffffff, "Failed to create font texture"},
        {"empty name", "", 10, "Font name is not a file in the resource folder"},
        {"parent folder", "../resources/DejaVuSans.ttf", 10,
         "Font name is not a file in the resource folder"},
        {"absolute path", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 10,
         "Font name is not a file in the resource folder"},
        {"subfolder", "testcamera/chart_01.jpg", 10,
         "Font name is not a file in the resource folder"},
        {"dot dot", "..", 10, "Font name is not a file in the resource folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case so each message is checked against that case's load alone.
        log.Clear();
        EXPECT_EQ(manager.Load(text(c.file), c.size), nullptr);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // A failed load leaves nothing in the cache.
        EXPECT_EQ(manager.GetCount(), 0u);
    }
    // The largest size whose atlas is allowed still works.
    FontManager::FontEntry* largest = manager.Load(text(DisplayFont), 192);
    // 192, one below the failing 193, still loads, and its atlas reaches the largest allowed side.
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->font.texture.width, uint32_t(FontManager::AtlasSideMax));
}

TEST_F(FontManagerTest, FontsComeFromTheResourceFolderInUse) {
    test_support::ScratchResources scratch;
    // Only Display.ttf is in the scratch folder. The usual display font name must now fail, and
    // the copy's name must succeed.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               scratch.File("Display.ttf"));
    EXPECT_EQ(manager.Load(text(DisplayFont), 10), nullptr);
    // The logged path lies in the scratch folder, showing that the FENNICK_RESOURCES set by
    // ScratchResources decides where fonts are looked for.
    EXPECT_TRUE(log.Contains("Failed to load font file: " + scratch.File(DisplayFont)))
        << log.Text();
    EXPECT_NE(manager.Load(text("Display.ttf"), 10), nullptr);
}

TEST_F(FontManagerTest, UnloadOfAnAddressItDidNotHandOutIsHarmless) {
    FontManager::FontEntry* entry = manager.Load(text(DisplayFont), 10);
    ASSERT_NE(entry, nullptr);
    font_t stranger;
    // Neither an address the manager never returned nor a null pointer changes the real entry's
    // count of 1.
    manager.Unload(&stranger);
    manager.Unload(nullptr);
    EXPECT_TRUE(log.Contains("Unloaded font does not exist in cache"));
    EXPECT_EQ(manager.GetReferences(&entry->font), 1);

    // This unload frees the entry, so the next one finds nothing at that address.
    manager.Unload(&entry->font);
    log.Clear();
    manager.Unload(&entry->font); // a second unload of a freed font is not followed
    EXPECT_TRUE(log.Contains("Unloaded font does not exist in cache"));
}

// ---------------------------------------------------------------------------------------
// Copying a FreeType bitmap into the atlas

// A bitmap whose rows are padded to `stride` bytes with a byte that must never be
// copied; stored top row first for a positive pitch, bottom row first for a negative one.
struct PaddedBitmap {
    std::vector<unsigned char> memory;
    FT_Bitmap bitmap{};
    PaddedBitmap(const std::vector<std::vector<unsigned char>>& rows, int width, int stride,
                 bool bottom_first, unsigned char mode) {
        // Every byte starts as the padding byte, and only the first bytes of each row are
        // overwritten with coverage.
        memory.assign(rows.size() * size_t(stride), 0xEE);
        for (size_t y = 0; y < rows.size(); ++y) {
            // With bottom_first, top row y is stored at slot rows - 1 - y. For 3 rows, the top row
            // is stored last, at slot 2.
            size_t stored = bottom_first ? rows.size() - 1 - y : y;
            std::copy(rows[y].begin(), rows[y].end(), memory.begin() + stored * size_t(stride));
        }
        bitmap.rows = unsigned(rows.size());
        bitmap.width = unsigned(width);
        // A negative pitch marks the bottom-up order, while buffer still points at the first
        // stored row.
        bitmap.pitch = bottom_first ? -stride : stride;
        bitmap.buffer = memory.data();
        bitmap.pixel_mode = mode;
        // num_grays is 256 for grey coverage and 2 for one-bit mono.
        bitmap.num_grays = mode == FT_PIXEL_MODE_GRAY ? 256 : 2;
    }
};

TEST(FontAtlasCopy, RowsAreFoundThroughThePitchWhateverItsSign) {
    // Coverage rows top first: three grey rows 3 wide, and the same shape as mono bits.
    const std::vector<std::vector<unsigned char>> grey = {{10, 0, 30}, {0, 50, 0}, {70, 80, 90}};
    const std::vector<std::vector<unsigned char>> mono = {{0xA0}, {0x40}, {0xE0}};
    const int expected[3][3] = {{10, 0, 30}, {0, 50, 0}, {70, 80, 90}};
    const int expected_mono[3][3] = {{255, 0, 255}, {0, 255, 0}, {255, 255, 255}};
    struct Case {
        const char* name;
        bool bottom_first;
        bool is_mono;
    };
    for (const Case& c :
         {Case{"grey, top row first", false, false}, Case{"grey, bottom row first", true, false},
          Case{"mono, top row first", false, true}, Case{"mono, bottom row first", true, true}}) {
        SCOPED_TRACE(c.name);
        // Rows 3 pixels wide in 8-byte strides leave 5 padding bytes per grey row and 7 per mono
        // row. Any of these would show up as wrong texels if copied.
        PaddedBitmap source(c.is_mono ? mono : grey, 3, 8, c.bottom_first,
                            c.is_mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY);
        Texture atlas;
        // This is a fresh 16 × 16 atlas, and the checks below expect every texel outside the copy
        // to be zero.
        ASSERT_TRUE(atlas.Initialise(L8A8, 16, 16, 0, nullptr));
        // The 3 × 3 bitmap goes at column 5, row 2, so it covers x 5 to 7 and y 2 to 4.
        font_copy_bitmap(atlas, 5, 2, source.bitmap, 3, 3);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                bool inside = x >= 5 && x < 8 && y >= 2 && y < 5;
                // In mono, a set bit becomes full coverage 255.
                int want = inside ? (c.is_mono ? expected_mono : expected)[y - 2][x - 5] : 0;
                const uint8_t* texel = atlas.pixels + (y * 16 + x) * 2;
                EXPECT_EQ(texel[1], want) << "alpha at " << x << "," << y;
                EXPECT_EQ(texel[0], want != 0 ? 255 : 0) << "luminance at " << x << "," << y;
            }
        }
    }
}

TEST(FontAtlasCopy, CopiesNoMoreThanAskedAndStaysInsideTheAtlas) {
    // The values 1 to 9 sit in rows of stride 4, with one padding byte each.
    PaddedBitmap source({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 3, 4, false, FT_PIXEL_MODE_GRAY);
    Texture atlas;
    ASSERT_TRUE(atlas.Initialise(L8A8, 4, 4, 0, nullptr));
    font_copy_bitmap(atlas, 0, 0, source.bitmap, 2, 1); // clipped to 2 × 1
    font_copy_bitmap(atlas, 2, 2, source.bitmap, 3, 3); // runs off the right and bottom
    font_copy_bitmap(atlas, 4, 0, source.bitmap, 3, 3); // starts outside: nothing
    // The second copy starts at (2, 2) in a 4 × 4 atlas, so only its top-left 2 × 2 fits: 1, 2
    // above 4, 5. Only alpha is checked here.
    const int want[4][4] = {{1, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 2}, {0, 0, 4, 5}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(atlas.pixels[(y * 4 + x) * 2 + 1], want[y][x]) << x << "," << y;
}

} // namespace
