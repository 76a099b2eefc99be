// Line graphs.
#include "velk/graphics/graph.h"

#include <GL/gl.h>
#include <algorithm>

#include "velk/core/log.h"
#include "velk/graphics/draw_buffer.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/matrix.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {

// Matches the format built at initialise: three floats of position and then four colour bytes, 16
// bytes in all.
struct graph_vertex_t {
    float x, y, z;
    uint8_t r, g, b, a;
};
static_assert(sizeof(graph_vertex_t) == 16, "graph vertices are 16 bytes");

constexpr uint32_t GraphBufferBytes = 16384;
// 16384 / 16 = 1024 vertices, what one buffer of the ring holds, so a capped graph always fits in
// DrawBegin.
constexpr int32_t GraphMaxPoints = int32_t(GraphBufferBytes / sizeof(graph_vertex_t));

struct graph_library_t {
    int references = 0;
    VertexFormat format;
    DrawBuffer buffer;
};

graph_library_t* g_graphs = nullptr;

// The component is clamped and then scaled, and the conversion truncates: 0.5 becomes 127.5, then
// 127.
uint8_t colour_byte(float component) {
    return uint8_t(std::clamp(component, 0.0f, 1.0f) * 255.0f);
}

} // namespace

bool graph_library_initialise() {
    if (g_graphs != nullptr) {
        ++g_graphs->references;
        return true;
    }
    if (!shape_library_initialise())
        return false;
    graph_library_t* library = new (std::nothrow) graph_library_t;
    // A ring of four 16 KiB buffers lets four graph draws go out before a buffer is written again.
    if (library == nullptr || !library->buffer.Initialise(GraphBufferBytes, 4)) {
        delete library;
        shape_library_release();
        return false;
    }
    library->format.Begin();
    library->format.AddElement(3, GL_FLOAT, SEMANTIC_Position);
    library->format.AddElement(4, GL_UNSIGNED_BYTE, SEMANTIC_Colour);
    library->format.End();
    library->references = 1;
    g_graphs = library;
    log_writef(LEVEL_Info, LOG_General, "graph library initialised");
    return true;
}

void graph_library_release() {
    if (g_graphs == nullptr || --g_graphs->references > 0)
        return;
    // Deleting the library destroys its DrawBuffer, which releases the ring.
    delete g_graphs;
    g_graphs = nullptr;
    shape_library_release();
}

void graph_clear(graph_t& graph) {
    shape_clear(graph.shape);
    graph.start = 0;
    graph.count = 0;
    graph.samples = nullptr;
    graph.capacity = 0;
    graph.invert = false;
    graph.maximum = 1.0f;
    graph.lineColour = rgba_t{1, 1, 1, 1};
}

void graph_draw(GraphicsDevice& device, const graph_t& graph, float x, float y) {
    if (g_graphs == nullptr || !device.IsStarted())
        return;
    shape_draw(device, graph.shape, x, y);
    // Points are limited by the samples recorded, the ring's capacity and the vertices one buffer
    // holds.
    int32_t n = std::min(graph.count, graph.capacity);
    n = std::min(n, GraphMaxPoints);
    // One sample has no line to draw, and n − 1 divides the width below.
    if (n < 2 || graph.samples == nullptr || !(graph.maximum > 0))
        return;
    rectangle_t r;
    shape_bounds(r, graph.shape);
    float width = r.x1 - r.x0, height = r.y1 - r.y0;
    graph_vertex_t* v = nullptr;
    if (!g_graphs->buffer.DrawBegin(v, uint32_t(n)))
        return;
    int32_t capacity = graph.capacity;
    // Normalises a negative or oversized start into 0 to capacity − 1: start −1 with capacity 8
    // becomes 7.
    int32_t start = ((graph.start % capacity) + capacity) % capacity;
    for (int32_t j = 0; j < n; ++j) {
        // The n samples just before start are taken oldest first: with capacity 8, start 3 and n 5
        // the indices are 6, 7, 0, 1, 2.
        float value = graph.samples[(start + capacity - n + j) % capacity];
        if (graph.invert)
            value = value != 0 ? 1 / value : graph.maximum;
        value = value >= 0 ? std::min(value, graph.maximum) : 0; // NaN too
        // Points are spread evenly from the left edge to the right: width 100 with n 5 puts them
        // 25 apart. A value equal to the maximum reaches the top.
        v[j] = graph_vertex_t{r.x0 + float(j) * width / float(n - 1),
                              r.y0 + value * height / graph.maximum,
                              0,
                              colour_byte(graph.lineColour.r),
                              colour_byte(graph.lineColour.g),
                              colour_byte(graph.lineColour.b),
                              colour_byte(graph.lineColour.a)};
    }
    matrix4x4_t matrix;
    matrix_identity(matrix);
    matrix_apply_translation(matrix, vector3_t{x, y, 0});
    shape_set_matrices(device, matrix);
    device.SetVertexStream(g_graphs->buffer.Current(), g_graphs->format);
    DrawOptions options;
    options.primitive = GL_LINE_STRIP;
    options.count = uint32_t(n);
    // The first vertex comes from where Reserve placed these vertices, which may be the start of
    // the buffer after a wrap.
    options.first = g_graphs->buffer.FirstVertex();
    device.Draw(options);
    g_graphs->buffer.DrawEnd();
}

} // namespace velk
