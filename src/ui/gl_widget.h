// GLWidget: the OpenGL surface of the photo display. Owns the graphics device and the
// performance display, paints by emitting render(device) once per frame, and turns Qt's
// mouse events into the signals the display's input handler takes. Main thread.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>

#include "velk/graphics/graphics_device.h"
#include "velk/graphics/perfhud.h"

class QMouseEvent;
class QWheelEvent;

namespace velk::fennick {

class Logic;

class GLWidget final : public QOpenGLWidget {
    Q_OBJECT

  public:
    GLWidget(Logic& logic, QWidget* parent = nullptr);
    ~GLWidget() override;

    // The device, or null before the first paint or when OpenGL could not be started.
    GraphicsDevice* Device() { return m_started ? &m_device : nullptr; }
    // Whether starting OpenGL failed (the display stays empty).
    bool Failed() const { return m_failed; }

  signals:
    void render(velk::GraphicsDevice& device);
    void mouseButton(QMouseEvent* event, bool down);
    void mousePosition(const QPoint& position);
    void mouseDrag(const QPoint& delta);
    void mouseWheel(int delta);

  public slots:
    void handleUpdateBegin();
    void handleUpdate();
    void handleUpdateEnd();
    // The cursor of the mouse mode: 0 pan, 1 zoom, 2 drag; other modes change nothing.
    void handleMouseMode(int mode);
    void handleCheckPoint();

  protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void ReleaseGraphics();

    Logic& m_logic;
    GraphicsDevice m_device;
    PerfHud m_profile;
    QPoint m_last;
    bool m_initialised = false; // initializeGL ran
    bool m_started = false;     // the device and the drawing libraries are up
    bool m_failed = false;
};

} // namespace velk::fennick
