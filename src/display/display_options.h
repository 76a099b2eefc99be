// The display's shared state: what the display, its panels, the input handler, the
// overlay and the display widget all read and write (display_options_t), the scene
// objects of the photo display (scene_object_t) and the mouse modes. Main thread only.
#pragma once

#include <cstdint>

#include "velk/graphics/geometry.h"
#include "velk/graphics/scene2d.h"

namespace velk {
class Program;
struct image_t;
} // namespace velk

namespace velk::fennick {

class DisplayHost;
struct display_options_t;

// 3 is the state between a button release and the next press; it is never a mode the
// cursor shows.
enum mouse_mode_t : int32_t {
    MOUSE_Pan = 0,
    MOUSE_Zoom = 1,
    MOUSE_Drag = 2,
    MOUSE_None = 3,
};

enum scene_kind_t : uint32_t {
    SCENE_Root = 0,
    SCENE_Camera = 1,
    SCENE_Photo = 2,
    SCENE_Background = 3,
    SCENE_LiveView = 4,
    SCENE_Grid = 5,
};

enum display_mode_t : int32_t {
    DISPLAY_OneCamera = 0,  // "Active Camera" or a chosen camera
    DISPLAY_AllCameras = 1, // "Multiple Cameras"
    DISPLAY_NoCameras = 2,  // "Disabled"
};

// The limits of the zoom, whatever the input.
constexpr float DISPLAY_MinZoom = 0.2f;
constexpr float DISPLAY_MaxZoom = 40.0f;

struct scene_object_t;
struct scene_camera_t;
typedef void (*scene_drag_t)(scene_object_t* object, const vector2_t& delta, bool finished);

// What a panel shows and when its loads happened (microseconds of the display clock).
// A load is pending while completed < requested; a review runs while end < start.
struct scene_panel_state_t {
    image_t* image = nullptr; // held by the panel; null when none
    uint64_t requested = 0;
    uint64_t completed = 0;
    uint64_t reviewStart = 0;
    uint64_t reviewEnd = 0;
    uint64_t reviewDuration = 0;
    // Set by the photo's update when the image is shown larger than its scaled decode:
    // the panel then asks for the full image.
    bool wantsFullImage = false;
};

// A node of the photo display.
struct scene_object_t : scene2d_t {
    uint32_t kind = SCENE_Root;
    display_options_t* options = nullptr;
    bool hover = false;
    bool dragging = false;
    vector2_t dragOffset;
    scene_drag_t drag = nullptr;          // live view objects only
    int32_t camera = -1;                  // the camera index; -1 for the root
    scene_panel_state_t* panel = nullptr; // the panel's state (objects of a panel)
    scene_camera_t* owner = nullptr;      // the panel the object belongs to
    vector2_t liveViewPosition;           // live view: the position to send at the end of a drag
    vector2_t liveViewScale;              // live view: the zoomed frame's scale (g, h) in its panel
};

// One camera panel: the panel node and its four objects.
struct scene_camera_t {
    scene_object_t camera;     // kind 1, child of the root
    scene_object_t photo;      // kind 2, child of the camera
    scene_object_t background; // kind 3, child of the camera, over the photo
    scene_object_t liveView;   // kind 4, child of the camera, over both
    scene_object_t grid;       // kind 5, under the live view, background or photo
    scene_panel_state_t state;
};

struct display_options_t {
    float mouseX = 0, mouseY = 0;                // window pixels, origin bottom-left
    float viewWidth = 0, viewHeight = 0;         // the viewport, set at each render
    int32_t rotation = 0;                        // quarter turns clockwise, 0 to 3
    vector3_t pan;                               // display units before zooming
    float zoom = 1.0f;                           // within [DISPLAY_MinZoom, DISPLAY_MaxZoom]
    float liveViewOpacity = 1.0f;                // 0 to 1
    float orientedWidth = 0, orientedHeight = 0; // the view, swapped for odd rotations
    bool flip = false;
    bool showGrid = false;
    bool highlight = false;
    bool showHistogram = true;
    bool showBackground = false;
    int32_t selectedCamera = 0; // the panel of DISPLAY_OneCamera
    int32_t rows = 1, columns = 1;
    int32_t displayMode = DISPLAY_OneCamera;
    scene_object_t root;
    image_t* histogramImage = nullptr;  // the last photo updated; cleared at each render
    image_t* backgroundImage = nullptr; // null when none is loaded
    int32_t liveViewCamera = -1;        // the last live view updated; -1 at each render
    Program* program = nullptr;         // the highlight program while it is on

    // The application the display reads from (camera records, live view frames,
    // options) and asks (live view position and focus); null in a display without one.
    DisplayHost* host = nullptr;
    // The display's clock in microseconds (timer_now unless a test sets another), and
    // the time of the update under way.
    uint64_t (*clock)() = nullptr;
    uint64_t now = 0;
    // Counts the image loader's answers (photos and the background): a window that sees it
    // change draws again, however long the decode took.
    uint32_t imagesArrived = 0;
};

} // namespace velk::fennick
