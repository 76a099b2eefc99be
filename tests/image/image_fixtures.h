// Test helpers for the image library: JPEGs and DNGs made in memory, the camera samples and
// files in a scratch folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "sample_files.h"

namespace velk::test_support {

struct rgb_t {
    uint8_t r, g, b;
};

// Encodes width × height pixels as a baseline JPEG; with an orientation of 1 to 8 the
// file carries an EXIF block (big-endian TIFF, IFD0 with the one tag) holding it.
inline std::vector<unsigned char> encode_jpeg(uint32_t width, uint32_t height,
                                              const std::function<rgb_t(uint32_t, uint32_t)>& pixel,
                                              int quality = 95, uint32_t orientation = 0) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation != 0) {
        const unsigned char exif[] = {'E',  'x',
                                      'i',  'f',
                                      0,    0,
                                      'M',  'M',
                                      0,    42,
                                      0,    0,
                                      0,    8,
                                      0,    1, // one entry
                                      0x01, 0x12,
                                      0,    3,
                                      0,    0,
                                      0,    1, // orientation
                                      0,    static_cast<unsigned char>(orientation),
                                      0,    0,
                                      0,    0,
                                      0,    0}; // no next IFD
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof(exif));
    }
    std::vector<unsigned char> row(size_t(width) * 3);
    while (info.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x) {
            rgb_t p = pixel(x, info.next_scanline);
            row[size_t(x) * 3] = p.r;
            row[size_t(x) * 3 + 1] = p.g;
            row[size_t(x) * 3 + 2] = p.b;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> bytes(out, out + out_size);
    jpeg_destroy_compress(&info);
    free(out);
    return bytes;
}

inline std::vector<unsigned char> encode_grey_jpeg(uint32_t width, uint32_t height, uint8_t value) {
    return encode_jpeg(width, height, [value](uint32_t, uint32_t) {
        return rgb_t{value, value, value};
    });
}

// A little-endian TIFF directory under construction: entries are added in tag order and
// values longer than four bytes go to a data area after the directory.
struct tiff_ifd_t {
    struct entry_t {
        uint16_t tag, type;
        uint32_t count;
        std::vector<unsigned char> value;
    };
    std::vector<entry_t> entries;
    void Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<unsigned char> value) {
        entries.push_back({tag, type, count, std::move(value)});
    }
    void Short(uint16_t tag, uint16_t v) { Add(tag, 3, 1, {uint8_t(v), uint8_t(v >> 8)}); }
    void Long(uint16_t tag, uint32_t v) {
        Add(tag, 4, 1, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // Appends the directory at the end of `file`, pointing to the next one at `next`.
    void Write(std::vector<unsigned char>& file, uint32_t next) const {
        auto put16 = [&](uint16_t v) {
            file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8));
        };
        auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
        uint32_t start = uint32_t(file.size());
        uint32_t data = start + 2 + uint32_t(entries.size()) * 12 + 4;
        std::vector<unsigned char> area;
        put16(uint16_t(entries.size()));
        for (const entry_t& e : entries) {
            put16(e.tag), put16(e.type), put32(e.count);
            if (e.value.size() <= 4) {
                std::vector<unsigned char> v = e.value;
                v.resize(4, 0);
                file.insert(file.end(), v.begin(), v.end());
            } else {
                put32(data + uint32_t(area.size()));
                area.insert(area.end(), e.value.begin(), e.value.end());
                if (area.size() % 2)
                    area.push_back(0);
            }
        }
        put32(next);
        file.insert(file.end(), area.begin(), area.end());
    }
    // The bytes Write appends.
    uint32_t Size() const {
        uint32_t size = 2 + uint32_t(entries.size()) * 12 + 4;
        for (const entry_t& e : entries)
            if (e.value.size() > 4)
                size += uint32_t(e.value.size() + e.value.size() % 2);
        return size;
    }
};

// What make_dng writes beside its raw image.
struct dng_layout_t {
    uint16_t orientation = 0; // IFD0's orientation tag; none when 0
    // The preview's bytes come before the raw image's, so that a file cut inside the raw
    // image keeps the whole preview; by default they come last, as in most camera files.
    bool preview_first = false;
    // When not 0, the preview is uncompressed 8-bit RGB of this size instead of a JPEG.
    uint32_t rgb_width = 0, rgb_height = 0;
    // The JPEG preview's length tag claims this many bytes more than the preview has.
    uint32_t length_overstated = 0;
};

