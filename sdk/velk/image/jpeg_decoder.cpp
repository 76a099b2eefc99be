// jpeg_decoder_t: libjpeg decoding from memory straight into a pixel buffer, scaled and
// turned upright, with fatal errors and corrupt-data warnings returned as failures.
#include "velk/image/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <jerror.h>

#include "velk/core/log.h"
#include "velk/core/memory.h"

namespace velk {

// libjpeg's default error_exit calls exit(): jump back into the call that started the
// work instead, which abandons the file and leaves the object usable for the next one.
[[noreturn]] static void jpeg_decoder_error_exit(j_common_ptr info) {
    // JMSG_LENGTH_MAX is libjpeg's bound on a formatted message, so format_message fits in this
    // buffer.
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    log_writef(LEVEL_Error, LOG_Image, "JPEG decoder error: %s", text);
    // The cast holds because info->err points at error.manager, the first member of
    // jpeg_decoder_error_t, as initialise sets it.
    jpeg_decoder_error_t* error = reinterpret_cast<jpeg_decoder_error_t*>(info->err);
    // Lands in the setjmp of initialise, read_header or decode, each of which arms `resume` before
    // its libjpeg calls, and makes that setjmp return 1.
    longjmp(error->resume, 1);
}

// A truncated or damaged file only raises warnings in libjpeg, which then fills the
// rest with grey. Showing such a picture as if it were the photo would hide the damage,
// so these warnings end the decode; the harmless ones are only logged.
static void jpeg_decoder_emit_message(j_common_ptr info, int level) {
    // Levels 0 and above are libjpeg's trace messages and are dropped; only warnings, level -1, go
    // on.
    if (level >= 0)
        return;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    // msg_code is the code of the message just raised, so each warning is sorted by its kind.
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        log_writef(LEVEL_Error, LOG_Image, "JPEG: %s", text);
        // Jumps like a fatal error: the caller's setjmp branch aborts the decompression and
        // returns false.
        longjmp(reinterpret_cast<jpeg_decoder_error_t*>(info->err)->resume, 1);
    default: log_writef(LEVEL_Warning, LOG_Image, "JPEG: %s", text); break;
    }
}

// The fields are reset first, so that release after a failed initialise frees nothing it does not
// own.
bool jpeg_decoder_initialise(jpeg_decoder_t& decoder) {
    decoder.created = false;
    decoder.ready = false;
    decoder.band = nullptr;
    decoder.band_bytes = 0;
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // errors through it.
    decoder.info.err = jpeg_std_error(&decoder.error.manager);
    decoder.error.manager.error_exit = jpeg_decoder_error_exit;
    decoder.error.manager.emit_message = jpeg_decoder_emit_message;
    // A fatal error inside jpeg_create_decompress returns here with `created` still false.
    if (setjmp(decoder.error.resume) != 0)
        return false;
    jpeg_create_decompress(&decoder.info);
    decoder.created = true;
    return true;
}

// Can be repeated: a second call skips jpeg_destroy_decompress and frees a null band.
void jpeg_decoder_release(jpeg_decoder_t& decoder) {
    if (decoder.created)
        jpeg_destroy_decompress(&decoder.info);
    decoder.created = false;
    decoder.ready = false;
    memory_free(decoder.band, VELK_TAG);
    decoder.band = nullptr;
    decoder.band_bytes = 0;
}

// Byte order comes from the TIFF header: big-endian for "MM", little-endian for "II". For the
// bytes 00 2A, big gives 42 and little gives 0x2A00.
static uint32_t read16(const unsigned char* p, bool big) {
    return big ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
}

// The two 16-bit halves are joined in the same byte order, the high half first for big-endian.
static uint32_t read32(const unsigned char* p, bool big) {
    return big ? (read16(p, true) << 16 | read16(p + 2, true))
               : (read16(p + 2, false) << 16 | read16(p, false));
}

