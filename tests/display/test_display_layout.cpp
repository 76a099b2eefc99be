// The photo display's geometry: the panel grid for N cameras, the fit of a picture in
// the view (rotation swaps it), the zoom limits, the panel, image and root transforms,
// and the position a live view drag sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/display_layout.h"
#include "display/display_options.h"
#include "velk/graphics/matrix.h"

using namespace velk;
using namespace velk::fennick;

namespace {

vector3_t apply(const matrix4x4_t& m, float x, float y) {
    return matrix_transform(m, vector3_t{x, y, 0});
}

} // namespace

TEST(DisplayLayout, PanelGridForNCameras) {
    struct Case {
        int panels, rows, columns;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 2},  {3, 2, 2},  {4, 2, 2},
                 {5, 2, 3}, {9, 3, 3}, {10, 3, 4}, {17, 4, 5}, {-3, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panels);
        int32_t rows = 0, columns = 0;
        display_panel_grid(c.panels, rows, columns);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
    }
}

TEST(DisplayLayout, FitMatchesHeightsOrWidthsAndRefusesEmptySizes) {
    struct Case {
        const char* name;
        float viewW, viewH, imageW, imageH, fit;
    } cases[] = {
        {"landscape in a wider view: heights", 1000, 400, 300, 200, 2.0f},
        {"landscape in a square view: widths", 600, 600, 300, 200, 2.0f},
        {"portrait in a landscape view: heights", 800, 600, 200, 300, 2.0f},
        // Rotated a quarter turn the view is 600 × 800: the photo's width meets the
        // window's height.
        {"rotation 1 swaps the view", 600, 800, 300, 200, 2.0f},
        {"empty image", 800, 600, 0, 0, 0.0f},
        {"image without height", 800, 600, 300, 0, 0.0f},
        {"empty view", 0, 0, 300, 200, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float fit = display_fit(c.viewW, c.viewH, c.imageW, c.imageH);
        EXPECT_FLOAT_EQ(fit, c.fit);
        EXPECT_FALSE(std::isnan(fit));
    }
}

TEST(DisplayLayout, ZoomStaysWithinItsLimits) {
    struct Case {
        float in, out;
    } cases[] = {{1, 1},
                 {0.1f, DISPLAY_MinZoom},
                 {-5, DISPLAY_MinZoom},
                 {0, DISPLAY_MinZoom},
                 {100, DISPLAY_MaxZoom},
                 {std::numeric_limits<float>::infinity(), DISPLAY_MaxZoom},
                 {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_FLOAT_EQ(display_clamp_zoom(c.in), c.out);
    }
    // One picture pixel per screen pixel, within the limits; 1 without a picture.
    EXPECT_FLOAT_EQ(display_one_to_one_zoom(600, 400, 6000, 4000), 10);
    EXPECT_FLOAT_EQ(display_one_to_one_zoom(600, 400, 60000, 40000), DISPLAY_MaxZoom);
    EXPECT_FLOAT_EQ(display_one_to_one_zoom(1000, 1000, 10, 10), DISPLAY_MinZoom);
    EXPECT_FLOAT_EQ(display_one_to_one_zoom(0, 0, 6000, 4000), 1);
    EXPECT_FLOAT_EQ(display_one_to_one_zoom(600, 400, 0, 0), 1);
}

TEST(DisplayLayout, PanelsOfThreeCamerasFillThreeCellsOfATwoByTwoGrid) {
    const float w = 800, h = 600;
    // Cell centres relative to the view centre, and the outline's top-right corner.
    struct Case {
        int index;
        float cx, cy;
    } cases[] = {{0, -200, 150}, {1, 200, 150}, {2, -200, -150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        matrix4x4_t m;
        display_panel_matrix(m, c.index, 2, 2, w, h);
        vector3_t centre = apply(m, 0, 0);
        EXPECT_FLOAT_EQ(centre.x, c.cx);
        EXPECT_FLOAT_EQ(centre.y, c.cy);
        // The panel keeps a tenth of its cell as a margin.
        vector3_t corner = apply(m, w / 2, h / 2);
        EXPECT_FLOAT_EQ(corner.x - centre.x, 0.9f * w / 4);
        EXPECT_FLOAT_EQ(corner.y - centre.y, 0.9f * h / 4);
    }
}

TEST(DisplayLayout, ImageTransformRotatesScalesAndMirrors) {
    struct Case {
        int rotation;
        bool flip;
        float x, y; // where (1, 2) goes with a fit of 3
    } cases[] = {{0, false, 3, 6}, {1, false, 6, -3}, {2, false, -3, -6}, {3, false, -6, 3},
                 {0, true, -3, 6}, {1, true, -6, -3}, {4, false, 3, 6},   {-1, false, -6, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation << (c.flip ? " flipped" : ""));
        matrix4x4_t m;
        display_image_matrix(m, c.rotation, 3, c.flip);
        vector3_t p = apply(m, 1, 2);
        EXPECT_NEAR(p.x, c.x, 1e-5);
        EXPECT_NEAR(p.y, c.y, 1e-5);
    }
}

TEST(DisplayLayout, RootCentresZoomsAndPans) {
    matrix4x4_t m;
    display_root_matrix(m, 800, 600, 2, vector3_t{10, -5, 0});
    vector3_t p = apply(m, 0, 0);
    EXPECT_FLOAT_EQ(p.x, 400 + 2 * 10);
    EXPECT_FLOAT_EQ(p.y, 300 - 2 * 5);
    p = apply(m, 100, 100);
    EXPECT_FLOAT_EQ(p.x, 400 + 2 * 110);
    EXPECT_FLOAT_EQ(p.y, 300 + 2 * 95);
}

TEST(DisplayLayout, LiveViewPositionTurnsTheDragBackIntoFrameUnits) {
    // A drag of (A, B) = (10, 4) panel units with g = 2 and h = 4.
    struct Case {
        int rotation;
        bool flip;
        float x, y;
    } cases[] = {{0, false, 5, -1}, {1, false, -1, -5}, {2, false, -5, 1},
                 {3, false, 1, 5},  {0, true, -5, -1},  {1, true, -1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation << (c.flip ? " flipped" : ""));
        vector2_t p = display_liveview_position(vector2_t{10, 4}, c.rotation, c.flip, 2, 4);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
    }
    vector2_t none = display_liveview_position(vector2_t{10, 4}, 0, false, 0, 0);
    EXPECT_FLOAT_EQ(none.x, 0);
    EXPECT_FLOAT_EQ(none.y, 0);
}
