// Shader programs.
#include "velk/graphics/program.h"

namespace velk {

// Both string buffers are set up here so that Release and the destructor can clear them at any
// time, even before Initialise.
Program::Program() {
    version_initialise(stamp);
    stringbuffer_initialise(vertex_source);
    stringbuffer_initialise(fragment_source);
}

Program::~Program() {
    Release();
    stringbuffer_release(vertex_source);
    stringbuffer_release(fragment_source);
}

bool Program::Initialise(const char* vertex, const char* fragment) {
    // Releasing first empties the old sources and hands back the device objects; the stamp then
    // changes so the new sources count as a change.
    Release();
    version_increment(stamp);
    if (!stringbuffer_set(vertex_source, string_make(vertex)) ||
        !stringbuffer_set(fragment_source, string_make(fragment))) {
        // On failure both sources are left empty and the device objects stay disposed, even if the
        // vertex copy succeeded.
        Release();
        return false;
    }
    return true;
}

void Program::Release() {
    // Clearing keeps the buffers usable; they are freed only in the destructor.
    stringbuffer_clear(vertex_source);
    stringbuffer_clear(fragment_source);
    graphics_dispose(GRAPHICS_Program, instances);
}

} // namespace velk
