// image_codec_t: one image decoder as a record of callbacks on its own state. The
// image manager offers a file's bytes to each registered codec in turn: read_header
// recognises the file and reports the size it will decode to, decode writes the pixels.
#pragma once

#include <cstdint>

#include "velk/core/string.h"
#include "velk/graphics/pixelformat.h"

namespace velk {

// What the caller wants: the smallest size that still covers max_width × max_height
// (in the image's upright orientation), or the full size when either is 0.
struct image_request_t {
    uint32_t max_width = 0;
    uint32_t max_height = 0;
};

// What read_header found: the size and format decode will write (upright, after the
// orientation is applied and any scaling), and the image's full upright size.
struct image_surface_t {
    uint32_t width = 0;
    uint32_t height = 0;
    pixelformat_t format = PIXELFORMAT_None;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
};

struct image_codec_t {
    string_t name; // "JPEG" or "RAW"; used in log texts
    void* user = nullptr;
    // Prepares the codec; false means unusable.
    bool (*open)(void* user) = nullptr;
    // Undoes open.
    void (*close)(void* user) = nullptr;
    // Frees the codec (the record included, when it lives in the user data).
    void (*destroy)(void* user) = nullptr;
    // Recognises the file's bytes and reports what decode will write. Must reject a
    // buffer too short for its header without reading past `size`. The bytes stay
    // valid until decode returns.
    bool (*read_header)(void* user, const unsigned char* data, unsigned long size,
                        const image_request_t* request, image_surface_t* out);
    // Writes the surface read_header reported into `pixels`: `size` bytes in all, rows
    // `pitch` bytes apart. Must never write outside those bytes; false when the image
    // does not fit or does not decode (the pixels are then unspecified).
    bool (*decode)(void* user, unsigned char* pixels, unsigned long size, unsigned long pitch);
};

// Fills the record.
void image_codec_initialise(image_codec_t& codec, string_t name, void* user, bool (*open)(void*),
                            void (*close)(void*), void (*destroy)(void*),
                            bool (*read_header)(void*, const unsigned char*, unsigned long,
                                                const image_request_t*, image_surface_t*),
                            bool (*decode)(void*, unsigned char*, unsigned long, unsigned long));
// Does nothing: the codec's own destroy frees it.
void image_codec_release(image_codec_t& codec);

// Wrappers: an absent open counts as success, an absent close or destroy does nothing,
// an absent read_header or decode fails. A null request means the full size.
bool image_codec_open(image_codec_t& codec);
void image_codec_close(image_codec_t& codec);
void image_codec_destroy(image_codec_t& codec);
bool image_codec_read_header(image_codec_t& codec, const unsigned char* data, unsigned long size,
                             const image_request_t* request, image_surface_t& out);
bool image_codec_decode(image_codec_t& codec, unsigned char* pixels, unsigned long size,
                        unsigned long pitch);

// The codecs. Each returns a new codec (not yet opened), null when memory runs out;
// these are the create functions that callers register with the image manager.
typedef image_codec_t* (*image_codec_create_t)();
image_codec_t* jpeg_codec_create();
image_codec_t* raw_codec_create();

} // namespace velk
