// Test helpers for the image library: JPEGs made in memory, sample paths and files in a
// scratch folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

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

inline std::string sample_path(const std::string& name) {
    return std::string(FENNICK_SAMPLES_DIR) + "/" + name;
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
