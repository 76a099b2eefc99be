// Photo display figures on Mesa under a private Xvfb, with the image service on its
// "LOAD" thread: a 24-megapixel camera photo from the download to the screen (the scaled
// decode, then the frame that uploads and draws it), and the frame time of three panels
// each showing such a photo with a new live view frame per tick.
#include <GL/gl.h>
#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "controller/liveview_cache.h"
#include "core/options.h"
#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_host.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture_grid.h"
#include "velk/image/image.h"
#include "velk/image/image_server.h"
#include "velk/message/msghub.h"
#include "velk/message/msgthread.h"
#include "xvfb_display.h"

using namespace velk;
using namespace velk::fennick;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time in milliseconds, as a double so that sub-millisecond frames keep their
// fraction.
double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value so the sort leaves the caller's vector unchanged. For an even count
// it returns the upper of the two middle values (60 samples give index 30), and 0 when no samples
// were taken.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Resolves an OpenGL entry point through the Qt context passed as the user pointer; initializeGL
// hands it to opengl_set_loader.
void* load_entry(const char* name, void* user) {
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(user)->getProcAddress(name));
}

// Owns the GraphicsDevice and runs the current work callback between UpdateBegin and UpdateEnd on
// each paint, so each grabFramebuffer call renders one frame that can be timed.
class BenchWidget final : public QOpenGLWidget {
  public:
    std::function<void(GraphicsDevice&)> work;
    GraphicsDevice device;

  protected:
    // Qt calls this with the context current; the loader has to be set before Start so the device
    // can fetch its functions.
    void initializeGL() override {
        opengl_set_loader(load_entry, context());
        device.Start();
    }
    void resizeGL(int width, int height) override { device.Resize(width, height); }
    // Qt draws into its own framebuffer object, so its id is handed to the device on every paint.
    // With no work set, the device still runs an empty begin/end frame.
    void paintGL() override {
        device.SetWindowFramebuffer(defaultFramebufferObject());
        device.UpdateBegin();
        if (work)
            work(device);
        device.UpdateEnd();
    }
};

// Three cameras with live view on, their frames from the simulated camera's folder.
class BenchHost final : public DisplayHost {
  public:
    // Marks cameras 0 to 2 connected with a live view zoom of 1 by 1. The options are initialised
    // and reset before reviewTime is set, so the reset cannot overwrite the zero.
    BenchHost() : surface(string_make("bench")) {
        for (unsigned i = 0; i < 3; ++i) {
            camera_t* camera = surface.AddCamera(i);
            camera->connected = true;
            camera->liveViewZoomWidth = camera->liveViewZoomHeight = 1;
        }
        options_initialise(options);
        options_reset(options);
        options.reviewTime = 0; // live view in front of the photos at once
    }
    // Pairs with options_initialise in the constructor.
    ~BenchHost() override { options_release(options); }
    options_t* Options() override { return &options; }
    CameraDataSurface* Surface() override { return &surface; }
    LiveViewCache* Cache() override { return &cache; }
    // Public so that main can switch live view on for each camera and feed frames into the cache
    // directly.
    CameraDataSurface surface;
    LiveViewCache cache;
    options_t options;
};

// Reads the whole file in 64 KiB chunks. A file that cannot be opened gives an empty vector, and a
// short read ends the loop with what was read so far.
std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);
    return bytes;
}

