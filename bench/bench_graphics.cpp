// Graphics figures on Mesa under a private Xvfb: uploading a 24-megapixel texture grid
// beside one plain glTexSubImage2D of the same bytes, one 1024 × 680 live-view frame
// uploaded per tick, and drawing 170 characters of text.
#include <GL/gl.h>
#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "velk/graphics/debugfont.h"
#include "velk/graphics/font.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/shape.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/texture_grid.h"
#include "xvfb_display.h"

using namespace velk;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time in milliseconds.
double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the middle of a sorted copy: index 3 for 7 samples and index 29 for 59.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void* load_entry(const char* name, void* user) {
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(user)->getProcAddress(name));
}

// Runs the work callback inside the device's frame on each paint, so a grabFramebuffer call wraps
// it in UpdateBegin and UpdateEnd.
class BenchWidget final : public QOpenGLWidget {
  public:
    std::function<void()> work;
    GraphicsDevice device;

  protected:
    // The loader is set before Start so the device can fetch its OpenGL functions.
    void initializeGL() override {
        opengl_set_loader(load_entry, context());
        device.Start();
    }
    void resizeGL(int width, int height) override { device.Resize(width, height); }
    // Qt's framebuffer object id is handed to the device on every paint, before drawing.
    void paintGL() override {
        device.SetWindowFramebuffer(defaultFramebufferObject());
        device.UpdateBegin();
        if (work)
            work();
        device.UpdateEnd();
    }
};

// Fills the bytes with a pattern from the index plus the seed; a new seed gives each live view
// frame new contents.
void fill(uint8_t* bytes, size_t size, uint8_t seed) {
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
}

// Uploads every cell of the grid and waits for the driver.
double upload_grid(GraphicsDevice& device, TextureGrid& grid) {
    // Touch happens before the clock starts, so the figure is only the preparation of each cell's
    // texture and the wait for the driver.
    grid.Touch();
    Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < grid.cells.count; ++i)
        device.PrepareTexture(*grid.cells.items[i].texture);
    device.WaitUntilIdle();
    return milliseconds_since(start);
}

void bench_grid_upload(BenchWidget& widget, uint32_t max_cell) {
    // A non-zero max_cell lowers the grid's cell limit only while Initialise runs. The previous
    // limit is restored before the result is checked.
    uint32_t saved = TextureGrid::MaxTextureSize;
    if (max_cell != 0)
        TextureGrid::MaxTextureSize = max_cell;
    TextureGrid grid;
    bool made = grid.Initialise(R8G8B8, 6000, 4000);
    TextureGrid::MaxTextureSize = saved;
    if (!made) {
        ::printf("  grid of 6000 x 4000 could not be made\n");
        return;
    }
    fill(grid.pixels, size_t(grid.BufferBytes()), 7);
    widget.makeCurrent();
    GraphicsDevice& device = widget.device;
    // The first upload creates the textures and is left out of the figures; the seven uploads
    // after it are timed.
    upload_grid(device, grid); // creates the objects
    std::vector<double> grid_times, plain_times;
    for (int i = 0; i < 7; ++i)
        grid_times.push_back(upload_grid(device, grid));

    // The limit: the same bytes in one texture with one plain call.
    const opengl_functions_t& gl = device.gl;
    GLuint plain = 0;
    gl.GenTextures(1, &plain);
    gl.BindTexture(GL_TEXTURE_2D, plain);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A grid of one cell compares against a bare 6000 x 4000 texture, otherwise against the grid's
    // padded size. Alignment 1 and a row length equal to the grid's pitch let the same buffer be
    // read as it is. The plain run is skipped when its larger side exceeds the device's maximum
    // texture size.
    bool whole = grid.cells.count == 1;
    uint32_t plain_width = whole ? 6000 : grid.padded_width;
    uint32_t plain_height = whole ? 4000 : grid.padded_height;
    if (int(std::max(plain_width, plain_height)) <= device.max_texture_size) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, GLsizei(plain_width), GLsizei(plain_height), 0,
                      GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(grid.pitch));
        // Eight uploads, each ended with Finish. The first is dropped, leaving seven to match the
        // grid figure.
        for (int i = 0; i < 8; ++i) {
            Clock::time_point start = Clock::now();
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(plain_width), GLsizei(plain_height),
                             GL_RGB, GL_UNSIGNED_BYTE, grid.pixels);
            gl.Finish();
            if (i > 0)
                plain_times.push_back(milliseconds_since(start));
        }
        // Row length goes back to 0 so that later uploads read tightly packed rows.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    gl.DeleteTextures(1, &plain);
    // The device's cache is reset after the direct GL calls made on its context.
    device.CacheReset();
    ::printf("  24 MP texture grid, %u cell(s) of %u x %u: %.1f ms per upload (median of 7)",
             grid.cells.count, grid.cell_width, grid.cell_height, median(grid_times));
    if (!plain_times.empty())
        ::printf("; plain glTexSubImage2D of the same bytes: %.1f ms (%.2fx)\n",
                 median(plain_times), median(grid_times) / median(plain_times));
    else
        ::printf("\n");
    grid.Release();
    device.DisposeAll();
    widget.doneCurrent();
}

