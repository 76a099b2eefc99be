// The input handler: which mouse mode each button and modifier starts, pan and zoom by
// dragging and with the wheel (the zoom never leaving its limits), the focus wheel, the
// keys, and dragging a zoomed live view rectangle (mirrored too) to send its position.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <vector>

#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_fixtures.h"
#include "display/input_handler.h"
#include "display/scene_objects.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

// Each test drives one handler over a 640 × 480 view whose scene root is built from the same
// options, and records every mode change the handler announces, in order.
class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        options.viewWidth = 640;
        options.viewHeight = 480;
        options.host = &host;
        scene_root_initialise(options.root, options);
        QObject::connect(&handler, &InputHandler::mouseModeChanged,
                         [this](mouse_mode_t mode) { emitted.push_back(mode); });
    }
    void TearDown() override { scene_root_release(options.root); }

    void Press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPoint at = QPoint(5, 5)) {
        // A press names the button both as the event's button and as the only button held.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(at), button, button,
                          modifiers);
        handler.handleMouseButton(&event, true);
    }
    void Release(Qt::MouseButton button, QPoint at = QPoint(5, 5)) {
        // After a release no button is held, so the held-buttons argument is empty.
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), QPointF(at), button,
                          Qt::NoButton, Qt::NoModifier);
        handler.handleMouseButton(&event, false);
    }

    TestHost host;
    display_options_t options;
    // Declared after options, so options is constructed before the handler receives it; placing
    // this member above options would pass the handler an object that is not yet built.
    InputHandler handler{options};
    std::vector<mouse_mode_t> emitted;
};

} // namespace

// Left follows the default mode unless a modifier overrides it, Shift choosing zoom and Control
// pan; right and middle ignore the default. Each release must end the drag and fall back to the
// default.
TEST_F(Input, ButtonsAndModifiersChooseTheDragMode) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        mouse_mode_t defaultMode, mode;
    } cases[] = {
        {"left drags as the default", Qt::LeftButton, Qt::NoModifier, MOUSE_Zoom, MOUSE_Zoom},
        {"left with Shift zooms", Qt::LeftButton, Qt::ShiftModifier, MOUSE_Pan, MOUSE_Zoom},
        {"left with Control pans", Qt::LeftButton, Qt::ControlModifier, MOUSE_Zoom, MOUSE_Pan},
        {"right zooms", Qt::RightButton, Qt::NoModifier, MOUSE_Pan, MOUSE_Zoom},
        {"middle pans", Qt::MiddleButton, Qt::NoModifier, MOUSE_Zoom, MOUSE_Pan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler.setDefaultMouseMode(c.defaultMode);
        Press(c.button, c.modifiers);
        EXPECT_EQ(handler.DragMode(), c.mode);
        EXPECT_EQ(handler.MouseMode(), c.mode);
        Release(c.button);
        EXPECT_EQ(handler.DragMode(), MOUSE_None);
        EXPECT_EQ(handler.MouseMode(), c.defaultMode);
    }
}

TEST_F(Input, DraggingPansAndZoomsWithinTheLimits) {
    options.zoom = 2;
    // At zoom 2, a middle drag of (10, 20) screen pixels pans by (5, -10): the movement is halved
    // by the zoom and y is turned upward.
    Press(Qt::MiddleButton);
    handler.handleMouseDrag(QPoint(10, 20));
    EXPECT_FLOAT_EQ(options.pan.x, 5);
    EXPECT_FLOAT_EQ(options.pan.y, -10);
    Release(Qt::MiddleButton);
    // With the button released there is no drag mode, so the same move leaves the pan at 5.
    handler.handleMouseDrag(QPoint(10, 20)); // no button: nothing
    EXPECT_FLOAT_EQ(options.pan.x, 5);

    Press(Qt::RightButton);
    // A downward drag zooms in, from 2 to 3 for 100 pixels; fifty larger drags then pin the zoom
    // at its maximum.
    handler.handleMouseDrag(QPoint(0, 100)); // down zooms in
    EXPECT_FLOAT_EQ(options.zoom, 3);
    for (int i = 0; i < 50; ++i)
        handler.handleMouseDrag(QPoint(0, 400));
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MaxZoom);
    // A drag this far up would make the zoom factor negative; the zoom is clamped to the minimum
    // instead, and further upward drags keep it there without reaching zero.
    handler.handleMouseDrag(QPoint(0, -1000)); // a factor below zero
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MinZoom);
    for (int i = 0; i < 20; ++i)
        handler.handleMouseDrag(QPoint(0, -150));
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MinZoom);
    EXPECT_GT(options.zoom, 0);
    Release(Qt::RightButton);
}

