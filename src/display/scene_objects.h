// The photo display's scene: the root (view centre, zoom and pan) and one panel per
// camera with its photo, background, live view and grid objects, their update and draw
// functions, the live view drag, and the walk callbacks that pick objects under a point.
// Every object reads the shared display_options_t (and through its host the camera
// records, live view frames and options). Main thread only.
#pragma once

#include <cstdint>

#include "display/display_options.h"

namespace velk {
class GraphicsDevice;
}

namespace velk::fennick {

// The root object: kind 0, named "root", updated by scene_root_update.
bool scene_root_initialise(scene_object_t& object, display_options_t& options);
void scene_root_release(scene_object_t& object);

// A panel: the objects "camera %d", "photo %d", "background %d", "liveview %d" and
// "grid %d"; the camera object becomes a child of the options' root, photo, background
// and live view children of it in this order, the grid a child of the photo.
bool scene_camera_initialise(scene_camera_t& camera, display_options_t& options, int32_t index);
// Detaches and releases the five objects (the held image is the panel owner's).
void scene_camera_release(scene_camera_t& camera);

void scene_root_update(scene2d_t* node, float dt);
void scene_camera_update(scene2d_t* node, float dt);
void scene_photo_update(scene2d_t* node, float dt);
void scene_background_update(scene2d_t* node, float dt);
void scene_liveview_update(scene2d_t* node, float dt);
void scene_grid_update(scene2d_t* node, float dt);
// Draws the shape with the options' program bound (when there is one).
void scene_image_draw(scene2d_t* node, GraphicsDevice& device);

// Moves a live view rectangle by a mouse delta (window pixels, y down); when finished,
// asks the host to move the camera's zoomed area to the rectangle's place.
void scene_liveview_drag(scene_object_t* object, const vector2_t& delta, bool finished);

// Walk callbacks (scene_walk_hierarchy); `user` is a scene2d_t** that the last match in
// walk order overwrites. A movable live view: a zoomed camera's live view rectangle under
// (mouseX, mouseY). A photo: one whose world bounds hold the view centre.
void scene_find_dragable(scene2d_t* node, void* user);
void scene_find_photo(scene2d_t* node, void* user);
// Outlines the object's world bounds (green under the mouse, blue elsewhere); `user`
// is the GraphicsDevice*.
void scene_debug_bounds(scene2d_t* node, void* user);

} // namespace velk::fennick
