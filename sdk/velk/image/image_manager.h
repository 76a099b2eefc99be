// image_manager_t: the ordered codecs and the cache of decoded images, keyed by path.
// Synchronous: the caller decodes on its own thread. In the application the image
// server's loader thread owns the manager and is the only thread that calls these
// functions; the images they return may be read on any thread until given back.
#pragma once

#include <cstdint>

#include "velk/container/hashtable.h"
#include "velk/container/vector.h"
#include "velk/core/stringid.h"
#include "velk/image/image.h"
#include "velk/image/image_codec.h"

namespace velk {

// A registered codec: how many registrations it has, and its create function, which
// identifies it.
struct image_manager_codec_t {
    int32_t count = 0;
    image_codec_t* codec = nullptr;
    image_codec_create_t create = nullptr;
};

// The cached, current image of one path (holding a reference to the path).
struct image_manager_entry_t {
    stringid_t path;
    image_t* image = nullptr;
};

struct image_manager_t {
    vector_t<image_manager_codec_t> codecs;
    hashtable_t<stringid_t, image_manager_entry_t> cache;
    // Images replaced in the cache by a newer decode while someone still held them.
    vector_t<image_t*> retired;
};

// Registers the "Image" log module; empty codec list (capacity 4) and a cache of 100
// buckets. False when memory runs out,
// with the manager safe to release.
bool image_manager_initialise(image_manager_t& manager);
// Frees every image (cached or retired, whatever its count) and closes and destroys
// every codec. Safe to call twice.
void image_manager_release(image_manager_t& manager);

// Adds one registration of the codec that `create` makes. The first creates and opens
// it and appends it, so codecs are tried in the order of their first registration.
// False (logged) when it cannot be created, opened or stored.
bool image_manager_register(image_manager_t& manager, image_codec_create_t create);
// Removes one registration; the last closes and destroys the codec.
void image_manager_unregister(image_manager_t& manager, image_codec_create_t create);

// Returns the image of the file with one reference added for the caller, who gives it
// back with image_manager_unload. A cached image is returned when the file's
// modification time (nanoseconds) and size are unchanged and its decode covers the
// request; otherwise the file is decoded into a new image that replaces the cached one
// in the cache (an image someone still holds stays valid and unchanged until they give
// it back). When that decode fails the cached image is returned if there is one, else
// null ("Failed to decode image: <path>" is logged). The request's default is the full
// size.
image_t* image_manager_load(image_manager_t& manager, string_t path,
                            const image_request_t& request = image_request_t{});
// The cached image of the path with one reference added, without looking at the file;
// null when nothing is cached.
image_t* image_manager_find(image_manager_t& manager, string_t path);
// Gives one reference back; the last frees the image. An image the manager does not
// know is logged and left alone.
void image_manager_unload(image_manager_t& manager, image_t* image);

// Reads the file named by the image's path and decodes it with the first codec that
// accepts it: fills the grid, full size, stamp and histogram. False, logging
// "Failed to decode image: <path>", when no codec could; the image's pixels are then
// unspecified. Only for an image nobody else holds yet.
bool image_manager_decode(image_manager_t& manager, image_t& image, const image_request_t& request);

// True when the image is one the manager handed out and still holds (cached or
// retired). Compares addresses only, so any pointer may be asked about, such as one that
// came in a message.
bool image_manager_holds(image_manager_t& manager, const image_t* image);

// How many images are cached (retired ones not counted).
uint32_t image_manager_cached_count(const image_manager_t& manager);

} // namespace velk
