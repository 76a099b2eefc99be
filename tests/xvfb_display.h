// A private X display for window and OpenGL tests: starts Xvfb on a free display number
// unless the environment names one to use (FENNICK_TEST_DISPLAY), and stops it when the
// process ends. Call before the Qt application is created.
#pragma once

// Makes DISPLAY name a running X server; false (with a message on stderr) when Xvfb
// cannot be started.
bool xvfb_display_start();
