// Texture: CPU pixels with a change stamp.
#include "velk/graphics/texture.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/core/memory.h"

namespace velk {

// Each texture gets its own stamp here, and `Release` never resets it, so a renderer comparing
// stamps keeps seeing increases across re-initialisations.
Texture::Texture() { version_initialise(stamp); }

Texture::~Texture() { Release(); }

bool Texture::Initialise(pixelformat_t new_format, uint32_t new_width, uint32_t new_height,
                         uint32_t new_pitch, uint8_t* new_pixels) {
    uint32_t bytes_per_pixel = pixelformat_bytes_per_pixel(new_format);
    // The row length in pixels: the pitch, or the width when the pitch is 0. For example, width
    // 100 with pitch 0 gives 100. It is used both to check the pitch and to size an allocation.
    uint32_t row = new_pitch == 0 ? new_width : new_pitch;
    // Nothing changed for an owned buffer, so it is kept with its contents and the stamp is left
    // alone. The test compares the raw pitch, so 0 and an explicit pitch equal to the width count
    // as different.
    if (new_pixels == nullptr && pixels != nullptr && m_owned && format == new_format &&
        width == new_width && height == new_height && pitch == new_pitch)
        return true;
    Release();
    // The stamp increases even when the checks below fail, so a renderer still notices that the
    // old pixels are gone.
    version_increment(stamp);
    if (bytes_per_pixel == 0 || new_width == 0 || new_height == 0 || row < new_width) {
        log_writef(LEVEL_Error, LOG_Graphics, "Texture: invalid size %ux%u (pitch %u)", new_width,
                   new_height, new_pitch);
        return false;
    }
    if (new_pixels == nullptr) {
        // Computed in 64 bits. For example, 4096 × 4096 at 4 bytes per pixel is 64 MiB, well under
        // the 1 GiB cap; sizes above the cap fail without a log line.
        uint64_t bytes = uint64_t(row) * new_height * bytes_per_pixel;
        if (bytes > (uint64_t(1) << 30))
            return false;
        new_pixels = static_cast<uint8_t*>(memory_alloc(size_t(bytes), 16, VELK_TAG));
        if (new_pixels == nullptr)
            return false;
        memset(new_pixels, 0, size_t(bytes));
        // Only allocated buffers are owned. Adopted pixels stay unowned, so `Release` forgets them
        // without freeing them.
        m_owned = true;
    }
    pixels = new_pixels;
    width = new_width;
    height = new_height;
    pitch = new_pitch;
    format = new_format;
    min_filter = FILTER_Linear;
    mag_filter = FILTER_Nearest;
    return true;
}

void Texture::Release() {
    if (m_owned)
        memory_free(pixels, VELK_TAG);
    m_owned = false;
    pixels = nullptr;
    width = 0;
    height = 0;
    pitch = 0;
    format = PIXELFORMAT_None;
    min_filter = FILTER_LinearMipmapLinear;
    mag_filter = FILTER_LinearMipmapLinear;
    graphics_dispose(GRAPHICS_Texture, instances);
}

} // namespace velk
