// The application tests run with a QApplication on Qt's offscreen platform, so that
// pixmaps and style sheets work without a display; the program they start shows its
// window on a private Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "xvfb_display.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The program runs in child processes with its window on a private X display; the
    // tests' own widgets stay offscreen.
    if (!testing::GTEST_FLAG(list_tests)) {
        if (!xvfb_display_start())
            return 1;
        setenv("FENNICK_TEST_X11_DISPLAY", getenv("DISPLAY"), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
