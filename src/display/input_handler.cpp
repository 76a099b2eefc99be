// Mouse and keyboard input of the photo display.
#include "display/input_handler.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "core/options.h"
#include "display/display_host.h"
#include "display/display_layout.h"
#include "display/scene_objects.h"
#include "velk/core/log.h"

namespace velk::fennick {

// Keeps only a reference to the options, so they must outlive the handler.
InputHandler::InputHandler(display_options_t& options, QObject* parent)
    : QObject(parent), m_options(options) {}

InputHandler::~InputHandler() = default;

namespace {

// Panels come and go with the camera list: an object remembered from an earlier event
// is used only while it is still in the scene.
bool in_scene(const scene2d_t* node, const scene2d_t* object) {
    // Depth-first search that counts the starting node itself. It answers whether the pointer is
    // still reachable from the node.
    if (node == object)
        return true;
    for (uint32_t i = 0; i < node->children.count; ++i)
        if (in_scene(node->children.items[i], object))
            return true;
    return false;
}

} // namespace

// Called first by every mouse handler that dereferences m_dragged or m_hovered, so neither is
// touched after its panel has left the tree.
void InputHandler::ForgetRemoved() {
    if (m_dragged != nullptr && !in_scene(&m_options.root, m_dragged))
        m_dragged = nullptr;
    if (m_hovered != nullptr && !in_scene(&m_options.root, m_hovered))
        m_hovered = nullptr;
}

// scene_find_dragable overwrites found on each match, so the last live view the walk reports under
// the mouse wins. The result is null when none qualifies.
scene_object_t* InputHandler::PickDragable() {
    scene2d_t* found = nullptr;
    scene_walk_hierarchy(&m_options.root, &scene_find_dragable, &found);
    return static_cast<scene_object_t*>(found);
}

void InputHandler::handleMousePosition(const QPoint& position) {
    ForgetRemoved();
    // Converts to device pixels and flips y to point up. With ratio 2, viewHeight 1000 and
    // position (10, 100), the result is mouseX 20 and mouseY 800.
    m_options.mouseX = float(position.x()) * m_pixelRatio;
    m_options.mouseY = m_options.viewHeight - float(position.y()) * m_pixelRatio;
    // The hover flag is cleared on every move and picked again below. While a drag is under way
    // nothing stays hovered.
    if (m_hovered != nullptr) {
        m_hovered->hover = false;
        m_hovered = nullptr;
    }
    // During a drag the cursor keeps the mode the press chose.
    if (m_dragMode != MOUSE_None)
        return;
    scene_object_t* dragable = PickDragable();
    if (dragable != nullptr) {
        dragable->hover = true;
        m_hovered = dragable;
        // Hovering a draggable live view shows Drag; moving off it restores the default mode.
        setMouseMode(MOUSE_Drag);
        log_writef(LEVEL_Verbose, log_application, "Hover picker: %s", dragable->name.text);
    } else {
        setMouseMode(m_defaultMode);
    }
}

void InputHandler::handleMouseButton(QMouseEvent* event, bool down) {
    if (event == nullptr)
        return;
    if (down)
        Pressed(event);
    else
        Released(event);
}

void InputHandler::Pressed(QMouseEvent* event) {
    ForgetRemoved();
    const QPoint at = event->position().toPoint();
    log_writef(LEVEL_Verbose, log_application, "Mouse button: %s (%d, %d)", "DOWN", at.x(), at.y());
    m_options.mouseX = float(at.x()) * m_pixelRatio;
    m_options.mouseY = m_options.viewHeight - float(at.y()) * m_pixelRatio;
    // Starts from the default mode; the button and modifiers below may override it.
    m_dragMode = m_defaultMode;
    // Clears a drag left over from a press that had no matching release.
    if (m_dragged != nullptr) {
        m_dragged->dragging = false;
        m_dragged = nullptr;
    }
    Qt::KeyboardModifiers modifiers = event->modifiers();
    switch (event->button()) {
    case Qt::LeftButton:
        // Shift and Control take precedence over picking, so a modified left drag never moves a
        // live view.
        if (modifiers & Qt::ShiftModifier) {
            m_dragMode = MOUSE_Zoom;
        } else if (modifiers & Qt::ControlModifier) {
            m_dragMode = MOUSE_Pan;
        } else if (scene_object_t* dragable = PickDragable()) {
            m_dragMode = MOUSE_Drag;
            m_dragged = dragable;
            dragable->dragging = true;
            dragable->dragOffset = vector2_t{};
            log_writef(LEVEL_Verbose, log_application, "Dragable picker: %s", dragable->name.text);
        } else {
            log_writef(LEVEL_Verbose, log_application, "Dragable picker: NULL");
        }
        break;
    // The right and middle buttons zoom and pan regardless of modifiers.
    case Qt::RightButton: m_dragMode = MOUSE_Zoom; break;
    case Qt::MiddleButton: m_dragMode = MOUSE_Pan; break;
    default: break;
    }
    setMouseMode(m_dragMode);
}

void InputHandler::Released(QMouseEvent* event) {
    ForgetRemoved();
    QPoint at = event->position().toPoint();
    log_writef(LEVEL_Verbose, log_application, "Mouse button: %s (%d, %d)", "UP  ", at.x(), at.y());
    // Sends a final zero delta with finished set, so the object reports its end position to the
    // host. This happens only if the drag was still in Drag mode.
    if (m_dragged != nullptr) {
        if (m_dragMode == MOUSE_Drag && m_dragged->drag != nullptr)
            m_dragged->drag(m_dragged, vector2_t{0, 0}, true);
        m_dragged->dragging = false;
        m_dragged->dragOffset = vector2_t{};
        m_dragged = nullptr;
    }
    // MOUSE_None re-enables hover picking in handleMousePosition.
    m_dragMode = MOUSE_None;
    setMouseMode(m_defaultMode);
}

void InputHandler::handleMouseDrag(const QPoint& delta) {
    ForgetRemoved();
    // The scene is in device pixels; zooming keeps its feel per distance the hand moves.
    const float dx = float(delta.x()) * m_pixelRatio, dy = float(delta.y()) * m_pixelRatio;
    switch (m_dragMode) {
    case MOUSE_Drag:
        if (m_dragged != nullptr && m_dragged->drag != nullptr)
            m_dragged->drag(m_dragged, vector2_t{dx, dy}, false);
        break;
    // Uses the raw window-pixel delta.y. A 20-pixel move gives a factor of 1.1, so zoom 2 becomes
    // 2.2 before clamping.
    case MOUSE_Zoom:
        // Dragging down zooms in.
        m_options.zoom = display_clamp_zoom(m_options.zoom * (1.0f + 0.005f * float(delta.y())));
        break;
    case MOUSE_Pan:
        // Dividing by zoom makes the picture follow the hand: at zoom 2, a 10-pixel move pans 5
        // units. y is subtracted because window y points down while scene y points up.
        m_options.pan.x += dx / m_options.zoom;
        m_options.pan.y -= dy / m_options.zoom;
        break;
    default: break;
    }
}

void InputHandler::SetPixelRatio(float ratio) {
    // NaN, infinity, zero and negative ratios all become 1.
    m_pixelRatio = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0f;
}

void InputHandler::handleMouseWheel(int delta) {
    const options_t* options = m_options.host != nullptr ? m_options.host->Options() : nullptr;
    // When the application option is set, the wheel steps focus once per event, whatever the size:
    // delta ≤ 0, including 0, goes nearer, and positive goes farther.
    if (options != nullptr && options->liveViewWheel) {
        if (delta <= 0)
            m_options.host->FocusNear();
        else
            m_options.host->FocusFar();
        return;
    }
    // One 120-unit notch gives a factor of 1.24.
    m_options.zoom = display_clamp_zoom(m_options.zoom * (1.0f + 0.002f * float(delta)));
}

void InputHandler::handleKeyPress(QKeyEvent* event) {
    if (event == nullptr)
        return;
    QByteArray text = event->text().toUtf8();
    Qt::KeyboardModifiers modifiers = event->modifiers();
    log_writef(LEVEL_Verbose, log_application, "Key press: '%s' (0x%x)", text.constData(),
               unsigned(modifiers));
    // Shift wins over Control when both are held.
    if (modifiers & Qt::ShiftModifier)
        setMouseMode(MOUSE_Zoom);
    else if (modifiers & Qt::ControlModifier)
        setMouseMode(MOUSE_Pan);
}

void InputHandler::handleKeyRelease(QKeyEvent* event) {
    if (event == nullptr)
        return;
    QByteArray text = event->text().toUtf8();
    log_writef(LEVEL_Verbose, log_application, "Key release: '%s' (0x%x)", text.constData(),
               unsigned(event->modifiers()));
    // Any key release returns the cursor to the default, even while another modifier is still
    // down.
    setMouseMode(m_defaultMode);
}

void InputHandler::setMouseMode(mouse_mode_t mode) {
    if (mode == MOUSE_None || mode == m_mouseMode)
        return;
    m_mouseMode = mode;
    emit mouseModeChanged(mode);
}

// Rejecting MOUSE_None keeps the default, and so the shown mode, from ever being none.
void InputHandler::setDefaultMouseMode(mouse_mode_t mode) {
    if (mode == MOUSE_None)
        return;
    m_defaultMode = mode;
    setMouseMode(mode);
}

} // namespace velk::fennick
