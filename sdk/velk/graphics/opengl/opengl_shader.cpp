// The entries of the shader tables: programs with their uniforms and attributes (2.0)
// and render targets on framebuffer objects (3.0).
#include <cstring>

#include "velk/core/log.h"
#include "velk/core/stringbuffer.h"
#include "velk/graphics/opengl/opengl_tables.h"
#include "velk/graphics/program.h"
#include "velk/graphics/render_target.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/vertex_buffer.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {

// Only 2D samplers are treated as texture units; any other sampler type gets size 0 from
// uniform_size and is dropped during upload.
bool is_sampler(GLenum type) { return type == GL_SAMPLER_2D; }

// Bytes a uniform of the type holds; 0 for types the device cannot feed. Samplers hold
// the Texture* of their unit, so they are pointer-sized.
uint32_t uniform_size(GLenum type) {
    // Sizes are the component count times 4 bytes: MAT3 holds 9 floats, giving 36, and MAT2x3
    // holds 6, giving 24. Bool types are sized as 4-byte ints, because they are sent with the
    // Uniform*iv calls.
    switch (type) {
    case GL_FLOAT:
    case GL_INT:
    case GL_BOOL: return 4;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: return 8;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: return 12;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
    case GL_FLOAT_MAT2: return 16;
    case GL_FLOAT_MAT3: return 36;
    case GL_FLOAT_MAT4: return 64;
    case GL_FLOAT_MAT2x3:
    case GL_FLOAT_MAT3x2: return 24;
    case GL_FLOAT_MAT2x4:
    case GL_FLOAT_MAT4x2: return 32;
    case GL_FLOAT_MAT3x4:
    case GL_FLOAT_MAT4x3: return 48;
    case GL_SAMPLER_2D: return uint32_t(sizeof(Texture*));
    default: return 0;
    }
}

// Returns a compiled shader or 0. On a failure the shader is deleted here, so the caller only
// deletes shaders it got back.
GLuint compile(OpenGLInterface& device, GLenum kind, const char* source) {
    GLuint shader = device.gl.CreateShader(kind);
    if (shader == 0)
        return 0;
    device.gl.ShaderSource(shader, 1, &source, nullptr);
    device.gl.CompileShader(shader);
    GLint compiled = GL_FALSE;
    device.gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The buffer is zeroed and the driver is given one byte less than its size, so the log
        // text stays terminated even when cut at 2047 characters.
        char text[2048] = {};
        device.gl.GetShaderInfoLog(shader, sizeof(text) - 1, nullptr, text);
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to compile shader source:\n%s\n%s", source,
                   text);
        device.gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

// The variable's value holds array_size consecutive elements of the type, sized by uniform_size
// when it was resolved; the same bytes are read as floats or ints according to the type. Matrices
// are sent untransposed, so they must be stored column-major.
void upload_uniform(OpenGLInterface& device, const program_uniform_t& uniform) {
    const void* value = uniform.variable->value;
    const GLfloat* f = static_cast<const GLfloat*>(value);
    const GLint* i = static_cast<const GLint*>(value);
    GLint location = uniform.location;
    GLsizei n = uniform.array_size;
    switch (uniform.type) {
    case GL_FLOAT: device.gl.Uniform1fv(location, n, f); break;
    case GL_FLOAT_VEC2: device.gl.Uniform2fv(location, n, f); break;
    case GL_FLOAT_VEC3: device.gl.Uniform3fv(location, n, f); break;
    case GL_FLOAT_VEC4: device.gl.Uniform4fv(location, n, f); break;
    case GL_INT:
    case GL_BOOL: device.gl.Uniform1iv(location, n, i); break;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: device.gl.Uniform2iv(location, n, i); break;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: device.gl.Uniform3iv(location, n, i); break;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: device.gl.Uniform4iv(location, n, i); break;
    case GL_FLOAT_MAT2: device.gl.UniformMatrix2fv(location, n, GL_FALSE, f); break;
    case GL_FLOAT_MAT3: device.gl.UniformMatrix3fv(location, n, GL_FALSE, f); break;
    case GL_FLOAT_MAT4: device.gl.UniformMatrix4fv(location, n, GL_FALSE, f); break;
    default:
        log_writef(LEVEL_Warning, LOG_Graphics, "Unhandled ShaderUniform: %s",
                   uniform.variable->name.text);
        break;
    }
}

} // namespace

