// The entries of the version tables, shared between the files that implement them and
// the table definitions. Internal to the graphics library.
#pragma once

#include "velk/graphics/opengl/opengl_interface.h"

namespace velk {

// Fixed-function drivers (1.1, 1.4, 1.5).
bool opengl11_update(OpenGLInterface&, GraphicsState&);
bool opengl11_synchronise(OpenGLInterface&, GraphicsState&);
bool opengl15_synchronise(OpenGLInterface&, GraphicsState&);
bool opengl11_create_texture(OpenGLInterface&, Texture&, instance_slot_t&);
bool opengl11_upload_texture(OpenGLInterface&, Texture&, instance_slot_t&);
bool opengl14_upload_texture(OpenGLInterface&, Texture&, instance_slot_t&);
void opengl11_dispose_texture(OpenGLInterface&, uint32_t);
bool opengl15_create_vertex_buffer(OpenGLInterface&, VertexBuffer&, instance_slot_t&);
bool opengl15_upload_vertex_buffer(OpenGLInterface&, VertexBuffer&, instance_slot_t&);
void opengl15_dispose_vertex_buffer(OpenGLInterface&, uint32_t);

// Shader drivers (2.0, 3.0).
bool opengl20_synchronise(OpenGLInterface&, GraphicsState&);
bool opengl20_create_program(OpenGLInterface&, Program&, instance_slot_t&);
bool opengl20_upload_program(OpenGLInterface&, Program&, instance_slot_t&);
void opengl20_dispose_program(OpenGLInterface&, uint32_t);
bool opengl30_update(OpenGLInterface&, GraphicsState&);
bool opengl30_create_render_target(OpenGLInterface&, RenderTarget&, instance_slot_t&);
bool opengl30_upload_render_target(OpenGLInterface&, RenderTarget&, instance_slot_t&);
void opengl30_dispose_render_target(OpenGLInterface&, uint32_t);

// Shared by the Synchronise entries: feeds the fixed-function arrays of one vertex
// element (position, normal, colour, texture coordinate 0) from `base`, binding the
// texture of unit 0 for texture coordinates. Returns false for elements it does not
// feed (named attributes, unknown semantics).
bool opengl_feed_fixed_element(OpenGLInterface& device, GraphicsState& state,
                               const struct vertex_element_t& element, const uint8_t* base);
// Logs once per vertex format that an element has no place in this draw.
void opengl_unhandled_element(const struct vertex_element_t& element);

} // namespace velk
