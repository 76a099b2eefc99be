// The display on the controller: the host hands over the controller's records, cache and
// options, passes its signals on (the display's panels follow the camera list, the overlay
// the status messages) and becomes the host displays find by default.
#include <gtest/gtest.h>

#include "controller/logic.h"
#include "core/options.h"
#include "display/display.h"
#include "display/display_overlay.h"
#include "display/logic_display_host.h"

using namespace velk;
using namespace velk::fennick;

TEST(LogicDisplayHost, ForwardsTheControllersStateAndSignals) {
    options_t options;
    ASSERT_TRUE(options_initialise(options));
    options_reset(options);
    {
        Logic logic(options);
        LogicDisplayHost host(logic);
        EXPECT_EQ(DisplayHost::Default(), &host);
        EXPECT_EQ(host.Surface(), &logic.Surface());
        EXPECT_EQ(host.Cache(), &logic.Cache());
        EXPECT_EQ(host.Options(), &options);

        Display display; // made the way the display widget makes it
        EXPECT_EQ(display.Host(), &host);
        logic.Surface().AddCamera(2);
        emit logic.cameraList();
        EXPECT_EQ(display.CameraDisplayCount(), 3);
        emit logic.statusMessage("Connected");
        EXPECT_EQ(display.Overlay().StatusText(), "Connected");
    }
    EXPECT_EQ(DisplayHost::Default(), nullptr); // the host went with the controller
    options_release(options);
}