// The program is prepared and made current first, so its record is known before the streams are
// bound; the uniforms are fed last. A program of 0 (none given, or a failed prepare) leaves info
// null, so no attributes or uniforms are fed.
bool opengl20_synchronise(OpenGLInterface& device, GraphicsState& state) {
    uint32_t program = state.program != nullptr ? device.PrepareProgram(state.program) : 0;
    device.CacheUseProgram(program);
    program_info_t* info = program != 0 ? device.FindProgram(program) : nullptr;

    for (uint32_t s = 0; s < state.stream_count; ++s) {
        VertexBuffer* buffer = state.streams[s].buffer;
        VertexFormat* format = state.streams[s].format;
        // A stream with no CPU bytes is skipped even when it already has a buffer object.
        if (buffer == nullptr || format == nullptr || buffer->bytes == nullptr)
            continue;
        uint32_t object = device.PrepareVertexBuffer(buffer);
        // Binding 0 when no object exists matters: otherwise the client pointers below would be
        // read as offsets into whatever buffer was bound last.
        device.CacheBindArrayBuffer(object);
        // With a buffer object, attribute pointers are byte offsets into it; without one they are
        // addresses in client memory. An element offset of 12, for example, becomes (void*)12 in
        // the first case and bytes + 12 in the second.
        const uint8_t* base = object != 0 ? nullptr : buffer->bytes;
        for (uint32_t e = 0; e < format->element_count; ++e) {
            const vertex_element_t& element = format->elements[e];
            // Elements that opengl_feed_fixed_element takes are finished; every other element is
            // matched by name against the program's attributes.
            if (opengl_feed_fixed_element(device, state, element, base))
                continue;
            int32_t location = -1;
            // If several attributes match, the last match wins; without a program record every
            // such element goes to opengl_unhandled_element.
            for (uint32_t a = 0; info != nullptr && a < info->attributes.count; ++a)
                if (info->attributes.items[a].name == element.name)
                    location = info->attributes.items[a].location;
            if (location < 0) {
                opengl_unhandled_element(element);
                continue;
            }
            const void* at = base != nullptr
                                 ? static_cast<const void*>(base + element.offset)
                                 : reinterpret_cast<const void*>(uintptr_t(element.offset));
            device.CacheEnableAttribArray(uint32_t(location));
            // Unsigned-byte elements are normalised, so a colour byte of 255 arrives as 1.0; every
            // other type is passed as it is.
            device.gl.VertexAttribPointer(GLuint(location), GLint(element.count), element.type,
                                          element.type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE,
                                          GLsizei(element.stride), at);
        }
    }

    // Units are counted over the 2D samplers in uniform order, so the first sampler gets unit 0
    // and the second unit 1. Samplers past GRAPHICS_TextureUnits still take a number but are not
    // bound.
    int unit = 0;
    for (uint32_t u = 0; info != nullptr && u < info->uniforms.count; ++u) {
        program_uniform_t& uniform = info->uniforms.items[u];
        if (is_sampler(uniform.type)) {
            // Other draws may have bound other textures to the unit: bind on every draw.
            Texture* texture = nullptr;
            // The sampler's variable holds the bytes of a Texture*, copied out with memcpy.
            // PrepareTexture of a null pointer returns 0, which binds no texture to the unit.
            memcpy(&texture, uniform.variable->value, sizeof(texture));
            if (unit < GRAPHICS_TextureUnits) {
                device.CacheEnableTexture2D(unit);
                device.CacheBindTexture(unit, device.PrepareTexture(texture));
                // The unit number is sent only when the variable's version changed. A program's
                // samplers always get the same units in the same order, so the value sent earlier
                // still holds.
                if (uniform.uploaded_version != uniform.variable->version)
                    device.gl.Uniform1i(uniform.location, unit);
            }
            ++unit;
        } else if (uniform.uploaded_version != uniform.variable->version) {
            upload_uniform(device, uniform);
        }
        // The version is recorded even for a sampler beyond the units or a type with no upload
        // case, so neither is tried again until the variable changes.
        uniform.uploaded_version = uniform.variable->version;
    }
    return true;
}

