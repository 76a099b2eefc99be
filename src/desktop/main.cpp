// fennick: the desktop program. Exit status: 0 after a normal quit or "--help" (also on
// SIGINT or SIGTERM, during start-up too), 1 when it cannot start (no display, the bus,
// the controller or the window failing), 2 for a bad command line, else the event loop's
// status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/application.h"
#include "desktop/arguments.h"

using namespace velk::fennick;

namespace {

bool has_text(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != 0;
}

// Qt aborts the process when its platform cannot connect to a display. Without any sign of
// one (no platform chosen, no X or Wayland display) the user gets a plain sentence instead.
bool display_available(int argc, char** argv) {
    if (has_text("QT_QPA_PLATFORM") || has_text("DISPLAY") || has_text("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-platform") == 0 || strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    Arguments* arguments = new Arguments();
    if (!arguments->Parse(argc, argv)) {
        const int status = arguments->exitStatus();
        delete arguments;
        return status;
    }
    if (!display_available(argc, argv)) {
        fprintf(stderr, "fennick: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                        "are not set). Start it inside a desktop session, or use fennick-cli "
                        "to run a script without one.\n");
        delete arguments;
        return 1;
    }
    int status = 1;
    {
        Application application(argc, argv, arguments);
        if (application.initialise())
            status = application.run();
    }
    return status;
}
