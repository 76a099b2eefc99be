// The CPU side of TextureGrid: cell layout, reuse of the buffer, and refusal of sizes
// whose buffer would overflow or exhaust memory.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"

using namespace velk;

namespace {

// The saved values are set by member initialisers before the constructor body changes the static
// limits. The destructor puts them back, so one case's limits do not reach later tests.
struct DeviceLimits {
    uint32_t saved_max = TextureGrid::MaxTextureSize;
    bool saved_npot = TextureGrid::NonPowerOfTwo;
    DeviceLimits(uint32_t max, bool npot) {
        TextureGrid::MaxTextureSize = max;
        TextureGrid::NonPowerOfTwo = npot;
    }
    ~DeviceLimits() {
        TextureGrid::MaxTextureSize = saved_max;
        TextureGrid::NonPowerOfTwo = saved_npot;
    }
};

TEST(TextureGrid, LaysOutCellsForTheDeviceLimits) {
    struct Case {
        const char* name;
        uint32_t max;
        bool npot;
        uint32_t width, height;
        uint32_t cell, padded_width, padded_height, columns, rows;
        float last_column_used;
    };
    // Worked numbers: with a maximum of 4096, 5000×3000 splits into 1024 cells, so 5 columns give
    // 5120 and 3 rows give 3072, and the last column uses 5000 − 4·1024 = 904. With a maximum of
    // 256, 600×300 gives 3×2 cells padded to 768×512, and the last column uses 88. Without npot,
    // 640×480 becomes one 1024 cell.
    const Case cases[] = {
        {"fits one npot cell", 8192, true, 5000, 3000, 0, 5000, 3000, 1, 1, 5000},
        {"split at 1024 when above the maximum", 4096, true, 5000, 3000, 1024, 5120, 3072, 5, 3,
         904},
        {"square power of two without npot", 4096, false, 512, 512, 0, 512, 512, 1, 1, 512},
        {"not a power of two without npot", 4096, false, 640, 480, 1024, 1024, 1024, 1, 1, 640},
        {"small device maximum", 256, true, 600, 300, 256, 768, 512, 3, 2, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceLimits limits(c.max, c.npot);
        TextureGrid grid;
        ASSERT_TRUE(grid.Initialise(R8G8B8, c.width, c.height));
        // A cell of 0 means a single cell that spans the whole image.
        uint32_t cell_width = c.cell == 0 ? c.width : c.cell;
        uint32_t cell_height = c.cell == 0 ? c.height : c.cell;
        EXPECT_EQ(grid.cell_width, cell_width);
        EXPECT_EQ(grid.cell_height, cell_height);
        EXPECT_EQ(grid.padded_width, c.padded_width);
        EXPECT_EQ(grid.padded_height, c.padded_height);
        // Pitch is counted in pixels; it matches the padded width and is multiplied by 3 bytes for
        // R8G8B8.
        EXPECT_EQ(grid.pitch, c.padded_width);
        ASSERT_EQ(grid.cells.count, c.columns * c.rows);
        EXPECT_EQ(grid.BufferBytes(), uint64_t(c.padded_width) * c.padded_height * 3);
        // The last cell of the first row, which is the one that carries the partial width.
        const texture_cell_t& last = grid.cells.items[c.columns - 1];
        EXPECT_EQ(last.width, c.last_column_used);
        // s_extent is the used fraction of the cell, for example 904/1024 in the split case.
        EXPECT_FLOAT_EQ(last.s_extent, c.last_column_used / float(cell_width));
        // The first row of cells is the image's top: y counts from the bottom.
        EXPECT_EQ(grid.cells.items[0].y,
                  float(std::max<int64_t>(0, int64_t(c.height) - int64_t(cell_height))));
        // Every cell points into the one buffer at its own place.
        for (uint32_t i = 0; i < grid.cells.count; ++i) {
            const texture_cell_t& cell = grid.cells.items[i];
            uint32_t row = i / c.columns, column = i % c.columns;
            // The byte offset is (row·cell_height·pitch + column·cell_width)·3, computed in 64
            // bits.
            EXPECT_EQ(
                cell.texture->pixels,
                grid.pixels +
                    (uint64_t(row) * cell_height * grid.pitch + uint64_t(column) * cell_width) * 3);
        }
    }
}

TEST(TextureGrid, SameSizeKeepsBufferAndCellsNewSizeReplacesThem) {
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(R8G8B8, 300, 200));
    uint8_t* pixels = grid.pixels;
    Texture* cell = grid.cells.items[0].texture;
    ASSERT_TRUE(grid.Initialise(R8G8B8, 300, 200));
    // The same size and format must reuse both the buffer pointer and the first cell's texture.
    EXPECT_EQ(grid.pixels, pixels);
    EXPECT_EQ(grid.cells.items[0].texture, cell);
    ASSERT_TRUE(grid.Initialise(R8G8B8A8, 300, 200));
    // Changing only the format to four bytes per pixel must give a buffer of 300·200·4 = 240000
    // bytes, with no padding expected under the default limits.
    EXPECT_EQ(grid.BufferBytes(), 300u * 200u * 4u);
}

TEST(TextureGrid, TouchAdvancesEveryCellStamp) {
    // A maximum of 256 splits 600×300 into 3×2 cells, so Touch has six stamps to advance.
    DeviceLimits limits(256, true);
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(R8G8B8, 600, 300));
    std::vector<int32_t> before;
    for (uint32_t i = 0; i < grid.cells.count; ++i)
        before.push_back(grid.cells.items[i].texture->stamp.version);
    grid.Touch();
    for (uint32_t i = 0; i < grid.cells.count; ++i)
        EXPECT_GT(grid.cells.items[i].texture->stamp.version, before[i]);
}

