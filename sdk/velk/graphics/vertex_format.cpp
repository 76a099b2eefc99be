// Vertex formats.
#include "velk/graphics/vertex_format.h"

#include <GL/gl.h>

#include "velk/core/log.h"

namespace velk {

VertexFormat::VertexFormat() { version_initialise(stamp); }

VertexFormat::~VertexFormat() { Clear(); }

// A type it does not know returns 0, which makes `AddElement` reject the element.
uint32_t VertexFormat::TypeSize(uint32_t type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case 0x8368: // GL_UNSIGNED_INT_2_10_10_10_REV
    case 0x8D9F: // GL_INT_2_10_10_10_REV
        return 4;
    case GL_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

void VertexFormat::Begin() { Clear(); }

void VertexFormat::AddElement(uint32_t count, uint32_t type, int32_t semantic, const char* name) {
    uint32_t component = TypeSize(type);
    // A rejected element is logged and leaves the element count and vertex size unchanged.
    if (element_count >= MaxElements || component == 0 || count == 0 || count > 4) {
        log_writef(LEVEL_Warning, LOG_Graphics,
                   "VertexFormat: element ignored (count %u, type 0x%x, %u elements)", count,
                   type, element_count);
        return;
    }
    static const char* builtin[] = {"gl_Vertex", "gl_Normal", "gl_Color", "gl_MultiTexCoord0"};
    const char* text = "invalid";
    // The table is indexed by the semantic values 0–3. A `SEMANTIC_Attribute` without a name, or
    // any other value, is named "invalid".
    if (semantic >= SEMANTIC_Position && semantic <= SEMANTIC_TexCoord0)
        text = builtin[semantic];
    else if (semantic == SEMANTIC_Attribute && name != nullptr && name[0] != 0)
        text = name;
    vertex_element_t& element = elements[element_count++];
    stringid_resolve(element.name, string_make(text));
    element.count = count;
    element.type = type;
    element.semantic = semantic;
    // Offsets accumulate in call order. For `shape_vertex_t`, 3 floats go at 0, 2 floats at 12 and
    // 4 unsigned bytes at 20, for a size of 24.
    element.offset = size;
    size += count * component;
}

void VertexFormat::End() {
    // Only `End` fills the stride, so elements added after it have a stride of 0 until `End` runs
    // again.
    for (uint32_t i = 0; i < element_count; ++i)
        elements[i].stride = size;
    version_increment(stamp);
}

void VertexFormat::Clear() {
    for (uint32_t i = 0; i < element_count; ++i)
        stringid_resolve(elements[i].name, string_t{});
    element_count = 0;
    size = 0;
    version_increment(stamp);
    // Devices dispose of their objects built from the old layout; the stamp has already increased.
    graphics_dispose(GRAPHICS_VertexFormat, instances);
}

} // namespace velk
