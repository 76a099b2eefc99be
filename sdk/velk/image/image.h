// image_t: one decoded file: its pixels in a texture grid, its colour histogram, and
// the stamp of the file it was decoded from. Shared by reference count between the
// image manager and whoever loaded it.
#pragma once

#include <cstdint>

#include "velk/core/stringid.h"
#include "velk/graphics/texture_grid.h"
#include "velk/image/histogram.h"

namespace velk {

// What identifies a version of a file on disk: its modification time to the
// nanosecond and its size.
struct image_file_stamp_t {
    int64_t modified = 0; // nanoseconds since 1970
    uint64_t size = 0;
};

inline bool operator==(const image_file_stamp_t& a, const image_file_stamp_t& b) {
    return a.modified == b.modified && a.size == b.size;
}

// Reads the stamp of a regular file. False (stamp unchanged) when there is none.
bool image_file_stamp(const char* path, image_file_stamp_t& stamp);

// The pixels and histogram are written only before the image is handed out; after
// that they never change, so any thread may read them until it gives its reference
// back. A changed file is decoded into a new image_t instead.
struct image_t {
    stringid_t name;          // the file's name without its folder
    stringid_t path;          // the full path; the cache key
    image_file_stamp_t stamp; // the file when it was decoded
    uint32_t full_width = 0;  // the upright size of the whole picture in the file; the
    uint32_t full_height = 0; // grid is smaller when a scaled decode was asked for
    int32_t references = 0;   // owned by the image manager
    TextureGrid grid;
    histogram_t histogram;
};

// Empty names, a zero stamp, no pixels and a cleared histogram with a fresh id.
void image_initialise(image_t& image);
// Drops the two names and frees the pixels; safe to call twice.
void image_release(image_t& image);

} // namespace velk
