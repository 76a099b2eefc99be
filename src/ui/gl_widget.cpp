// The display's OpenGL surface.
#include "ui/gl_widget.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include "controller/histogram_mesh.h"
#include "controller/logic.h"
#include "ui/resources.h"
#include "velk/core/log.h"
#include "velk/graphics/debugfont.h"
#include "velk/graphics/graph.h"
#include "velk/graphics/opengl/opengl_functions.h"
#include "velk/graphics/shape.h"

namespace velk::fennick {

namespace {

bool g_failure_shown = false; // the error box is shown once per process

// Adapter with the loader's callback signature: the user pointer is the QOpenGLContext that
// initializeGL hands to opengl_set_loader, and each entry point name is resolved through that
// context's getProcAddress.
void* load_entry(const char* name, void* user) {
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(user)->getProcAddress(name));
}

} // namespace

// The three tick signals from Logic bracket every tick, so the profile can time the update work
// and handleUpdate can decide whether a repaint is due; handleMouseMode(0) starts with the pan
// cursor.
GLWidget::GLWidget(Logic& logic, QWidget* parent) : QOpenGLWidget(parent), m_logic(logic) {
    m_profile.Initialise(1000);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(400, 400);
    setMouseTracking(true);
    handleMouseMode(0);
    connect(&logic, &Logic::tickBegin, this, &GLWidget::handleUpdateBegin);
    connect(&logic, &Logic::tick, this, &GLWidget::handleUpdate);
    connect(&logic, &Logic::tickEnd, this, &GLWidget::handleUpdateEnd);
}

// The drawing libraries and the device belong to this widget's context, so they are released with
// it made current. Without a prior initializeGL there is nothing to release, and ReleaseGraphics
// itself returns early when starting failed.
GLWidget::~GLWidget() {
    if (m_initialised) {
        makeCurrent();
        ReleaseGraphics();
        doneCurrent();
    }
    m_profile.Release();
}

// Releases in the reverse order of initializeGL and clears m_started, so a second call does
// nothing.
void GLWidget::ReleaseGraphics() {
    if (!m_started)
        return;
    histogram_mesh_library_release();
    debugfont_library_release();
    graph_library_release();
    shape_library_release();
    m_device.Stop();
    m_started = false;
}

// The guard makes a repeated call do nothing, so the libraries are started at most once for each
// widget.
void GLWidget::initializeGL() {
    if (m_initialised)
        return;
    m_initialised = true;
    // Entry points are resolved from this widget's context, so the loader is set before anything
    // below makes OpenGL calls.
    opengl_set_loader(load_entry, context());
    opengl_pin_driver();
    bool started = context() != nullptr && context()->isValid() && m_device.Start();
    // Each library starts only if the one before it did, and a failure partway releases exactly
    // those that started, in reverse. Example: graph_library_initialise fails, so graphs, font and
    // meshes are false, and only shape_library_release runs.
    if (started) {
        // The device passes its limits to the texture grids when it starts.
        started = shape_library_initialise();
        bool graphs = started && graph_library_initialise();
        bool font = graphs && debugfont_library_initialise();
        bool meshes = font && histogram_mesh_library_initialise();
        if (!meshes) {
            if (font)
                debugfont_library_release();
            if (graphs)
                graph_library_release();
            if (started)
                shape_library_release();
            started = false;
        }
    }
    // m_started stays false, so paintGL draws nothing and Device() returns null, while Failed()
    // reports the failure. The box is shown without blocking and deletes itself on close;
    // g_failure_shown keeps extra display windows from each opening one.
    if (!started) {
        m_device.Stop();
        m_failed = true;
        log_writef(LEVEL_Error, log_application, "Unable to start the OpenGL display");
        if (!g_failure_shown) {
            g_failure_shown = true;
            QMessageBox* box = new QMessageBox(
                QMessageBox::Critical, tr("Fennick Error"),
                tr("Unable to initiatise Graphics system.\nPlease contact support."),
                QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(true);
            box->show();
        }
        return;
    }
    m_started = true;
}

void GLWidget::paintGL() {
    if (!m_started)
        return;
    // The widget renders into its own framebuffer object, whose id can change between frames, for
    // example after a resize.
    m_device.SetWindowFramebuffer(defaultFramebufferObject());
    // With profiling on, only the render handlers are timed between DrawBegin and DrawEnd; the
    // profile is then drawn on top inside its own update pair.
    if (m_logic.Options().drawProfile) {
        m_profile.DrawBegin();
        emit render(m_device);
        m_profile.DrawEnd();
        m_device.UpdateBegin();
        m_profile.Draw(m_device);
        m_device.UpdateEnd();
    } else {
        emit render(m_device);
    }
    if (!m_firstFrameShown) {
        m_firstFrameShown = true;
        log_writef(LEVEL_Info, log_application, "First frame shown");
    }
}

void GLWidget::resizeGL(int width, int height) {
    // Qt passes the size in device-independent pixels while the device works in physical ones:
    // 800x600 at a ratio of 1.5 gives 1200x900.
    qreal ratio = devicePixelRatioF();
    m_device.Resize(int(width * ratio), int(height * ratio));
}

void GLWidget::mousePressEvent(QMouseEvent* event) {
    // Recording the press point makes the first drag delta in mouseMoveEvent start from where the
    // button went down.
    m_last = event->position().toPoint();
    emit mouseButton(event, true);
    update();
}

void GLWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_last = event->position().toPoint();
    emit mouseButton(event, false);
    update();
}

void GLWidget::mouseMoveEvent(QMouseEvent* event) {
    QPoint position = event->position().toPoint();
    emit mousePosition(position);
    // Mouse tracking is on, so moves arrive without a button too; the position is always sent, a
    // drag only while a button is held. Example: (100,50) then (104,47) gives a drag of (4,-3).
    if (event->buttons() != Qt::NoButton)
        emit mouseDrag(position - m_last);
    m_last = position;
    update();
}

void GLWidget::wheelEvent(QWheelEvent* event) {
    // Only the vertical angle is passed on, in eighths of a degree: one usual wheel notch gives
    // 120.
    emit mouseWheel(event->angleDelta().y());
    update();
}

void GLWidget::handleUpdateBegin() {
    if (m_logic.Options().drawProfile)
        m_profile.UpdateBegin();
}

void GLWidget::handleUpdate() {
    // An idle display costs nothing: a frame is drawn only when something may have changed.
    if (isVisible() && (!m_animating || m_animating() || m_logic.Options().drawProfile))
        update();
}

void GLWidget::handleUpdateEnd() {
    if (m_logic.Options().drawProfile)
        m_profile.UpdateEnd();
}

void GLWidget::handleMouseMode(int mode) {
    const Resources* resources = Resources::Instance();
    // Without the resource set the cursor stays as it is.
    if (resources == nullptr || mode < 0 || mode > 2)
        return;
    setCursor(resources->cursor(mode));
}

void GLWidget::handleCheckPoint() { m_profile.CheckPoint(); }

} // namespace velk::fennick