// The block is "Exif\0\0" then a TIFF header: byte order (2 bytes), 42 (2), first IFD offset (4).
// Offsets count from the TIFF start, hence the 14-byte minimum.
uint32_t jpeg_exif_orientation(const unsigned char* data, size_t size) {
    static const unsigned char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (data == nullptr || size < 6 + 8 || memcmp(data, exif, 6) != 0)
        return 0;
    const unsigned char* tiff = data + 6;
    size_t length = size - 6;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return 0;
    if (read16(tiff + 2, big) != 42)
        return 0;
    // 64-bit, so that ifd + 2 and the entry offsets cannot wrap for an offset near 2^32.
    uint64_t ifd = read32(tiff + 4, big);
    if (ifd + 2 > length)
        return 0;
    // An IFD is a 2-byte entry count followed by 12-byte entries: tag (2), type (2), count (4),
    // value (4).
    uint32_t count = read16(tiff + ifd, big);
    for (uint32_t i = 0; i < count; ++i) {
        // For ifd 8 and i = 1, the entry starts at 22 and needs 34 bytes of TIFF data.
        uint64_t entry = ifd + 2 + uint64_t(i) * 12;
        if (entry + 12 > length)
            return 0;
        const unsigned char* e = tiff + entry;
        // Entries with other tags are passed over; the first entry with this tag decides the
        // result.
        if (read16(e, big) != 0x0112)
            continue;
        // SHORT, one value, held in the first two bytes of the value field.
        if (read16(e + 2, big) != 3 || read32(e + 4, big) != 1)
            return 0;
        uint32_t orientation = read16(e + 8, big);
        // Values outside 1 to 8 count as no orientation.
        return orientation >= 1 && orientation <= 8 ? orientation : 0;
    }
    // Only the first IFD is searched; no count of entries, or none with the tag, gives 0.
    return 0;
}

// Orientations 5 to 8 exchange the columns and rows.
static bool orientation_transposes(uint32_t orientation) { return orientation >= 5; }

