// LiveViewCache: which frames it keeps per cycle, decoding on demand into two grids with
// the grid's own row pitch, damaged and refused frames, and histograms of what is shown.
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "controller/liveview_cache.h"
#include "image/image_fixtures.h"
#include "log_capture.h"
#include "velk/graphics/texture.h"

using namespace velk;
using namespace velk::fennick;
using velk::test_support::encode_jpeg;
using velk::test_support::rgb_t;

namespace {

typedef std::vector<unsigned char> bytes_t;

bytes_t solid_jpeg(uint32_t width, uint32_t height, rgb_t colour) {
    return encode_jpeg(width, height, [colour](uint32_t, uint32_t) { return colour; });
}

// Left part red, the rest blue, with a boundary on a block edge so both stay clean.
bytes_t split_jpeg(uint32_t width, uint32_t height, uint32_t boundary) {
    return encode_jpeg(width, height, [boundary](uint32_t x, uint32_t) {
        return x < boundary ? rgb_t{255, 0, 0} : rgb_t{0, 0, 255};
    });
}

rgb_t pixel_at(const TextureGrid& grid, uint32_t x, uint32_t y) {
    const uint8_t* p = grid.pixels + size_t(y) * grid.RowBytes() + size_t(x) * 3;
    return rgb_t{p[0], p[1], p[2]};
}

bool near(rgb_t a, rgb_t b, int tolerance = 6) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance &&
           abs(a.b - b.b) <= tolerance;
}

void load(LiveViewCache& cache, unsigned long index, const bytes_t& bytes) {
    cache.LoadFrame(index, bytes.data(), bytes.size());
}

int32_t cell_version(const TextureGrid* grid) {
    return grid->cells.items[0].texture->stamp.version;
}

// The grid's pixels, row by row without the padding.
bytes_t snapshot(const TextureGrid& grid) {
    bytes_t out;
    for (uint32_t y = 0; y < grid.height; ++y)
        out.insert(out.end(), grid.pixels + size_t(y) * grid.RowBytes(),
                   grid.pixels + size_t(y) * grid.RowBytes() + size_t(grid.width) * 3);
    return out;
}

// Plain libjpeg's decode of a file to RGB rows, for comparison.
bytes_t reference_decode(const bytes_t& jpeg, uint32_t& width, uint32_t& height) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = info.output_width;
    height = info.output_height;
    bytes_t pixels(size_t(width) * height * 3);
    while (info.output_scanline < height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// The texture cell limits are process-wide: each test that changes them puts them back.
class CellLimits {
  public:
    CellLimits(uint32_t max_size, bool npot)
        : m_size(TextureGrid::MaxTextureSize.load()), m_npot(TextureGrid::NonPowerOfTwo.load()) {
        TextureGrid::SetDeviceCapabilities(max_size, npot);
    }
    ~CellLimits() { TextureGrid::SetDeviceCapabilities(m_size, m_npot); }

  private:
    uint32_t m_size;
    bool m_npot;
};

class LiveViewCacheTest : public ::testing::Test {
  protected:
    test_support::LogCapture log;
    LiveViewCache cache;
    const bytes_t red = solid_jpeg(32, 16, rgb_t{255, 0, 0});
    const bytes_t blue = solid_jpeg(48, 16, rgb_t{0, 0, 255});
    const bytes_t green = solid_jpeg(16, 32, rgb_t{0, 255, 0});
};

} // namespace

TEST_F(LiveViewCacheTest, KeepsTheFirstFramePerCameraPerCycle) {
    load(cache, 0, red);
    load(cache, 0, blue); // same cycle: dropped
    TextureGrid* grid = cache.GetFrame(0);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->width, 32u);
    EXPECT_TRUE(near(pixel_at(*grid, 5, 5), rgb_t{255, 0, 0}));

    cache.Update();
    load(cache, 0, blue);
    load(cache, 0, green);
    load(cache, 1, green); // another camera has its own first frame
    grid = cache.GetFrame(0);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->width, 48u);
    EXPECT_TRUE(near(pixel_at(*grid, 5, 5), rgb_t{0, 0, 255}));
    ASSERT_NE(cache.GetFrame(1), nullptr);
    EXPECT_EQ(cache.GetFrame(1)->width, 16u);
    EXPECT_TRUE(log.Contains("Initialised live view codec: JPEG"));
}

