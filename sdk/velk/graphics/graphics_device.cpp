// The graphics device: start, frames, state and draws.
#include "velk/graphics/graphics_device.h"

#include <cstdio>
#include <cstring>

#include "velk/core/log.h"
#include "velk/graphics/render_target.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"
#include "velk/graphics/vertex_buffer.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {
// Column-major identity, loaded into both built-in matrices at every UpdateBegin so each frame
// starts with no transform.
const float g_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

GraphicsDevice::GraphicsDevice() = default;

GraphicsDevice::~GraphicsDevice() { Stop(); }

// Stop runs first so a restart gives back the previous id and scope. The uniforms are resolved
// before the device id is taken, so each failure path below must release the scope and clear
// uniform_scope itself.
bool GraphicsDevice::Start() {
    Stop();
    m_thread = pthread_self();
    m_state = GraphicsState{};
    scope_initialise(m_state.scope);
    uniform_scope = &m_state.scope;
    // Sizes are in bytes: 8 for two floats, 64 for a 4 × 4 float matrix. The last argument is the
    // same 4 that ResolveUniform passes.
    m_state.render_target_size =
        scope_resolve(m_state.scope, string_make("RenderTargetSize"), 8, 4);
    m_state.model_view = scope_resolve(m_state.scope, string_make("gl_ModelViewMatrix"), 64, 4);
    m_state.projection = scope_resolve(m_state.scope, string_make("gl_ProjectionMatrix"), 64, 4);
    // Each "textureN" uniform holds a Texture* that SetTexture and UnsetTexture write. The longest
    // name, "texture7", fits the 16-byte buffer.
    for (int i = 0; i < GRAPHICS_TextureUnits; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "texture%d", i);
        m_state.texture_uniforms[i] =
            scope_resolve(m_state.scope, string_make(name), uint32_t(sizeof(Texture*)), 4);
    }

    // The call fills `generation` on success and returns 0 when every id is taken.
    device_id = graphics_device_allocate(generation);
    if (device_id == 0) {
        log_writef(LEVEL_Error, LOG_Graphics,
                   "No graphics device slot free: %d devices are running", GRAPHICS_MaxDevices);
        scope_release(m_state.scope);
        uniform_scope = nullptr;
        return false;
    }
    // The cache is reset before querying, so nothing known from an earlier context is trusted on
    // the new one.
    CacheReset();
    bool queried = QueryCapabilities();
    // A failed query on a driver without even glGetError undoes what was taken, in reverse order:
    // the id, then the scope.
    if (!queried && gl.GetError == nullptr) {
        graphics_device_free(device_id);
        device_id = 0;
        scope_release(m_state.scope);
        uniform_scope = nullptr;
        return false;
    }
    // The checks cascade downward. A driver that reports 3.x but has only the 1.4 entry points
    // goes 3_0 → 2_0 → 1_5 → 1_4. The `>=` tests rely on the table ids rising with the version.
    opengl_table_id_t id = opengl_choose_table(version_major, version_minor);
    // A driver that reports a version but lacks its entry points gets the table it can run.
    if (id >= TABLE_3_0 && !gl.has_3_0)
        id = TABLE_2_0;
    if (id >= TABLE_2_0 && !gl.has_2_0)
        id = TABLE_1_5;
    if (id >= TABLE_1_5 && !gl.has_1_5)
        id = TABLE_1_4;
    table = opengl_table(id);
    log_writef(LEVEL_Info, LOG_Graphics, "Selected interface for OpenGL v%s", table->name);
    // A max_texture_size of 0 or less (nothing was read) falls back to 64.
    TextureGrid::SetDeviceCapabilities(uint32_t(max_texture_size > 0 ? max_texture_size : 64),
                                       GetCapability(CAPABILITY_GL_ARB_texture_non_power_of_two));
    m_started = true;
    return queried;
}

