// OpenGL tests: a QOpenGLWidget that runs a graphics device and draws what a test gives
// it, read back with grabFramebuffer. The test executable's main starts a private Xvfb
// and the Qt application; FENNICK_TEST_GL chooses the driver version a run sees.
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <functional>

#include "velk/graphics/graphics_device.h"

class TestGLWidget final : public QOpenGLWidget {
  public:
    using PaintFunction = std::function<void(velk::GraphicsDevice&)>;

    TestGLWidget();
    ~TestGLWidget() override;

    // Draws `paint` in a frame of the device and returns the widget's pixels.
    QImage Render(const PaintFunction& paint);
    // Runs `work` with the context current (for uploads and reads outside a frame).
    void WithContext(const std::function<void(velk::GraphicsDevice&)>& work);

    velk::GraphicsDevice device;
    bool started = false;

  protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

  private:
    PaintFunction m_paint;
};

// Shows a widget of the size (device pixels) and waits until it is exposed. Runs without
// non-power-of-two textures read back garbage from other sizes: tests use 2^n squares.
void gl_show(TestGLWidget& widget, int width, int height);

// The driver the run was started with ("1.5", "1.5-npot", "2.1", "3.0"), or "" for the
// driver's own.
const char* gl_forced_version();

// The pixel at (x, y) counted from the bottom-left corner, as drawing code counts.
QRgb gl_pixel(const QImage& image, int x, int y);
