// The JPEG and RAW codecs: camera samples, scaled decodes, EXIF orientation, damaged
// files and buffers that must never be overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "log_capture.h"
#include "velk/image/image_codec.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Owns a created, opened codec.
struct Codec {
    // Null when creation fails or the codec does not open; tests check it before use.
    image_codec_t* codec;
    explicit Codec(image_codec_create_t create) : codec(create()) {
        // A codec that fails to open is destroyed at once, so the destructor only ever closes a
        // codec that opened.
        if (codec != nullptr && !image_codec_open(*codec)) {
            image_codec_destroy(*codec);
            codec = nullptr;
        }
    }
    ~Codec() {
        if (codec != nullptr) {
            image_codec_close(*codec);
            image_codec_destroy(*codec);
        }
    }
    // Reads the header and decodes into a tightly packed buffer.
    bool Decode(const std::vector<unsigned char>& bytes, image_surface_t& surface,
                std::vector<unsigned char>& pixels, image_request_t request = {}) {
        // The header call takes the request, where zero asks for the full size, and fills surface
        // with the size the decode will produce, scaled and turned upright.
        if (!image_codec_read_header(*codec, bytes.data(), bytes.size(), &request, surface))
            return false;
        // Three bytes per pixel and a pitch of exactly one row, so the buffer is the smallest the
        // surface allows.
        pixels.assign(size_t(surface.width) * surface.height * 3, 0);
        return image_codec_decode(*codec, pixels.data(), pixels.size(), size_t(surface.width) * 3);
    }
};

// Each damaged start must fail in the header call, and the final decode shows that one codec
// object survives all those failures.
TEST(JpegCodec, RefusesBuffersThatAreNotJpegOrTooShort) {
    Codec jpeg(jpeg_codec_create);
    ASSERT_NE(jpeg.codec, nullptr);
    std::vector<unsigned char> valid = encode_grey_jpeg(16, 16, 100);
    std::vector<unsigned char> wrong_start = valid;
    // Changing only the second byte keeps the rest valid, so only the start-of-image check can
    // refuse it.
    wrong_start[1] = 0xD9;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"start of image only", {0xFF, 0xD8}},
        {"start of image and a marker byte", {0xFF, 0xD8, 0xFF}},
        {"header cut short", std::vector<unsigned char>(valid.begin(), valid.begin() + 40)},
        {"first two bytes not FF D8", wrong_start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_surface_t surface;
        image_request_t full;
        EXPECT_FALSE(
            image_codec_read_header(*jpeg.codec, c.bytes.data(), c.bytes.size(), &full, surface));
    }
    image_surface_t surface;
    std::vector<unsigned char> pixels;
    EXPECT_TRUE(jpeg.Decode(valid, surface, pixels)) << "the object stays usable after failures";
}

// Damaged entropy data must make decode return false instead of a partial or grey picture;
// LogCapture holds the messages logged on each failure.
TEST(JpegCodec, DamagedDataFailsInsteadOfShowingGrey) {
    // Noise, so that the entropy-coded data fills most of the file.
    std::vector<unsigned char> valid = encode_jpeg(256, 256, [](uint32_t x, uint32_t y) {
        // The products scramble the coordinates so that neighbouring pixels differ and compress
        // poorly.
        uint32_t v = (x * 2654435761u) ^ (y * 40503u);
        return rgb_t{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    });
    // Cutting at half leaves the scan unfinished, dropping the last two bytes removes only the end
    // marker, and writing FF D9 mid-file ends the image inside the scan.
    std::vector<unsigned char> truncated(valid.begin(), valid.begin() + valid.size() / 2);
    std::vector<unsigned char> no_end(valid.begin(), valid.end() - 2);
    std::vector<unsigned char> marker_inside = valid;
    marker_inside[valid.size() / 2] = 0xFF;
    marker_inside[valid.size() / 2 + 1] = 0xD9;
    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
    };
    const Case cases[] = {{"truncated at half", truncated},
                          {"end-of-image marker missing", no_end},
                          {"end-of-image marker inside the scan", marker_inside}};
    Codec jpeg(jpeg_codec_create);
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_surface_t surface;
        std::vector<unsigned char> pixels;
        EXPECT_FALSE(jpeg.Decode(c.bytes, surface, pixels));
    }
    image_surface_t surface;
    std::vector<unsigned char> pixels;
    // A valid decode after the three failures shows the codec recovers.
    EXPECT_TRUE(jpeg.Decode(valid, surface, pixels));
}

