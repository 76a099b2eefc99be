// 4 × 4 matrices.
#include "velk/graphics/matrix.h"

namespace velk {

// Zeroes, then sets indices 0, 5, 10, 15: element r + 4c with r = c, the diagonal in column-major
// order.
void matrix_identity(matrix4x4_t& m) {
    m = matrix4x4_t{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
}

// The sum goes into a local so `out` may alias an input. Element (r, c) is the sum over k of b(r,
// k) · a(k, c), which is b × a.
void matrix_multiply(matrix4x4_t& out, const matrix4x4_t& a, const matrix4x4_t& b) {
    matrix4x4_t result;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += b.m[r + 4 * k] * a.m[k + 4 * c];
            result.m[r + 4 * c] = sum;
        }
    }
    out = result;
}

// The offset sits in column 3 (indices 12 to 14). multiply(m, m, t) yields t × m, so the
// translation comes after m.
void matrix_apply_translation(matrix4x4_t& m, const vector3_t& v) {
    matrix4x4_t t;
    matrix_identity(t);
    t.m[12] = v.x;
    t.m[13] = v.y;
    t.m[14] = v.z;
    matrix_multiply(m, m, t);
}

void matrix_apply_scaling(matrix4x4_t& m, const vector3_t& s, const vector3_t& centre) {
    matrix4x4_t x;
    matrix_identity(x);
    x.m[0] = s.x;
    x.m[5] = s.y;
    x.m[10] = s.z;
    // About the centre: p' = c + s (p − c).
    x.m[12] = centre.x - s.x * centre.x;
    x.m[13] = centre.y - s.y * centre.y;
    x.m[14] = centre.z - s.z * centre.z;
    matrix_multiply(m, m, x);
}

// The 3 × 3 part is I − 2nnᵀ and the offset is 2d·n. With normal (1, 0, 0) and distance 3, x' = −x
// + 6, so x = 3 stays fixed.
void matrix_apply_reflection(matrix4x4_t& m, const vector3_t& normal, float distance) {
    // p' = p − 2 (n · p − d) n
    const float n[3] = {normal.x, normal.y, normal.z};
    matrix4x4_t x;
    matrix_identity(x);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            x.m[r + 4 * c] -= 2 * n[r] * n[c];
        x.m[r + 12] = 2 * distance * n[r];
    }
    matrix_multiply(m, m, x);
}

// A size of 0 or less gives a 0 scale on that axis. For width 800, x 0 maps to −1 and x 800 to 1.
void matrix_orthographic(matrix4x4_t& m, float width, float height) {
    m = matrix4x4_t{};
    m.m[0] = width > 0 ? 2 / width : 0;
    m.m[5] = height > 0 ? 2 / height : 0;
    m.m[10] = -2;
    m.m[12] = -1;
    m.m[13] = -1;
    m.m[14] = -1;
    m.m[15] = 1;
}

// Row 3 is ignored, with no division by w.
vector3_t matrix_transform(const matrix4x4_t& m, const vector3_t& p) {
    return vector3_t{m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
                     m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
                     m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

} // namespace velk
