// The photo display's geometry: the grid of panels for a number of cameras, the panel,
// root and image transforms, the fit of an image in the view, the zoom limits and the
// live view position sent after a drag. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "velk/graphics/geometry.h"

namespace velk::fennick {

// Columns ⌈√n⌉ and rows ⌈n / columns⌉ for n panels (at least 1 of each).
void display_panel_grid(int32_t panels, int32_t& rows, int32_t& columns);

// The zoom kept within [DISPLAY_MinZoom, DISPLAY_MaxZoom]; a value that is not a number
// becomes 1.
float display_clamp_zoom(float zoom);

// The uniform scale that fits an image of imageWidth × imageHeight into the oriented
// view: the heights match when the view is at least as wide (relative to its height) as
// the image, else the widths. 0 when either size is empty.
float display_fit(float orientedWidth, float orientedHeight, float imageWidth, float imageHeight);

// The zoom that shows one image pixel per screen pixel for an image fitted as above,
// within the zoom limits; 1 when either size is empty.
float display_one_to_one_zoom(float orientedWidth, float orientedHeight, float imageWidth,
                              float imageHeight);

// m becomes R × m for `turns` quarter turns clockwise (any integer; taken modulo 4).
void display_apply_quarter_turns(matrix4x4_t& m, int32_t turns);

// The root: a display point p lands at (viewWidth / 2, viewHeight / 2) + zoom (p + pan).
void display_root_matrix(matrix4x4_t& m, float viewWidth, float viewHeight, float zoom,
                         const vector3_t& pan);

// A panel of the "Multiple Cameras" grid: scale 0.9, then move to its cell (whole
// display units), then scale by 1 / columns.
void display_panel_matrix(matrix4x4_t& m, int32_t index, int32_t rows, int32_t columns,
                          float viewWidth, float viewHeight);

// An image: rotate by the quarter turns, scale by `fit`, mirror horizontally when flip.
void display_image_matrix(matrix4x4_t& m, int32_t rotation, float fit, bool flip);

// The live view rectangle: translate by the camera's zoom position, rotate, scale by
// (zoomWidth × fit, zoomHeight × fit), mirror when flip, translate by the drag offset.
void display_liveview_matrix(matrix4x4_t& m, float zoomX, float zoomY, int32_t rotation,
                             float scaleX, float scaleY, bool flip, const vector2_t& offset);

// The position to send the camera when a drag of its zoomed live view ends: the drag
// offset (panel units) turned back through the rotation and mirror into frame units,
// with g = zoomWidth × fit and h = zoomHeight × fit. (0, 0) when g or h is 0.
vector2_t display_liveview_position(const vector2_t& offset, int32_t rotation, bool flip, float g,
                                    float h);

} // namespace velk::fennick