TEST_F(LiveViewCacheTest, AFrameForCameraThreeCreatesFramesUpToIt) {
    load(cache, 3, red);
    EXPECT_EQ(cache.FrameCount(), 4u);
    for (unsigned long i = 0; i < 4; ++i)
        EXPECT_EQ(cache.FrameAt(i)->index, i);
    // Nothing was stored for camera 1: a grid without pixels, and no histogram.
    TextureGrid* empty = cache.GetFrame(1);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->HasPixels());
    EXPECT_EQ(cache.GetHistogram(1), nullptr);
    EXPECT_EQ(cache.GetFrame(4), nullptr);
    EXPECT_EQ(cache.GetHistogram(4), nullptr);
    ASSERT_NE(cache.GetFrame(3), nullptr);
    EXPECT_TRUE(cache.GetFrame(3)->HasPixels());
    EXPECT_FALSE(log.Contains("Failed to decode live view frame"));
}

TEST_F(LiveViewCacheTest, DecodesOnceAndAlternatesGridsForNewFrames) {
    load(cache, 0, red);
    TextureGrid* first = cache.GetFrame(0);
    ASSERT_NE(first, nullptr);
    int32_t uploaded = cell_version(first);
    EXPECT_EQ(cache.GetFrame(0), first);
    EXPECT_EQ(cell_version(first), uploaded); // not decoded again: nothing to upload

    cache.Update();
    EXPECT_EQ(cache.GetFrame(0), first); // a new cycle without a frame changes nothing
    load(cache, 0, blue);
    TextureGrid* second = cache.GetFrame(0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The grid drawn before is untouched while the new frame lands in the other one.
    EXPECT_EQ(cell_version(first), uploaded);
    EXPECT_TRUE(near(pixel_at(*first, 5, 5), rgb_t{255, 0, 0}));

    // A frame of the first one's size is decoded into the first grid's buffer again,
    // and its cells are marked so the device uploads them again.
    cache.Update();
    load(cache, 0, solid_jpeg(32, 16, rgb_t{255, 255, 0}));
    TextureGrid* third = cache.GetFrame(0);
    EXPECT_EQ(third, first);
    EXPECT_GT(cell_version(third), uploaded);
    EXPECT_TRUE(near(pixel_at(*third, 5, 5), rgb_t{255, 255, 0}));
    EXPECT_TRUE(near(pixel_at(*second, 5, 5), rgb_t{0, 0, 255}));
}

// Rows go where the grid's pitch says, which is wider than the picture whenever the grid
// is padded to its cells.
TEST_F(LiveViewCacheTest, DecodesWithTheGridsRowPitch) {
    struct Case {
        const char* name;
        uint32_t max_texture;
        bool npot;
        uint32_t pitch;
    };
    const Case cases[] = {
        {"one cell of the picture's size", 4096, true, 100},
        {"cells of 64 pixels, padded to 128", 64, true, 128},
        {"power-of-two cells of 1024", 4096, false, 1024},
    };
    const bytes_t picture = split_jpeg(100, 60, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellLimits limits(c.max_texture, c.npot);
        LiveViewCache fresh;
        load(fresh, 0, picture);
        TextureGrid* grid = fresh.GetFrame(0);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->width, 100u);
        ASSERT_EQ(grid->height, 60u);
        EXPECT_EQ(grid->pitch, c.pitch);
        for (uint32_t y = 0; y < 60; ++y) {
            SCOPED_TRACE(::testing::Message() << "row " << y);
            ASSERT_TRUE(near(pixel_at(*grid, 8, y), rgb_t{255, 0, 0}));
            ASSERT_TRUE(near(pixel_at(*grid, 40, y), rgb_t{255, 0, 0}));
            ASSERT_TRUE(near(pixel_at(*grid, 56, y), rgb_t{0, 0, 255}));
            ASSERT_TRUE(near(pixel_at(*grid, 99, y), rgb_t{0, 0, 255}));
        }
        // The histogram counts the picture, not the padding.
        ASSERT_NE(fresh.GetHistogram(0), nullptr);
        const histogram_t& histogram = fresh.FrameAt(0)->histogram;
        uint64_t counted = 0;
        for (uint32_t k = 0; k < 256; ++k)
            counted += histogram.red.bins[k];
        EXPECT_EQ(counted, 100u * 60u);
        EXPECT_LT(histogram.blue.bins[0], 100u * 60u / 2);
    }
}

