// Render targets: an off-screen colour texture to draw into (a framebuffer object on
// OpenGL 3.0 and later; older drivers draw to the window instead).
#pragma once

#include "velk/graphics/texture.h"

namespace velk {

class RenderTarget {
  public:
    RenderTarget();
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Gives the target an RGBA colour texture of the size; false, released, on failure.
    bool Initialise(uint32_t width, uint32_t height);
    // Releases the colour texture and hands the framebuffer objects back; safe twice.
    void Release();

    version_t stamp;
    Texture colour;
    instance_slots_t instances;
};

} // namespace velk