// Each buffer has 4096 guard bytes of 0xAB beyond the size the codec is told; decode must refuse
// and leave every guard byte as it was.
TEST(JpegCodec, NeverWritesPastTheBufferItIsGiven) {
    std::vector<unsigned char> bytes = encode_grey_jpeg(64, 48, 90);
    Codec jpeg(jpeg_codec_create);
    struct Case {
        const char* name;
        unsigned long size;
        unsigned long pitch;
    };
    // One byte short of 64 × 48 × 3, a pitch one pixel narrower than the 192-byte row, and room
    // for only 24 of the 48 rows.
    const Case cases[] = {{"one byte short", 64 * 48 * 3 - 1, 64 * 3},
                          {"pitch narrower than a row", 64 * 48 * 3, 64 * 3 - 3},
                          {"half the rows", 64 * 24 * 3, 64 * 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_surface_t surface;
        image_request_t full;
        // The header is read afresh in each case so every decode starts from a parsed header.
        ASSERT_TRUE(
            image_codec_read_header(*jpeg.codec, bytes.data(), bytes.size(), &full, surface));
        std::vector<unsigned char> buffer(c.size + 4096, 0xAB);
        EXPECT_FALSE(image_codec_decode(*jpeg.codec, buffer.data(), c.size, c.pitch));
        for (size_t i = c.size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAB) << "written at " << i;
    }
}

// Decoding scales by eighths and picks the smallest that covers both requested sides: 401 is just
// over 1/4 of 1600, so 3/8 gives 600 × 450, and 700 of 1200 needs 5/8, giving 1000 × 750. A
// request of 0, or one larger than the image, keeps the full size, which full_width and
// full_height report in every case.
TEST(JpegCodec, ScalesToTheSmallestSizeThatCoversTheRequest) {
    std::vector<unsigned char> bytes = encode_grey_jpeg(1600, 1200, 60);
    struct Case {
        const char* name;
        image_request_t request;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"no request is the full size", {0, 0}, 1600, 1200},
        {"tiny request takes 1/8", {10, 10}, 200, 150},
        {"exactly 1/4", {400, 300}, 400, 300},
        {"one pixel more needs 3/8", {401, 300}, 600, 450},
        {"height decides", {100, 700}, 1000, 750},
        {"larger than the image is the full size", {4000, 3000}, 1600, 1200},
        {"one side larger still covers the other", {1601, 10}, 1600, 1200},
    };
    Codec jpeg(jpeg_codec_create);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_surface_t surface;
        std::vector<unsigned char> pixels;
        ASSERT_TRUE(jpeg.Decode(bytes, surface, pixels, c.request));
        EXPECT_EQ(surface.width, c.width);
        EXPECT_EQ(surface.height, c.height);
        EXPECT_EQ(surface.full_width, 1600u);
        EXPECT_EQ(surface.full_height, 1200u);
        // The middle byte of the grey picture must stay within 2 of 60 at every scale.
        EXPECT_NEAR(pixels[pixels.size() / 2], 60, 2);
    }
}

