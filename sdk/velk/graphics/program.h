// Shader programs: the vertex and fragment shader sources with a change stamp. The
// device compiles and links them on drivers with shaders (OpenGL 2.0 and later).
#pragma once

#include "velk/core/stringbuffer.h"
#include "velk/graphics/graphics_resource.h"

namespace velk {

class Program {
  public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Copies both sources; false, released, when memory runs out.
    bool Initialise(const char* vertex_source, const char* fragment_source);
    // Drops the sources and hands device objects back; safe twice.
    void Release();

    version_t stamp;
    stringbuffer_t vertex_source;
    stringbuffer_t fragment_source;
    instance_slots_t instances;
};

} // namespace velk
