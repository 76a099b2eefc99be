// histogram_mesh_t: histogram curves as vertices, and their additive drawing.
#include "controller/histogram_mesh.h"

#include <GL/gl.h>
#include <cmath>
#include <new>

#include "velk/graphics/graphics_device.h"
#include "velk/graphics/matrix.h"
#include "velk/graphics/vertex_format.h"
#include "velk/image/histogram.h"

namespace velk::fennick {

// RGBA bytes per channel. The areas stay at 153 so that, under additive blending, the brighter
// lines (255) remain visible over them.
const uint8_t HISTOGRAM_FillColours[3][4] = {
    {153, 25, 25, 255},
    {25, 153, 25, 255},
    {25, 25, 153, 255},
};
const uint8_t HISTOGRAM_LineColours[3][4] = {
    {255, 25, 25, 255},
    {25, 255, 25, 255},
    {25, 25, 255, 255},
};

namespace {

// The reference count lets several owners share one vertex format. Its layout, two floats of
// position then four colour bytes, matches histogram_vertex_t's 12 bytes.
struct histogram_mesh_library_t {
    int references = 0;
    VertexFormat format;
};

// Null while no library reference is held; histogram_mesh_draw checks it before any strip reaches
// draw_strip.
histogram_mesh_library_t* g_mesh_library = nullptr;

histogram_vertex_t make_vertex(float x, float y, const uint8_t (&colour)[4]) {
    return histogram_vertex_t{x, y, colour[0], colour[1], colour[2], colour[3]};
}

// A channel whose buffer was never allocated is skipped, so a partly failed mesh still draws its
// other curves.
void draw_strip(GraphicsDevice& device, VertexBuffer& buffer, uint32_t primitive, uint32_t count) {
    if (buffer.bytes == nullptr)
        return;
    device.SetVertexStream(buffer, g_mesh_library->format);
    DrawOptions options;
    options.primitive = primitive;
    options.count = count;
    device.Draw(options);
}

} // namespace

// Each success adds one reference. Only the first call makes the library, and it releases its
// shape library reference again when the allocation fails, so a false result holds nothing.
bool histogram_mesh_library_initialise() {
    if (g_mesh_library != nullptr) {
        ++g_mesh_library->references;
        return true;
    }
    if (!shape_library_initialise())
        return false;
    histogram_mesh_library_t* library = new (std::nothrow) histogram_mesh_library_t;
    if (library == nullptr) {
        shape_library_release();
        return false;
    }
    library->format.Begin();
    library->format.AddElement(2, GL_FLOAT, SEMANTIC_Position);
    library->format.AddElement(4, GL_UNSIGNED_BYTE, SEMANTIC_Colour);
    library->format.End();
    library->references = 1;
    g_mesh_library = library;
    return true;
}

void histogram_mesh_library_release() {
    // Releases beyond the last reference do nothing; the shape library reference goes only after
    // the format's owner is deleted.
    if (g_mesh_library == nullptr || --g_mesh_library->references > 0)
        return;
    delete g_mesh_library;
    g_mesh_library = nullptr;
    shape_library_release();
}

bool histogram_mesh_initialise(histogram_mesh_t& mesh) {
    mesh.source = version_t{0, 0};
    shape_clear(mesh.shape);
    mesh.shape.kinds = SHAPE_Fill | SHAPE_Outline;
    mesh.shape.width = HISTOGRAM_Width;
    mesh.shape.height = HISTOGRAM_Height;
    mesh.shape.fillColour = rgba_t{0.1f, 0.1f, 0.1f, 0.85f};
    mesh.shape.outlineColour = rgba_t{0.4f, 0.4f, 0.4f, 0.7f};
    bool allocated = true;
    for (int c = 0; c < 3; ++c) {
        // Initialise is called before `&& allocated` is tested, so every buffer is still attempted
        // after an earlier one fails.
        allocated = mesh.fills[c].Initialise(HISTOGRAM_FillBytes) && allocated;
        allocated = mesh.lines[c].Initialise(HISTOGRAM_LineBytes) && allocated;
    }
    return allocated;
}

void histogram_mesh_release(histogram_mesh_t& mesh) {
    for (int c = 0; c < 3; ++c) {
        mesh.fills[c].Release();
        mesh.lines[c].Release();
    }
    mesh.source = version_t{0, 0};
}

void histogram_mesh_compute(histogram_mesh_t& mesh, const histogram_t& histogram) {
    // The stamp is updated before the buffers are checked, so a channel without buffers is not
    // retried for the same id and version.
    if (mesh.source.id == histogram.id && mesh.source.version == histogram.version)
        return;
    mesh.source = version_t{histogram.id, histogram.version};
    // An empty histogram (no pixels counted) has no tallest bin to scale by: its curves
    // lie flat on the baseline instead of dividing by zero.
    const float scale =
        histogram.maximum > 0 ? HISTOGRAM_Height / std::sqrt(float(histogram.maximum)) : 0.0f;
    const histogram_channel_t* channels[3] = {&histogram.red, &histogram.green, &histogram.blue};
    for (int c = 0; c < 3; ++c) {
        VertexBuffer& line = mesh.lines[c];
        VertexBuffer& fill = mesh.fills[c];
        if (line.bytes == nullptr || fill.bytes == nullptr || line.capacity < HISTOGRAM_LineBytes ||
            fill.capacity < HISTOGRAM_FillBytes)
            continue;
        histogram_vertex_t* line_vertices = reinterpret_cast<histogram_vertex_t*>(line.bytes);
        histogram_vertex_t* fill_vertices = reinterpret_cast<histogram_vertex_t*>(fill.bytes);
        // Each bin adds one line vertex at the curve and two fill vertices, one at the curve and
        // one on the baseline, so the triangle strip zigzags under the curve.
        for (uint32_t k = 0; k < HISTOGRAM_Bins; ++k) {
            float x = float(k) + HISTOGRAM_Offset;
            // A bin above the overall maximum cannot come from one computation; clamping
            // keeps a hand-made histogram inside the box.
            float height = scale * std::sqrt(float(channels[c]->bins[k]));
            height = height < HISTOGRAM_Height ? height : HISTOGRAM_Height;
            float y = height + HISTOGRAM_Offset;
            line_vertices[k] = make_vertex(x, y, HISTOGRAM_LineColours[c]);
            fill_vertices[2 * k] = make_vertex(x, y, HISTOGRAM_FillColours[c]);
            fill_vertices[2 * k + 1] = make_vertex(x, HISTOGRAM_Offset, HISTOGRAM_FillColours[c]);
        }
        // Marking the whole buffer as used makes the draws cover all 256 and 512 vertices; Touch
        // flags the buffer as changed.
        line.offset = line.used = HISTOGRAM_LineBytes;
        fill.offset = fill.used = HISTOGRAM_FillBytes;
        line.Touch();
        fill.Touch();
    }
}

void histogram_mesh_draw(GraphicsDevice& device, histogram_mesh_t& mesh, float x, float y) {
    if (g_mesh_library == nullptr || !device.IsStarted())
        return;
    const uint32_t alignment = mesh.shape.alignment;
    // For example, centred alignment moves x back by 128, and right alignment by 256, to reach the
    // left edge.
    if (!(alignment & ALIGN_Left))
        x -= (alignment & ALIGN_Right) ? mesh.shape.width : mesh.shape.width / 2;
    if (!(alignment & ALIGN_Bottom))
        y -= (alignment & ALIGN_Top) ? mesh.shape.height : mesh.shape.height / 2;
    // The box is drawn from its bottom-left corner, where the vertices are measured from.
    shape2d_t box = mesh.shape;
    box.alignment = ALIGN_Left | ALIGN_Bottom;
    shape_draw(device, box, x, y);

    matrix4x4_t matrix;
    matrix_identity(matrix);
    matrix_apply_translation(matrix, vector3_t{x, y, 0});
    shape_set_matrices(device, matrix);
    // Source alpha added onto the target, so where red, green and blue overlap the colours add up
    // towards white.
    device.SetBlend(GL_SRC_ALPHA, GL_ONE);
    for (int c = 0; c < 3; ++c)
        draw_strip(device, mesh.fills[c], GL_TRIANGLE_STRIP, 2 * HISTOGRAM_Bins);
    for (int c = 0; c < 3; ++c)
        draw_strip(device, mesh.lines[c], GL_LINE_STRIP, HISTOGRAM_Bins);
    // The usual alpha blending is restored for whatever the device draws next.
    device.SetBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace velk::fennick
