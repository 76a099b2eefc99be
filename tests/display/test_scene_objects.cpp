// The photo display's scene without OpenGL: a photo fitted and turned in its panel, the
// review time that keeps live view and background off a new photo, the fade while the
// next photo loads, the grid following the topmost picture, the "Multiple Cameras"
// layout, and the pickers.
#include <gtest/gtest.h>

#include "display/camera_display.h"
#include "display/display.h"
#include "display/display_fixtures.h"
#include "display/scene_objects.h"
#include "velk/graphics/matrix.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

// One panel under a root, with a host, updated as the display does.
class ScenePanel : public ::testing::Test {
  protected:
    // The options carry the host and the fake clock before the root and the panel are initialised
    // from them; the panel is camera 0 of the single camera the host reports, and the view starts
    // as an unrotated 600 by 600 square.
    void SetUp() override {
        options.host = &host;
        options.clock = &fake_clock;
        host.SetCameras(1);
        scene_root_initialise(options.root, options);
        scene_camera_initialise(panel, options, 0);
        View(600, 600, 0);
    }
    // Releases in the reverse of the order SetUp initialised them: the panel first, then the root
    // it hangs under.
    void TearDown() override {
        scene_camera_release(panel);
        scene_root_release(options.root);
    }
    // An odd rotation is a quarter turn, so the oriented size swaps the sides: 1000 by 400 at
    // rotation 1 becomes 400 wide and 1000 high.
    void View(float width, float height, int rotation) {
        options.viewWidth = width;
        options.viewHeight = height;
        options.rotation = rotation;
        options.orientedWidth = rotation & 1 ? height : width;
        options.orientedHeight = rotation & 1 ? width : height;
    }
    // The scene reads time only through options.now, so the fake clock is copied in before every
    // walk; the walk starts at the root with the identity as the parent transform.
    void Update() {
        options.now = g_fake_now;
        matrix4x4_t identity;
        matrix_identity(identity);
        scene_update_hierarchy(&options.root, identity, 1.0f);
    }
    // A new photo as the panel's load callback leaves it.
    void Show(image_t* image, uint64_t reviewSeconds) {
        // Review time is kept in microseconds, the same unit as g_fake_now: two seconds become
        // 2000000. A reviewEnd of 0 means the review has not ended yet.
        panel.state.image = image;
        panel.state.completed = g_fake_now;
        panel.state.reviewStart = g_fake_now;
        panel.state.reviewEnd = 0;
        panel.state.reviewDuration = reviewSeconds * 1000000;
    }

    TestHost host;
    display_options_t options;
    scene_camera_t panel;
    TestImage photo{300, 200, [](uint32_t, uint32_t) { return rgb_t{128, 128, 128}; }};
};

} // namespace

// The 300 by 200 photo is scaled to fit. In the 600 square the scale is 2, giving 600 by 400,
// centred at y 100 to 500. In 1000 by 400 the height limits it to 600 wide, at x 200 to 800.
// Turned a quarter, it stands 400 by 600, at x 100 to 500.
TEST_F(ScenePanel, PhotoFitsTheViewAndTurnsWithIt) {
    struct Case {
        const char* name;
        float width, height;
        int rotation;
        bool flip;
        rectangle_t bounds;
    } cases[] = {
        {"square view: widths meet", 600, 600, 0, false, {0, 100, 600, 500}},
        {"wide view: heights meet", 1000, 400, 0, false, {200, 0, 800, 400}},
        {"a quarter turn stands it up", 600, 600, 1, false, {100, 0, 500, 600}},
        {"mirrored in place", 600, 600, 0, true, {0, 100, 600, 500}},
    };
    Show(&photo.image, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View(c.width, c.height, c.rotation);
        options.flip = c.flip;
        Update();
        const rectangle_t& b = panel.photo.worldBounds;
        EXPECT_NEAR(b.x0, c.bounds.x0, 1e-3);
        EXPECT_NEAR(b.y0, c.bounds.y0, 1e-3);
        EXPECT_NEAR(b.x1, c.bounds.x1, 1e-3);
        EXPECT_NEAR(b.y1, c.bounds.y1, 1e-3);
        // In every case the histogram follows the photo being shown.
        EXPECT_EQ(options.histogramImage, &photo.image);
    }
    // Mirrored, the photo's left edge lands on the right.
    View(600, 600, 0);
    options.flip = true;
    Update();
    // The photo is centred on its own origin, so local x -150 is its left edge; mirrored, it maps
    // to x 600, the right side of the view.
    EXPECT_NEAR(matrix_transform(panel.photo.world, vector3_t{-150, 0, 0}).x, 600, 1e-3);
}

