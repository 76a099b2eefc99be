// InputHandler: turns the display widget's mouse and keyboard input into changes of the
// shared display options: pan and zoom by dragging and with the wheel (the zoom kept
// within its limits), dragging a zoomed camera's live view rectangle, and the mouse mode
// the cursor shows. Main thread only; the GL widget's mouse signals and the display
// widget's key events reach its slots.
#pragma once

#include <QObject>
#include <QPoint>

#include "display/display_options.h"

class QKeyEvent;
class QMouseEvent;

namespace velk::fennick {

class InputHandler : public QObject {
    Q_OBJECT

  public:
    explicit InputHandler(display_options_t& options, QObject* parent = nullptr);
    ~InputHandler() override;

    // The mode the cursor shows (never MOUSE_None), the default one, and the mode of the
    // drag under way (MOUSE_None between a release and the next press).
    mouse_mode_t MouseMode() const { return m_mouseMode; }
    mouse_mode_t DefaultMouseMode() const { return m_defaultMode; }
    mouse_mode_t DragMode() const { return m_dragMode; }
    // The live view object being dragged, or under the mouse; null when none.
    scene_object_t* Dragged() const { return m_dragged; }
    scene_object_t* Hovered() const { return m_hovered; }
    // Device pixels per window pixel (the desktop's scale factor): mouse positions come in
    // window pixels, the view and the scene are in device pixels. 1 by default; anything
    // not positive counts as 1.
    void SetPixelRatio(float ratio);

  public slots:
    // A button went down or up at the event's position (Qt window pixels, y down).
    void handleMouseButton(QMouseEvent* event, bool down);
    // The mouse moved to the position (y down).
    void handleMousePosition(const QPoint& position);
    // The mouse moved by the delta (y down) while a button is held.
    void handleMouseDrag(const QPoint& delta);
    // Wheel units, 120 per notch.
    void handleMouseWheel(int delta);
    void handleKeyPress(QKeyEvent* event);
    void handleKeyRelease(QKeyEvent* event);

    // Ignores MOUSE_None and an unchanged mode; otherwise stores the mode and emits
    // mouseModeChanged.
    virtual void setMouseMode(velk::fennick::mouse_mode_t mode);
    // Stores the default mode (what a drag without modifiers does) and shows it.
    virtual void setDefaultMouseMode(velk::fennick::mouse_mode_t mode);

  signals:
    void mouseModeChanged(velk::fennick::mouse_mode_t mode);

  private:
    scene_object_t* PickDragable();
    void ForgetRemoved();
    void Pressed(QMouseEvent* event);
    void Released(QMouseEvent* event);

    display_options_t& m_options;
    mouse_mode_t m_mouseMode = MOUSE_Pan;
    mouse_mode_t m_defaultMode = MOUSE_Pan;
    mouse_mode_t m_dragMode = MOUSE_None;
    scene_object_t* m_dragged = nullptr;
    scene_object_t* m_hovered = nullptr;
    float m_pixelRatio = 1.0f;
};

} // namespace velk::fennick
