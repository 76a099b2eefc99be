// Render targets.
#include "velk/graphics/render_target.h"

namespace velk {

RenderTarget::RenderTarget() { version_initialise(stamp); }

RenderTarget::~RenderTarget() { Release(); }

bool RenderTarget::Initialise(uint32_t width, uint32_t height) {
    // The stamp changes on every call, even when the size matches and the current texture is kept.
    version_increment(stamp);
    if (colour.pixels != nullptr && colour.width == width && colour.height == height)
        return true;
    Release();
    // A fresh RGBA texture of the new size. If it fails, the target is left with no texture and no
    // framebuffer objects.
    if (!colour.Initialise(R8G8B8A8, width, height, 0, nullptr)) {
        Release();
        return false;
    }
    // Linear filtering for both minification and magnification when the target is later sampled at
    // another size.
    colour.min_filter = FILTER_Linear;
    colour.mag_filter = FILTER_Linear;
    return true;
}

void RenderTarget::Release() {
    colour.Release();
    graphics_dispose(GRAPHICS_RenderTarget, instances);
}

} // namespace velk