// A zero-sized image still counts as a photo, but it draws no shape, has no valid bounds and is
// not counted for the histogram. With no image at all, the photo node is hidden.
TEST_F(ScenePanel, APanelWithoutPixelsShowsNothingAndFeedsNoHistogram) {
    TestImage empty{0, 0, [](uint32_t, uint32_t) { return rgb_t{}; }};
    Show(&empty.image, 0);
    Update();
    EXPECT_EQ(panel.photo.shape.kinds, 0u);
    EXPECT_EQ(options.histogramImage, nullptr);
    EXPECT_FALSE(scene_bounds_valid(panel.photo.worldBounds));
    panel.state.image = nullptr;
    Update();
    EXPECT_FALSE(panel.photo.visible);
}

// Two seconds of review hide both the live view and the background: at 1.9 s they are still
// hidden.
TEST_F(ScenePanel, LiveViewIsHiddenDuringTheReviewTime) {
    host.CameraAt(0).liveViewEnabled = true;
    host.LiveViewFrame(0, 64, 48, rgb_t{0, 0, 255});
    TestImage background{30, 20, [](uint32_t, uint32_t) { return rgb_t{0, 255, 0}; }};
    options.backgroundImage = &background.image;
    options.showBackground = true;
    Show(&photo.image, 2);
    Update();
    EXPECT_FALSE(panel.liveView.visible);
    EXPECT_FALSE(panel.background.visible);
    g_fake_now += 1900000;
    Update();
    EXPECT_FALSE(panel.liveView.visible);
    g_fake_now += 200000; // 2.1 s after the photo arrived
    Update();
    // Both updates see the same g_fake_now, so the reviewEnd stamped by the first one equals the
    // current time.
    Update(); // the review ended in the previous update
    EXPECT_TRUE(panel.liveView.visible);
    EXPECT_TRUE(panel.background.visible);
    EXPECT_EQ(options.liveViewCamera, 0);
    EXPECT_EQ(panel.state.reviewEnd, g_fake_now);
    // A camera with live view off shows none, review or not.
    host.CameraAt(0).liveViewEnabled = false;
    Update();
    EXPECT_FALSE(panel.liveView.visible);
}

// A request newer than the last completion means the next photo is loading. After half a second of
// loading, the old photo's alpha has dropped to a third.
TEST_F(ScenePanel, OldPhotoFadesWhileTheNextLoads) {
    Show(&photo.image, 0);
    panel.state.requested = g_fake_now;
    panel.state.completed = 0;
    g_fake_now += 500000;
    Update();
    EXPECT_NEAR(panel.photo.shape.textureColour.a, 1.0f / 3.0f, 1e-5);
    // The host option is read on each update, so turning it off restores full alpha at once.
    host.options.fadeBetweenLoads = false;
    Update();
    EXPECT_FLOAT_EQ(panel.photo.shape.textureColour.a, 1.0f);
    host.options.fadeBetweenLoads = true;
    panel.state.completed = g_fake_now; // loaded: no fade
    Update();
    EXPECT_FLOAT_EQ(panel.photo.shape.textureColour.a, 1.0f);
}

// Rows and columns come from the host's options, and the grid is parented to whichever picture is
// on top. First that is the photo; once a live-view frame is enabled and shown, it is the live
// view.
TEST_F(ScenePanel, GridCoversTheTopmostPicture) {
    options.showGrid = true;
    host.options.gridRows = 3;
    host.options.gridColumns = 4;
    Show(&photo.image, 0);
    Update();
    EXPECT_EQ(panel.grid.parent, &panel.photo);
    EXPECT_EQ(panel.grid.shape.kinds, uint32_t(SHAPE_Grid));
    EXPECT_EQ(panel.grid.shape.rows, 3);
    EXPECT_EQ(panel.grid.shape.columns, 4);
    EXPECT_FLOAT_EQ(panel.grid.worldBounds.y0, panel.photo.worldBounds.y0);
    host.CameraAt(0).liveViewEnabled = true;
    host.LiveViewFrame(0, 64, 48, rgb_t{0, 0, 255});
    Update();
    EXPECT_EQ(panel.grid.parent, &panel.liveView);
    options.showGrid = false;
    Update();
    EXPECT_FALSE(panel.grid.visible);
}

// The mouse sits at 300, 300, the centre of the 600 view. The live view's zoom rectangle is a
// quarter of the frame each way, but it can only be dragged once zoom is enabled.
TEST_F(ScenePanel, PickersFindTheCentrePhotoAndOnlyZoomedLiveViews) {
    Show(&photo.image, 0);
    host.CameraAt(0).liveViewEnabled = true;
    host.LiveViewFrame(0, 64, 48, rgb_t{0, 0, 255});
    host.CameraAt(0).liveViewZoomWidth = 0.25f;
    host.CameraAt(0).liveViewZoomHeight = 0.25f;
    Update();
    scene2d_t* found = nullptr;
    scene_walk_hierarchy(&options.root, &scene_find_photo, &found);
    EXPECT_EQ(found, &panel.photo);
    options.mouseX = 300;
    options.mouseY = 300;
    found = nullptr;
    scene_walk_hierarchy(&options.root, &scene_find_dragable, &found);
    EXPECT_EQ(found, nullptr); // not zoomed: the live view covers the frame, nothing to move
    host.CameraAt(0).liveViewZoomEnabled = true;
    scene_walk_hierarchy(&options.root, &scene_find_dragable, &found);
    EXPECT_EQ(found, &panel.liveView);
    options.mouseX = 10; // outside the small rectangle
    found = nullptr;
    scene_walk_hierarchy(&options.root, &scene_find_dragable, &found);
    EXPECT_EQ(found, nullptr);
}

