// The overlay without OpenGL: the status line's time on screen and its fade, long texts
// cut to fit one draw, and the cameras' connection summary.
#include <gtest/gtest.h>

#include <string>

#include "display/display_fixtures.h"
#include "display/display_options.h"
#include "display/display_overlay.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

TEST(DisplayOverlayStatus, StaysFiveSecondsThenFadesOverTwo) {
    display_options_t options;
    options.clock = &fake_clock;
    DisplayOverlay overlay(options);
    EXPECT_FLOAT_EQ(overlay.StatusAlpha(), 0); // nothing said yet
    overlay.handleStatus("Connected");
    struct Case {
        uint64_t after; // microseconds
        float alpha;
    } cases[] = {{0, 1},           {4999000, 1}, {5000000, 1}, {6000000, 0.5f},
                 {6500000, 0.25f}, {7000000, 0}, {7500000, 0}};
    const uint64_t start = g_fake_now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        g_fake_now = start + c.after;
        EXPECT_FLOAT_EQ(overlay.StatusAlpha(), c.alpha);
    }
    // A new status starts again; a null one is the empty text.
    overlay.handleStatus(nullptr);
    EXPECT_EQ(overlay.StatusText(), "");
    EXPECT_FLOAT_EQ(overlay.StatusAlpha(), 1);
    // A text longer than one text draw holds is cut rather than lost.
    overlay.handleStatus(std::string(400, 'x').c_str());
    EXPECT_EQ(overlay.StatusText().size(), DisplayOverlay::StatusMaxBytes);
    EXPECT_EQ(overlay.StatusText().substr(DisplayOverlay::StatusMaxBytes - 3), "...");
}

TEST(DisplayOverlayStatus, ConnectionSummaryCountsTheConnectedCameras) {
    struct Case {
        int cameras, connected;
        const char* text;
    } cases[] = {{0, 0, ""},
                 {1, 1, ""},
                 {1, 0, ""},
                 {3, 1, "1 of 3 cameras connected"},
                 {3, 3, "All cameras connected"},
                 {2, 0, "No cameras connected"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestHost host;
        host.SetCameras(c.cameras, false);
        for (int i = 0; i < c.connected; ++i)
            host.CameraAt(i).connected = true;
        display_options_t options;
        options.host = &host;
        DisplayOverlay overlay(options);
        EXPECT_EQ(overlay.ConnectionSummary(), c.text);
    }
}

TEST(DisplayOverlayStatus, FollowsTheHostsStatusMessages) {
    TestHost host;
    display_options_t options;
    options.host = &host;
    DisplayOverlay overlay(options);
    emit host.statusMessage("Press ESC to exit full screen");
    EXPECT_EQ(overlay.StatusText(), "Press ESC to exit full screen");
}
