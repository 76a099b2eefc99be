// GraphicsDevice: drawing through one OpenGL context. Resources keep their data in CPU
// memory; the device creates and uploads their OpenGL objects when they are used and
// their stamp changed, and destroys the objects of released resources on its own
// thread. It picks its version table from the driver's version at Start, so the same
// drawing code runs on fixed-function and shader drivers.
//
// One device per OpenGL widget, used only on the thread whose context is current (the
// main thread). Resources may be written and released on any thread.
#pragma once

#include <pthread.h>

#include "velk/graphics/opengl/opengl_interface.h"

namespace velk {

class IndexBuffer;
class Program;
class RenderTarget;
class Texture;
class VertexBuffer;
class VertexFormat;

class GraphicsDevice : public OpenGLInterface {
  public:
    GraphicsDevice();
    ~GraphicsDevice();
    GraphicsDevice(const GraphicsDevice&) = delete;
    GraphicsDevice& operator=(const GraphicsDevice&) = delete;

    // Starts on the current context: stops first, takes a device id (false, logged, when
    // all GRAPHICS_MaxDevices are in use), reads the driver's capabilities and selects
    // the version table. False leaves the device stopped.
    bool Start();
    // Finishes OpenGL work, destroys queued objects, gives the id back. Safe twice.
    void Stop();
    bool IsStarted() const { return m_started; }

    // The window's size in pixels and the framebuffer it draws to (0 for a plain
    // window; an OpenGL widget has its own).
    void Resize(int width, int height);
    void SetWindowFramebuffer(uint32_t framebuffer) { window_framebuffer = framebuffer; }

    // Begins a frame on the window, or on a render target (falling back to the window
    // on drivers without render targets; then false is returned but drawing may go on).
    bool UpdateBegin();
    bool UpdateBegin(RenderTarget& target);
    // Ends the frame: flushes, checks errors, destroys queued objects, and returns to the
    // window.
    void UpdateEnd();

    void Clear(const ClearOptions& options);
    // Draws with the state set since the last draw; the vertex streams and the index
    // buffer are dropped after it, everything else stays. A count of 0 draws nothing.
    void Draw(const DrawOptions& options);

    void SetProgram(Program& program);
    void UnsetProgram();
    // Units 0 to 7; any other unit changes nothing.
    void SetTexture(Texture& texture, int unit);
    void UnsetTexture(int unit);
    // At most GRAPHICS_MaxStreams per draw; more are ignored (logged).
    void SetVertexStream(VertexBuffer& buffer, VertexFormat& format);
    void SetIndexBuffer(IndexBuffer& buffer);
    // The blend factors of the following draws (OpenGL values, e.g. GL_SRC_ALPHA, GL_ONE
    // for additive drawing). Every UpdateBegin returns to GL_SRC_ALPHA,
    // GL_ONE_MINUS_SRC_ALPHA.
    void SetBlend(uint32_t source, uint32_t destination);

    // The resource's device object, made current now.
    bool PrepareProgram(Program& program);
    bool PrepareTexture(Texture& texture);
    bool PrepareVertexBuffer(VertexBuffer& buffer);
    bool PrepareVertexFormat(VertexFormat& format);
    bool PrepareRenderTarget(RenderTarget& target);

    // Waits until OpenGL has finished every command given so far.
    void WaitUntilIdle();

    // The uniform of that name in the device's scope (created when missing); null when
    // the device is stopped or the name exists with another size.
    scope_variable_t* ResolveUniform(const char* name, uint32_t size);
    // Writes a 4 × 4 matrix uniform ("gl_ModelViewMatrix", "gl_ProjectionMatrix", ...).
    void SetMatrix(scope_variable_t* uniform, const float* matrix);

    const GraphicsState& State() const { return m_state; }

  private:
    void SetView(int width, int height);

    GraphicsState m_state;
    pthread_t m_thread = {};
    bool m_started = false;
};

} // namespace velk
