// Texture: one rectangle of pixels in CPU memory with a change stamp. The renderer
// uploads it again whenever the stamp differs from the one it last uploaded.
#pragma once

#include <cstdint>

#include "velk/core/version.h"
#include "velk/graphics/graphics_resource.h"
#include "velk/graphics/pixelformat.h"

namespace velk {

// Texture filters: OpenGL's values.
enum texture_filter_t : uint32_t {
    FILTER_Nearest = 0x2600,
    FILTER_Linear = 0x2601,
    FILTER_NearestMipmapNearest = 0x2700,
    FILTER_LinearMipmapNearest = 0x2701,
    FILTER_NearestMipmapLinear = 0x2702,
    FILTER_LinearMipmapLinear = 0x2703,
};

// Whether a filter samples mipmaps.
inline bool texture_filter_is_mipmap(uint32_t filter) {
    return filter >= FILTER_NearestMipmapNearest && filter <= FILTER_LinearMipmapLinear;
}

class Texture {
  public:
    // Sets defaults only: no pixels, a fresh stamp.
    Texture();
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Makes the texture width × height of the format with rows `pitch` pixels apart
    // (0 means width). With `pixels`, adopts them without owning them; without, keeps
    // the current buffer when format, size and pitch are unchanged, else allocates
    // height × pitch × bytes per pixel (zeroed). False, with the texture released,
    // when the size is 0, too large, or memory runs out. The stamp's version increases
    // on every change. Any thread, as long as no other thread uses the texture.
    bool Initialise(pixelformat_t format, uint32_t width, uint32_t height, uint32_t pitch,
                    uint8_t* pixels);
    // Sets linear minification and nearest magnification on success.
    // Frees an owned buffer, forgets adopted pixels, hands the device objects to their
    // devices for disposal and resets both filters to linear-mipmap-linear; safe to call
    // twice.
    void Release();
    // Marks the pixels as changed.
    void Touch() { version_increment(stamp); }

    version_t stamp;
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0; // in pixels; 0 means width
    pixelformat_t format = PIXELFORMAT_None;
    uint32_t min_filter = FILTER_LinearMipmapLinear;
    uint32_t mag_filter = FILTER_LinearMipmapLinear;
    instance_slots_t instances;

  private:
    bool m_owned = false;
};

} // namespace velk