TEST_F(LiveViewCacheTest, CameraFramesDecodeAsLibjpegDecodesThem) {
    for (int n = 1; n <= 10; ++n) {
        std::string name = std::string(FENNICK_LIVEVIEW_DIR) + "/frame_" + (n < 10 ? "0" : "") +
                           std::to_string(n) + ".jpg";
        SCOPED_TRACE(name);
        bytes_t jpeg = test_support::read_bytes(name);
        ASSERT_FALSE(jpeg.empty());
        uint32_t width = 0, height = 0;
        bytes_t expected = reference_decode(jpeg, width, height);
        cache.Update();
        load(cache, 2, jpeg);
        TextureGrid* grid = cache.GetFrame(2);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->width, width);
        ASSERT_EQ(grid->height, height);
        EXPECT_TRUE(snapshot(*grid) == expected);
        ASSERT_NE(cache.GetHistogram(2), nullptr);
        EXPECT_EQ(cache.FrameAt(2)->histogram.maximum > 0, true);
    }
}

// Each damaged frame arrives between two good ones: while it is the latest, the camera
// shows no picture and no histogram; the grid of the good picture before it is left
// alone, and the next good frame shows again.
TEST_F(LiveViewCacheTest, ADamagedFrameShowsNothingUntilTheNextGoodOne) {
    auto truncated = [](bytes_t b) {
        b.resize(b.size() / 2);
        return b;
    };
    auto claiming = [](bytes_t b, uint16_t width, uint16_t height) {
        for (size_t i = 0; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) { // baseline frame header
                b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
                b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
                break;
            }
        return b;
    };
    auto scrambled = [](bytes_t b) {
        for (size_t i = b.size() / 2; i + 2 < b.size(); i += 7)
            b[i] = 0xFF;
        return b;
    };
    const bytes_t photo = split_jpeg(64, 48, 32);
    const struct {
        const char* name;
        bytes_t bytes;
    } cases[] = {
        {"not a JPEG", bytes_t{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0}},
        {"only the start marker", bytes_t{0xFF, 0xD8, 0xFF}},
        {"cut in half", truncated(photo)},
        {"markers inside the scan", scrambled(photo)},
        {"a header claiming 20000 x 20000 pixels", claiming(photo, 20000, 20000)},
        {"a header claiming 9000 x 16 pixels", claiming(photo, 9000, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveViewCache fresh;
        load(fresh, 0, red);
        TextureGrid* good = fresh.GetFrame(0);
        ASSERT_NE(good, nullptr);
        ASSERT_NE(fresh.GetHistogram(0), nullptr);
        bytes_t shown = snapshot(*good);
        int32_t uploaded = cell_version(good);

        log.Clear();
        fresh.Update();
        load(fresh, 0, c.bytes);
        EXPECT_EQ(fresh.GetFrame(0), nullptr);
        EXPECT_EQ(fresh.GetHistogram(0), nullptr);
        EXPECT_TRUE(log.Contains("Failed to decode live view frame"));
        log.Clear();
        fresh.Update(); // no frame in this cycle: still the damaged one
        EXPECT_EQ(fresh.GetFrame(0), nullptr);
        EXPECT_EQ(fresh.GetHistogram(0), nullptr);
        EXPECT_FALSE(log.Contains("Failed to decode live view frame")); // logged once
        EXPECT_TRUE(snapshot(*good) == shown);
        EXPECT_EQ(cell_version(good), uploaded);

        load(fresh, 0, blue);
        TextureGrid* next = fresh.GetFrame(0);
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, good);
        EXPECT_EQ(next->width, 48u);
        EXPECT_TRUE(near(pixel_at(*next, 5, 5), rgb_t{0, 0, 255}));
        histogram_mesh_t* mesh = fresh.GetHistogram(0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(fresh.FrameAt(0)->histogram.red.bins[0] > 0, true); // of the blue frame
        EXPECT_EQ(mesh->source.version, fresh.FrameAt(0)->histogram.version);
    }
}

TEST_F(LiveViewCacheTest, RefusesDamagedSizesAndIndexesAndIgnoresEmptyFrames) {
    load(cache, 0, red);
    TextureGrid* shown = cache.GetFrame(0);
    ASSERT_NE(shown, nullptr);

    // Empty frames are no frames: the picture stays.
    cache.Update();
    cache.LoadFrame(0, red.data(), 0);
    cache.LoadFrame(0, nullptr, 100);
    EXPECT_EQ(cache.GetFrame(0), shown);

    // An index far beyond any camera creates nothing.
    cache.LoadFrame(LiveViewCache::MaxCameras, red.data(), red.size());
    cache.LoadFrame(~0ul, red.data(), red.size());
    EXPECT_EQ(cache.FrameCount(), 1u);
    EXPECT_TRUE(log.Contains("Live view frame refused: camera index"));

    // A frame too large to keep (its buffer would be four times larger still) replaces
    // the picture with none rather than being stored.
    bytes_t huge(LiveViewCache::MaxFrameBytes + 1, 0);
    memcpy(huge.data(), red.data(), red.size());
    load(cache, 0, huge);
    EXPECT_EQ(cache.GetFrame(0), nullptr);
    EXPECT_EQ(cache.GetHistogram(0), nullptr);
    EXPECT_EQ(cache.FrameAt(0)->capacity, red.size() * 4);
    EXPECT_TRUE(log.Contains("Live view frame refused: size"));

    cache.Update();
    load(cache, 0, red);
    EXPECT_NE(cache.GetFrame(0), nullptr);
}

TEST_F(LiveViewCacheTest, BuffersGrowToFourTimesTheFrameAndAreReused) {
    load(cache, 0, red);
    const LiveViewCache::Frame* frame = cache.FrameAt(0);
    EXPECT_EQ(frame->size, red.size());
    EXPECT_EQ(frame->capacity, red.size() * 4);
    const unsigned char* buffer = frame->data;
    cache.Update();
    load(cache, 0, blue); // smaller than four times the first: same buffer
    ASSERT_LE(blue.size(), red.size() * 4);
    EXPECT_EQ(frame->data, buffer);
    EXPECT_EQ(frame->size, blue.size());
    EXPECT_EQ(memcmp(frame->data, blue.data(), blue.size()), 0);
    bytes_t large = encode_jpeg(256, 256, [](uint32_t x, uint32_t y) {
        return rgb_t{uint8_t(x * 7 + y), uint8_t(y * 13), uint8_t(x ^ y)};
    });
    ASSERT_GT(large.size(), red.size() * 4);
    cache.Update();
    load(cache, 0, large);
    EXPECT_EQ(frame->capacity, large.size() * 4);
    EXPECT_EQ(cache.GetFrame(0)->width, 256u);
}

TEST_F(LiveViewCacheTest, HistogramsDescribeTheShownPictureAndAreComputedOnce) {
    const bytes_t grey = solid_jpeg(40, 30, rgb_t{128, 128, 128});
    load(cache, 0, grey);
    // Before the picture is decoded there is none to describe.
    EXPECT_EQ(cache.GetHistogram(0), nullptr);
    ASSERT_NE(cache.GetFrame(0), nullptr);
    histogram_mesh_t* mesh = cache.GetHistogram(0);
    ASSERT_NE(mesh, nullptr);
    const histogram_t& histogram = cache.FrameAt(0)->histogram;
    EXPECT_EQ(histogram.maximum, 40u * 30u);
    EXPECT_EQ(histogram.green.bins[128], 40u * 30u);
    const histogram_vertex_t* line =
        reinterpret_cast<const histogram_vertex_t*>(mesh->lines[HISTOGRAM_Green].bytes);
    EXPECT_FLOAT_EQ(line[128].y, 100.625f);
    EXPECT_FLOAT_EQ(line[127].y, 0.625f);

    int32_t version = histogram.version;
    EXPECT_EQ(cache.GetHistogram(0), mesh);
    EXPECT_EQ(histogram.version, version); // not counted again

    cache.Update();
    load(cache, 0, red);
    // Until the display decodes the new frame, the histogram stays that of the shown one.
    EXPECT_EQ(cache.GetHistogram(0), mesh);
    ASSERT_NE(cache.GetFrame(0), nullptr);
    histogram_mesh_t* next = cache.GetHistogram(0);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, mesh);
    EXPECT_GT(histogram.version, version);
    EXPECT_EQ(histogram.green.bins[128], 0u);
}

TEST_F(LiveViewCacheTest, DecodesAtTheSizeTheDisplayAsksFor) {
    const bytes_t picture = split_jpeg(256, 128, 128);
    load(cache, 0, picture);
    TextureGrid* full = cache.GetFrame(0);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 256u);
    ASSERT_NE(cache.GetHistogram(0), nullptr);
    int32_t counted = cache.FrameAt(0)->histogram.version;

    // A smaller panel: the stored frame is decoded again, without waiting for the next
    // frame, at the smallest of a half, a quarter and an eighth of the full size that
    // covers it (never at the slow eighths between).
    const struct {
        uint32_t max_width, max_height, width, height;
    } sizes[] = {{64, 32, 64, 32},    {70, 20, 128, 64},      {32, 1, 32, 16},
                 {257, 10, 256, 128}, {1000, 1000, 256, 128}, {0, 0, 256, 128}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.max_width << " x " << s.max_height);
        cache.SetDecodeSize(0, s.max_width, s.max_height);
        TextureGrid* grid = cache.GetFrame(0);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->width, s.width);
        EXPECT_EQ(grid->height, s.height);
        EXPECT_TRUE(near(pixel_at(*grid, 2, 2), rgb_t{255, 0, 0}));
        EXPECT_TRUE(near(pixel_at(*grid, s.width - 3, s.height - 3), rgb_t{0, 0, 255}));
        ASSERT_NE(cache.GetHistogram(0), nullptr);
        EXPECT_GT(cache.FrameAt(0)->histogram.version, counted); // of the new picture
        counted = cache.FrameAt(0)->histogram.version;
    }
    // The same size again decodes nothing.
    TextureGrid* shown = cache.GetFrame(0);
    int32_t uploaded = cell_version(shown);
    cache.SetDecodeSize(0, 0, 0);
    EXPECT_EQ(cache.GetFrame(0), shown);
    EXPECT_EQ(cell_version(shown), uploaded);

    // Set before any frame: the first frame of camera 2 arrives small.
    cache.SetDecodeSize(2, 32, 16);
    cache.SetDecodeSize(LiveViewCache::MaxCameras, 32, 16);
    EXPECT_EQ(cache.FrameCount(), 3u);
    load(cache, 2, picture);
    ASSERT_NE(cache.GetFrame(2), nullptr);
    EXPECT_EQ(cache.GetFrame(2)->width, 32u);
}
