// The "RAW" codec: a RAW file is shown through the JPEG preview the camera embedded in
// it, found by LibRaw (opened from memory) and decoded by a JPEG decoder of its own.
#include <algorithm>
#include <new>

#include <libraw/libraw.h>

#include "velk/core/log.h"
#include "velk/image/image_codec.h"
#include "velk/image/jpeg_decoder.h"

namespace velk {

namespace {

// LibRaw reads the first 32 bytes to recognise a file.
constexpr unsigned long RAW_HeaderBytes = 32;

struct raw_codec_state_t {
    image_codec_t codec;
    libraw_data_t* raw = nullptr;
    jpeg_decoder_t decoder;
};

bool raw_codec_open(void* user) {
    raw_codec_state_t* state = static_cast<raw_codec_state_t*>(user);
    if (state->raw == nullptr)
        state->raw = libraw_init(0);
    if (state->raw == nullptr) {
        log_writef(LEVEL_Error, LOG_Image, "RAW: failed to initialise LibRaw");
        return false;
    }
    if (!state->decoder.created && !jpeg_decoder_initialise(state->decoder)) {
        log_writef(LEVEL_Error, LOG_Image, "RAW: failed to create the JPEG decoder");
        return false;
    }
    return true;
}

void raw_codec_close(void* user) {
    raw_codec_state_t* state = static_cast<raw_codec_state_t*>(user);
    if (state->raw != nullptr)
        libraw_close(state->raw);
    state->raw = nullptr;
    jpeg_decoder_release(state->decoder);
}

void raw_codec_destroy(void* user) {
    raw_codec_state_t* state = static_cast<raw_codec_state_t*>(user);
    raw_codec_close(state);
    delete state;
}

// LibRaw's flip (0, 3 = 180°, 5 = 90° anticlockwise, 6 = 90° clockwise) as an EXIF
// orientation, for previews that carry none of their own.
uint32_t raw_flip_orientation(int flip) {
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

bool raw_codec_read_header(void* user, const unsigned char* data, unsigned long size,
                           const image_request_t* request, image_surface_t* out) {
    raw_codec_state_t* state = static_cast<raw_codec_state_t*>(user);
    if (state->raw == nullptr || data == nullptr || size < RAW_HeaderBytes)
        return false;
    // A plain JPEG is not a RAW file, whatever its name says; the JPEG codec owns it.
    if (data[0] == 0xFF && data[1] == 0xD8)
        return false;
    libraw_recycle(state->raw);
    int result = libraw_open_buffer(state->raw, const_cast<unsigned char*>(data), size);
    if (result != LIBRAW_SUCCESS) {
        log_writef(LEVEL_Verbose, LOG_Image, "RAW: not opened: %s", libraw_strerror(result));
        return false;
    }
    result = libraw_unpack_thumb(state->raw);
    if (result != LIBRAW_SUCCESS) {
        log_writef(LEVEL_Verbose, LOG_Image, "RAW: no preview: %s", libraw_strerror(result));
        return false;
    }
    const libraw_thumbnail_t& thumbnail = state->raw->thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || thumbnail.thumb == nullptr ||
        thumbnail.tlength == 0) {
        log_writef(LEVEL_Verbose, LOG_Image, "RAW: the preview is not a JPEG (format %d)",
                   int(thumbnail.tformat));
        return false;
    }
    // LibRaw accepts a preview whose length runs some kilobytes past the end of the file
    // and leaves the bytes it could not read as they were in memory. Only the bytes really
    // in the file go to the decoder: a file cut inside its preview then fails instead of
    // showing whatever that memory held, and a preview whose length only overstates what
    // follows its end still decodes (TruncatedDngFailsOrYieldsTheWholePreview). LibRaw
    // keeps the preview's offset only in its internal data.
    const INT64 offset = static_cast<LibRaw*>(state->raw->parent_class)
                             ->get_internal_data_pointer()
                             ->internal_data.toffset;
    if (offset < 0 || uint64_t(offset) >= size) {
        log_writef(LEVEL_Verbose, LOG_Image,
                   "RAW: the preview starts at %lld, past the end of the file (%lu bytes)",
                   (long long)offset, size);
        return false;
    }
    const unsigned long length =
        std::min<unsigned long>(thumbnail.tlength, size - static_cast<unsigned long>(offset));
    return jpeg_decoder_read_header(state->decoder,
                                    reinterpret_cast<const unsigned char*>(thumbnail.thumb), length,
                                    *request, raw_flip_orientation(state->raw->sizes.flip), *out);
}

bool raw_codec_decode(void* user, unsigned char* pixels, unsigned long size, unsigned long pitch) {
    raw_codec_state_t* state = static_cast<raw_codec_state_t*>(user);
    return jpeg_decoder_decode(state->decoder, pixels, size, pitch);
}

} // namespace

image_codec_t* raw_codec_create() {
    raw_codec_state_t* state = new (std::nothrow) raw_codec_state_t();
    if (state == nullptr)
        return nullptr;
    image_codec_initialise(state->codec, string_make("RAW"), state, raw_codec_open, raw_codec_close,
                           raw_codec_destroy, raw_codec_read_header, raw_codec_decode);
    return &state->codec;
}

} // namespace velk