// Compiling waits for upload. The record is added at once so upload can find it by object; if
// adding fails, the new program is deleted so no object is left without a record.
bool opengl20_create_program(OpenGLInterface& device, Program&, instance_slot_t& slot) {
    GLuint object = device.gl.CreateProgram();
    if (object == 0)
        return false;
    if (device.AddProgram(object) == nullptr) {
        device.gl.DeleteProgram(object);
        return false;
    }
    slot.object = object;
    return true;
}

bool opengl20_upload_program(OpenGLInterface& device, Program& program, instance_slot_t& slot) {
    program_info_t* info = device.FindProgram(slot.object);
    // Without a uniform scope no uniform can be resolved, so the upload fails. The object stays in
    // its slot.
    if (info == nullptr || device.uniform_scope == nullptr)
        return false;
    // A program changed after linking is linked again from scratch.
    info->uniforms.count = 0;
    // Names are cleared before the count is reset, as free_program_info does.
    for (uint32_t i = 0; i < info->attributes.count; ++i)
        stringid_resolve(info->attributes.items[i].name, string_t{});
    info->attributes.count = 0;

    GLuint vertex = compile(device, GL_VERTEX_SHADER, program.vertex_source.view.text);
    // The fragment shader is compiled only when the vertex shader succeeded, so a fragment of 0
    // covers both failures.
    GLuint fragment =
        vertex != 0 ? compile(device, GL_FRAGMENT_SHADER, program.fragment_source.view.text) : 0;
    if (fragment == 0) {
        if (vertex != 0)
            device.gl.DeleteShader(vertex);
        return false;
    }
    device.gl.AttachShader(slot.object, vertex);
    device.gl.AttachShader(slot.object, fragment);
    device.gl.LinkProgram(slot.object);
    // Attached shaders live as long as the program; deleting them now frees them with it.
    device.gl.DeleteShader(vertex);
    device.gl.DeleteShader(fragment);
    GLint linked = GL_FALSE;
    device.gl.GetProgramiv(slot.object, GL_LINK_STATUS, &linked);
    // A failed link leaves the record with no uniforms or attributes.
    if (linked != GL_TRUE) {
        char text[2048] = {};
        device.gl.GetProgramInfoLog(slot.object, sizeof(text) - 1, nullptr, text);
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to link program\n%s", text);
        return false;
    }

    GLint count = 0;
    device.gl.GetProgramiv(slot.object, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        device.gl.GetActiveUniform(slot.object, GLuint(i), sizeof(name) - 1, nullptr, &size, &type,
                                   name);
        if (char* bracket = strchr(name, '['))
            *bracket = 0; // "name[0]" of an array is fed as "name"
        log_writef(LEVEL_Verbose, LOG_Graphics, "Processing shader uniform: %s", name);
        // Looking up the stripped name gives the location of element 0 of an array.
        GLint location = device.gl.GetUniformLocation(slot.object, name);
        uint32_t bytes = uniform_size(type);
        // The type is checked before the location, so an unsupported type logs a warning even when
        // it has no location.
        if (bytes == 0) {
            log_writef(LEVEL_Warning, LOG_Graphics, "Unhandled GL shader uniform type: 0x%x",
                       unsigned(type));
            continue;
        }
        if (location < 0) // built-in state the pipeline feeds itself
            continue;
        program_uniform_t uniform;
        uniform.location = location;
        uniform.type = type;
        // For an array, size is the element count. vec4 lights[8], for example, gives 8, and the
        // variable is resolved with 16 * 8 = 128 bytes at alignment 4.
        uniform.array_size = size > 0 ? size : 1;
        uniform.variable = scope_resolve(*device.uniform_scope, string_make(name),
                                         bytes * uint32_t(uniform.array_size), 4);
        // A null variable leaves the uniform out; only a failed append stops the upload.
        if (uniform.variable != nullptr && !vector_append(info->uniforms, uniform))
            return false;
    }
    device.gl.GetProgramiv(slot.object, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        device.gl.GetActiveAttrib(slot.object, GLuint(i), sizeof(name) - 1, nullptr, &size, &type,
                                  name);
        log_writef(LEVEL_Verbose, LOG_Graphics, "Processing shader attribute: %s", name);
        program_attribute_t attribute;
        attribute.location = device.gl.GetAttribLocation(slot.object, name);
        if (attribute.location < 0)
            continue;
        // The name is resolved only after the location check, so skipped attributes hold no name.
        // On a failed append it is cleared again, since that attribute is not in the vector for
        // later resets to reach.
        stringid_resolve(attribute.name, string_make(name));
        if (!vector_append(info->attributes, attribute)) {
            stringid_resolve(attribute.name, string_t{});
            return false;
        }
    }
    // Once the records are filled, the upload's result is the device's Validate.
    return device.Validate();
}

