// image_manager_t: codec registration, the cache with its reference counts, changed
// files swapped in as new images, and failures that leave one log line and no image.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "log_capture.h"
#include "velk/image/image_manager.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Sets a file's modification time to the nanosecond.
void set_modified(const std::string& path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

string_t view(const std::string& text) { return string_make(text.c_str(), uint32_t(text.size())); }

uint8_t first_red(const image_t* image) { return image->grid.pixels[0]; }

class ImageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(image_manager_initialise(manager));
        log_enable(LEVEL_Verbose, LOG_Image, true);
        ASSERT_TRUE(image_manager_register(manager, jpeg_codec_create));
        ASSERT_TRUE(image_manager_register(manager, raw_codec_create));
    }
    void TearDown() override {
        image_manager_release(manager);
        log_enable(LEVEL_Verbose, LOG_Image, false);
    }

    image_t* Load(const std::string& path, image_request_t request = {}) {
        return image_manager_load(manager, view(path), request);
    }

    // Writes the bytes to a scratch file named after the case (no file when they are
    // empty), loads it and expects no image, one failure line and the detail when given.
    void ExpectOneFailure(const std::string& name, const std::vector<unsigned char>& bytes,
                          const char* detail) {
        std::string path = scratch.File(name + ".jpg");
        if (!bytes.empty())
            write_bytes(path, bytes);
        log.Clear();
        EXPECT_EQ(Load(path), nullptr);
        std::string text = log.Text();
        std::string line = "Failed to decode image: " + path;
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once";
        if (detail != nullptr) {
            EXPECT_NE(text.find(detail), std::string::npos) << text;
        }
    }

    // Loads the file, expects the codec's "Decoded" line (with the size when it is in
    // `decoded`) and unloads it.
    void ExpectDecodedBy(const std::string& path, const std::string& decoded, uint32_t width) {
        log.Clear();
        image_t* image = Load(path);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(log.Contains(decoded)) << log.Text();
        if (width != 0) {
            EXPECT_EQ(image->grid.width, width);
        }
        image_manager_unload(manager, image);
    }

    LogCapture log;
    image_manager_t manager;
    ScratchFolder scratch;
};

TEST_F(ImageManagerTest, SharesOneImageUntilEveryHolderUnloadedIt) {
    std::string path = scratch.File("grey.jpg");
    write_bytes(path, encode_grey_jpeg(40, 30, 77));
    image_t* first = Load(path);
    ASSERT_NE(first, nullptr);
    image_t* second = Load(path);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(log.Contains("Image retrieved from cache: " + path));
    EXPECT_EQ(std::string(first->name.text), "grey.jpg");
    EXPECT_EQ(first->grid.width, 40u);
    EXPECT_EQ(first->histogram.red.bins[77] + first->histogram.red.bins[76] +
                  first->histogram.red.bins[78],
              40u * 30u);

    image_t* found = image_manager_find(manager, view(path));
    EXPECT_EQ(found, first);
    EXPECT_EQ(image_manager_find(manager, view(scratch.File("other.jpg"))), nullptr);

    image_manager_unload(manager, found);
    image_manager_unload(manager, second);
    EXPECT_EQ(image_manager_cached_count(manager), 1u);
    image_manager_unload(manager, first);
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
    EXPECT_TRUE(log.Contains("Image removed from cache: " + path));
}

