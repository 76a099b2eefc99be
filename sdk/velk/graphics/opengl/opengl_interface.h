// The version tables of the graphics device: for each OpenGL version family, how the
// device binds its render target, applies the state before a draw, and creates,
// uploads and destroys the OpenGL object of each resource kind. A null entry means the
// driver cannot hold that kind (vertex buffers before 1.5, programs before 2.0, render
// targets before 3.0) and the device falls back (client memory, no program, the window).
#pragma once

#include <cstdint>

#include "velk/container/vector.h"
#include "velk/graphics/graphics_state.h"
#include "velk/graphics/opengl/opengl_cache.h"

namespace velk {

class OpenGLInterface;
class Program;
class RenderTarget;
class Texture;
class VertexBuffer;
struct instance_slot_t;

struct opengl_table_t {
    opengl_table_id_t id;
    const char* name; // "1.1", ...
    bool (*Update)(OpenGLInterface&, GraphicsState&);
    bool (*Synchronise)(OpenGLInterface&, GraphicsState&);
    bool (*CreateTexture)(OpenGLInterface&, Texture&, instance_slot_t&);
    bool (*UploadTexture)(OpenGLInterface&, Texture&, instance_slot_t&);
    void (*DisposeTexture)(OpenGLInterface&, uint32_t object);
    bool (*CreateVertexBuffer)(OpenGLInterface&, VertexBuffer&, instance_slot_t&);
    bool (*UploadVertexBuffer)(OpenGLInterface&, VertexBuffer&, instance_slot_t&);
    void (*DisposeVertexBuffer)(OpenGLInterface&, uint32_t object);
    bool (*CreateProgram)(OpenGLInterface&, Program&, instance_slot_t&);
    bool (*UploadProgram)(OpenGLInterface&, Program&, instance_slot_t&);
    void (*DisposeProgram)(OpenGLInterface&, uint32_t object);
    bool (*CreateRenderTarget)(OpenGLInterface&, RenderTarget&, instance_slot_t&);
    bool (*UploadRenderTarget)(OpenGLInterface&, RenderTarget&, instance_slot_t&);
    void (*DisposeRenderTarget)(OpenGLInterface&, uint32_t object);
};

// The table of an id; never null.
const opengl_table_t* opengl_table(opengl_table_id_t id);

// What the device learnt of a linked program: its uniforms with the scope variables
// that feed them, and where its named attributes go.
struct program_uniform_t {
    int32_t location = -1;
    uint32_t type = 0;
    int32_t array_size = 1;
    scope_variable_t* variable = nullptr;
    uint32_t uploaded_version = 0; // 0: never uploaded
};

struct program_attribute_t {
    stringid_t name;
    int32_t location = -1;
};

struct program_info_t {
    uint32_t object = 0;
    vector_t<program_uniform_t> uniforms;
    vector_t<program_attribute_t> attributes;
};

class OpenGLInterface : public OpenGLCache {
  public:
    ~OpenGLInterface();

    // Queue the resource's OpenGL objects, in every device, for disposal by their device.
    static void Dispose(Texture& texture);
    static void Dispose(VertexBuffer& buffer);
    static void Dispose(Program& program);
    static void Dispose(RenderTarget& target);

    // Applies the state before a draw: the matrices, then the table's Synchronise.
    bool Synchronise(GraphicsState& state);

    // The device's object of the resource, created and uploaded when its slot is empty
    // or its stamp changed; 0 for a null resource, a kind this driver cannot hold, or a
    // failure (logged).
    uint32_t PrepareTexture(Texture* texture);
    uint32_t PrepareVertexBuffer(VertexBuffer* buffer);
    uint32_t PrepareProgram(Program* program);
    uint32_t PrepareRenderTarget(RenderTarget* target);

    // Destroys the objects queued for this device. On the device's thread.
    void DisposeAll();

    // The program record of a device program object; null when unknown.
    program_info_t* FindProgram(uint32_t object);
    // Adds a record for a new program object; null when memory runs out.
    program_info_t* AddProgram(uint32_t object);
    void RemoveProgram(uint32_t object);

    const opengl_table_t* table = opengl_table(TABLE_None);
    // The framebuffer of the window (Qt's widget draws into its own, not 0).
    uint32_t window_framebuffer = 0;
    // The uniform scope of the device, for programs to resolve their uniforms in.
    scope_t* uniform_scope = nullptr;

  protected:
    void ReleasePrograms();

    vector_t<program_info_t*> m_programs;
};

} // namespace velk