TEST(JpegCodec, ExifOrientationStandsThePictureUp) {
    // Stored 300 × 140 (taller than one band of scanlines) with four coloured quadrants:
    // red, green / blue, white.
    const rgb_t red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    auto quadrants = [&](uint32_t x, uint32_t y) {
        bool right = x >= 150, bottom = y >= 70;
        return bottom ? (right ? white : blue) : (right ? green : red);
    };
    struct Case {
        uint32_t orientation;
        rgb_t top_left, top_right, bottom_left, bottom_right;
    };
    // Orientation 3 turns the picture half round, so the stored bottom-right white ends top left;
    // 6 brings the stored bottom-left blue to the top left.
    const Case cases[] = {
        {1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
        {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
        {7, white, green, blue, red}, {8, green, white, red, blue},
    };
    Codec jpeg(jpeg_codec_create);
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        std::vector<unsigned char> bytes = encode_jpeg(300, 140, quadrants, 100, c.orientation);
        // An empty request decodes at full size, while 16 × 16 checks orientation together with
        // scaling.
        for (image_request_t request : {image_request_t{}, image_request_t{16, 16}}) {
            image_surface_t surface;
            std::vector<unsigned char> pixels;
            ASSERT_TRUE(jpeg.Decode(bytes, surface, pixels, request));
            // Orientations 5 to 8 swap width and height, and full_width also reports the upright
            // size, 140 rather than 300.
            bool turned = c.orientation >= 5;
            // The request for 16 × 16 is covered by 1/8: 38 × 18 (sizes round up).
            uint32_t width = request.max_width == 0 ? 300 : 38;
            uint32_t height = request.max_width == 0 ? 140 : 18;
            EXPECT_EQ(surface.width, turned ? height : width);
            EXPECT_EQ(surface.height, turned ? width : height);
            EXPECT_EQ(surface.full_width, turned ? 140u : 300u);
            auto at = [&](uint32_t x, uint32_t y) {
                // Pixels are tightly packed, so (x, y) starts at byte (y × width + x) × 3.
                const unsigned char* p = &pixels[(size_t(y) * surface.width + x) * 3];
                return rgb_t{p[0], p[1], p[2]};
            };
            // A tolerance of 40 absorbs JPEG blurring of the colours, and sampling two pixels in
            // keeps clear of the quadrant edges.
            auto expect_near = [](rgb_t got, rgb_t want, const char* corner) {
                EXPECT_NEAR(got.r, want.r, 40) << corner;
                EXPECT_NEAR(got.g, want.g, 40) << corner;
                EXPECT_NEAR(got.b, want.b, 40) << corner;
            };
            uint32_t w = surface.width, h = surface.height;
            expect_near(at(2, 2), c.top_left, "top left");
            expect_near(at(w - 3, 2), c.top_right, "top right");
            expect_near(at(2, h - 3), c.bottom_left, "bottom left");
            expect_near(at(w - 3, h - 3), c.bottom_right, "bottom right");
        }
    }
}

// The RAW codec refuses a lone TIFF header, a made DNG cut after 31 bytes inside its header, and a
// plain JPEG, which belongs to the JPEG codec.
TEST(RawCodec, RefusesShortBuffersAndPlainJpegs) {
    Codec raw(raw_codec_create);
    ASSERT_NE(raw.codec, nullptr);
    std::vector<unsigned char> jpeg = encode_grey_jpeg(64, 64, 10);
    std::vector<unsigned char> tiff_start = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<unsigned char> dng = make_dng(encode_grey_jpeg(16, 16, 10), 1);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"TIFF header only", tiff_start},
        {"RAW file cut inside its header",
         std::vector<unsigned char>(dng.begin(), dng.begin() + 31)},
        {"plain JPEG", jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_surface_t surface;
        image_request_t full;
        EXPECT_FALSE(
            image_codec_read_header(*raw.codec, c.bytes.data(), c.bytes.size(), &full, surface));
    }
}

