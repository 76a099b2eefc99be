// Fuzz target for the image codecs: any bytes through the JPEG codec and the RAW codec,
// each decoding into a buffer of exactly the size its header reported, at the full size
// and at a requested size taken from the first input byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk/image/image_codec.h"

using namespace velk;

namespace {

// Pictures larger than this are not decoded: memory, not correctness, would limit them.
constexpr uint64_t MaxPixels = 16u << 20;

image_codec_t* open_codec(image_codec_create_t create) {
    image_codec_t* codec = create();
    image_codec_open(*codec);
    return codec;
}

void decode(image_codec_t& codec, const uint8_t* data, size_t size,
            const image_request_t& request) {
    image_surface_t surface;
    if (!image_codec_read_header(codec, data, size, &request, surface))
        return;
    uint64_t pixels = uint64_t(surface.width) * surface.height;
    if (pixels == 0 || pixels > MaxPixels)
        return;
    // Exactly the bytes reported: AddressSanitizer catches a write past them.
    std::vector<unsigned char> buffer(size_t(pixels) * 3);
    image_codec_decode(codec, buffer.data(), buffer.size(), size_t(surface.width) * 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static image_codec_t* jpeg = open_codec(jpeg_codec_create);
    static image_codec_t* raw = open_codec(raw_codec_create);
    uint32_t side = size > 0 ? uint32_t(data[0]) * 8 : 0;
    for (image_codec_t* codec : {jpeg, raw}) {
        decode(*codec, data, size, image_request_t{});
        decode(*codec, data, size, image_request_t{side, side});
    }
    return 0;
}