// A minimal DNG: a 64 × 64 16-bit CFA image in IFD0 (LibRaw refuses raw images much
// smaller) and `preview` in IFD1 (no IFD1 when it is empty).
inline std::vector<unsigned char> make_dng(const std::vector<unsigned char>& preview,
                                           const dng_layout_t& layout) {
    const uint32_t side = 64, raw_bytes = side * side * 2;
    auto ifd0 = [&](uint32_t strip_offset) {
        tiff_ifd_t ifd;
        ifd.Long(0x00FE, 0);
        ifd.Long(0x0100, side);
        ifd.Long(0x0101, side);
        ifd.Short(0x0102, 16);
        ifd.Short(0x0103, 1);
        ifd.Short(0x0106, 32803);
        const char make[] = "Fennick";
        ifd.Add(0x010F, 2, sizeof(make), std::vector<unsigned char>(make, make + sizeof(make)));
        ifd.Long(0x0111, strip_offset);
        if (layout.orientation != 0)
            ifd.Short(0x0112, layout.orientation);
        ifd.Short(0x0115, 1);
        ifd.Long(0x0116, side);
        ifd.Long(0x0117, raw_bytes);
        ifd.Add(0x828D, 3, 2, {2, 0, 2, 0});
        ifd.Add(0x828E, 1, 4, {0, 1, 1, 2});
        ifd.Add(0xC612, 1, 4, {1, 4, 0, 0});
        const char model[] = "Fennick Test";
        ifd.Add(0xC614, 2, sizeof(model), std::vector<unsigned char>(model, model + sizeof(model)));
        return ifd;
    };
    auto ifd1 = [&](uint32_t preview_offset) {
        tiff_ifd_t ifd;
        ifd.Long(0x00FE, 1);
        if (layout.rgb_width == 0) {
            ifd.Short(0x0103, 6);
            ifd.Long(0x0201, preview_offset);
            ifd.Long(0x0202, uint32_t(preview.size()) + layout.length_overstated);
            return ifd;
        }
        ifd.Long(0x0100, layout.rgb_width);
        ifd.Long(0x0101, layout.rgb_height);
        ifd.Add(0x0102, 3, 3, {8, 0, 8, 0, 8, 0});
        ifd.Short(0x0103, 1);
        ifd.Short(0x0106, 2);
        ifd.Long(0x0111, preview_offset);
        ifd.Short(0x0115, 3);
        ifd.Long(0x0116, layout.rgb_height);
        ifd.Long(0x0117, uint32_t(preview.size()));
        return ifd;
    };
    const bool has_preview = !preview.empty();
    const uint32_t ifd0_offset = 8;
    const uint32_t ifd1_offset = ifd0_offset + ifd0(0).Size();
    const uint32_t data_offset = ifd1_offset + (has_preview ? ifd1(0).Size() : 0);
    const uint32_t preview_size = uint32_t(preview.size());
    const uint32_t strip_offset = layout.preview_first ? data_offset + preview_size : data_offset;
    const uint32_t preview_offset = layout.preview_first ? data_offset : data_offset + raw_bytes;
    std::vector<unsigned char> file = {'I', 'I', 42, 0, uint8_t(ifd0_offset), 0, 0, 0};
    ifd0(strip_offset).Write(file, has_preview ? ifd1_offset : 0);
    if (has_preview)
        ifd1(preview_offset).Write(file, 0);
    if (layout.preview_first)
        file.insert(file.end(), preview.begin(), preview.end());
    for (uint32_t i = 0; i < side * side; ++i) {
        uint16_t v = uint16_t(1000 + (i * 37) % 3000);
        file.push_back(uint8_t(v));
        file.push_back(uint8_t(v >> 8));
    }
    if (!layout.preview_first)
        file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

inline std::vector<unsigned char> make_dng(const std::vector<unsigned char>& preview,
                                           uint16_t orientation) {
    dng_layout_t layout;
    layout.orientation = orientation;
    return make_dng(preview, layout);
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    if (!bytes.empty()) // an empty vector's data may be null, which fwrite must not get
        fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// A scratch folder removed with its files at the end of the test.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        char pattern[] = "/tmp/fennick-image-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

} // namespace velk::test_support
