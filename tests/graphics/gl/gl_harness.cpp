// The OpenGL test widget and the test executable's main.
#include "gl_harness.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "velk/core/log.h"
#include "xvfb_display.h"

namespace {

// Adapts the loader callback to Qt: user carries the QOpenGLContext whose getProcAddress resolves
// each entry point.
void* load_entry(const char* name, void* user) {
    auto* context = static_cast<QOpenGLContext*>(user);
    return reinterpret_cast<void*>(context->getProcAddress(name));
}

} // namespace

// The widget is actually shown on the X display rather than kept off screen.
TestGLWidget::TestGLWidget() { setAttribute(Qt::WA_DontShowOnScreen, false); }

TestGLWidget::~TestGLWidget() {
    // The device is stopped with the widget's context current, so its GL objects are released in
    // that context.
    makeCurrent();
    device.Stop();
    doneCurrent();
}

void TestGLWidget::initializeGL() {
    // The loader is set before the driver is pinned and the device started. started keeps whether
    // Start succeeded.
    velk::opengl_set_loader(load_entry, context());
    velk::opengl_pin_driver();
    started = device.Start();
}

void TestGLWidget::resizeGL(int width, int height) {
    qreal ratio = devicePixelRatio();
    // Sizes are passed in device pixels, so 100 × 100 at a ratio of 2 gives 200 × 200.
    device.Resize(int(width * ratio), int(height * ratio));
}

void TestGLWidget::paintGL() {
    // QOpenGLWidget draws into its own framebuffer object, so the device is told which one is the
    // window's.
    device.SetWindowFramebuffer(defaultFramebufferObject());
    device.UpdateBegin();
    if (m_paint)
        m_paint(device);
    device.UpdateEnd();
}

QImage TestGLWidget::Render(const PaintFunction& paint) {
    m_paint = paint;
    // grabFramebuffer repaints through paintGL while m_paint is set. It is cleared afterwards so
    // later repaints draw nothing.
    QImage image = grabFramebuffer();
    m_paint = nullptr;
    return image;
}

void TestGLWidget::WithContext(const std::function<void(velk::GraphicsDevice&)>& work) {
    makeCurrent();
    work(device);
    doneCurrent();
}

void gl_show(TestGLWidget& widget, int width, int height) {
    widget.resize(width, height);
    widget.show();
    // Waits up to 50 rounds of 20 ms each for the GL context to become valid.
    for (int i = 0; i < 50 && !widget.isValid(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

const char* gl_forced_version() {
    const char* version = getenv("FENNICK_TEST_GL");
    return version != nullptr ? version : "";
}

// Flips rows so that y = 0 is the bottom row, as in OpenGL.
QRgb gl_pixel(const QImage& image, int x, int y) { return image.pixel(x, image.height() - 1 - y); }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so it returns before one is started.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // FENNICK_TEST_GL=1.5, 2.1, 3.0 forces Mesa to that version; "1.5-npot" also takes
    // away non-power-of-two textures.
    std::string forced = gl_forced_version();
    if (!forced.empty()) {
        // Only the first three characters are the version, so "1.5-npot" gives "1.5".
        setenv("MESA_GL_VERSION_OVERRIDE", forced.substr(0, 3).c_str(), 1);
        if (forced.find("-npot") != std::string::npos)
            setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_non_power_of_two", 1);
    }
    if (!xvfb_display_start())
        return 1;
    // Qt is sent to the X display, and the variable is set before QApplication is built.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    // The default format is set before QApplication, so contexts ask for a compatibility profile
    // that keeps deprecated functions.
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    {
        // Loads the driver once and keeps it for the whole run, whichever widget comes.
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (context.create() && context.makeCurrent(&surface)) {
            velk::opengl_pin_driver();
            context.doneCurrent();
        }
    }
    return RUN_ALL_TESTS();
}