TEST_F(ImageManagerTest, ChangedFileIsDecodedIntoANewImageAndTheOldOneStaysIntact) {
    // Each change alters one thing the previous row left: the content and the time (a
    // flat grey picture encodes to the same size whatever its value), then only the
    // nanoseconds, then only the size.
    std::string path = scratch.File("photo.jpg");
    std::vector<unsigned char> dark = encode_grey_jpeg(48, 32, 20);
    write_bytes(path, dark);
    set_modified(path, 1700000000, 100);
    image_t* old_image = Load(path);
    ASSERT_NE(old_image, nullptr);
    uint8_t* old_pixels = old_image->grid.pixels;
    uint8_t old_value = first_red(old_image);

    struct Change {
        const char* name;
        std::vector<unsigned char> bytes;
        long nanoseconds;
    };
    std::vector<unsigned char> bright = encode_grey_jpeg(48, 32, 220);
    std::vector<unsigned char> bright_padded = bright;
    bright_padded.insert(bright_padded.end(), 16, 0); // bytes after the end-of-image marker
    const Change changes[] = {
        {"new content", bright, 200},
        {"nanoseconds only", bright, 201},
        {"size only", bright_padded, 201},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        write_bytes(path, c.bytes);
        set_modified(path, 1700000000, c.nanoseconds);
        log.Clear();
        image_t* new_image = Load(path);
        ASSERT_NE(new_image, nullptr);
        EXPECT_NE(new_image, old_image);
        EXPECT_TRUE(log.Contains("Loaded latest version of image: " + path)) << log.Text();
        EXPECT_NEAR(first_red(new_image), 220, 3);
        // The holder of the old image still sees its own, unchanged pixels.
        EXPECT_EQ(old_image->grid.pixels, old_pixels);
        EXPECT_EQ(first_red(old_image), old_value);
        EXPECT_EQ(image_manager_find(manager, view(path)), new_image);
        image_manager_unload(manager, new_image); // the reference find added
        image_manager_unload(manager, old_image);
        old_image = new_image;
        old_pixels = new_image->grid.pixels;
        old_value = first_red(new_image);
    }
    image_manager_unload(manager, old_image);
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
    EXPECT_EQ(manager.retired.count, 0u);
}

TEST_F(ImageManagerTest, ReaderOfAnImageNeverSeesTheReDecodesOfItsChangedFile) {
    // A display thread keeps reading the image it holds while the loader decodes new
    // versions of the same file: every pixel it reads must stay the value it was given.
    std::string path = scratch.File("live.jpg");
    write_bytes(path, encode_grey_jpeg(320, 240, 20));
    image_t* held = Load(path);
    ASSERT_NE(held, nullptr);
    const uint8_t value = first_red(held);
    const uint64_t bytes = held->grid.BufferBytes();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> changed{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const uint8_t* pixels = held->grid.pixels;
            for (uint32_t y = 0; y < held->grid.height; y += 7)
                for (uint32_t x = 0; x < held->grid.width; x += 5)
                    if (pixels[(uint64_t(y) * held->grid.pitch + x) * 3] != value)
                        changed.fetch_add(1);
        }
    });
    // Each version is still held when the next one is loaded, so every load swaps.
    image_t* previous = nullptr;
    for (int i = 1; i <= 20; ++i) {
        write_bytes(path, encode_grey_jpeg(320 + (i % 2) * 16, 240, uint8_t(100 + i * 5)));
        set_modified(path, 1700000000 + i, i);
        image_t* latest = Load(path);
        ASSERT_NE(latest, nullptr);
        EXPECT_NE(latest, held);
        EXPECT_NE(latest, previous);
        image_manager_unload(manager, previous);
        previous = latest;
    }
    image_manager_unload(manager, previous);
    stop.store(true);
    reader.join();
    EXPECT_EQ(changed.load(), 0u);
    EXPECT_EQ(held->grid.BufferBytes(), bytes);
    image_manager_unload(manager, held);
    EXPECT_EQ(manager.retired.count, 0u);
}