// Runs from DisposeAll with an object queued for this device. The cache entry and the program
// record go together with the OpenGL object, so a later program that is given the same name starts
// with a fresh record.
void opengl20_dispose_program(OpenGLInterface& device, uint32_t object) {
    device.CacheForgetProgram(object);
    device.RemoveProgram(object);
    device.gl.DeleteProgram(object);
}

bool opengl30_update(OpenGLInterface& device, GraphicsState& state) {
    // A null render target means drawing to the window framebuffer, which need not be 0. On a
    // failure the window is bound as well, so the draw does not go into a target bound earlier.
    if (state.render_target == nullptr) {
        device.gl.BindFramebuffer(GL_FRAMEBUFFER, device.window_framebuffer);
        return true;
    }
    uint32_t object = device.PrepareRenderTarget(state.render_target);
    if (object == 0) {
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to set RenderTarget");
        device.gl.BindFramebuffer(GL_FRAMEBUFFER, device.window_framebuffer);
        return false;
    }
    device.gl.BindFramebuffer(GL_FRAMEBUFFER, object);
    return true;
}

bool opengl30_create_render_target(OpenGLInterface& device, RenderTarget&, instance_slot_t& slot) {
    GLuint object = 0;
    // GenFramebuffers only reserves a name; the colour attachment is made in upload.
    device.gl.GenFramebuffers(1, &object);
    if (object == 0) {
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to create RenderTarget");
        return false;
    }
    slot.object = object;
    return true;
}

bool opengl30_upload_render_target(OpenGLInterface& device, RenderTarget& target,
                                   instance_slot_t& slot) {
    // The colour texture is prepared first, created or re-uploaded if its own stamp changed,
    // because the attachment needs its object.
    uint32_t texture = device.PrepareTexture(&target.colour);
    if (texture == 0)
        return false;
    device.gl.BindFramebuffer(GL_FRAMEBUFFER, slot.object);
    device.gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    GLenum status = device.gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // The window framebuffer is bound again after the status check, so Update must bind the target
    // itself before drawing into it.
    device.gl.BindFramebuffer(GL_FRAMEBUFFER, device.window_framebuffer);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        log_writef(LEVEL_Error, LOG_Graphics, "Failed to upload RenderTarget: 0x%x",
                   unsigned(status));
        return false;
    }
    return true;
}

void opengl30_dispose_render_target(OpenGLInterface& device, uint32_t object) {
    // Only the framebuffer is deleted; the colour texture is a Texture that goes through its own
    // disposal.
    GLuint name = object;
    device.gl.DeleteFramebuffers(1, &name);
}

} // namespace velk
