// The OpenGL entry points the graphics device uses, loaded by name through the loader
// the windowing code installs (the context's own lookup), so nothing here links to a
// particular OpenGL library. Entry points of later versions stay null on older drivers.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace velk {

// Looks up an entry point of the current context; null when it has none.
using opengl_loader_t = void* (*)(const char* name, void* user);

// Installs the loader the next device start uses. Main thread, before the start.
void opengl_set_loader(opengl_loader_t loader, void* user);
// An entry point through the installed loader; null without one.
void* opengl_get_proc(const char* name);
// Keeps the loaded OpenGL driver (Mesa's "*_dri.so") in memory until the process ends,
// instead of being unloaded at exit, so that crash reports and leak checkers at exit can
// still name its frames. Call with a context current; harmless to call again.
void opengl_pin_driver();

// X(name, type): every entry point, by its name without the "gl" prefix, with its type.
#define OPENGL_ENTRIES_1_1(X)                                                                      \
    X(GetError, decltype(&::glGetError))                                                           \
    X(GetString, decltype(&::glGetString))                                                         \
    X(GetIntegerv, decltype(&::glGetIntegerv))                                                     \
    X(Enable, decltype(&::glEnable))                                                               \
    X(Disable, decltype(&::glDisable))                                                             \
    X(ClearColor, decltype(&::glClearColor))                                                       \
    X(ClearDepth, decltype(&::glClearDepth))                                                       \
    X(ClearStencil, decltype(&::glClearStencil))                                                   \
    X(Clear, decltype(&::glClear))                                                                 \
    X(Viewport, decltype(&::glViewport))                                                           \
    X(MatrixMode, decltype(&::glMatrixMode))                                                       \
    X(LoadMatrixf, decltype(&::glLoadMatrixf))                                                     \
    X(EnableClientState, decltype(&::glEnableClientState))                                         \
    X(DisableClientState, decltype(&::glDisableClientState))                                       \
    X(VertexPointer, decltype(&::glVertexPointer))                                                 \
    X(NormalPointer, decltype(&::glNormalPointer))                                                 \
    X(ColorPointer, decltype(&::glColorPointer))                                                   \
    X(TexCoordPointer, decltype(&::glTexCoordPointer))                                             \
    X(DrawArrays, decltype(&::glDrawArrays))                                                       \
    X(DrawElements, decltype(&::glDrawElements))                                                   \
    X(GenTextures, decltype(&::glGenTextures))                                                     \
    X(DeleteTextures, decltype(&::glDeleteTextures))                                               \
    X(BindTexture, decltype(&::glBindTexture))                                                     \
    X(TexImage2D, decltype(&::glTexImage2D))                                                       \
    X(TexSubImage2D, decltype(&::glTexSubImage2D))                                                 \
    X(TexParameteri, decltype(&::glTexParameteri))                                                 \
    X(TexEnvi, decltype(&::glTexEnvi))                                                             \
    X(PixelStorei, decltype(&::glPixelStorei))                                                     \
    X(BlendFunc, decltype(&::glBlendFunc))                                                         \
    X(Flush, decltype(&::glFlush))                                                                 \
    X(Finish, decltype(&::glFinish))

#define OPENGL_ENTRIES_1_3(X)                                                                      \
    X(ActiveTexture, decltype(&::glActiveTexture))                                                 \
    X(ClientActiveTexture, decltype(&::glClientActiveTexture))

#define OPENGL_ENTRIES_1_5(X)                                                                      \
    X(GenBuffers, PFNGLGENBUFFERSPROC)                                                             \
    X(DeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                       \
    X(BindBuffer, PFNGLBINDBUFFERPROC)                                                             \
    X(BufferData, PFNGLBUFFERDATAPROC)

#define OPENGL_ENTRIES_2_0(X)                                                                      \
    X(CreateShader, PFNGLCREATESHADERPROC)                                                         \
    X(ShaderSource, PFNGLSHADERSOURCEPROC)                                                         \
    X(CompileShader, PFNGLCOMPILESHADERPROC)                                                       \
    X(GetShaderiv, PFNGLGETSHADERIVPROC)                                                           \
    X(GetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                 \
    X(DeleteShader, PFNGLDELETESHADERPROC)                                                         \
    X(CreateProgram, PFNGLCREATEPROGRAMPROC)                                                       \
    X(AttachShader, PFNGLATTACHSHADERPROC)                                                         \
    X(LinkProgram, PFNGLLINKPROGRAMPROC)                                                           \
    X(GetProgramiv, PFNGLGETPROGRAMIVPROC)                                                         \
    X(GetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                               \
    X(UseProgram, PFNGLUSEPROGRAMPROC)                                                             \
    X(DeleteProgram, PFNGLDELETEPROGRAMPROC)                                                       \
    X(GetActiveUniform, PFNGLGETACTIVEUNIFORMPROC)                                                 \
    X(GetActiveAttrib, PFNGLGETACTIVEATTRIBPROC)                                                   \
    X(GetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                             \
    X(GetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)                                               \
    X(Uniform1i, PFNGLUNIFORM1IPROC)                                                               \
    X(Uniform1fv, PFNGLUNIFORM1FVPROC)                                                             \
    X(Uniform2fv, PFNGLUNIFORM2FVPROC)                                                             \
    X(Uniform3fv, PFNGLUNIFORM3FVPROC)                                                             \
    X(Uniform4fv, PFNGLUNIFORM4FVPROC)                                                             \
    X(Uniform1iv, PFNGLUNIFORM1IVPROC)                                                             \
    X(Uniform2iv, PFNGLUNIFORM2IVPROC)                                                             \
    X(Uniform3iv, PFNGLUNIFORM3IVPROC)                                                             \
    X(Uniform4iv, PFNGLUNIFORM4IVPROC)                                                             \
    X(UniformMatrix2fv, PFNGLUNIFORMMATRIX2FVPROC)                                                 \
    X(UniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC)                                                 \
    X(UniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                                                 \
    X(VertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                           \
    X(EnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                   \
    X(DisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)

#define OPENGL_ENTRIES_3_0(X)                                                                      \
    X(GenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                   \
    X(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                             \
    X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                   \
    X(FramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                         \
    X(CheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)

#define OPENGL_DECLARE_ENTRY(name, type) type name = nullptr;

// The loaded entry points, without their "gl" prefix.
struct opengl_functions_t {
    OPENGL_ENTRIES_1_1(OPENGL_DECLARE_ENTRY)
    OPENGL_ENTRIES_1_3(OPENGL_DECLARE_ENTRY)
    OPENGL_ENTRIES_1_5(OPENGL_DECLARE_ENTRY)
    OPENGL_ENTRIES_2_0(OPENGL_DECLARE_ENTRY)
    OPENGL_ENTRIES_3_0(OPENGL_DECLARE_ENTRY)
    bool has_1_3 = false, has_1_5 = false, has_2_0 = false, has_3_0 = false;
};

#undef OPENGL_DECLARE_ENTRY

// Loads every entry point through the installed loader. False (logged with the name
// that is missing) when an OpenGL 1.1 entry point is missing or no loader is installed;
// the has_ flags tell which later groups are complete.
bool opengl_functions_load(opengl_functions_t& gl);

} // namespace velk
