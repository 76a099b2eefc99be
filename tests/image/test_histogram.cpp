// histogram_t: integer pixel counts per channel value, computed from pixels and grids.
#include <gtest/gtest.h>

#include <vector>

#include "velk/graphics/texture_grid.h"
#include "velk/image/histogram.h"

using namespace velk;

namespace {

TEST(Histogram, ClearZeroesAndTakesANewId) {
    histogram_t histogram;
    histogram_clear(histogram);
    int32_t first_id = histogram.id;
    histogram.red.bins[7] = 3;
    histogram.maximum = 3;
    histogram_clear(histogram);
    EXPECT_NE(histogram.id, first_id);
    // Clearing sets the version back to 1 rather than raising it, even on a histogram already
    // cleared once.
    EXPECT_EQ(histogram.version, 1);
    EXPECT_EQ(histogram.maximum, 0u);
    EXPECT_EQ(histogram.red.bins[7], 0u);
}

TEST(Histogram, CountsEachChannelOverTheUsedAreaOnly) {
    // 5 × 3 pixels inside rows of 8: the padding holds a value that must not be counted.
    const uint32_t width = 5, height = 3, pitch = 8;
    // The padding columns hold 255 in every channel, so any nonzero count in bin 255 would show
    // that padding was read.
    std::vector<R8G8B8_t> pixels(pitch * height, R8G8B8_t{255, 255, 255});
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * pitch + x] = R8G8B8_t{uint8_t(x), uint8_t(10 + y), 200};
    histogram_t histogram;
    histogram_clear(histogram);
    histogram_compute_rgb(histogram, pixels.data(), width, height, pitch);
    // Computing raises the version from the 1 that clearing left to 2.
    EXPECT_EQ(histogram.version, 2);
    for (uint8_t x = 0; x < width; ++x)
        EXPECT_EQ(histogram.red.bins[x], height) << int(x);
    for (uint8_t y = 0; y < height; ++y)
        EXPECT_EQ(histogram.green.bins[10 + y], width) << int(y);
    // Every one of the 5 × 3 = 15 used pixels has blue 200, and the padding pixels are not
    // counted.
    EXPECT_EQ(histogram.blue.bins[200], width * height);
    EXPECT_EQ(histogram.red.bins[255] + histogram.green.bins[255] + histogram.blue.bins[255], 0u);
    EXPECT_EQ(histogram.red.maximum, height);
    EXPECT_EQ(histogram.green.maximum, width);
    EXPECT_EQ(histogram.blue.maximum, width * height);
    // Here the overall maximum equals the largest channel maximum, which is blue's 15.
    EXPECT_EQ(histogram.maximum, width * height);
}

TEST(Histogram, GreyImageHasOneFullBinPerChannel) {
    // Odd width: the last pixel of each row is counted on its own.
    struct Case {
        const char* name;
        pixelformat_t format;
        uint32_t width, height;
    };
    // A width of 333 is odd, while the RGBA case uses an even width of 64 with four bytes per
    // pixel.
    const Case cases[] = {{"RGB", R8G8B8, 333, 17}, {"RGBA ignores alpha", R8G8B8A8, 64, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureGrid grid;
        ASSERT_TRUE(grid.Initialise(c.format, c.width, c.height));
        uint32_t bytes_per_pixel = pixelformat_bytes_per_pixel(c.format);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // The offset is widened to 64 bits before it is multiplied by the pixel size.
                uint8_t* p = grid.pixels + (uint64_t(y) * grid.pitch + x) * bytes_per_pixel;
                p[0] = p[1] = p[2] = 128;
                if (bytes_per_pixel == 4)
                    p[3] = 7;
            }
        histogram_t histogram;
        histogram_clear(histogram);
        ASSERT_TRUE(histogram_compute(histogram, grid));
        uint32_t n = c.width * c.height;
        EXPECT_EQ(histogram.red.bins[128], n);
        EXPECT_EQ(histogram.green.bins[128], n);
        EXPECT_EQ(histogram.blue.bins[128], n);
        // Alpha was set to 7, so a zero in red bin 7 shows that the fourth byte is not read as a
        // colour.
        EXPECT_EQ(histogram.red.bins[7], 0u);
        EXPECT_EQ(histogram.maximum, n);
    }
}

TEST(Histogram, OtherFormatsAndEmptyGridsLeaveItUntouched) {
    histogram_t histogram;
    histogram_clear(histogram);
    histogram.red.bins[1] = 42;
    TextureGrid empty;
    EXPECT_FALSE(histogram_compute(histogram, empty));
    // L8 is a format the histogram does not handle, so computing is refused even though the grid
    // holds pixels.
    TextureGrid luminance;
    ASSERT_TRUE(luminance.Initialise(L8, 4, 4));
    EXPECT_FALSE(histogram_compute(histogram, luminance));
    EXPECT_EQ(histogram.red.bins[1], 42u);
    // A refused compute keeps both the bins and the version, which is still 1 from the clear.
    EXPECT_EQ(histogram.version, 1);
}

} // namespace