// Every sample file through each codec alone.
TEST(Codecs, DecodeEverySampleOrFailCleanly) {
    // Skips, giving the reason, when the sample files are absent.
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* file;
        bool jpeg_decodes;
        bool raw_decodes;
        uint32_t width, height; // the upright decoded size
    };
    // Camera JPEGs decode only through the JPEG codec, some RAW files through neither, and the
    // .nef that holds a JPEG through the JPEG codec alone, upright as 2000 × 3008.
    const Case cases[] = {
        {"jpeg/dc-Canon_EOS5D-MIII__K6A7941.JPG", true, false, 5760, 3840},
        {"jpeg/dc-Sony_A6400_DSC00008.JPG", true, false, 6000, 4000},
        {"jpeg/mde-Nikon_D3100.jpg", true, false, 4608, 3072},
        {"jpeg/mde-Nikon_D90.jpg", true, false, 4288, 2848},
        {"jpeg/mde-Canon_EOS_450D.jpg", true, false, 4272, 2848},
        {"jpeg/mde-Kodak_PIXPRO_S-1.jpg", true, false, 4640, 3480},
        {"raw/PowerShot_G2_CRW_0305.CRW", false, true, 640, 480},
        {"raw/PowerShot_S40_CRW_0113.CRW", false, true, 640, 480},
        {"raw/exiftool_FujiFilm_S5Pro_stripped.raf", false, true, 160, 120},
        {"raw/exiftool_Panasonic_LX3_stripped.rw2", false, true, 8, 8},
        {"raw/RAW_NIKON_D1.NEF", false, false, 0, 0},
        {"raw/exiv2_Canon-R6-pruned.CR3", false, false, 0, 0},
        {"raw/exiftool_CanonRaw_350D_stripped.cr2", false, false, 0, 0},
        {"raw/mde_Issue247-1_D70s_actually-JPEG.nef", true, false, 2000, 3008},
    };
    Codec jpeg(jpeg_codec_create);
    Codec raw(raw_codec_create);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<unsigned char> bytes = read_bytes(sample_path(c.file));
        ASSERT_FALSE(bytes.empty());
        for (Codec* codec : {&jpeg, &raw}) {
            bool expected = codec == &jpeg ? c.jpeg_decodes : c.raw_decodes;
            SCOPED_TRACE(codec == &jpeg ? "JPEG codec" : "RAW codec");
            image_surface_t surface;
            std::vector<unsigned char> pixels;
            bool decoded = codec->Decode(bytes, surface, pixels);
            // Each codec must give exactly the expected answer, so a codec that accepts a file of
            // the other kind fails the test.
            ASSERT_EQ(decoded, expected);
            if (!decoded)
                continue;
            EXPECT_EQ(surface.width, c.width);
            EXPECT_EQ(surface.height, c.height);
            // A real photo is not one flat colour (the stripped RW2 keeps only an 8 × 8
            // stand-in preview).
            if (surface.width < 64)
                continue;
            bool varied = false;
            // Starting at byte 3 and stepping 3 × 997 bytes reads the red byte of every 997th
            // pixel; any that differs from the first pixel's red shows the picture is not flat.
            for (size_t i = 3; i < pixels.size() && !varied; i += 3 * 997)
                varied = pixels[i] != pixels[0];
            EXPECT_TRUE(varied);
        }
    }
}

// Made files through each codec alone: a JPEG is the JPEG codec's, a DNG's JPEG preview
// is the RAW codec's and decodes to the same pixels as the preview on its own, and a DNG
// whose preview is not a JPEG, or that has none, decodes through neither.
TEST(Codecs, DecodeMadeFilesOrFailCleanly) {
    // The colours change with both x and y, so a mismatch anywhere in the decoded pixels shows.
    const std::vector<unsigned char> preview = encode_jpeg(96, 64, [](uint32_t x, uint32_t y) {
        return rgb_t{uint8_t(x * 2), uint8_t(y * 3), uint8_t(x ^ y)};
    });
    dng_layout_t preview_first;
    preview_first.preview_first = true;
    dng_layout_t uncompressed;
    uncompressed.rgb_width = 16;
    uncompressed.rgb_height = 12;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool jpeg_decodes;
        bool raw_decodes;
    };
    const Case cases[] = {
        {"JPEG", preview, true, false},
        {"DNG with a JPEG preview after the raw image", make_dng(preview, 0), false, true},
        {"DNG with a JPEG preview before the raw image", make_dng(preview, preview_first), false,
         true},
        {"DNG with an uncompressed preview",
         make_dng(std::vector<unsigned char>(16 * 12 * 3, 128), uncompressed), false, false},
        {"DNG without a preview", make_dng({}, dng_layout_t{}), false, false},
    };
    Codec jpeg(jpeg_codec_create);
    Codec raw(raw_codec_create);
    image_surface_t reference_surface;
    std::vector<unsigned char> reference;
    // The preview decoded on its own is the reference that every successful DNG decode must equal
    // byte for byte.
    ASSERT_TRUE(jpeg.Decode(preview, reference_surface, reference));
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Codec* codec : {&jpeg, &raw}) {
            bool expected = codec == &jpeg ? c.jpeg_decodes : c.raw_decodes;
            SCOPED_TRACE(codec == &jpeg ? "JPEG codec" : "RAW codec");
            image_surface_t surface;
            std::vector<unsigned char> pixels;
            ASSERT_EQ(codec->Decode(c.bytes, surface, pixels), expected);
            if (!expected)
                continue;
            EXPECT_EQ(surface.width, 96u);
            EXPECT_EQ(surface.height, 64u);
            EXPECT_TRUE(pixels == reference);
        }
    }
}

} // namespace