bool jpeg_decoder_read_header(jpeg_decoder_t& decoder, const unsigned char* data,
                              unsigned long size, const image_request_t& request,
                              uint32_t fallback_orientation, image_surface_t& out) {
    if (!decoder.created)
        return false;
    // Discards whatever a previous header or an unfinished decode left, so the object starts a new
    // file; until this header succeeds, decode refuses to run.
    jpeg_abort_decompress(&decoder.info);
    decoder.ready = false;
    // The SOI marker FF D8 must be followed by the FF of the next marker.
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return false;
    // A nonzero return means an error or a corrupt-data warning jumped back from inside libjpeg.
    if (setjmp(decoder.error.resume) != 0) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    // jpeg_mem_src reads the caller's bytes in place; they are not copied.
    jpeg_mem_src(&decoder.info, data, size);
    // APP1 markers are kept whole (up to 0xFFFF bytes) so their EXIF can be read once the header
    // is in.
    jpeg_save_markers(&decoder.info, JPEG_APP0 + 1, 0xFFFF);
    // With require_image FALSE, a tables-only stream returns a status other than JPEG_HEADER_OK
    // instead of an error, and is refused here.
    if (jpeg_read_header(&decoder.info, FALSE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    uint32_t orientation = 0;
    // APP1 blocks that are not EXIF, or carry no orientation, give 0 and the search goes on; the
    // first orientation found ends it.
    for (jpeg_saved_marker_ptr m = decoder.info.marker_list; m != nullptr && orientation == 0;
         m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            orientation = jpeg_exif_orientation(m->data, m->data_length);
    // Without an EXIF orientation, the caller's fallback applies when it lies in 1 to 8; otherwise
    // the image stays as stored.
    if (orientation == 0)
        orientation =
            fallback_orientation >= 1 && fallback_orientation <= 8 ? fallback_orientation : 1;
    // For 5 to 8 the request, given upright, is compared with the stored image's sides swapped.
    bool transposed = orientation_transposes(orientation);

    // The surface is R8G8B8, so libjpeg is asked for RGB output.
    decoder.info.out_color_space = JCS_RGB;
    uint32_t full_width = decoder.info.image_width;
    uint32_t full_height = decoder.info.image_height;
    // The smallest of libjpeg's DCT scales n/8 that still covers the request; the full
    // size when nothing smaller does.
    uint32_t want_width = transposed ? request.max_height : request.max_width;
    uint32_t want_height = transposed ? request.max_width : request.max_height;
    decoder.info.scale_num = 1;
    decoder.info.scale_denom = 1;
    // Only when both limits are set and one is below the full size. Example: 4000×3000 asked as
    // 800×600 gives 500×375 at 1/8 (too small), then 1000×750 at 2/8, which is kept. When one side
    // asks for more than the picture, nothing below 8/8 covers it, and the loop ends at full size.
    if (want_width != 0 && want_height != 0 &&
        (want_width < full_width || want_height < full_height)) {
        for (unsigned n = 1; n <= 8; ++n) {
            decoder.info.scale_num = n;
            decoder.info.scale_denom = 8;
            jpeg_calc_output_dimensions(&decoder.info);
            if (decoder.info.output_width >= want_width &&
                decoder.info.output_height >= want_height)
                break;
        }
    }
    // Recomputed for the scale finally chosen, including 1/1 when the loop did not run.
    jpeg_calc_output_dimensions(&decoder.info);
    // Anything other than three components per pixel cannot fill an R8G8B8 surface.
    if (decoder.info.output_components != 3) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    // Decode checks libjpeg's output against this stored size before writing.
    decoder.source_width = decoder.info.output_width;
    decoder.source_height = decoder.info.output_height;
    decoder.orientation = orientation;
    decoder.ready = true;

    out.format = R8G8B8;
    // The reported sizes are upright: a 1000×750 decode with orientation 6 is reported as
    // 750×1000.
    out.width = transposed ? decoder.source_height : decoder.source_width;
    out.height = transposed ? decoder.source_width : decoder.source_height;
    out.full_width = transposed ? full_height : full_width;
    out.full_height = transposed ? full_width : full_height;
    return true;
}

// Where the source pixel (x, y) of a w × h scanline image lands in the upright image.
template <uint32_t Orientation>
static inline void orient(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& dx,
                          uint32_t& dy) {
    // Orientation 1 has no branch: decode copies those rows straight into place. For 6 with w = 4,
    // h = 3, source (0, 0) lands at (2, 0), the top right of the upright image, which is h wide.
    if constexpr (Orientation == 2) {
        dx = w - 1 - x, dy = y;
    } else if constexpr (Orientation == 3) {
        dx = w - 1 - x, dy = h - 1 - y;
    } else if constexpr (Orientation == 4) {
        dx = x, dy = h - 1 - y;
    } else if constexpr (Orientation == 5) {
        dx = y, dy = x;
    } else if constexpr (Orientation == 6) {
        dx = h - 1 - y, dy = x;
    } else if constexpr (Orientation == 7) {
        dx = h - 1 - y, dy = w - 1 - x;
    } else {
        dx = y, dy = w - 1 - x;
    }
}

// Copies a band of `rows` scanlines starting at source row y0 into their upright places.
// A turned picture is walked column by column, so that the band's pixels of one column,
// which land side by side in one upright row, are written together.
template <uint32_t Orientation>
static void place_band(const unsigned char* band, uint32_t rows, uint32_t y0, uint32_t w,
                       uint32_t h, unsigned char* pixels, unsigned long pitch) {
    // Band rows are packed w × 3 bytes apart, unlike the destination rows, which are `pitch`
    // apart.
    const size_t band_pitch = size_t(w) * 3;
    uint32_t dx, dy;
    if constexpr (Orientation >= 5) {
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < rows; ++k) {
                orient<Orientation>(x, y0 + k, w, h, dx, dy);
                // The offsets are 64-bit so a large surface's byte address does not overflow.
                memcpy(pixels + uint64_t(dy) * pitch + uint64_t(dx) * 3,
                       band + k * band_pitch + size_t(x) * 3, 3);
            }
    } else {
        // Orientations 2 to 4 keep rows as rows, so each source row fills one destination row.
        for (uint32_t k = 0; k < rows; ++k)
            for (uint32_t x = 0; x < w; ++x) {
                orient<Orientation>(x, y0 + k, w, h, dx, dy);
                memcpy(pixels + uint64_t(dy) * pitch + uint64_t(dx) * 3,
                       band + k * band_pitch + size_t(x) * 3, 3);
            }
    }
}

typedef void (*place_band_t)(const unsigned char*, uint32_t, uint32_t, uint32_t, uint32_t,
                             unsigned char*, unsigned long);

// Anything not in 2 to 7 takes orientation 8; decode never asks for 1.
static place_band_t place_band_for(uint32_t orientation) {
    switch (orientation) {
    case 2: return place_band<2>;
    case 3: return place_band<3>;
    case 4: return place_band<4>;
    case 5: return place_band<5>;
    case 6: return place_band<6>;
    case 7: return place_band<7>;
    default: return place_band<8>;
    }
}

// Must follow a successful read_header on the same decoder.
bool jpeg_decoder_decode(jpeg_decoder_t& decoder, unsigned char* pixels, unsigned long size,
                         unsigned long pitch) {
    if (!decoder.created || !decoder.ready || pixels == nullptr)
        return false;
    // Cleared at once, so a second decode without a new header fails whatever this one's outcome.
    decoder.ready = false;
    const uint32_t w = decoder.source_width;
    const uint32_t h = decoder.source_height;
    const uint32_t orientation = decoder.orientation;
    const bool transposed = orientation_transposes(orientation);
    const uint64_t out_width = transposed ? h : w;
    const uint64_t out_height = transposed ? w : h;
    // Checks the last byte written: (out_height − 1) × pitch + out_width × 3 must not exceed
    // `size`, so the last row needs no padding. For 750×1000: pitch ≥ 2250 and size ≥ 999 × pitch
    // + 2250.
    if (uint64_t(pitch) < out_width * 3 || (out_height - 1) * pitch + out_width * 3 > size) {
        log_writef(LEVEL_Error, LOG_Image,
                   "JPEG: %llux%llu image does not fit a buffer of %lu bytes with pitch %lu",
                   static_cast<unsigned long long>(out_width),
                   static_cast<unsigned long long>(out_height), size, pitch);
        // Leaves no half-started decompression behind for the next header.
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    // The band grows only, is kept between decodes and is freed by release; for w = 1000 it takes
    // 384,000 bytes.
    const size_t band_bytes = size_t(w) * 3 * JPEG_BandRows;
    if (orientation != 1 && decoder.band_bytes < band_bytes) {
        memory_free(decoder.band, VELK_TAG);
        decoder.band_bytes = 0;
        // On failure band is null and band_bytes 0, so the next decode tries to allocate again.
        decoder.band = static_cast<unsigned char*>(memory_alloc(band_bytes, 16, VELK_TAG));
        if (decoder.band == nullptr) {
            jpeg_abort_decompress(&decoder.info);
            return false;
        }
        decoder.band_bytes = band_bytes;
    }
    // Armed here because from now on every step calls into libjpeg.
    if (setjmp(decoder.error.resume) != 0) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    // The output must match the size read_header reported, which the surface was sized for.
    if (!jpeg_start_decompress(&decoder.info) || decoder.info.output_width != w ||
        decoder.info.output_height != h || decoder.info.output_components != 3) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    if (orientation == 1) {
        // Upright images are written straight into the caller's rows, up to 16 at a time. libjpeg
        // may return fewer, so each batch starts at output_scanline.
        JSAMPROW rows[16];
        while (decoder.info.output_scanline < h) {
            uint32_t first = decoder.info.output_scanline;
            uint32_t batch = std::min<uint32_t>(16, h - first);
            for (uint32_t i = 0; i < batch; ++i)
                rows[i] = pixels + uint64_t(first + i) * pitch;
            // Zero scanlines from an in-memory source means no progress can be made.
            if (jpeg_read_scanlines(&decoder.info, rows, batch) == 0) {
                jpeg_abort_decompress(&decoder.info);
                return false;
            }
        }
    } else {
        place_band_t place = place_band_for(orientation);
        JSAMPROW rows[JPEG_BandRows];
        while (decoder.info.output_scanline < h) {
            uint32_t first = decoder.info.output_scanline;
            // The last band may be short: for h = 300 the bands hold 128, 128 and 44 rows.
            uint32_t count = std::min<uint32_t>(JPEG_BandRows, h - first);
            for (uint32_t i = 0; i < count; ++i)
                rows[i] = decoder.band + size_t(i) * w * 3;
            uint32_t done = 0;
            // Bounded: each call returns at least one scanline or the decode ends.
            while (done < count) {
                JDIMENSION got = jpeg_read_scanlines(&decoder.info, rows + done, count - done);
                if (got == 0) {
                    jpeg_abort_decompress(&decoder.info);
                    return false;
                }
                done += got;
            }
            // Placed only once the whole band is read, since place copies all `count` rows.
            place(decoder.band, count, first, w, h, pixels, pitch);
        }
    }
    // A fatal error or a corrupt-data warning raised while finishing still jumps back to the
    // setjmp above, so the result is false.
    jpeg_finish_decompress(&decoder.info);
    return true;
}

} // namespace velk