// Pumps the main hub until the condition holds (at most 20 s).
bool pump_until(const std::function<bool()>& done) {
    Clock::time_point start = Clock::now();
    while (!done()) {
        if (milliseconds_since(start) > 20000)
            return false;
        // Delivers the main hub's queued messages, which is where the LOAD thread's results
        // arrive, then waits for more. The condition is tested first, so a condition already met
        // returns true without pumping. The 20 s limit is checked only between waits.
        distributor_pump(distributor_get_hub());
        distributor_wait(distributor_get_hub(), 1000);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The private X server has to run before Qt starts on its xcb platform.
    if (!xvfb_display_start())
        return 1;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QSurfaceFormat format;
    // Set as the default format before the widget exists, so that its context is created with the
    // compatibility profile.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    BenchWidget widget;
    widget.resize(1280, 800);
    widget.show();
    // Processes events up to 50 times for 20 ms each until the context exists. The grab then
    // forces a first paint, so initializeGL and Start have run before IsStarted is checked.
    for (int i = 0; i < 50 && !widget.isValid(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    widget.grabFramebuffer();
    if (!widget.device.IsStarted()) {
        ::printf("  no OpenGL device\n");
        return 1;
    }
    // The grid's texture limits and the shape library need the started device and a current
    // context.
    widget.makeCurrent();
    TextureGrid::SetDeviceCapabilities(
        uint32_t(widget.device.max_texture_size),
        widget.device.GetCapability(CAPABILITY_GL_ARB_texture_non_power_of_two));
    shape_library_initialise();
    widget.doneCurrent();

    // Photo loads run on the LOAD thread that hosts the image server, and their results come back
    // through the main hub that pump_until drives.
    distributor_initialise();
    msgserver_t* server = image_server_create();
    msgthread_t thread;
    msgthread_initialise(thread, string_make("LOAD"));
    msgthread_add_server(thread, server);
    if (!msgthread_start(thread)) {
        ::printf("  the image service did not start\n");
        return 1;
    }

    const std::string photo_path =
        std::string(FENNICK_SAMPLES_DIR) + "/jpeg/dc-Sony_A6400_DSC00008.JPG";
    std::vector<unsigned char> frame =
        read_bytes(std::string(FENNICK_LIVEVIEW_DIR) + "/frame_01.jpg");
    // Allocated on the heap so that both can be deleted at the end while the context is current.
    BenchHost* host = new BenchHost;
    fennick::Display* display = new fennick::Display(host);
    // Waiting for the device to go idle inside the frame makes a timed grab include the GPU work,
    // not only the submission of commands.
    widget.work = [display](GraphicsDevice& device) {
        display->Render(device);
        device.WaitUntilIdle();
    };
    widget.grabFramebuffer(); // lays the panels out at the view's size

    // One camera shown: the photo from its download to the screen.
    stringid_t path;
    // Interned once and shared by all three photos; the reference is removed at the very end.
    stringid_resolve(path, string_make(photo_path.c_str()));
    double load_ms = 0, shown_ms = 0;
    {
        photo_t photo{};
        photo.owner.index = 0;
        photo.filename = path;
        CameraDisplay* panel = display->GetCameraDisplay(0);
        // load_ms runs from the request until the panel holds an image, which covers the read, the
        // decode on the LOAD thread and the delivery. shown_ms is the one frame that follows.
        Clock::time_point start = Clock::now();
        display->handleViewPhoto(photo);
        if (!pump_until([&] { return panel->Image() != nullptr; })) {
            ::printf("  the photo did not load\n");
            return 1;
        }
        load_ms = milliseconds_since(start);
        Clock::time_point drawn = Clock::now();
        widget.grabFramebuffer();
        shown_ms = milliseconds_since(drawn);
    }
    // full_width and full_height are the photo's own size; grid.width and grid.height are the size
    // it was decoded to.
    const image_t* shown = display->GetCameraDisplay(0)->Image();
    if (shown != nullptr)
        ::printf("  24 MP photo (%u x %u decoded as %u x %u for a 1280 x 800 view): load %.1f ms "
                 "(read and scaled decode on the loader thread), then the frame that uploads and "
                 "shows it %.1f ms\n",
                 shown->full_width, shown->full_height, shown->grid.width, shown->grid.height,
                 load_ms, shown_ms);

    // "Multiple Cameras": three such photos and a new live view frame per camera per tick.
    display->Options().displayMode = DISPLAY_AllCameras;
    // Live view is switched on for every camera. Photos for cameras 1 and 2 are then requested,
    // and one frame is drawn before pumping until both panels have an image.
    for (camera_t& camera : host->surface.cameras)
        camera.liveViewEnabled = true;
    for (int i = 1; i < 3; ++i) {
        photo_t photo{};
        photo.owner.index = uint32_t(i);
        photo.filename = path;
        display->handleViewPhoto(photo);
    }
    widget.grabFramebuffer();
    pump_until([&] {
        return display->GetCameraDisplay(1)->Image() != nullptr &&
               display->GetCameraDisplay(2)->Image() != nullptr;
    });
    std::vector<double> frame_times;
    // Runs 61 ticks and drops the first as warm-up, so the median covers 60. Each tick updates the
    // cache and loads the same encoded frame for all three cameras before the frame is timed.
    for (int tick = 0; tick < 61; ++tick) {
        host->cache.Update();
        for (unsigned i = 0; i < 3; ++i)
            host->cache.LoadFrame(i, frame.data(), frame.size());
        Clock::time_point start = Clock::now();
        widget.grabFramebuffer();
        if (tick > 0)
            frame_times.push_back(milliseconds_since(start));
    }
    ::printf("  three panels, each a 24 MP photo under a new 1024 x 680 live view frame per "
             "tick: %.1f ms per frame (median of 60; decoding and uploading the frames "
             "included; live view drawn: %s)\n",
             median(frame_times), display->Options().liveViewCamera >= 0 ? "yes" : "no");

    // The work is cleared, and the display and host are deleted with the context current, before
    // the shape library and the device stop. The LOAD thread is stopped afterwards, and the
    // distributor is released last.
    widget.makeCurrent();
    widget.work = nullptr;
    delete display;
    delete host;
    shape_library_release();
    widget.device.Stop();
    widget.doneCurrent();
    msgthread_stop(thread, nullptr, nullptr);
    msgthread_release(thread);
    distributor_release();
    stringid_remove_reference(path);
    return 0;
}
