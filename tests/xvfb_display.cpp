// Starting a private Xvfb for a test process.
#include "xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pid of the Xvfb this process started, or zero when none runs; it makes repeated start calls
// return at once.
pid_t g_server = 0;

void stop_server() {
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = 0;
    }
}

} // namespace

bool xvfb_display_start() {
    if (g_server > 0)
        return true;
    // A display named in the environment is used as it is, with no server started and nothing to
    // stop at exit.
    if (const char* display = getenv("FENNICK_TEST_DISPLAY")) {
        setenv("DISPLAY", display, 1);
        return true;
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The server dies with the test, even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipe_fds[0]);
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        char fd_text[16];
        snprintf(fd_text, sizeof(fd_text), "%d", pipe_fds[1]);
        // -displayfd has Xvfb pick a free display number and write it to the inherited pipe end.
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit skips atexit handlers and stdio buffers copied by
        // fork.
        _exit(127);
    }
    // With the parent's write end closed, read returns zero if the child exits without writing.
    close(pipe_fds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    char number[32] = {};
    size_t length = 0;
    struct pollfd wait_fd = {pipe_fds[0], POLLIN, 0};
    // Stops on a newline, a 20-second silence, end of pipe or a full buffer, always leaving a
    // final zero byte for sscanf.
    while (length + 1 < sizeof(number) && poll(&wait_fd, 1, 20000) > 0) {
        ssize_t got = read(pipe_fds[0], number + length, sizeof(number) - 1 - length);
        if (got <= 0)
            break;
        length += size_t(got);
        if (memchr(number, '\n', length) != nullptr)
            break;
    }
    close(pipe_fds[0]);
    int display = -1;
    if (sscanf(number, "%d", &display) != 1) {
        fprintf(stderr, "Could not start Xvfb (is the xvfb package installed?)\n");
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return false;
    }
    g_server = child;
    // Registered once, since later calls return early while g_server is set.
    atexit(stop_server);
    char text[32];
    snprintf(text, sizeof(text), ":%d", display);
    setenv("DISPLAY", text, 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}
