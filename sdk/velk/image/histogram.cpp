// histogram_t: pixel counts per channel value.
#include "velk/image/histogram.h"

#include <algorithm>
#include <cstring>

#include "velk/core/version.h"
#include "velk/graphics/texture_grid.h"

namespace velk {

void histogram_clear(histogram_t& histogram) {
    // Zeroes every bin and maximum, then gives the histogram a fresh object id and version 1.
    histogram = histogram_t{};
    histogram.id = version_object_id();
    histogram.version = 1;
}

// Scans all 256 bins; the result is 0 for an empty image.
static uint32_t largest_bin(const uint32_t* bins) { return *std::max_element(bins, bins + 256); }

// Counts into separate tables for even and odd pixels: consecutive pixels of the same
// value (skies, black borders) would otherwise wait on each other's increment.
template <typename P>
static void count_pixels(histogram_t& histogram, const P* pixels, uint32_t width, uint32_t height,
                         uint32_t pitch) {
    // `thread_local` keeps concurrent calls on different threads apart. Being `static`, the 6 KiB
    // table (2 × 3 × 256 × 4 bytes) is not on the stack, and it is zeroed on every call.
    static thread_local uint32_t counts[2][3][256];
    memset(counts, 0, sizeof(counts));
    for (uint32_t y = 0; y < height; ++y) {
        // `pitch` counts pixels, not bytes, and is widened before multiplying.
        const P* row = pixels + size_t(y) * pitch;
        uint32_t x = 0;
        // Handles pixels in pairs. An odd width leaves one pixel: for example, width 5 pairs
        // pixels 0–1 and 2–3, and pixel 4 goes into table 0 below.
        for (; x + 1 < width; x += 2) {
            ++counts[0][0][row[x].r];
            ++counts[0][1][row[x].g];
            ++counts[0][2][row[x].b];
            ++counts[1][0][row[x + 1].r];
            ++counts[1][1][row[x + 1].g];
            ++counts[1][2][row[x + 1].b];
        }
        if (x < width) {
            ++counts[0][0][row[x].r];
            ++counts[0][1][row[x].g];
            ++counts[0][2][row[x].b];
        }
    }
    // Only red, green and blue are counted; alpha in R8G8B8A8 pixels is ignored.
    histogram_channel_t* channels[3] = {&histogram.red, &histogram.green, &histogram.blue};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            channels[c]->bins[v] = counts[0][c][v] + counts[1][c][v];
        channels[c]->maximum = largest_bin(channels[c]->bins);
    }
    histogram.maximum =
        std::max({histogram.red.maximum, histogram.green.maximum, histogram.blue.maximum});
    // Each computation raises the version, so one right after `histogram_clear` leaves it at 2.
    ++histogram.version;
}

void histogram_compute_rgb(histogram_t& histogram, const R8G8B8_t* pixels, uint32_t width,
                           uint32_t height, uint32_t pitch) {
    count_pixels(histogram, pixels, width, height, pitch);
}

void histogram_compute_rgb(histogram_t& histogram, const R8G8B8A8_t* pixels, uint32_t width,
                           uint32_t height, uint32_t pitch) {
    count_pixels(histogram, pixels, width, height, pitch);
}

// Returns false and leaves the histogram untouched when there are no pixels or the format is
// neither R8G8B8 nor R8G8B8A8.
bool histogram_compute(histogram_t& histogram, const TextureGrid& grid) {
    if (!grid.HasPixels())
        return false;
    if (grid.format == R8G8B8) {
        // Uses the image width with the padded pitch, so padding columns are never counted.
        histogram_compute_rgb(histogram, reinterpret_cast<const R8G8B8_t*>(grid.pixels), grid.width,
                              grid.height, grid.pitch);
        return true;
    }
    if (grid.format == R8G8B8A8) {
        histogram_compute_rgb(histogram, reinterpret_cast<const R8G8B8A8_t*>(grid.pixels),
                              grid.width, grid.height, grid.pitch);
        return true;
    }
    return false;
}

} // namespace velk
