// The entries of the fixed-function tables: textures (1.1, with driver-made mipmaps from
// 1.4), vertex arrays from client memory (1.1) or buffer objects (1.5).
#include <cstring>

#include "velk/core/log.h"
#include "velk/graphics/opengl/opengl_tables.h"
#include "velk/graphics/pixelformat.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/vertex_buffer.h"
#include "velk/graphics/vertex_format.h"

namespace velk {

namespace {

// Maps an engine pixel format to the internal format used when allocating storage, and to the
// client layout (pixels, type) used when uploading.
struct texture_format_t {
    pixelformat_t format;
    GLint internal;
    GLenum pixels;
    GLenum type;
};

const texture_format_t g_texture_formats[] = {
    {R8G8B8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {R8G8B8A8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {R16G16B16, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {R16G16B16A16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {L8, GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {L8A8, GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {D32, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
};

// Linear lookup; an unlisted format gives null, which makes texture creation and upload fail.
const texture_format_t* find_format(pixelformat_t format) {
    for (const texture_format_t& entry : g_texture_formats)
        if (entry.format == format)
            return &entry;
    return nullptr;
}

// A magnification filter is never a mipmap filter; without mipmaps neither is the
// minification filter.
GLint usable_filter(uint32_t filter, bool mipmaps) {
    // Example: FILTER_NearestMipmapNearest without mipmaps becomes GL_NEAREST and every other
    // mipmap filter becomes GL_LINEAR; unknown values also become GL_LINEAR.
    if (texture_filter_is_mipmap(filter) && !mipmaps)
        return filter == FILTER_NearestMipmapNearest ? GL_NEAREST : GL_LINEAR;
    if (filter == FILTER_Nearest || filter == FILTER_Linear || texture_filter_is_mipmap(filter))
        return GLint(filter);
    return GL_LINEAR;
}

// Replaces all of level 0 of a texture that opengl11_create_texture allocated, setting its wrap
// and filter state first. With generate_mipmaps, the driver builds the mip levels from this
// upload.
bool upload_texture(OpenGLInterface& device, Texture& texture, instance_slot_t& slot,
                    bool generate_mipmaps) {
    const texture_format_t* format = find_format(texture.format);
    if (format == nullptr || texture.pixels == nullptr)
        return false;
    device.CacheBindTexture(0, slot.object);
    // GL_CLAMP_TO_EDGE exists from OpenGL 1.2; older contexts fall back to GL_CLAMP.
    GLint clamp =
        device.version_major > 1 || device.version_minor >= 2 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    device.gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, clamp);
    device.gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, clamp);
    bool mipmaps = generate_mipmaps && texture_filter_is_mipmap(texture.min_filter);
    device.gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            usable_filter(texture.min_filter, mipmaps));
    device.gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                            usable_filter(texture.mag_filter, false));
    // GL_GENERATE_MIPMAP is set only on the 1.4 path, and it must be set before the upload for the
    // driver to rebuild the levels from it.
    if (generate_mipmaps)
        device.gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, mipmaps ? GL_TRUE : GL_FALSE);
    // The row length lets pixel rows be read at the texture's pitch, and alignment 1 accepts rows
    // of any byte length. Both are put back to OpenGL's defaults (0 and 4) afterwards, so later
    // uploads are unaffected.
    device.gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(texture.pitch));
    device.gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    device.gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(texture.width), GLsizei(texture.height),
                            format->pixels, format->type, texture.pixels);
    device.gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    device.gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return device.Validate();
}

// Vertex elements already reported as unhandled, so a draw loop logs each once.
const char* g_reported[32];
// Pointers are compared, not text. Once 32 names are stored, any further new name is logged on
// every call.
int g_reported_count = 0;

} // namespace

// Fails for any state that draws into a render target, which these tables cannot do.
bool opengl11_update(OpenGLInterface&, GraphicsState& state) {
    if (state.render_target != nullptr) {
        log_writef(LEVEL_Error, LOG_Graphics, "RenderTarget not supported by OpenGL driver");
        return false;
    }
    return true;
}

// Allocates level-0 storage with no data; the pixels arrive later through an upload entry. Sizes
// are widened to 64 bits before they are compared with the signed limit.
bool opengl11_create_texture(OpenGLInterface& device, Texture& texture, instance_slot_t& slot) {
    const texture_format_t* format = find_format(texture.format);
    if (format == nullptr || texture.width == 0 || texture.height == 0)
        return false;
    if (int64_t(texture.width) > device.max_texture_size ||
        int64_t(texture.height) > device.max_texture_size) {
        log_writef(LEVEL_Error, LOG_Graphics, "Texture of %ux%u exceeds the driver's limit of %d",
                   texture.width, texture.height, device.max_texture_size);
        return false;
    }
    GLuint object = 0;
    device.gl.GenTextures(1, &object);
    if (object == 0)
        return false;
    device.CacheBindTexture(0, object);
    device.gl.TexImage2D(GL_TEXTURE_2D, 0, format->internal, GLsizei(texture.width),
                         GLsizei(texture.height), 0, format->pixels, format->type, nullptr);
    // On error the cache forgets the name before it is deleted, so no cached binding refers to a
    // deleted texture, and slot.object stays untouched.
    if (!device.Validate()) {
        device.CacheForgetTexture(object);
        device.gl.DeleteTextures(1, &object);
        return false;
    }
    slot.object = object;
    return true;
}

bool opengl11_upload_texture(OpenGLInterface& device, Texture& texture, instance_slot_t& slot) {
    return upload_texture(device, texture, slot, false);
}

bool opengl14_upload_texture(OpenGLInterface& device, Texture& texture, instance_slot_t& slot) {
    return upload_texture(device, texture, slot, true);
}

void opengl11_dispose_texture(OpenGLInterface& device, uint32_t object) {
    GLuint name = object;
    // The cache entry is dropped first, in the same order as in failed creation.
    device.CacheForgetTexture(object);
    device.gl.DeleteTextures(1, &name);
}

bool opengl15_create_vertex_buffer(OpenGLInterface& device, VertexBuffer&, instance_slot_t& slot) {
    GLuint object = 0;
    device.gl.GenBuffers(1, &object);
    // slot.object is written even when generation fails, in which case it holds 0.
    slot.object = object;
    return object != 0;
}

bool opengl15_upload_vertex_buffer(OpenGLInterface& device, VertexBuffer& buffer,
                                   instance_slot_t& slot) {
    if (buffer.bytes == nullptr || buffer.capacity == 0)
        return false;
    // Only the used bytes are sent when that count is known; zero used means the whole capacity.
    // BufferData reallocates the store on every upload.
    uint32_t size = buffer.used > 0 ? buffer.used : buffer.capacity;
    device.CacheBindArrayBuffer(slot.object);
    device.gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), buffer.bytes, GL_STREAM_DRAW);
    return true;
}

