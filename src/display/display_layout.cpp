// The photo display's geometry.
#include "display/display_layout.h"

#include <cmath>

#include "display/display_options.h"
#include "velk/graphics/matrix.h"

namespace velk::fennick {

void display_panel_grid(int32_t panels, int32_t& rows, int32_t& columns) {
    if (panels < 1)
        panels = 1;
    // The loops settle on the smallest columns with columns² ≥ panels. For 5 panels, √5 ≈ 2.24
    // gives 3 columns, then rows = (5+2)/3 = 2. For 4 panels the result is 2×2, and 0 or a
    // negative count gives 1×1.
    columns = int32_t(std::ceil(std::sqrt(double(panels))));
    // sqrt rounding may leave a perfect square one short or long: settle it exactly.
    while (columns * columns < panels)
        ++columns;
    while (columns > 1 && (columns - 1) * (columns - 1) >= panels)
        --columns;
    rows = (panels + columns - 1) / columns;
}

float display_clamp_zoom(float zoom) {
    // Tested first because every comparison with NaN is false, so the limits below would let it
    // through unchanged.
    if (std::isnan(zoom))
        return 1.0f;
    if (zoom < DISPLAY_MinZoom)
        return DISPLAY_MinZoom;
    if (zoom > DISPLAY_MaxZoom)
        return DISPLAY_MaxZoom;
    return zoom;
}

float display_fit(float orientedWidth, float orientedHeight, float imageWidth, float imageHeight) {
    // The negated condition makes NaN sizes return 0 as well. For 1920×1080 against 6000×4000,
    // 1.78 ≥ 1.5, so the heights match and the fit is 0.27.
    if (!(orientedWidth > 0 && orientedHeight > 0 && imageWidth > 0 && imageHeight > 0))
        return 0;
    if (orientedWidth / orientedHeight >= imageWidth / imageHeight)
        return orientedHeight / imageHeight;
    return orientedWidth / imageWidth;
}

float display_one_to_one_zoom(float orientedWidth, float orientedHeight, float imageWidth,
                              float imageHeight) {
    float fit = display_fit(orientedWidth, orientedHeight, imageWidth, imageHeight);
    if (fit <= 0)
        return 1.0f;
    return display_clamp_zoom(1.0f / fit);
}

void display_apply_quarter_turns(matrix4x4_t& m, int32_t turns) {
    // The double modulo maps negatives into 0–3: −1 becomes 3 and 5 becomes 1.
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0)
        return;
    // Clockwise with y up: a quarter turn takes (x, y) to (y, −x). Exact values, so four
    // turns give the identity back.
    static const float cosines[4] = {1, 0, -1, 0};
    static const float sines[4] = {0, 1, 0, -1};
    // Only the upper-left 2×2 entries of r differ from the identity, so the rotation leaves the
    // translation part alone.
    matrix4x4_t r;
    matrix_identity(r);
    r.m[0] = cosines[turns];
    r.m[4] = sines[turns];
    r.m[1] = -sines[turns];
    r.m[5] = cosines[turns];
    matrix_multiply(m, m, r);
}

void display_root_matrix(matrix4x4_t& m, float viewWidth, float viewHeight, float zoom,
                         const vector3_t& pan) {
    matrix_identity(m);
    matrix_apply_translation(m, pan);
    matrix_apply_scaling(m, vector3_t{zoom, zoom, 1}, vector3_t{});
    matrix_apply_translation(m, vector3_t{viewWidth / 2, viewHeight / 2, 0});
}

void display_panel_matrix(matrix4x4_t& m, int32_t index, int32_t rows, int32_t columns,
                          float viewWidth, float viewHeight) {
    // Values below 1 are raised so the division by columns cannot divide by zero, and a negative
    // index is treated as cell 0.
    if (columns < 1)
        columns = 1;
    if (rows < 1)
        rows = 1;
    if (index < 0)
        index = 0;
    // Cells are centred on the origin. With index 4, 3 columns, 2 rows and a 900×600 view: column
    // 1 gives x = 900 − 900 = 0, row 1 gives y = −600 + 300 = −300, and s = 1/3.
    float x =
        std::trunc(float(index % columns) * viewWidth - float(columns - 1) * viewWidth * 0.5f);
    float y =
        std::trunc(-float(index / columns) * viewHeight + float(rows - 1) * viewHeight * 0.5f);
    float s = 1.0f / float(columns);
    matrix_identity(m);
    matrix_apply_scaling(m, vector3_t{0.9f, 0.9f, 1}, vector3_t{});
    matrix_apply_translation(m, vector3_t{x, y, 0});
    matrix_apply_scaling(m, vector3_t{s, s, 1}, vector3_t{});
}

void display_image_matrix(matrix4x4_t& m, int32_t rotation, float fit, bool flip) {
    matrix_identity(m);
    display_apply_quarter_turns(m, rotation);
    matrix_apply_scaling(m, vector3_t{fit, fit, 1}, vector3_t{});
    if (flip)
        matrix_apply_reflection(m, vector3_t{1, 0, 0}, 0);
}

void display_liveview_matrix(matrix4x4_t& m, float zoomX, float zoomY, int32_t rotation,
                             float scaleX, float scaleY, bool flip, const vector2_t& offset) {
    matrix_identity(m);
    matrix_apply_translation(m, vector3_t{zoomX, zoomY, 0});
    display_apply_quarter_turns(m, rotation);
    matrix_apply_scaling(m, vector3_t{scaleX, scaleY, 1}, vector3_t{});
    if (flip)
        matrix_apply_reflection(m, vector3_t{1, 0, 0}, 0);
    matrix_apply_translation(m, vector3_t{offset.x, offset.y, 0});
}

vector2_t display_liveview_position(const vector2_t& offset, int32_t rotation, bool flip, float g,
                                    float h) {
    // Guards the divisions below.
    if (g == 0 || h == 0)
        return vector2_t{};
    float a = flip ? -offset.x : offset.x;
    float b = offset.y;
    // For example, with no rotation and no flip, offset (10, 20), g = 2 and h = 4 give (5, −5).
    switch (((rotation % 4) + 4) % 4) {
    case 1: return vector2_t{-b / h, -a / g};
    case 2: return vector2_t{-a / g, b / h};
    case 3: return vector2_t{b / h, a / g};
    default: return vector2_t{a / g, -b / h};
    }
}

} // namespace velk::fennick
