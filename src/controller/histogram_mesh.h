// histogram_mesh_t: a colour histogram turned into a 256 × 100 graph of three additive
// curves (red, green and blue, each a filled area under a line) over a dark box. Used for
// the live view frames and for the shown photo. Main thread only (the thread of the
// graphics device).
#pragma once

#include <cstdint>

#include "velk/core/version.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/vertex_buffer.h"

namespace velk {
class GraphicsDevice;
struct histogram_t;
} // namespace velk

namespace velk::fennick {

// One vertex of the mesh: position in pixels from the box's bottom-left corner, colour.
struct histogram_vertex_t {
    float x, y;
    uint8_t r, g, b, a;
};
static_assert(sizeof(histogram_vertex_t) == 12, "histogram vertices are 12 bytes");

constexpr uint32_t HISTOGRAM_Bins = 256;
constexpr float HISTOGRAM_Width = 256.0f;
constexpr float HISTOGRAM_Height = 100.0f;
// Where the curves start: every vertex is this far right of and above its bin's corner.
constexpr float HISTOGRAM_Offset = 0.625f;
constexpr uint32_t HISTOGRAM_LineBytes = HISTOGRAM_Bins * sizeof(histogram_vertex_t);
constexpr uint32_t HISTOGRAM_FillBytes = 2 * HISTOGRAM_Bins * sizeof(histogram_vertex_t);

enum histogram_channel_index_t : int {
    HISTOGRAM_Red = 0,
    HISTOGRAM_Green = 1,
    HISTOGRAM_Blue = 2,
};

struct histogram_mesh_t {
    // The id and version of the histogram last turned into vertices; 0, 0 initially.
    version_t source;
    // The background box: fill and outline, 256 × 100. Its alignment says where the draw
    // position lies on the box.
    shape2d_t shape;
    // Per channel: the curve (256 vertices, a line strip) and the area under it (512
    // vertices, a triangle strip running down to the baseline and up again per bin).
    VertexBuffer lines[3];
    VertexBuffer fills[3];
};

// The colours of the channels' areas and lines (red, green, blue order).
extern const uint8_t HISTOGRAM_FillColours[3][4];
extern const uint8_t HISTOGRAM_LineColours[3][4];

// The shared draw state (the vertex format, and the shape library the box is drawn with),
// made by the first initialise and freed by the last release. The OpenGL widget holds a
// reference while its context lives; computing meshes needs none. False (nothing held)
// when memory runs out.
bool histogram_mesh_library_initialise();
void histogram_mesh_library_release();

// Clears the source stamp, sets the box as described above (aligned left and bottom) and
// allocates the vertex buffers. False when a buffer could not be allocated; the mesh is
// then safe to compute (channels without buffers are skipped), draw and release.
bool histogram_mesh_initialise(histogram_mesh_t& mesh);
// Frees the vertex buffers; safe on a failed or released mesh.
void histogram_mesh_release(histogram_mesh_t& mesh);

// Rewrites the vertices from the histogram unless the mesh already holds this id and
// version. Heights are 100 / √m × √bin (m the largest bin of all three channels), so the
// tallest bin reaches the top; an empty histogram (m of 0) gives flat curves.
void histogram_mesh_compute(histogram_mesh_t& mesh, const histogram_t& histogram);

// Draws the box with its corner found from (x, y) by the shape's alignment, then the
// three areas and the three lines blended additively, so overlapping channels mix
// towards white. Leaves the device blending by alpha again. Draws nothing without the
// library or a started device.
void histogram_mesh_draw(GraphicsDevice& device, histogram_mesh_t& mesh, float x, float y);

} // namespace velk::fennick