TEST(TextureGrid, RefusesSizesThatOverflowOrExhaustMemory) {
    struct Case {
        const char* name;
        pixelformat_t format;
        uint32_t width, height;
    };
    // 65535 × 65535 × 4 bytes wraps a 32-bit product (and is 16 GiB); 40000 × 40000 × 3
    // is 4.8 GB; 70000 exceeds the largest side.
    const Case cases[] = {
        {"zero width", R8G8B8, 0, 100},
        {"zero height", R8G8B8, 100, 0},
        {"unknown format", PIXELFORMAT_None, 100, 100},
        {"side beyond the limit", R8G8B8, 70000, 1},
        {"32-bit product wraps", R8G8B8A8, 65535, 65535},
        {"over the byte limit", R8G8B8, 40000, 40000},
    };
    test_support::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureGrid grid;
        // Each case starts from a valid 16×16 grid, so a refusal must also drop the previous
        // buffer and its cells.
        ASSERT_TRUE(grid.Initialise(R8G8B8, 16, 16));
        log.Clear();
        EXPECT_FALSE(grid.Initialise(c.format, c.width, c.height));
        EXPECT_FALSE(grid.HasPixels());
        EXPECT_EQ(grid.cells.count, 0u);
        EXPECT_TRUE(log.Contains("TextureGrid: refused size")) << log.Text();
    }
}

} // namespace

namespace {

TEST(TextureGrid, DeviceCapabilitiesAreLoggedAndKeepAUsableCellSize) {
    // The current limits are captured so that they are restored after SetDeviceCapabilities
    // changes them.
    DeviceLimits restore(TextureGrid::MaxTextureSize, TextureGrid::NonPowerOfTwo);
    test_support::LogCapture log;
    TextureGrid::SetDeviceCapabilities(16, false);
    // A reported maximum of 16 is raised to 64, and the log line shows that value.
    EXPECT_EQ(TextureGrid::MaxTextureSize.load(), 64u);
    EXPECT_TRUE(log.Contains("TextureGrid max cell size: 64, npot: false")) << log.Text();
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(R8G8B8, 100, 100));
    EXPECT_EQ(grid.cell_width, 64u);
    // With 64 cells, a 100×100 image needs 2 columns and 2 rows.
    EXPECT_EQ(grid.cells.count, 4u);
}

} // namespace
