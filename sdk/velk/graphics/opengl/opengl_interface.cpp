// The version tables and what every table shares: preparing device objects, disposal
// and the program records.
#include "velk/graphics/opengl/opengl_interface.h"

#include <new>

#include "velk/core/log.h"
#include "velk/graphics/opengl/opengl_tables.h"
#include "velk/graphics/program.h"
#include "velk/graphics/render_target.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/vertex_buffer.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {

// The "none" table's Update and Synchronise. They report success without calling OpenGL, so a
// device with no version chosen still gets through its draw steps, while all of its create, upload
// and dispose entries stay null.
bool nothing(OpenGLInterface&, GraphicsState&) { return true; }

// opengl_table returns &g_tables[id], so each row must sit at the index equal to its id. A row
// reuses an older version's entry for any step it does not change: 1.4 swaps only the texture
// upload, 1.5 adds vertex buffers, 2.0 adds programs, and 3.0 adds render targets and its own
// Update.
const opengl_table_t g_tables[] = {
    {TABLE_None, "none", nothing, nothing, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {TABLE_1_1, "1.1", opengl11_update, opengl11_synchronise, opengl11_create_texture,
     opengl11_upload_texture, opengl11_dispose_texture, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {TABLE_1_4, "1.4", opengl11_update, opengl11_synchronise, opengl11_create_texture,
     opengl14_upload_texture, opengl11_dispose_texture, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {TABLE_1_5, "1.5", opengl11_update, opengl15_synchronise, opengl11_create_texture,
     opengl14_upload_texture, opengl11_dispose_texture, opengl15_create_vertex_buffer,
     opengl15_upload_vertex_buffer, opengl15_dispose_vertex_buffer, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {TABLE_2_0, "2.0", opengl11_update, opengl20_synchronise, opengl11_create_texture,
     opengl14_upload_texture, opengl11_dispose_texture, opengl15_create_vertex_buffer,
     opengl15_upload_vertex_buffer, opengl15_dispose_vertex_buffer, opengl20_create_program,
     opengl20_upload_program, opengl20_dispose_program, nullptr, nullptr, nullptr},
    {TABLE_3_0, "3.0", opengl30_update, opengl20_synchronise, opengl11_create_texture,
     opengl14_upload_texture, opengl11_dispose_texture, opengl15_create_vertex_buffer,
     opengl15_upload_vertex_buffer, opengl15_dispose_vertex_buffer, opengl20_create_program,
     opengl20_upload_program, opengl20_dispose_program, opengl30_create_render_target,
     opengl30_upload_render_target, opengl30_dispose_render_target},
};

// Creates the slot's object when it has none and uploads it when its stamp differs.
template <typename Resource>
uint32_t prepare(OpenGLInterface& device, Resource* resource,
                 bool (*create)(OpenGLInterface&, Resource&, instance_slot_t&),
                 bool (*upload)(OpenGLInterface&, Resource&, instance_slot_t&)) {
    // A null create or upload means this table's version cannot hold the kind, so the caller gets
    // 0 and falls back. device_id is 1-based and valid from 1 to GRAPHICS_MaxDevices, because the
    // slot index is device_id - 1; device 1, for example, uses entries[0].
    if (resource == nullptr || create == nullptr || upload == nullptr || device.device_id < 1 ||
        device.device_id > GRAPHICS_MaxDevices)
        return 0;
    instance_slot_t& slot = resource->instances.entries[device.device_id - 1];
    if (slot.object != 0 && slot.generation != device.generation)
        slot = instance_slot_t{}; // made by an earlier start of this id: its context is gone
    if (slot.object == 0) {
        // A create that returns true but leaves the object at 0 still counts as a failure, because
        // 0 is the slot's "no object" value.
        if (!create(device, *resource, slot) || slot.object == 0) {
            log_writef(LEVEL_Error, LOG_Graphics, "Failed to create OpenGL object instance");
            // The slot is reset so a half-filled slot is not taken for a live object; the next
            // prepare of this resource tries create again.
            slot = instance_slot_t{};
            return 0;
        }
        // The current generation keeps the slot past the stale check above. The cleared stamp
        // makes the version check below differ, so a new object is always uploaded once.
        slot.generation = device.generation;
        slot.stamp = version_t{};
    }
    if (!version_equal(slot.stamp, resource->stamp)) {
        // The stamp is copied before the upload runs. A failed upload is therefore not retried
        // until the resource's stamp changes again, and until then later calls return the object
        // as it stands.
        slot.stamp = resource->stamp;
        if (!upload(device, *resource, slot)) {
            log_writef(LEVEL_Error, LOG_Graphics, "Failed to upload OpenGL object instance");
            return 0;
        }
    }
    return slot.object;
}

} // namespace

const opengl_table_t* opengl_table(opengl_table_id_t id) {
    // Ids outside TABLE_None..TABLE_3_0 map to the "none" row, which is why the result is never
    // null.
    return id >= TABLE_None && id <= TABLE_3_0 ? &g_tables[id] : &g_tables[TABLE_None];
}

// Only the program records are freed here; no OpenGL program is deleted by this destructor.
OpenGLInterface::~OpenGLInterface() { ReleasePrograms(); }

void OpenGLInterface::Dispose(Texture& texture) {
    graphics_dispose(GRAPHICS_Texture, texture.instances);
}
void OpenGLInterface::Dispose(VertexBuffer& buffer) {
    graphics_dispose(GRAPHICS_VertexBuffer, buffer.instances);
}
void OpenGLInterface::Dispose(Program& program) {
    graphics_dispose(GRAPHICS_Program, program.instances);
}
void OpenGLInterface::Dispose(RenderTarget& target) {
    graphics_dispose(GRAPHICS_RenderTarget, target.instances);
}

// Each matrix is reloaded only when its version differs from the version last loaded, so an
// unchanged matrix costs no OpenGL calls. The matrix mode is left at whichever mode was set last.
bool OpenGLInterface::Synchronise(GraphicsState& state) {
    if (state.model_view != nullptr && state.model_view->version != state.model_view_loaded) {
        gl.MatrixMode(GL_MODELVIEW);
        // LoadMatrixf reads 16 consecutive floats starting at value.
        gl.LoadMatrixf(reinterpret_cast<const float*>(state.model_view->value));
        state.model_view_loaded = state.model_view->version;
    }
    if (state.projection != nullptr && state.projection->version != state.projection_loaded) {
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadMatrixf(reinterpret_cast<const float*>(state.projection->value));
        state.projection_loaded = state.projection->version;
    }
    // The table's step runs after the matrices, so it sees them already loaded.
    return table->Synchronise(*this, state);
}

uint32_t OpenGLInterface::PrepareTexture(Texture* texture) {
    // Each Prepare passes the current table's entries. Under the "none" table, or a version
    // without this kind, those entries are null and prepare returns 0.
    return prepare(*this, texture, table->CreateTexture, table->UploadTexture);
}
uint32_t OpenGLInterface::PrepareVertexBuffer(VertexBuffer* buffer) {
    return prepare(*this, buffer, table->CreateVertexBuffer, table->UploadVertexBuffer);
}
uint32_t OpenGLInterface::PrepareProgram(Program* program) {
    return prepare(*this, program, table->CreateProgram, table->UploadProgram);
}
uint32_t OpenGLInterface::PrepareRenderTarget(RenderTarget* target) {
    return prepare(*this, target, table->CreateRenderTarget, table->UploadRenderTarget);
}

void OpenGLInterface::DisposeAll() {
    // A device_id below 1 has no slot in any resource, so there is nothing to take.
    if (device_id < 1)
        return;
    // formats and disposers are indexed by graphics_kind_t, so their order must follow that enum:
    // program, texture, vertex buffer, vertex format, render target.
    static const char* const formats[GRAPHICS_KindCount] = {
        "Disposing %d program(s)", "Disposing %d texture(s)", "Disposing %d vertexbuffer(s)",
        "Disposing %d vertexformat(s)", "Disposing %d rendertarget(s)"};
    // Vertex formats have no disposer, and null table entries behave the same way. Their queued
    // objects are still taken and counted; they are just not deleted.
    void (*disposers[GRAPHICS_KindCount])(OpenGLInterface&, uint32_t) = {
        table->DisposeProgram, table->DisposeTexture, table->DisposeVertexBuffer, nullptr,
        table->DisposeRenderTarget};
    // Batches of up to 256 are taken until the queue returns 0. For example, 600 queued programs
    // come out as 256, 256 and 88, and one line logs "Disposing 600 program(s)".
    uint32_t objects[256];
    for (int kind = 0; kind < int(GRAPHICS_KindCount); ++kind) {
        int total = 0;
        uint32_t taken;
        while ((taken = graphics_device_take_disposed(device_id, graphics_kind_t(kind), objects,
                                                      256)) > 0) {
            total += int(taken);
            for (uint32_t i = 0; i < taken && disposers[kind] != nullptr; ++i)
                disposers[kind](*this, objects[i]);
        }
        if (total > 0)
            log_writef(LEVEL_Verbose, LOG_Graphics, formats[kind], total);
    }
}

program_info_t* OpenGLInterface::FindProgram(uint32_t object) {
    // A linear scan that returns the first record holding the object.
    for (uint32_t i = 0; i < m_programs.count; ++i)
        if (m_programs.items[i]->object == object)
            return m_programs.items[i];
    return nullptr;
}

program_info_t* OpenGLInterface::AddProgram(uint32_t object) {
    // With nothrow new, both a failed allocation and a failed append free the record and return
    // null, leaving m_programs unchanged; deleting a null pointer does nothing.
    program_info_t* info = new (std::nothrow) program_info_t;
    if (info == nullptr || !vector_append(m_programs, info)) {
        delete info;
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to create buffer for Program");
        return nullptr;
    }
    info->object = object;
    return info;
}

static void free_program_info(program_info_t* info) {
    // Each attribute name is resolved to an empty string_t before its vector is freed, the same
    // reset that a re-upload does.
    for (uint32_t i = 0; i < info->attributes.count; ++i)
        stringid_resolve(info->attributes.items[i].name, string_t{});
    vector_release(info->attributes);
    vector_release(info->uniforms);
    delete info;
}

void OpenGLInterface::RemoveProgram(uint32_t object) {
    for (uint32_t i = 0; i < m_programs.count; ++i) {
        if (m_programs.items[i]->object == object) {
            free_program_info(m_programs.items[i]);
            // The last record is moved into the hole, so record order is not kept. Only the first
            // record with the object is removed.
            m_programs.items[i] = m_programs.items[m_programs.count - 1];
            --m_programs.count;
            return;
        }
    }
}

void OpenGLInterface::ReleasePrograms() {
    // Every record is freed before the pointer vector itself is released.
    for (uint32_t i = 0; i < m_programs.count; ++i)
        free_program_info(m_programs.items[i]);
    vector_release(m_programs);
}

} // namespace velk