TEST_F(ImageManagerTest, ChangedFileThatNoLongerDecodesKeepsTheCachedImage) {
    std::string path = scratch.File("photo.jpg");
    write_bytes(path, encode_grey_jpeg(48, 32, 20));
    image_t* image = Load(path);
    ASSERT_NE(image, nullptr);
    write_bytes(path, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    log.Clear();
    EXPECT_EQ(Load(path), image);
    EXPECT_TRUE(log.Contains("Failed to load latest version of image: " + path));
    EXPECT_NEAR(first_red(image), 20, 3);
    image_manager_unload(manager, image);
    image_manager_unload(manager, image);
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
}

TEST_F(ImageManagerTest, ScaledRequestsAreServedByAnyDecodeThatCoversThem) {
    std::string path = scratch.File("large.jpg");
    write_bytes(path, encode_grey_jpeg(1600, 1200, 128));
    image_t* small = Load(path, {200, 150});
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->grid.width, 200u);
    EXPECT_EQ(small->full_width, 1600u);
    EXPECT_EQ(Load(path, {100, 100}), small) << "a smaller request is a cache hit";
    image_t* full = Load(path);
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full, small);
    EXPECT_EQ(full->grid.width, 1600u);
    EXPECT_EQ(Load(path, {400, 300}), full) << "the full decode covers every request";
    image_manager_unload(manager, small);
    image_manager_unload(manager, small);
    image_manager_unload(manager, full);
    image_manager_unload(manager, full);
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
    EXPECT_EQ(manager.retired.count, 0u);
}

TEST_F(ImageManagerTest, DamagedOrMissingFilesLogOneFailureAndGiveNoImage) {
    std::vector<unsigned char> valid = encode_jpeg(128, 128, [](uint32_t x, uint32_t y) {
        return rgb_t{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ y)};
    });
    std::vector<unsigned char> corrupted = valid;
    for (size_t i = valid.size() / 2; i < valid.size() / 2 + 64; ++i)
        corrupted[i] = 0xFF;
    // A frame header claiming 65000 × 65000: the header reads, the buffer is refused.
    std::vector<unsigned char> huge = valid;
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD, huge[i + 8] = 0xE8;
            break;
        }
    // A RAW file cut inside its preview, which comes last: both codecs refuse it.
    std::vector<unsigned char> dng = make_dng(valid, 1);
    dng.resize(dng.size() - valid.size() / 2);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes; // empty: no file at all
        const char* detail;               // a further log text, or null
    };
    const Case cases[] = {
        {"JPEG truncated",
         std::vector<unsigned char>(valid.begin(), valid.begin() + valid.size() / 3),
         "Premature end of JPEG file"},
        {"scan overwritten", corrupted, nullptr},
        {"absurd dimensions", huge, "TextureGrid: refused size 65000x65000"},
        {"RAW file truncated", dng, nullptr},
        {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, nullptr},
        {"missing file", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneFailure(c.name, c.bytes, c.detail);
    }
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
}

TEST_F(ImageManagerTest, TruncatedCameraJpegLogsOneFailureAndGivesNoImage) {
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<unsigned char> sample = read_bytes(sample_path("jpeg/mde-Canon_EOS_450D.jpg"));
    ASSERT_FALSE(sample.empty());
    ExpectOneFailure("camera JPEG truncated",
                     std::vector<unsigned char>(sample.begin(), sample.begin() + sample.size() / 3),
                     "Premature end of JPEG file");
    EXPECT_EQ(image_manager_cached_count(manager), 0u);
}

TEST_F(ImageManagerTest, TriesCodecsInRegistrationOrder) {
    // A JPEG named .nef goes to the JPEG codec; a RAW file falls through to RAW.
    struct Case {
        const char* file;
        const char* codec;
        uint32_t width;
    };
    const Case cases[] = {{"raw/mde_Issue247-1_D70s_actually-JPEG.nef", "Decoded JPEG ", 0},
                          {"raw/PowerShot_G2_CRW_0305.CRW", "Decoded RAW 640x480", 640}};
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectDecodedBy(sample_path(c.file), c.codec, c.width);
    }
}

// A codec that takes any bytes as a 4 × 4 grey picture: whichever file it gets shows
// that its turn came before the codec that would have decoded it.
bool any_read_header(void*, const unsigned char*, unsigned long, const image_request_t*,
                     image_surface_t* out) {
    out->width = out->full_width = 4;
    out->height = out->full_height = 4;
    out->format = R8G8B8;
    return true;
}
bool any_decode(void*, unsigned char* pixels, unsigned long size, unsigned long) {
    memset(pixels, 128, size);
    return true;
}
void any_destroy(void* user) { delete static_cast<image_codec_t*>(user); }
image_codec_t* any_codec_create() {
    image_codec_t* codec = new image_codec_t;
    image_codec_initialise(*codec, string_make("ANY"), codec, nullptr, nullptr, any_destroy,
                           any_read_header, any_decode);
    return codec;
}