// m_started makes a second call a no-op. DisposeAll runs while the id is still held:
// graphics_device_free drops the queued lists, and objects left in them would never be deleted.
// uniform_scope is cleared before the scope is released.
void GraphicsDevice::Stop() {
    if (!m_started)
        return;
    gl.Finish();
    DisposeAll();
    ReleasePrograms();
    graphics_device_free(device_id);
    device_id = 0;
    table = opengl_table(TABLE_None);
    uniform_scope = nullptr;
    scope_release(m_state.scope);
    m_state = GraphicsState{};
    m_started = false;
    log_writef(LEVEL_Info, LOG_Graphics, "GraphicsDevice stopped");
}

// Negative sizes become 0. The size is only stored; SetView applies it at the next UpdateBegin or
// UpdateEnd.
void GraphicsDevice::Resize(int width, int height) {
    m_state.window_width = width > 0 ? width : 0;
    m_state.window_height = height > 0 ? height : 0;
}

// The "RenderTargetSize" uniform gets the size as two floats. The null check covers a device that
// was never started.
void GraphicsDevice::SetView(int width, int height) {
    m_state.view_width = width;
    m_state.view_height = height;
    float size[2] = {float(width), float(height)};
    if (m_state.render_target_size != nullptr)
        scope_write(*m_state.render_target_size, size, sizeof(size));
}

// The cache is reset because other code may have changed OpenGL state between frames. Program and
// texture units are cleared so no draw inherits the last frame's bindings. When table->Update
// fails, the render target is dropped and the view returns to the window. The rest of the state is
// still set, so drawing may go on after a false result.
bool GraphicsDevice::UpdateBegin() {
    if (!m_started)
        return false;
    CacheReset();
    if (m_state.render_target == nullptr)
        SetView(m_state.window_width, m_state.window_height);
    SetMatrix(m_state.model_view, g_identity);
    SetMatrix(m_state.projection, g_identity);
    m_state.program = nullptr;
    for (int i = 0; i < GRAPHICS_TextureUnits; ++i)
        UnsetTexture(i);
    bool updated = table->Update(*this, m_state);
    if (!updated) {
        m_state.render_target = nullptr;
        SetView(m_state.window_width, m_state.window_height);
    }
    gl.Viewport(0, 0, m_state.view_width, m_state.view_height);
    // 2D drawing blends by alpha and never tests depth.
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // TexEnvi applies to the active unit, so unit 0 is selected first when the driver has
    // ActiveTexture.
    if (gl.ActiveTexture != nullptr)
        CacheActiveTexture(0);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return updated;
}

// The target and its colour size are set before UpdateBegin, whose non-null check then keeps this
// view instead of the window's.
bool GraphicsDevice::UpdateBegin(RenderTarget& target) {
    if (!m_started)
        return false;
    m_state.render_target = &target;
    SetView(int(target.colour.width), int(target.colour.height));
    return UpdateBegin();
}

// Validate runs after the flush to check errors. Queued objects are destroyed at every frame end.
// Calling Update with a null target rebinds the window framebuffer, and the view goes back to the
// window so "RenderTargetSize" matches it between frames.
void GraphicsDevice::UpdateEnd() {
    if (!m_started)
        return;
    gl.Flush();
    Validate();
    DisposeAll();
    if (m_state.render_target != nullptr) {
        m_state.render_target = nullptr;
        table->Update(*this, m_state); // back to the window's framebuffer
    }
    SetView(m_state.window_width, m_state.window_height);
}

void GraphicsDevice::Clear(const ClearOptions& options) {
    if (!m_started)
        return;
    // CacheClear calls OpenGL only for clear values that changed since the last clear.
    CacheClear(options.colour, options.depth, options.stencil);
    gl.Clear(options.mask);
}

