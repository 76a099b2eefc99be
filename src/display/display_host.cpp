// The display's view of the application.
#include "display/display_host.h"

#include "display/display_options.h"
#include "velk/camera/client/camera_data_surface.h"

namespace velk::fennick {

namespace {

// SetDefault sets this, and the destructor of the host it points to clears it, so Default does not
// return a deleted host.
DisplayHost* g_default = nullptr;

const camera_t& empty_camera() {
    // One zero-initialised record with static lifetime, so the references returned from it stay
    // valid.
    static const camera_t empty{};
    return empty;
}

} // namespace

DisplayHost::DisplayHost(QObject* parent) : QObject(parent) {}

DisplayHost::~DisplayHost() {
    if (g_default == this)
        g_default = nullptr;
}

void DisplayHost::PositionLiveView(int, int) {}
void DisplayHost::FocusNear() {}
void DisplayHost::FocusFar() {}

const camera_t& DisplayHost::Camera(long index) {
    CameraDataSurface* surface = Surface();
    if (surface == nullptr)
        return empty_camera();
    // The index is passed straight to the surface and is not checked here.
    return surface->GetCamera(index);
}

DisplayHost* DisplayHost::Default() { return g_default; }

void DisplayHost::SetDefault(DisplayHost* host) { g_default = host; }

const camera_t& display_camera(const display_options_t& options, long index) {
    if (options.host == nullptr)
        return empty_camera();
    return options.host->Camera(index);
}

} // namespace velk::fennick