TEST_F(ImageManagerTest, TriesCodecsInRegistrationOrderOnMadeFiles) {
    // With the codec that takes anything registered after JPEG and RAW, each file goes to
    // the codec for its content whatever its name, and only what both refuse reaches it;
    // registered before them, it takes every file.
    std::vector<unsigned char> jpeg = encode_grey_jpeg(48, 32, 90);
    std::vector<unsigned char> dng = make_dng(jpeg, 1);
    std::vector<unsigned char> text = {'n', 'o', 't', 'e', 's'};
    struct Case {
        const char* file;
        const std::vector<unsigned char>& bytes;
        const char* decoded_last;  // with ANY registered last
        const char* decoded_first; // with ANY registered first
    };
    const Case cases[] = {
        {"actually-JPEG.nef", jpeg, "Decoded JPEG 48x32", "Decoded ANY 4x4"},
        {"photo.dng", dng, "Decoded RAW 48x32", "Decoded ANY 4x4"},
        {"actually-DNG.jpg", dng, "Decoded RAW 48x32", "Decoded ANY 4x4"},
        {"notes.txt", text, "Decoded ANY 4x4", "Decoded ANY 4x4"},
    };
    for (const Case& c : cases)
        write_bytes(scratch.File(c.file), c.bytes);
    ASSERT_TRUE(image_manager_register(manager, any_codec_create));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", ANY registered last");
        ExpectDecodedBy(scratch.File(c.file), c.decoded_last, 0);
    }
    image_manager_unregister(manager, jpeg_codec_create);
    image_manager_unregister(manager, raw_codec_create);
    ASSERT_TRUE(image_manager_register(manager, jpeg_codec_create));
    ASSERT_TRUE(image_manager_register(manager, raw_codec_create));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", ANY registered first");
        ExpectDecodedBy(scratch.File(c.file), c.decoded_first, 0);
    }
}

TEST(ImageManager, RegistrationIsCountedPerCodec) {
    LogCapture log;
    image_manager_t manager;
    ASSERT_TRUE(image_manager_initialise(manager));
    EXPECT_FALSE(image_manager_register(manager, nullptr));
    EXPECT_FALSE(image_manager_register(manager, []() -> image_codec_t* { return nullptr; }));
    EXPECT_TRUE(log.Contains("Failed to create image codec"));
    ASSERT_TRUE(image_manager_register(manager, jpeg_codec_create));
    ASSERT_TRUE(image_manager_register(manager, jpeg_codec_create));
    EXPECT_EQ(manager.codecs.count, 1u);
    EXPECT_EQ(manager.codecs.items[0].count, 2);
    image_manager_unregister(manager, jpeg_codec_create);
    EXPECT_EQ(manager.codecs.count, 1u);
    image_manager_unregister(manager, jpeg_codec_create);
    EXPECT_EQ(manager.codecs.count, 0u);

    // Without codecs nothing decodes.
    ScratchFolder scratch;
    std::string path = scratch.File("grey.jpg");
    write_bytes(path, encode_grey_jpeg(8, 8, 1));
    EXPECT_EQ(image_manager_load(manager, view(path)), nullptr);
    image_manager_release(manager);
    image_manager_release(manager);
}

TEST(ImageManager, UnloadingAnUnknownImageIsLoggedAndIgnored) {
    LogCapture log;
    image_manager_t manager;
    ASSERT_TRUE(image_manager_initialise(manager));
    image_t stranger;
    image_initialise(stranger);
    image_manager_unload(manager, &stranger);
    EXPECT_TRUE(log.Contains("Unloaded image does not exist in cache"));
    image_release(stranger);
    image_manager_release(manager);
}

} // namespace
