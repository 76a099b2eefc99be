// 4 × 4 matrix helpers for 2D drawing. Matrices are column-major (matrix4x4_t); a point
// is transformed as p' = M p.
#pragma once

#include "velk/graphics/geometry.h"

namespace velk {

void matrix_identity(matrix4x4_t& m);
// out = b × a: points are transformed by a, then by b. `out` may alias either input.
void matrix_multiply(matrix4x4_t& out, const matrix4x4_t& a, const matrix4x4_t& b);
// m becomes X × m for the elementary transform X, so X applies after what m did.
void matrix_apply_translation(matrix4x4_t& m, const vector3_t& v);
// Scales x, y and z by the components of s about `centre`.
void matrix_apply_scaling(matrix4x4_t& m, const vector3_t& s, const vector3_t& centre);
// Mirrors across the plane {p : normal · p = distance} (normal of unit length).
void matrix_apply_reflection(matrix4x4_t& m, const vector3_t& normal, float distance);
// The orthographic projection of a view of width × height pixels with the origin at
// the bottom-left: x' = 2x / width − 1, y' = 2y / height − 1, z' = −2z − 1.
void matrix_orthographic(matrix4x4_t& m, float width, float height);
// Transforms a point (w = 1).
vector3_t matrix_transform(const matrix4x4_t& m, const vector3_t& p);

} // namespace velk