namespace {

// RAW files cut short anywhere: LibRaw reads from memory and the preview's JPEG is
// checked, so every cut either fails or still yields the whole preview. A CRW keeps its
// directory at the end of the file, so any cut loses it; the RAF's preview comes early.
TEST(RawCodec, TruncatedRawFilesFailOrYieldTheWholePreview) {
    // Nine cuts at tenths of each file: a cut that decodes must still give the full preview size,
    // a CRW must fail all nine, and the RAF must decode at least once.
    struct Case {
        const char* file;
        uint32_t width, height;
        bool every_cut_fails;
    };
    const Case cases[] = {{"raw/PowerShot_G2_CRW_0305.CRW", 640, 480, true},
                          {"raw/PowerShot_S40_CRW_0113.CRW", 640, 480, true},
                          {"raw/exiftool_FujiFilm_S5Pro_stripped.raf", 160, 120, false}};
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    Codec raw(raw_codec_create);
    LogCapture log;
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = read_bytes(sample_path(c.file));
        ASSERT_FALSE(bytes.empty());
        int failures = 0;
        for (int tenth = 1; tenth < 10; ++tenth) {
            SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(tenth) + "/10");
            // bytes.size() × tenth / 10 rounds down, so each cut is strictly shorter than the
            // file.
            std::vector<unsigned char> cut(bytes.begin(),
                                           bytes.begin() + bytes.size() * tenth / 10);
            image_surface_t surface;
            std::vector<unsigned char> pixels;
            if (!raw.Decode(cut, surface, pixels)) {
                ++failures;
                continue;
            }
            EXPECT_EQ(surface.width, c.width);
            EXPECT_EQ(surface.height, c.height);
        }
        if (c.every_cut_fails) {
            EXPECT_EQ(failures, 9) << c.file;
        } else {
            EXPECT_LT(failures, 9) << c.file;
        }
    }
}