// The streams and index buffer are dropped even when nothing is drawn: a stopped device, a count
// of 0, or a rejected indexed draw.
void GraphicsDevice::Draw(const DrawOptions& options) {
    if (m_started && options.count > 0) {
        OpenGLInterface::Synchronise(m_state);
        if (options.indexed) {
            IndexBuffer* indices = m_state.index_buffer;
            // The sum is taken in 64 bits so it cannot wrap. In 32 bits, first 4294967295 plus
            // count 2 would wrap to 1 and pass. The byte offset is first × index size; for
            // example, first 6 with 16-bit indices starts 12 bytes in.
            if (indices != nullptr && indices->bytes != nullptr &&
                uint64_t(options.first) + options.count <= indices->count) {
                CacheBindArrayBuffer(0);
                gl.DrawElements(options.primitive, GLsizei(options.count),
                                indices->format == INDEX_32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                indices->bytes + size_t(options.first) * indices->IndexSize());
            } else {
                log_writef(LEVEL_Warning, LOG_Graphics,
                           "Indexed draw of %u indices from %u without such indices", options.count,
                           options.first);
            }
        } else {
            gl.DrawArrays(options.primitive, GLint(options.first), GLsizei(options.count));
        }
        // Undoes the texturing and array enables this draw made.
        CacheSync();
    }
    m_state.stream_count = 0;
    m_state.index_buffer = nullptr;
}

void GraphicsDevice::SetProgram(Program& program) { m_state.program = &program; }

void GraphicsDevice::UnsetProgram() { m_state.program = nullptr; }

// The texture is stored both in the state and in its "textureN" uniform. An out-of-range unit, or
// a stopped device, changes neither.
void GraphicsDevice::SetTexture(Texture& texture, int unit) {
    if (unit < 0 || unit >= GRAPHICS_TextureUnits || !m_started)
        return;
    m_state.textures[unit] = &texture;
    Texture* pointer = &texture;
    scope_write(*m_state.texture_uniforms[unit], &pointer, sizeof(pointer));
}

void GraphicsDevice::UnsetTexture(int unit) {
    if (unit < 0 || unit >= GRAPHICS_TextureUnits || !m_started)
        return;
    m_state.textures[unit] = nullptr;
    Texture* pointer = nullptr;
    scope_write(*m_state.texture_uniforms[unit], &pointer, sizeof(pointer));
}

// There is no m_started check here. Streams accumulate until the next Draw resets stream_count.
void GraphicsDevice::SetVertexStream(VertexBuffer& buffer, VertexFormat& format) {
    if (m_state.stream_count >= GRAPHICS_MaxStreams) {
        log_writef(LEVEL_Warning, LOG_Graphics, "More than %d vertex streams in one draw",
                   GRAPHICS_MaxStreams);
        return;
    }
    m_state.streams[m_state.stream_count++] = vertex_stream_t{&buffer, &format};
}

void GraphicsDevice::SetIndexBuffer(IndexBuffer& buffer) { m_state.index_buffer = &buffer; }

void GraphicsDevice::SetBlend(uint32_t source, uint32_t destination) {
    if (m_started)
        gl.BlendFunc(source, destination);
}

// OpenGLInterface returns nonzero on success. A stopped device never calls it.
bool GraphicsDevice::PrepareProgram(Program& program) {
    return m_started && OpenGLInterface::PrepareProgram(&program) != 0;
}
bool GraphicsDevice::PrepareTexture(Texture& texture) {
    return m_started && OpenGLInterface::PrepareTexture(&texture) != 0;
}
bool GraphicsDevice::PrepareVertexBuffer(VertexBuffer& buffer) {
    return m_started && OpenGLInterface::PrepareVertexBuffer(&buffer) != 0;
}
// Vertex formats need no device object: the arrays are set from them at every draw.
bool GraphicsDevice::PrepareVertexFormat(VertexFormat&) { return m_started; }
bool GraphicsDevice::PrepareRenderTarget(RenderTarget& target) {
    return m_started && OpenGLInterface::PrepareRenderTarget(&target) != 0;
}

void GraphicsDevice::WaitUntilIdle() {
    if (m_started)
        gl.Finish();
}

// The name is created in the device's scope when missing; see the header for the null cases.
scope_variable_t* GraphicsDevice::ResolveUniform(const char* name, uint32_t size) {
    return m_started ? scope_resolve(m_state.scope, string_make(name), size, 4) : nullptr;
}

// Only a uniform of exactly 64 bytes is written, so a null uniform or one resolved with another
// size is left alone.
void GraphicsDevice::SetMatrix(scope_variable_t* uniform, const float* matrix) {
    if (uniform != nullptr && uniform->size == 64)
        scope_write(*uniform, matrix, 64);
}

} // namespace velk