// Three cameras need two rows and two columns, so each cell of the 800 by 600 view is 400 by 300.
// Each outline is inset by 20 on the left and right and 15 at the top and bottom, a twentieth of
// the cell either way. Here y grows upward, so the third panel is bottom-left.
TEST(DisplayScene, ThreeCamerasInMultipleCamerasFillATwoByTwoGrid) {
    TestHost host;
    host.SetCameras(3);
    Display display(&host);
    ASSERT_EQ(display.CameraDisplayCount(), 3);
    display_options_t& options = display.Options();
    options.viewWidth = 800;
    options.viewHeight = 600;
    options.orientedWidth = 800;
    options.orientedHeight = 600;
    options.displayMode = DISPLAY_AllCameras;
    display.Update();
    EXPECT_EQ(options.rows, 2);
    EXPECT_EQ(options.columns, 2);
    // Each panel's outline lies in its own quarter; the bottom-right quarter stays empty.
    const float quarters[3][2] = {{0, 300}, {400, 300}, {0, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const rectangle_t& b = display.GetCameraDisplay(i)->Scene().camera.worldBounds;
        EXPECT_NEAR(b.x0, quarters[i][0] + 20, 1e-3);
        EXPECT_NEAR(b.y0, quarters[i][1] + 15, 1e-3);
        EXPECT_NEAR(b.x1, quarters[i][0] + 380, 1e-3);
        EXPECT_NEAR(b.y1, quarters[i][1] + 285, 1e-3);
        EXPECT_TRUE(display.GetCameraDisplay(i)->Enabled());
    }
    // One camera: only the selected panel, full size; an index beyond the list shows none.
    options.displayMode = DISPLAY_OneCamera;
    options.selectedCamera = 1;
    display.Update();
    EXPECT_EQ(options.rows, 1);
    EXPECT_FALSE(display.GetCameraDisplay(0)->Enabled());
    EXPECT_TRUE(display.GetCameraDisplay(1)->Enabled());
    options.selectedCamera = 7;
    display.Update();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(display.GetCameraDisplay(i)->Enabled());
    options.displayMode = DISPLAY_NoCameras;
    display.Update();
    EXPECT_FALSE(display.GetCameraDisplay(1)->Enabled());
}

// The panel count is only rebuilt when the cameraList signal fires; calling SetCameras alone
// changes nothing.
TEST(DisplayScene, PanelsFollowTheCameraListWithinBounds) {
    TestHost host;
    host.SetCameras(4);
    Display display(&host);
    EXPECT_EQ(display.CameraDisplayCount(), 4);
    host.SetCameras(2);
    emit host.cameraList();
    EXPECT_EQ(display.CameraDisplayCount(), 2);
    // A damaged camera index makes no panels; a photo for it is dropped.
    EXPECT_EQ(display.GetCameraDisplay(-1), nullptr);
    EXPECT_EQ(display.GetCameraDisplay(Display::MaxPanels), nullptr);
    // An owner index far beyond MaxPanels must neither create panels nor index out of range, so
    // the count stays at 2.
    photo_t photo{};
    photo.owner.index = 4000000000u;
    display.handleViewPhoto(photo);
    display.handlePhotoTaken(photo);
    EXPECT_EQ(display.CameraDisplayCount(), 2);
    // Without a photo at the centre, 1:1 keeps the zoom.
    EXPECT_EQ(display.findVisibleImage(), nullptr);
    EXPECT_FLOAT_EQ(display.OneToOneZoom(), display.Options().zoom);
}

// Destroying the host clears the display's pointer to it. The next Update then treats the display
// as having no cameras and hides the live view.
TEST(DisplayScene, ADisplayOutlivingItsHostShowsNoCameras) {
    auto host = std::make_unique<TestHost>();
    host->SetCameras(1);
    host->CameraAt(0).liveViewEnabled = true;
    Display display(host.get());
    display.Update();
    EXPECT_TRUE(display.GetCameraDisplay(0)->Scene().liveView.visible);
    host.reset();
    EXPECT_EQ(display.Host(), nullptr);
    display.Update(); // reads no freed records
    EXPECT_FALSE(display.GetCameraDisplay(0)->Scene().liveView.visible);
}