// A made DNG cut at the places that matter: a cut anywhere before the preview's last byte
// fails, and a cut after it yields the whole preview, as does a preview whose length tag
// claims bytes past the end of the file. The whole file is decoded first, so a cut that
// reached memory past the buffer would find the preview's bytes still there.
TEST(RawCodec, TruncatedDngFailsOrYieldsTheWholePreview) {
    const std::vector<unsigned char> preview = encode_jpeg(96, 64, [](uint32_t x, uint32_t y) {
        return rgb_t{uint8_t(x * 2), uint8_t(y * 3), uint8_t(x ^ y)};
    });
    // Where a cut falls: that many bytes from the preview's start or end, or the file's end.
    enum anchor_t { PreviewStart, PreviewEnd, FileEnd };
    // Half the preview's length, to cut through its middle.
    const long half = long(preview.size() / 2);
    struct Case {
        const char* name;
        bool preview_first;
        uint32_t length_overstated;
        anchor_t anchor;
        long offset;
        bool whole;
    };
    // cut = anchor + offset. With the preview last, FileEnd − 1 drops its last byte and fails,
    // while an overstated length with every byte present still decodes; with the preview first,
    // any cut at or after PreviewEnd keeps the whole preview and decodes though the raw image is
    // cut.
    const Case cases[] = {
        {"preview last, cut inside the raw image", false, 0, PreviewStart, -4096, false},
        {"preview last, cut inside the preview", false, 0, PreviewEnd, -half, false},
        {"preview last, one byte short", false, 0, FileEnd, -1, false},
        {"preview last, its length overstated", false, 100, FileEnd, 0, true},
        {"preview last, its length overstated and cut inside it", false, 100, PreviewEnd, -half,
         false},
        {"preview first, cut inside the directories", true, 0, PreviewStart, -16, false},
        {"preview first, cut inside the preview", true, 0, PreviewEnd, -half, false},
        {"preview first, its last byte missing", true, 0, PreviewEnd, -1, false},
        {"preview first, cut right after it", true, 0, PreviewEnd, 0, true},
        {"preview first, cut inside the raw image", true, 0, PreviewEnd, 4096, true},
        {"preview first, one byte short", true, 0, FileEnd, -1, true},
    };
    Codec jpeg(jpeg_codec_create);
    Codec raw(raw_codec_create);
    image_surface_t surface;
    std::vector<unsigned char> reference;
    ASSERT_TRUE(jpeg.Decode(preview, surface, reference));
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dng_layout_t layout;
        layout.preview_first = c.preview_first;
        layout.length_overstated = c.length_overstated;
        const std::vector<unsigned char> file = make_dng(preview, layout);
        // The preview is found by searching for its bytes in the made file; ASSERT_LT catches a
        // search that found nothing.
        const size_t preview_at = size_t(
            std::search(file.begin(), file.end(), preview.begin(), preview.end()) - file.begin());
        ASSERT_LT(preview_at, file.size());
        std::vector<unsigned char> pixels;
        ASSERT_TRUE(raw.Decode(file, surface, pixels));

        const size_t anchors[] = {preview_at, preview_at + preview.size(), file.size()};
        // Offsets can be negative, so the sum is taken in long before converting; ASSERT_LE
        // rejects a cut past the end.
        const size_t cut = size_t(long(anchors[c.anchor]) + c.offset);
        ASSERT_LE(cut, file.size());
        const std::vector<unsigned char> bytes(file.begin(), file.begin() + cut);
        // The result must be either whole or a failure, and a whole result must equal the
        // reference byte for byte.
        ASSERT_EQ(raw.Decode(bytes, surface, pixels), c.whole) << "cut at " << cut;
        if (c.whole) {
            EXPECT_EQ(surface.width, 96u);
            EXPECT_EQ(surface.height, 64u);
            EXPECT_TRUE(pixels == reference);
        }
    }
}

} // namespace

namespace {

// A DNG's orientation tag turns the preview upright when the preview has none of its
// own; a preview that is not a JPEG, or a damaged one, fails.
TEST(RawCodec, DngPreviewFollowsTheRawOrientation) {
    const rgb_t red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    // A 64 × 32 quadrant preview made without an EXIF orientation, so only the DNG's tag can turn
    // it.
    std::vector<unsigned char> preview = encode_jpeg(
        64, 32,
        [&](uint32_t x, uint32_t y) {
            bool right = x >= 32, bottom = y >= 16;
            return bottom ? (right ? white : blue) : (right ? green : red);
        },
        100);
    struct Case {
        uint16_t orientation;
        uint32_t width, height;
        rgb_t top_left;
    };
    // No tag or orientation 1 leaves it as stored, 3 puts the white bottom-right quadrant top
    // left, and 6 and 8 swap the sides to 32 × 64.
    const Case cases[] = {{0, 64, 32, red},
                          {1, 64, 32, red},
                          {3, 64, 32, white},
                          {6, 32, 64, blue},
                          {8, 32, 64, green}};
    Codec raw(raw_codec_create);
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        image_surface_t surface;
        std::vector<unsigned char> pixels;
        ASSERT_TRUE(raw.Decode(make_dng(preview, c.orientation), surface, pixels));
        EXPECT_EQ(surface.width, c.width);
        EXPECT_EQ(surface.height, c.height);
        // Pixel (2, 2), two rows and two columns in, away from the edges.
        const unsigned char* p = &pixels[(2 * size_t(surface.width) + 2) * 3];
        EXPECT_NEAR(p[0], c.top_left.r, 40);
        EXPECT_NEAR(p[1], c.top_left.g, 40);
        EXPECT_NEAR(p[2], c.top_left.b, 40);
    }
    // Half a JPEG as the preview must fail instead of showing part of a picture.
    std::vector<unsigned char> damaged(preview.begin(), preview.begin() + preview.size() / 2);
    image_surface_t surface;
    std::vector<unsigned char> pixels;
    EXPECT_FALSE(raw.Decode(make_dng(damaged, 1), surface, pixels));
}

} // namespace
