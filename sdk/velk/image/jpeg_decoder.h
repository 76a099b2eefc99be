// jpeg_decoder_t: one libjpeg decompression object with an error manager that returns
// to the caller instead of ending the process. Shared by the JPEG codec and the RAW
// codec (which decodes the JPEG preview inside a RAW file). Not part of the public API.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "velk/image/image_codec.h"

namespace velk {

struct jpeg_decoder_error_t {
    jpeg_error_mgr manager;
    jmp_buf resume;
};

// Scanlines decoded at a time before they are turned into place.
constexpr uint32_t JPEG_BandRows = 128;

struct jpeg_decoder_t {
    jpeg_decompress_struct info;
    jpeg_decoder_error_t error;
    bool created = false;
    bool ready = false;        // a header was read and decode may follow
    uint32_t orientation = 1;  // EXIF orientation 1 to 8 applied by decode
    uint32_t source_width = 0; // the decoded (scaled) size before orientation
    uint32_t source_height = 0;
    unsigned char* band = nullptr; // JPEG_BandRows scanlines, for orientations other than 1
    size_t band_bytes = 0;
};

// Creates the decompression object. False (logged) when libjpeg cannot; the decoder
// is then safe to release.
bool jpeg_decoder_initialise(jpeg_decoder_t& decoder);
void jpeg_decoder_release(jpeg_decoder_t& decoder);

// Reads the header of the JPEG in `data` (which must stay valid until decode returns),
// reads its EXIF orientation (or takes `fallback_orientation` when it has none), picks
// the scale for the request and reports the upright output size as R8G8B8. False for
// a buffer that does not start with a JPEG marker, is shorter than one, or whose header
// libjpeg rejects.
bool jpeg_decoder_read_header(jpeg_decoder_t& decoder, const unsigned char* data,
                              unsigned long size, const image_request_t& request,
                              uint32_t fallback_orientation, image_surface_t& out);
// Decodes the image whose header was read into `pixels` (size bytes, rows pitch bytes
// apart), upright. False, with nothing written past the buffer, when the surface does
// not fit or the data is corrupt or truncated.
bool jpeg_decoder_decode(jpeg_decoder_t& decoder, unsigned char* pixels, unsigned long size,
                         unsigned long pitch);

// The EXIF orientation (1 to 8) in an APP1 "Exif" block's bytes, 0 when there is none
// or the block is malformed. Every offset is checked against `size`.
uint32_t jpeg_exif_orientation(const unsigned char* data, size_t size);

} // namespace velk
