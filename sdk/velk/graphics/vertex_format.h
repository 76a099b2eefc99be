// Vertex formats: which elements a vertex holds (position, normal, colour, texture
// coordinate or a named shader attribute), their component types and offsets, and the
// vertex size.
#pragma once

#include <cstdint>

#include "velk/core/stringid.h"
#include "velk/graphics/graphics_resource.h"

namespace velk {

enum vertex_semantic_t : int32_t {
    SEMANTIC_Position = 0,  // "gl_Vertex"
    SEMANTIC_Normal = 1,    // "gl_Normal"
    SEMANTIC_Colour = 2,    // "gl_Color"
    SEMANTIC_TexCoord0 = 3, // "gl_MultiTexCoord0"
    SEMANTIC_Attribute = 4, // a named shader attribute
};

struct vertex_element_t {
    stringid_t name;
    uint32_t count = 0; // components
    uint32_t type = 0;  // OpenGL component type
    int32_t semantic = 0;
    uint32_t offset = 0; // bytes from the vertex start
    uint32_t stride = 0; // the vertex size, set by End
};

class VertexFormat {
  public:
    static constexpr uint32_t MaxElements = 16;

    VertexFormat();
    ~VertexFormat();
    VertexFormat(const VertexFormat&) = delete;
    VertexFormat& operator=(const VertexFormat&) = delete;

    // Begin empties the format; AddElement appends `count` components of the OpenGL
    // type (ignored beyond MaxElements or for an unknown type, logged); End stores the
    // vertex size in every element. The element's name is the semantic's built-in name,
    // `name` for SEMANTIC_Attribute, "invalid" for anything else.
    void Begin();
    void AddElement(uint32_t count, uint32_t type, int32_t semantic, const char* name = nullptr);
    void End();
    // Empties the format and drops the element names; hands device objects back.
    void Clear();

    // Bytes of one component of an OpenGL type; 0 for types it does not know.
    static uint32_t TypeSize(uint32_t type);

    version_t stamp;
    vertex_element_t elements[MaxElements];
    uint32_t element_count = 0;
    uint32_t size = 0; // the vertex size (stride)
    instance_slots_t instances;
};

} // namespace velk
