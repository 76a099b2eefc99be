// image_codec_t: the wrappers around a codec's callbacks.
#include "velk/image/image_codec.h"

namespace velk {

void image_codec_initialise(image_codec_t& codec, string_t name, void* user, bool (*open)(void*),
                            void (*close)(void*), void (*destroy)(void*),
                            bool (*read_header)(void*, const unsigned char*, unsigned long,
                                                const image_request_t*, image_surface_t*),
                            bool (*decode)(void*, unsigned char*, unsigned long, unsigned long)) {
    // The callbacks are stored as given, and any may be null. The wrappers below decide what a
    // null one means.
    codec.name = name;
    codec.user = user;
    codec.open = open;
    codec.close = close;
    codec.destroy = destroy;
    codec.read_header = read_header;
    codec.decode = decode;
}

void image_codec_release(image_codec_t&) {}

bool image_codec_open(image_codec_t& codec) {
    return codec.open == nullptr || codec.open(codec.user);
}

void image_codec_close(image_codec_t& codec) {
    if (codec.close != nullptr)
        codec.close(codec.user);
}

void image_codec_destroy(image_codec_t& codec) {
    if (codec.destroy != nullptr)
        codec.destroy(codec.user);
}

bool image_codec_read_header(image_codec_t& codec, const unsigned char* data, unsigned long size,
                             const image_request_t* request, image_surface_t& out) {
    // Because of this check, a codec's read_header callback never receives null data.
    if (codec.read_header == nullptr || data == nullptr)
        return false;
    // A default request has both sizes 0, which means the full size. A null request is therefore
    // replaced by a pointer to this local, and the callback never sees null.
    image_request_t full;
    return codec.read_header(codec.user, data, size, request != nullptr ? request : &full, &out);
}

bool image_codec_decode(image_codec_t& codec, unsigned char* pixels, unsigned long size,
                        unsigned long pitch) {
    // Null pixels fail here without calling the codec.
    if (codec.decode == nullptr || pixels == nullptr)
        return false;
    return codec.decode(codec.user, pixels, size, pitch);
}

} // namespace velk
