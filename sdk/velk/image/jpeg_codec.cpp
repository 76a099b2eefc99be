// The "JPEG" codec: libjpeg-turbo decoding from memory straight into the texture grid.
#include <new>

#include "velk/core/log.h"
#include "velk/image/image_codec.h"
#include "velk/image/jpeg_decoder.h"

namespace velk {

namespace {

// The codec record comes first, so the record's address is the state's address.
struct jpeg_codec_state_t {
    // The codec record is the part handed to the image system; the state's address, which every
    // callback gets back as `user`, is then cast back to reach the decoder.
    image_codec_t codec;
    // The decoder is created in open and released in close, so a codec can be closed and opened
    // again.
    jpeg_decoder_t decoder;
};

// Open can be called more than once: a decoder already created is kept, and only a missing one is
// created.
bool jpeg_codec_open(void* user) {
    jpeg_codec_state_t* state = static_cast<jpeg_codec_state_t*>(user);
    if (state->decoder.created)
        return true;
    if (!jpeg_decoder_initialise(state->decoder)) {
        log_writef(LEVEL_Error, LOG_Image, "JPEG: failed to create the decompression object");
        return false;
    }
    return true;
}

// Releasing clears `created`, so a later open creates the libjpeg object afresh.
void jpeg_codec_close(void* user) {
    jpeg_decoder_release(static_cast<jpeg_codec_state_t*>(user)->decoder);
}

// Destroy releases too, for a codec that was never closed; after a close it finds `created` false
// and skips the libjpeg teardown.
void jpeg_codec_destroy(void* user) {
    jpeg_codec_state_t* state = static_cast<jpeg_codec_state_t*>(user);
    jpeg_decoder_release(state->decoder);
    delete state;
}

bool jpeg_codec_read_header(void* user, const unsigned char* data, unsigned long size,
                            const image_request_t* request, image_surface_t* out) {
    jpeg_codec_state_t* state = static_cast<jpeg_codec_state_t*>(user);
    // The fallback orientation 1 keeps a JPEG without an EXIF orientation the way it is stored.
    return jpeg_decoder_read_header(state->decoder, data, size, *request, 1, *out);
}

bool jpeg_codec_decode(void* user, unsigned char* pixels, unsigned long size, unsigned long pitch) {
    return jpeg_decoder_decode(static_cast<jpeg_codec_state_t*>(user)->decoder, pixels, size,
                               pitch);
}

} // namespace

// Null when memory runs out; the state, holding the codec record, stays until the destroy callback
// deletes it.
image_codec_t* jpeg_codec_create() {
    jpeg_codec_state_t* state = new (std::nothrow) jpeg_codec_state_t();
    if (state == nullptr)
        return nullptr;
    image_codec_initialise(state->codec, string_make("JPEG"), state, jpeg_codec_open,
                           jpeg_codec_close, jpeg_codec_destroy, jpeg_codec_read_header,
                           jpeg_codec_decode);
    return &state->codec;
}

} // namespace velk
