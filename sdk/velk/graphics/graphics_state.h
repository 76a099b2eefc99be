// What a draw uses: the view, the built-in uniforms, the vertex streams, the index
// buffer, the textures, the shader program and the render target; and the options of a
// clear and of a draw.
#pragma once

#include <cstdint>

#include "velk/graphics/geometry.h"
#include "velk/graphics/uniform_scope.h"

namespace velk {

class IndexBuffer;
class Program;
class RenderTarget;
class Texture;
class VertexBuffer;
class VertexFormat;

constexpr int GRAPHICS_MaxStreams = 16;
constexpr int GRAPHICS_TextureUnits = 8;

struct ClearOptions {
    uint32_t mask = 0; // OpenGL clear bits
    rgba_t colour;
    double depth = 1.0;
    uint32_t stencil = 0;
};

struct DrawOptions {
    uint32_t primitive = 0; // OpenGL primitive
    uint32_t count = 0;     // vertices (or indices)
    uint32_t first = 0;     // first vertex (or index)
    bool indexed = false;
};

struct vertex_stream_t {
    VertexBuffer* buffer = nullptr;
    VertexFormat* format = nullptr;
};

struct GraphicsState {
    int view_width = 0, view_height = 0;
    int window_width = 0, window_height = 0;
    // The built-in uniforms: "RenderTargetSize" (two floats), "gl_ModelViewMatrix" and
    // "gl_ProjectionMatrix" (16 floats each), "texture0" … "texture7" (a Texture*).
    scope_variable_t* render_target_size = nullptr;
    scope_variable_t* model_view = nullptr;
    scope_variable_t* projection = nullptr;
    scope_variable_t* texture_uniforms[GRAPHICS_TextureUnits] = {};
    // Versions of the matrices last loaded into the fixed-function pipeline.
    uint32_t model_view_loaded = 0;
    uint32_t projection_loaded = 0;
    vertex_stream_t streams[GRAPHICS_MaxStreams];
    uint32_t stream_count = 0;
    IndexBuffer* index_buffer = nullptr;
    Texture* textures[GRAPHICS_TextureUnits] = {};
    Program* program = nullptr;
    RenderTarget* render_target = nullptr;
    scope_t scope;
};

} // namespace velk