// One 1024 x 680 grid is refilled with a new pattern for each of 60 frames. The first upload also
// creates the textures and is dropped, leaving 59.
void bench_live_view_frames(BenchWidget& widget) {
    TextureGrid grid;
    if (!grid.Initialise(R8G8B8, 1024, 680))
        return;
    widget.makeCurrent();
    std::vector<double> times;
    for (int frame = 0; frame < 60; ++frame) {
        fill(grid.pixels, size_t(grid.BufferBytes()), uint8_t(frame)); // a new decoded frame
        double ms = upload_grid(widget.device, grid);
        if (frame > 0)
            times.push_back(ms);
    }
    ::printf("  1024 x 680 live-view frame uploaded per tick: %.2f ms (median of 59)\n",
             median(times));
    grid.Release();
    widget.device.DisposeAll();
    widget.doneCurrent();
}

void bench_text(BenchWidget& widget) {
    // 170 printable characters that cycle through 90 codes starting at '!'.
    std::string text(170, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('!' + i % 90);
    const int draws = 2000;
    double per_draw = 0, per_draw_finished = 0;
    // Runs inside the one paint that the grab below triggers. Fifty warm-up draws and an idle wait
    // come first. per_draw is then the submit time per draw in microseconds over 2000 draws, and
    // per_draw_finished covers the same span plus the final wait.
    widget.work = [&] {
        const font_t* font = debugfont_font();
        shape2d_t shape;
        shape_clear(shape);
        shape.kinds = SHAPE_Text;
        shape.font = font;
        shape.text = string_t{text.c_str(), uint32_t(text.size())};
        for (int i = 0; i < 50; ++i) // warm up: the atlas upload, the buffers
            shape_draw(widget.device, shape, 0, 10);
        widget.device.WaitUntilIdle();
        Clock::time_point start = Clock::now();
        for (int i = 0; i < draws; ++i)
            shape_draw(widget.device, shape, 0, float(i % 100));
        per_draw = milliseconds_since(start) * 1000 / draws;
        widget.device.WaitUntilIdle();
        per_draw_finished = milliseconds_since(start) * 1000 / draws;
    };
    widget.grabFramebuffer();
    // Cleared so later paints draw nothing, since the callback holds references to this function's
    // locals.
    widget.work = nullptr;
    ::printf("  170 characters of text: %.1f us per draw submitted, %.1f us with the driver "
             "finished (%d draws)\n",
             per_draw, per_draw_finished, draws);
}

} // namespace

int main(int argc, char** argv) {
    if (!xvfb_display_start())
        return 1;
    // Compatibility profile with deprecated functions, set as the default before the widget and
    // its context exist.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    BenchWidget widget;
    widget.resize(1024, 768);
    widget.show();
    // Processes events up to 50 times for 20 ms until the context exists. The grab then forces the
    // first paint, which starts the device.
    for (int i = 0; i < 50 && !widget.isValid(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    widget.grabFramebuffer();
    if (!widget.device.IsStarted()) {
        ::printf("  no OpenGL device\n");
        return 1;
    }
    // Querying the renderer string needs the context to be current.
    widget.makeCurrent();
    ::printf("  driver: %s, OpenGL %d.%d, max texture %d\n",
             reinterpret_cast<const char*>(widget.device.gl.GetString(GL_RENDERER)),
             widget.device.version_major, widget.device.version_minor,
             widget.device.max_texture_size);
    // The text figure runs only if the debug font library initialised.
    bool libraries = debugfont_library_initialise();
    widget.doneCurrent();
    // A limit of 0 keeps the device's own cell limit, while 4096 makes the grid use cells of at
    // most that size.
    bench_grid_upload(widget, 0);
    bench_grid_upload(widget, 4096);
    bench_live_view_frames(widget);
    if (libraries)
        bench_text(widget);
    // The font library is released and the device stopped while the context is current.
    widget.makeCurrent();
    debugfont_library_release();
    widget.device.Stop();
    widget.doneCurrent();
    return 0;
}
