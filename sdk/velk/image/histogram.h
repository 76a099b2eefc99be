// histogram_t: the colour histogram of an image, a pixel count per value 0 to 255 for
// red, green and blue, with a change stamp for the renderer of the histogram.
#pragma once

#include <cstdint>

#include "velk/graphics/pixelformat.h"

namespace velk {

class TextureGrid;

struct histogram_channel_t {
    uint32_t maximum = 0; // the largest bin
    uint32_t bins[256] = {};
};

struct histogram_t {
    uint32_t maximum = 0; // the largest bin of the three channels
    int32_t id = 0;       // from version_object_id
    int32_t version = 0;  // 1 after clear, incremented by each computation
    histogram_channel_t red, green, blue;
};

// Zeroes every bin and maximum, takes a new id and sets the version to 1.
void histogram_clear(histogram_t& histogram);

// Counts the pixels of an R8G8B8 or R8G8B8A8 grid and increments the version. Returns
// false, leaving the histogram untouched, for a grid without pixels or of another
// format.
bool histogram_compute(histogram_t& histogram, const TextureGrid& grid);

// Counts the width × height pixels whose rows are `pitch` pixels apart (the alpha of
// R8G8B8A8 is ignored), sets the maxima and increments the version.
void histogram_compute_rgb(histogram_t& histogram, const R8G8B8_t* pixels, uint32_t width,
                           uint32_t height, uint32_t pitch);
void histogram_compute_rgb(histogram_t& histogram, const R8G8B8A8_t* pixels, uint32_t width,
                           uint32_t height, uint32_t pitch);

} // namespace velk
