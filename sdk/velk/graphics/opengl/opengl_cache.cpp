// The OpenGL state cache.
#include "velk/graphics/opengl/opengl_cache.h"

namespace velk {

namespace {
// Bit i of m_client_arrays stands for element i of this table.
const GLenum g_client_arrays[] = {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY,
                                  GL_TEXTURE_COORD_ARRAY};
} // namespace

// Unit −1 matches no real unit, so the next CacheActiveTexture always reaches OpenGL. Enable bits
// are kept: they record this device's own enables, which CacheSync undoes.
void OpenGLCache::CacheReset() {
    m_active_unit = -1;
    for (unit_state_t& unit : m_units)
        unit.bound_known = false;
    m_array_buffer_known = false;
    m_program_known = false;
    m_clear_known = false;
}

// Each enabled unit is selected before it is disabled, so the last unit undone stays active
// afterwards.
void OpenGLCache::CacheSync() {
    for (int i = 0; i < GRAPHICS_TextureUnits; ++i) {
        if (m_units[i].texture2d_enabled) {
            CacheActiveTexture(i);
            gl.Disable(GL_TEXTURE_2D);
            m_units[i].texture2d_enabled = false;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (m_client_arrays & (1u << i))
            gl.DisableClientState(g_client_arrays[i]);
    m_client_arrays = 0;
    // The loop stops once no bits remain.
    for (uint32_t i = 0; m_attrib_arrays != 0 && i < 32; ++i) {
        if (m_attrib_arrays & (1u << i)) {
            gl.DisableVertexAttribArray(i);
            m_attrib_arrays &= ~(1u << i);
        }
    }
}

// Without ActiveTexture, m_active_unit is never updated, and every call works on the driver's
// single unit.
void OpenGLCache::CacheActiveTexture(int unit) {
    if (unit == m_active_unit || gl.ActiveTexture == nullptr)
        return;
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    m_active_unit = unit;
}

// BindTexture acts on the active unit, so that unit is selected first. Units out of range are
// ignored.
void OpenGLCache::CacheBindTexture(int unit, uint32_t object) {
    if (unit < 0 || unit >= GRAPHICS_TextureUnits)
        return;
    CacheActiveTexture(unit);
    unit_state_t& state = m_units[unit];
    if (state.bound_known && state.bound == object)
        return;
    gl.BindTexture(GL_TEXTURE_2D, object);
    state.bound = object;
    state.bound_known = true;
}

// Every unit holding the name loses its known flag, not just the first found.
void OpenGLCache::CacheForgetTexture(uint32_t object) {
    for (unit_state_t& unit : m_units)
        if (unit.bound == object)
            unit.bound_known = false;
}

// Without BindBuffer nothing is bound or tracked.
void OpenGLCache::CacheBindArrayBuffer(uint32_t object) {
    if (gl.BindBuffer == nullptr || (m_array_buffer_known && m_array_buffer == object))
        return;
    gl.BindBuffer(GL_ARRAY_BUFFER, object);
    m_array_buffer = object;
    m_array_buffer_known = true;
}

void OpenGLCache::CacheForgetArrayBuffer(uint32_t object) {
    if (m_array_buffer == object)
        m_array_buffer_known = false;
}

void OpenGLCache::CacheUseProgram(uint32_t object) {
    if (gl.UseProgram == nullptr || (m_program_known && m_program == object))
        return;
    gl.UseProgram(object);
    m_program = object;
    m_program_known = true;
}

void OpenGLCache::CacheForgetProgram(uint32_t object) {
    if (m_program == object)
        m_program_known = false;
}

void OpenGLCache::CacheEnableTexture2D(int unit) {
    if (unit < 0 || unit >= GRAPHICS_TextureUnits || m_units[unit].texture2d_enabled)
        return;
    CacheActiveTexture(unit);
    gl.Enable(GL_TEXTURE_2D);
    m_units[unit].texture2d_enabled = true;
}

// The texture-coordinate array follows the client-active unit, so unit 0 is selected first. An
// array not in the table is ignored.
void OpenGLCache::CacheEnableClientArray(uint32_t array) {
    for (int i = 0; i < 4; ++i) {
        if (g_client_arrays[i] == array && !(m_client_arrays & (1u << i))) {
            if (array == GL_TEXTURE_COORD_ARRAY && gl.ClientActiveTexture != nullptr)
                gl.ClientActiveTexture(GL_TEXTURE0);
            gl.EnableClientState(array);
            m_client_arrays |= 1u << i;
        }
    }
}

// Indices of 32 or more are neither enabled nor tracked.
void OpenGLCache::CacheEnableAttribArray(uint32_t index) {
    if (index >= 32 || (m_attrib_arrays & (1u << index)))
        return;
    gl.EnableVertexAttribArray(index);
    m_attrib_arrays |= 1u << index;
}

// Right after a reset all three values are sent. Later, only changed ones are sent, with the
// colour compared component by component.
void OpenGLCache::CacheClear(const rgba_t& colour, double depth, uint32_t stencil) {
    if (!m_clear_known || colour.r != m_clear_colour.r || colour.g != m_clear_colour.g ||
        colour.b != m_clear_colour.b || colour.a != m_clear_colour.a)
        gl.ClearColor(colour.r, colour.g, colour.b, colour.a);
    if (!m_clear_known || depth != m_clear_depth)
        gl.ClearDepth(depth);
    if (!m_clear_known || stencil != m_clear_stencil)
        gl.ClearStencil(GLint(stencil));
    m_clear_colour = colour;
    m_clear_depth = depth;
    m_clear_stencil = stencil;
    m_clear_known = true;
}

} // namespace velk
