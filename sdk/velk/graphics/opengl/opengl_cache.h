// The OpenGL state the device last set, so it sets nothing twice: the active texture
// unit, the clear values, the objects bound per unit, the program in use and the
// buffer bound for vertices; and the enables a draw made, so they are undone after it.
#pragma once

#include <cstdint>

#include "velk/graphics/geometry.h"
#include "velk/graphics/graphics_state.h"
#include "velk/graphics/opengl/opengl_context.h"

namespace velk {

class OpenGLCache : public OpenGLContext {
  public:
    // Forgets every object and value it knows, so the next call of each kind reaches
    // OpenGL; used at the start of a frame, when other code may have drawn in between.
    void CacheReset();
    // Undoes the enables of the last draw: texturing, client arrays, attribute arrays.
    void CacheSync();

    void CacheActiveTexture(int unit);
    void CacheBindTexture(int unit, uint32_t object);
    // Forgets bindings of objects that were just deleted (OpenGL reuses their names).
    void CacheForgetTexture(uint32_t object);
    void CacheBindArrayBuffer(uint32_t object);
    void CacheForgetArrayBuffer(uint32_t object);
    void CacheUseProgram(uint32_t object);
    void CacheForgetProgram(uint32_t object);
    // Per-draw enables, undone by CacheSync.
    void CacheEnableTexture2D(int unit);
    void CacheEnableClientArray(uint32_t array); // GL_VERTEX_ARRAY, ... on unit 0
    void CacheEnableAttribArray(uint32_t index);
    void CacheClear(const rgba_t& colour, double depth, uint32_t stencil);

  protected:
    struct unit_state_t {
        bool bound_known = false;
        uint32_t bound = 0;
        bool texture2d_enabled = false; // by the current draw
    };
    int m_active_unit = -1;
    unit_state_t m_units[GRAPHICS_TextureUnits];
    bool m_array_buffer_known = false;
    uint32_t m_array_buffer = 0;
    bool m_program_known = false;
    uint32_t m_program = 0;
    bool m_clear_known = false;
    rgba_t m_clear_colour;
    double m_clear_depth = 1.0;
    uint32_t m_clear_stencil = 0;
    uint32_t m_client_arrays = 0; // bits: vertex, normal, colour, texture coordinate
    uint32_t m_attrib_arrays = 0; // bit per attribute index below 32
};

} // namespace velk