TEST_F(Input, WheelZoomsOrFocusesTheLiveView) {
    // From the default zoom, one wheel notch of 120 gives 1.24; huge deltas in either direction
    // clamp the zoom to its limits.
    handler.handleMouseWheel(120);
    EXPECT_FLOAT_EQ(options.zoom, 1.24f);
    handler.handleMouseWheel(-100000);
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MinZoom);
    for (int i = 0; i < 100; ++i)
        handler.handleMouseWheel(1200);
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MaxZoom);
    // With the live view wheel option the wheel steps the focus instead: three events make two
    // near steps and one far step, and the zoom stays at its maximum.
    host.options.liveViewWheel = true;
    handler.handleMouseWheel(-120);
    handler.handleMouseWheel(0);
    handler.handleMouseWheel(120);
    EXPECT_EQ(host.focusNear, 2);
    EXPECT_EQ(host.focusFar, 1);
    EXPECT_FLOAT_EQ(options.zoom, DISPLAY_MaxZoom);
}

TEST_F(Input, KeysShowTheModeAndReleaseRestoresTheDefault) {
    // As the window system delivers them: the Shift key's own press carries the state
    // before it, which Qt's event turns into Shift held.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    // On this fresh handler the default is pan, so the zoom shown here comes from Shift alone, and
    // releasing Shift restores pan.
    handler.handleKeyPress(&shift);
    EXPECT_EQ(handler.MouseMode(), MOUSE_Zoom);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    handler.handleKeyRelease(&release);
    EXPECT_EQ(handler.MouseMode(), MOUSE_Pan);
    QKeyEvent control(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
    handler.setDefaultMouseMode(MOUSE_Zoom);
    // Control overrides the zoom default with pan, as it does for a left drag.
    handler.handleKeyPress(&control);
    EXPECT_EQ(handler.MouseMode(), MOUSE_Pan);
    // Every change is announced once; "none" and repeats are not.
    emitted.clear();
    // None is never announced and Pan is already the mode, so only the switch to Drag emits.
    handler.setMouseMode(MOUSE_None);
    handler.setMouseMode(MOUSE_Pan);
    handler.setMouseMode(MOUSE_Drag);
    EXPECT_EQ(emitted, (std::vector<mouse_mode_t>{MOUSE_Drag}));
}

TEST(InputDrag, ZoomedLiveViewMovesWithTheMouseAndSendsItsPosition) {
    struct Case {
        const char* name;
        bool flip;
        int x;
        int ratio; // device pixels per window pixel
    } cases[] = {
        {"plain", false, 20, 1}, {"mirrored", true, -20, 1}, {"scaled desktop", false, 20, 2}};
    // Each case builds its own host with one camera whose zoomed live view rectangle covers a
    // quarter of the 64 × 48 frame in each direction, drawn into a 640 × 480 view.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.SetCameras(1);
        camera_t& camera = host.CameraAt(0);
        camera.liveViewEnabled = camera.liveViewZoomEnabled = true;
        camera.liveViewZoomWidth = camera.liveViewZoomHeight = 0.25f;
        host.LiveViewFrame(0, 64, 48, rgb_t{0, 0, 255});
        Display display(&host);
        display_options_t& options = display.Options();
        options.viewWidth = options.orientedWidth = 640;
        options.viewHeight = options.orientedHeight = 480;
        options.flip = c.flip;
        display.Update();
        scene_object_t& liveView = display.GetCameraDisplay(0)->Scene().liveView;
        const float centreX = (liveView.worldBounds.x0 + liveView.worldBounds.x1) / 2;
        EXPECT_FLOAT_EQ(centreX, 320);

        // The mouse speaks in window pixels: the centre of the view and a 50-pixel drag.
        InputHandler handler(options);
        // Mouse positions arrive in window pixels and are scaled by the pixel ratio, so at ratio 2
        // the window point (160, 120) is the view's centre (320, 240).
        handler.SetPixelRatio(float(c.ratio));
        const QPointF centre(320.0 / c.ratio, 240.0 / c.ratio);
        handler.handleMousePosition(centre.toPoint());
        // Hovering over the live view rectangle is enough to switch the mode to drag, before any
        // button is pressed.
        EXPECT_EQ(handler.Hovered(), &liveView);
        EXPECT_EQ(handler.MouseMode(), MOUSE_Drag);
        QMouseEvent press(QEvent::MouseButtonPress, centre, centre, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        handler.handleMouseButton(&press, true);
        ASSERT_EQ(handler.Dragged(), &liveView);
        // 50 / ratio window pixels is 50 view pixels at every ratio, which moves the rectangle's
        // centre from 320 to 370.
        handler.handleMouseDrag(QPoint(50 / c.ratio, 0));
        display.Update();
        // On screen the rectangle follows the mouse, mirrored or not.
        EXPECT_FLOAT_EQ((liveView.worldBounds.x0 + liveView.worldBounds.x1) / 2, 370);
        EXPECT_FLOAT_EQ(liveView.shape.outlineColour.g, 0); // red while dragged
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(370, 240), QPointF(370, 240),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // The release sends one position. The frame is scaled by 640 / 64 = 10 and the rectangle
        // by 0.25, so 50 view pixels are 50 / 2.5 = 20 frame units, negated when mirrored.
        handler.handleMouseButton(&release, false);
        // 50 pixels over a frame scaled by 640 / 64 × 0.25.
        ASSERT_EQ(host.positions.size(), 1u);
        EXPECT_EQ(host.positions[0].first, c.x);
        EXPECT_EQ(host.positions[0].second, 0);
        EXPECT_FALSE(liveView.dragging);
        EXPECT_FLOAT_EQ(liveView.dragOffset.x, 0);
    }
}

TEST(InputDrag, APanelRemovedUnderTheMouseIsForgotten) {
    TestHost host;
    host.SetCameras(1);
    camera_t& camera = host.CameraAt(0);
    camera.liveViewEnabled = camera.liveViewZoomEnabled = true;
    camera.liveViewZoomWidth = camera.liveViewZoomHeight = 0.25f;
    host.LiveViewFrame(0, 64, 48, rgb_t{0, 0, 255});
    Display display(&host);
    display_options_t& options = display.Options();
    options.viewWidth = options.orientedWidth = 640;
    options.viewHeight = options.orientedHeight = 480;
    display.Update();
    InputHandler handler(options);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(320, 240), QPointF(320, 240),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The press lands on the live view at the view's centre without any hover first, and it still
    // starts a drag of the rectangle.
    handler.handleMouseButton(&press, true);
    ASSERT_NE(handler.Dragged(), nullptr);
    host.SetCameras(0);
    emit host.cameraList(); // the panel goes while the button is held
    // The move and release after the panel is gone send no position, and the handler no longer
    // holds the removed object.
    handler.handleMouseDrag(QPoint(5, 5));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(325, 245), QPointF(325, 245),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    handler.handleMouseButton(&release, false);
    EXPECT_EQ(handler.Dragged(), nullptr);
    EXPECT_TRUE(host.positions.empty());
}
