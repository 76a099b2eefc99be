// Line graphs of the latest samples of a ring, drawn over a shape frame. Main thread.
#pragma once

#include <cstdint>

#include "velk/graphics/shape.h"

namespace velk {

struct graph_t {
    shape2d_t shape;      // the frame: size, alignment, background kinds
    int32_t start;        // where the next sample will be written in the ring
    int32_t count;        // how many of the latest samples to plot
    const float* samples; // the ring (not owned)
    int32_t capacity;     // samples in the ring
    bool invert;          // plot 1 / sample
    float maximum;        // the value drawn at the full height
    rgba_t lineColour;
};

// Holds the shape library too. Made by the first initialise, freed by the last release.
bool graph_library_initialise();
void graph_library_release();
// Clears the shape; no samples, not inverted, maximum 1, white line.
void graph_clear(graph_t& graph);
// Draws the frame at (x, y), then the min(count, capacity) latest samples, oldest first,
// as one line strip clamped to 0 … maximum. Fewer than two samples draw only the frame.
void graph_draw(GraphicsDevice& device, const graph_t& graph, float x, float y);

} // namespace velk