void opengl15_dispose_vertex_buffer(OpenGLInterface& device, uint32_t object) {
    GLuint name = object;
    device.CacheForgetArrayBuffer(object);
    device.gl.DeleteBuffers(1, &name);
}

void opengl_unhandled_element(const vertex_element_t& element) {
    for (int i = 0; i < g_reported_count; ++i)
        if (g_reported[i] == element.name.text)
            return;
    if (g_reported_count < 32)
        g_reported[g_reported_count++] = element.name.text;
    log_writef(LEVEL_Warning, LOG_Graphics, "Unhandled VertexElement: %s", element.name.text);
}

// Returns false only for generic attributes, which the fixed pipeline cannot feed; the caller
// reports those.
bool opengl_feed_fixed_element(OpenGLInterface& device, GraphicsState& state,
                               const vertex_element_t& element, const uint8_t* base) {
    // Without a base the arrays are offsets into the bound buffer object.
    const void* at = base != nullptr ? static_cast<const void*>(base + element.offset)
                                     : reinterpret_cast<const void*>(uintptr_t(element.offset));
    GLsizei stride = GLsizei(element.stride);
    switch (element.semantic) {
    case SEMANTIC_Position:
        device.CacheEnableClientArray(GL_VERTEX_ARRAY);
        device.gl.VertexPointer(GLint(element.count), element.type, stride, at);
        return true;
    case SEMANTIC_Normal:
        device.CacheEnableClientArray(GL_NORMAL_ARRAY);
        device.gl.NormalPointer(element.type, stride, at);
        return true;
    case SEMANTIC_Colour:
        device.CacheEnableClientArray(GL_COLOR_ARRAY);
        device.gl.ColorPointer(GLint(element.count), element.type, stride, at);
        return true;
    // Texture coordinates also switch texturing on for unit 0 and bind the state's first texture,
    // prepared through the device, so coordinates and image arrive together.
    case SEMANTIC_TexCoord0: {
        device.CacheEnableTexture2D(0);
        if (state.textures[0] != nullptr)
            device.CacheBindTexture(0, device.PrepareTexture(state.textures[0]));
        device.CacheEnableClientArray(GL_TEXTURE_COORD_ARRAY);
        device.gl.TexCoordPointer(GLint(element.count), element.type, stride, at);
        return true;
    }
    case SEMANTIC_Attribute: return false;
    default:
        // A placeholder element (the colour-only shape format carries unused texture
        // coordinates under no semantic): nothing to feed, nothing to report.
        return true;
    }
}

// Streams missing a buffer, a format or bytes are skipped. On the buffer path, a stream whose
// buffer object is 0 keeps feeding from client memory, since binding 0 unbinds the array buffer.
// Always returns true; unfed elements are only logged.
static bool synchronise_streams(OpenGLInterface& device, GraphicsState& state, bool buffers) {
    for (uint32_t i = 0; i < state.stream_count; ++i) {
        VertexBuffer* buffer = state.streams[i].buffer;
        VertexFormat* format = state.streams[i].format;
        if (buffer == nullptr || format == nullptr || buffer->bytes == nullptr)
            continue;
        const uint8_t* base = buffer->bytes;
        if (buffers) {
            uint32_t object = device.PrepareVertexBuffer(buffer);
            device.CacheBindArrayBuffer(object);
            if (object != 0)
                base = nullptr; // offsets into the bound buffer object
        }
        for (uint32_t e = 0; e < format->element_count; ++e)
            if (!opengl_feed_fixed_element(device, state, format->elements[e], base))
                opengl_unhandled_element(format->elements[e]);
    }
    return true;
}

bool opengl11_synchronise(OpenGLInterface& device, GraphicsState& state) {
    return synchronise_streams(device, state, false);
}

bool opengl15_synchronise(OpenGLInterface& device, GraphicsState& state) {
    return synchronise_streams(device, state, true);
}

} // namespace velk
