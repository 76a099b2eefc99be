// Small value types of the drawing code: 2D and 3D vectors, colours, rectangles and
// 4 × 4 matrices. Plain data, no invariants.
#pragma once

namespace velk {

struct vector2_t {
    float x = 0, y = 0;
};

struct vector3_t {
    float x = 0, y = 0, z = 0;
};

// A colour with components from 0 to 1.
struct rgba_t {
    float r = 0, g = 0, b = 0, a = 0;
};

// x0, y0 the bottom-left corner, x1, y1 the top-right one.
struct rectangle_t {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Column-major: the element of row r and column c is m[r + 4 * c]; the translation is in
// m[12] to m[14].
struct matrix4x4_t {
    float m[16] = {};
};

} // namespace velk
