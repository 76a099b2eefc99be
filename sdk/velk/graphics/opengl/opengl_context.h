// What the graphics device knows about its OpenGL context: its id among the devices,
// the version, the largest texture and which extensions and versions it has; with the
// checks for OpenGL errors. The first link of the device's class chain
// (OpenGLContext ← OpenGLCache ← OpenGLInterface ← GraphicsDevice).
#pragma once

#include <cstdint>

#include "velk/graphics/opengl/opengl_functions.h"

namespace velk {

// The capability flags, in order: extensions by their OpenGL names, then the versions.
#define OPENGL_CAPABILITIES(X)                                                                     \
    X(GL_ARB_color_buffer_float)                                                                   \
    X(GL_ARB_compatibility)                                                                        \
    X(GL_ARB_copy_buffer)                                                                          \
    X(GL_ARB_depth_buffer_float)                                                                   \
    X(GL_ARB_depth_texture)                                                                        \
    X(GL_ARB_draw_buffers)                                                                         \
    X(GL_ARB_draw_instanced)                                                                       \
    X(GL_ARB_fragment_program)                                                                     \
    X(GL_ARB_fragment_program_shadow)                                                              \
    X(GL_ARB_fragment_shader)                                                                      \
    X(GL_ARB_framebuffer_object)                                                                   \
    X(GL_ARB_framebuffer_sRGB)                                                                     \
    X(GL_ARB_geometry_shader4)                                                                     \
    X(GL_ARB_half_float_pixel)                                                                     \
    X(GL_ARB_half_float_vertex)                                                                    \
    X(GL_ARB_imaging)                                                                              \
    X(GL_ARB_instanced_arrays)                                                                     \
    X(GL_ARB_map_buffer_range)                                                                     \
    X(GL_ARB_matrix_palette)                                                                       \
    X(GL_ARB_multisample)                                                                          \
    X(GL_ARB_multitexture)                                                                         \
    X(GL_ARB_occlusion_query)                                                                      \
    X(GL_ARB_pixel_buffer_object)                                                                  \
    X(GL_ARB_point_parameters)                                                                     \
    X(GL_ARB_point_sprite)                                                                         \
    X(GL_ARB_shader_objects)                                                                       \
    X(GL_ARB_shader_texture_lod)                                                                   \
    X(GL_ARB_shading_language_100)                                                                 \
    X(GL_ARB_shadow)                                                                               \
    X(GL_ARB_shadow_ambient)                                                                       \
    X(GL_ARB_texture_border_clamp)                                                                 \
    X(GL_ARB_texture_buffer_object)                                                                \
    X(GL_ARB_texture_compression)                                                                  \
    X(GL_ARB_texture_compression_rgtc)                                                             \
    X(GL_ARB_texture_cube_map)                                                                     \
    X(GL_ARB_texture_env_add)                                                                      \
    X(GL_ARB_texture_env_combine)                                                                  \
    X(GL_ARB_texture_env_crossbar)                                                                 \
    X(GL_ARB_texture_env_dot3)                                                                     \
    X(GL_ARB_texture_float)                                                                        \
    X(GL_ARB_texture_mirrored_repeat)                                                              \
    X(GL_ARB_texture_non_power_of_two)                                                             \
    X(GL_ARB_texture_rectangle)                                                                    \
    X(GL_ARB_texture_rg)                                                                           \
    X(GL_ARB_transpose_matrix)                                                                     \
    X(GL_ARB_uniform_buffer_object)                                                                \
    X(GL_ARB_vertex_array_object)                                                                  \
    X(GL_ARB_vertex_blend)                                                                         \
    X(GL_ARB_vertex_buffer_object)                                                                 \
    X(GL_ARB_vertex_program)                                                                       \
    X(GL_ARB_vertex_shader)                                                                        \
    X(GL_ARB_window_pos)                                                                           \
    X(GL_VERSION_1_0)                                                                              \
    X(GL_VERSION_1_0_DEPRECATED)                                                                   \
    X(GL_VERSION_1_1)                                                                              \
    X(GL_VERSION_1_1_DEPRECATED)                                                                   \
    X(GL_VERSION_1_2)                                                                              \
    X(GL_VERSION_1_2_DEPRECATED)                                                                   \
    X(GL_VERSION_1_3)                                                                              \
    X(GL_VERSION_1_3_DEPRECATED)                                                                   \
    X(GL_VERSION_1_4)                                                                              \
    X(GL_VERSION_1_4_DEPRECATED)                                                                   \
    X(GL_VERSION_1_5)                                                                              \
    X(GL_VERSION_2_0)                                                                              \
    X(GL_VERSION_2_1)                                                                              \
    X(GL_VERSION_3_0)                                                                              \
    X(GL_VERSION_3_0_DEPRECATED)                                                                   \
    X(GL_VERSION_3_1)

#define OPENGL_CAPABILITY_ENUM(name) CAPABILITY_##name,
enum opengl_capability_t : int { OPENGL_CAPABILITIES(OPENGL_CAPABILITY_ENUM) CAPABILITY_Count };
#undef OPENGL_CAPABILITY_ENUM

// The version tables a device can run with.
enum opengl_table_id_t : int {
    TABLE_None = 0,
    TABLE_1_1,
    TABLE_1_4,
    TABLE_1_5,
    TABLE_2_0,
    TABLE_3_0,
};

// Reads "major.minor" from the start of an OpenGL version string ("4.5 (Compatibility
// Profile) Mesa 22.3.6"); false for anything else.
bool opengl_parse_version(const char* text, int& major, int& minor);
// The table for a driver version: 1.0 to 1.3 (and anything unrecognised, major 0) → 1.1,
// 1.4 → 1.4, later 1.x → 1.5, 2.x → 2.0, 3.0 and later → 3.0.
opengl_table_id_t opengl_choose_table(int major, int minor);
// Whether `name` occurs as a whole word in the space-separated extension string.
bool opengl_has_extension(const char* extensions, const char* name);
// Sets the capability flags of `extensions` and of every version up to major.minor.
void opengl_read_capabilities(bool (&flags)[CAPABILITY_Count], const char* extensions, int major,
                              int minor);
// The maximum texture size to use: drivers of one integrated chip family (renderer words
// "intel" and "3000") report more than they can sample and are held to 4096.
int opengl_limit_texture_size(const char* renderer, int reported);

class OpenGLContext {
  public:
    // The capability's OpenGL name; "" for a number out of range.
    static const char* GetCStr(int capability);
    // Whether the capability of that name (an extension or version name) is set.
    bool GetCapability(const char* name) const;
    bool GetCapability(opengl_capability_t capability) const;
    // An entry point of the current context, through the installed loader.
    void* GetProc(const char* name) const;
    // Reads and logs every pending OpenGL error; true when there was none.
    bool Validate();

    int device_id = 0;
    uint64_t generation = 0;
    int version_major = 0;
    int version_minor = 0;
    int max_texture_size = 0;
    bool capabilities[CAPABILITY_Count] = {};
    opengl_functions_t gl;

  protected:
    // Loads the entry points and reads version, limits and capabilities of the current
    // context, logging the driver's details. False when the entry points cannot be
    // loaded or an OpenGL error is pending at the end.
    bool QueryCapabilities();
};

} // namespace velk
