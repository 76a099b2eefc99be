// Pixel formats of textures and images: a 32-bit code that packs the channel count,
// the bits per channel and a format number, and the pixel types the decoders write.
#pragma once

#include <cstdint>

namespace velk {

// code = (channel count << 16) | (bits per channel << 8) | format number.
enum pixelformat_t : uint32_t {
    PIXELFORMAT_None = 0,
    R8G8B8 = 0x30801,
    R8G8B8A8 = 0x40802,
    R16G16B16 = 0x31003,
    R16G16B16A16 = 0x41004,
    L8 = 0x10805,
    L8A8 = 0x20806,
    D32 = 0x12007,
};

struct R8G8B8_t {
    uint8_t r, g, b;
};
struct R8G8B8A8_t {
    uint8_t r, g, b, a;
};
static_assert(sizeof(R8G8B8_t) == 3 && sizeof(R8G8B8A8_t) == 4);

inline uint32_t pixelformat_channels(pixelformat_t format) { return (format >> 16) & 0xFF; }
inline uint32_t pixelformat_bits_per_channel(pixelformat_t format) { return (format >> 8) & 0xFF; }
// channels × bits per channel / 8; 0 for PIXELFORMAT_None.
inline uint32_t pixelformat_bytes_per_pixel(pixelformat_t format) {
    return pixelformat_channels(format) * pixelformat_bits_per_channel(format) / 8;
}

} // namespace velk
