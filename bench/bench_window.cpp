// Window figures on a private Xvfb: start-up of the desktop program to its first frame,
// a shot to the photo shown in its panel, the frame time with three panels of 24-megapixel
// photos under live view, and idle CPU without cameras.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "controller/logic.h"
#include "core/camera_database.h"
#include "core/options.h"
#include "display/display.h"
#include "display/logic_display_host.h"
#include "ui/camera_controls.h"
#include "ui/display_widget.h"
#include "ui/gl_widget.h"
#include "ui/main_window.h"
#include "ui/resources.h"
#include "ui/utilities.h"
#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/message/distributor.h"
#include "velk/message/msghub.h"
#include "xvfb_display.h"

#include <turbojpeg.h>

using namespace velk;
using namespace velk::fennick;

namespace {

// values is a copy. For an even count this takes the upper middle (10 values → index 5), and an
// empty set gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Polls done while letting Qt process events for up to 1 ms per pass, so signals and repaints keep
// running. It returns false once the time-out passes. With a condition that is always false, it
// acts as a pause that keeps events flowing.
bool wait_for(const std::function<bool()>& done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Starts the program with its output on a pipe; returns the child or -1.
pid_t spawn(const std::vector<std::string>& args, int& output) {
    // The child's stdout and stderr both go to the pipe's write end. execv does not search PATH,
    // so args[0] must be a path; 127 is the exit status if exec fails.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent keeps only the read end and makes it nonblocking, so read_until can drain it
    // without stalling.
    close(fds[1]);
    output = fds[0];
    fcntl(output, F_SETFL, O_NONBLOCK);
    return child;
}

// Reads the child's output until the text appears; false after the time-out.
bool read_until(int fd, const char* text, int milliseconds, std::string& seen) {
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (timer.elapsed() < milliseconds) {
        // Waits up to 20 ms for output, then reads until the pipe is empty. seen keeps everything
        // read so far, so text read by an earlier call is found again.
        struct pollfd wait = {fd, POLLIN, 0};
        poll(&wait, 1, 20);
        ssize_t got;
        while ((got = read(fd, buffer, sizeof(buffer))) > 0)
            seen.append(buffer, size_t(got));
        if (seen.find(text) != std::string::npos)
            return true;
        // End of file: the child closed its output, so the text can no longer appear.
        if (got == 0)
            return false;
    }
    return false;
}

void stop(pid_t child, int fd) {
    // After SIGTERM, output is drained for up to 3 s with a marker the child's output is not
    // expected to hold. The wait lasts until the pipe closes or the time runs out, and waitpid
    // then reaps the child.
    kill(child, SIGTERM);
    std::string rest;
    read_until(fd, "\x01never", 3000, rest);
    waitpid(child, nullptr, 0);
    close(fd);
}

// Returns fields 14 and 15 of /proc/<pid>/stat, user and system time in clock ticks. It gives 0
// when the file cannot be read.
uint64_t cpu_ticks(pid_t pid) {
    char path[64];
    ::snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return 0;
    char text[2048] = {};
    size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = 0;
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'. The +2 skips ") ", and the pattern skips the state and the ten fields after it.
    const char* after = strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (after != nullptr)
        sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
    return utime + stime;
}

void bench_startup_and_idle() {
    QTemporaryDir home;
    // HOME and the XDG folders point at an empty temporary folder. The spawned children inherit
    // them, so each run starts from an empty home.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    std::vector<double> startups;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        int output = -1;
        // Start-up is timed from before the fork to the "First frame shown" line in the child's
        // output. Runs that fail or pass 20 s are left out of the median.
        pid_t child = spawn({FENNICK_PROGRAM, "--simulate"}, output);
        std::string seen;
        bool shown = child > 0 && read_until(output, "First frame shown", 20000, seen);
        double ms = double(timer.nsecsElapsed()) / 1e6;
        if (child > 0)
            stop(child, output);
        if (shown)
            startups.push_back(ms);
    }
    ::printf("  start-up to the first frame shown (three simulated cameras): %.0f ms "
             "(median of %zu; goal under 1000 ms)\n",
             median(startups), startups.size());

    int output = -1;
    // Without --simulate the window has no cameras. The first 10 s read lets the start-up settle
    // before measuring.
    pid_t child = spawn({FENNICK_PROGRAM}, output);
    std::string seen;
    if (child > 0 && read_until(output, "First frame shown", 20000, seen)) {
        // Past the start-up's messages and the fades that follow them.
        read_until(output, "\x01never", 10000, seen);
        // The second 10 s read spans the window between the two readings. Ticks / ticks per second
        // / 10 s × 100 gives the percentage, so 5 ticks at 100 per second give 0.05 s, or 0.5%.
        uint64_t before = cpu_ticks(child);
        read_until(output, "\x01never", 10000, seen);
        uint64_t after = cpu_ticks(child);
        ::printf("  idle CPU of the window without cameras: %.2f%% of a core over 10 s "
                 "(goal under 1%%)\n",
                 double(after - before) / double(sysconf(_SC_CLK_TCK)) / 10.0 * 100.0);
    }
    if (child > 0)
        stop(child, output);
}

// Runs the desktop program's logic and main window inside this process, so the benchmark can drive
// the controls and watch the display directly. Stop also runs after a failed Start.
struct Session {
    options_t options;
    std::unique_ptr<Resources> resources;
    std::unique_ptr<Logic> logic;
    std::unique_ptr<LogicDisplayHost> host;
    std::unique_ptr<MainWindow> window;

    // Each step builds on objects made before it: the logic takes the options, and the host and
    // window take the logic. The window is shown only after three simulated cameras are on the
    // surface. The result is true once the GL widget has a graphics device.
    bool Start(int width, int height) {
        log_open();
        Distributor::Initialise();
        distributor_initialise();
        camera_database_initialise();
        options_initialise(options);
        options_default_file(options.file);
        options_reset(options);
        options_apply_driver_switches(options, false);
        resources = std::make_unique<Resources>();
        logic = std::make_unique<Logic>(options);
        camera_switches_t switches;
        switches.simulate = true;
        logic->SetCameraSwitches(switches);
        if (!logic->Start())
            return false;
        host = std::make_unique<LogicDisplayHost>(*logic);
        if (!wait_for([this] { return logic->Surface().GetNumCameras() == 3; }))
            return false;
        window = std::make_unique<MainWindow>(*logic);
        window->resize(width, height);
        window->QMainWindow::show();
        return wait_for([this] { return Gl().Device() != nullptr; });
    }
    // Tears down in the reverse order of Start, window first and logging last.
    void Stop() {
        window.reset();
        host.reset();
        logic.reset();
        resources.reset();
        options_release(options);
        camera_database_release();
        distributor_release();
        Distributor::Release();
        log_close();
    }
    GLWidget& Gl() { return window->Display()->GetGLWidget(); }
    velk::fennick::Display& View() { return window->Display()->GetDisplay(); }
    // Index 0 selects every camera; otherwise the entry matching the first camera's label is
    // chosen. It then waits until the chosen cameras report connected, which is only the first
    // when all is false.
    bool Connect(bool all) {
        CameraDataSurface& surface = logic->Surface();
        // As the user picks them: every camera, or the first camera alone.
        QComboBox* list = window->Controls()->Ui().comboboxCameraList;
        QString label;
        compute_camera_label(surface.GetCamera(0), label);
        list->setCurrentIndex(all ? 0 : list->findText(label));
        logic->handleConnect();
        return wait_for([&] {
            for (size_t i = 0; i < (all ? surface.GetNumCameras() : 1); ++i)
                if (!surface.GetCamera(long(i)).connected)
                    return false;
            return true;
        });
    }
    // Counts the photos on the surface whose download has finished.
    int Downloaded() {
        int count = 0;
        for (const photo_t& photo : logic->Surface().photos)
            count += photo.downloaded ? 1 : 0;
        return count;
    }
};

// Decoding the same file once, full size, with libjpeg-turbo: what the loader's share of a
// shot costs at most.
double decode_milliseconds(const char* path) {
    // The whole file is read into memory in 64 KB chunks, so only the decode itself is timed. An
    // unreadable file gives 0.
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return 0;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::vector<double> times;
    if (tjDecompressHeader3(handle, bytes.data(), (unsigned long)bytes.size(), &width, &height,
                            &subsampling, &colourspace) == 0) {
        // Three bytes per RGB pixel, so a 6000 × 4000 photo needs 72,000,000 bytes. A pitch of 0
        // packs rows at width × 3. The median of ten decodes is returned, or 0 if the header
        // cannot be read.
        std::vector<unsigned char> pixels(size_t(width) * height * 3);
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer timer;
            timer.start();
            tjDecompress2(handle, bytes.data(), (unsigned long)bytes.size(), pixels.data(), width,
                          0, height, TJPF_RGB, 0);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    tjDestroy(handle);
    return median(times);
}

void bench_shot_to_shown() {
    Session session;
    // One camera in a 1000 × 700 window; a failed start still goes through Stop.
    if (!session.Start(1000, 700) || !session.Connect(false)) {
        ::printf("  shot to shown: the session did not start\n");
        session.Stop();
        return;
    }
    // The moment a frame first draws the new photo: checked right after the display drew.
    image_t* before = nullptr;
    bool shown = false;
    QElapsedTimer timer;
    double shown_at = 0;
    // Runs after each draw. The first time the visible image differs from the one seen before the
    // shot, the time since handleShoot is kept; timer and before are reset for every shot.
    QObject::connect(&session.Gl(), &GLWidget::render, [&](GraphicsDevice&) {
        image_t* now = session.View().findVisibleImage();
        if (!shown && now != nullptr && now != before) {
            shown = true;
            shown_at = double(timer.nsecsElapsed()) / 1e6;
        }
    });
    std::vector<double> totals;
    std::string last_file;
    for (int shot = 0; shot < 10; ++shot) {
        before = session.View().findVisibleImage();
        shown = false;
        int downloaded = session.Downloaded();
        timer.start();
        session.logic->handleShoot();
        // A shot that is not shown within 30 s ends the series.
        if (!wait_for([&] { return shown; }))
            break;
        totals.push_back(shown_at);
        // The file name is taken only when this shot added a download, and it comes from the
        // newest photo on the surface.
        if (session.Downloaded() > downloaded) {
            const photo_t& photo = session.logic->Surface().photos.back();
            last_file = photo.filename.text;
        }
        // A 300 ms pause, with events still processed, before the next shot.
        wait_for([] { return false; }, 300);
    }
    // The median decode time is subtracted from the median total to give the share outside
    // decoding.
    double decode = last_file.empty() ? 0 : decode_milliseconds(last_file.c_str());
    ::printf("  Shoot to photo shown (one simulated camera, its 1280 x 853 chart): %.1f ms; the "
             "decode of that file (full size, tjDecompress2) takes %.1f ms, so %.1f ms without it "
             "(median of %zu; goal under 30 ms)\n",
             median(totals), decode, median(totals) - decode, totals.size());
    session.Stop();
}

void bench_frame_time(const char* folder) {
    // Set before Start, so the simulated cameras made in this session serve their photos from
    // folder.
    setenv("FENNICK_TESTCAMERA_DIR", folder, 1);
    Session session;
    if (!session.Start(1280, 900) || !session.Connect(true)) {
        ::printf("  frame time: the session did not start\n");
        session.Stop();
        return;
    }
    QComboBox* combo = session.window->Display()->Ui().comboView;
    // Shows all three panels at once; the single shot that follows fills one panel per camera.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Multiple Cameras")));
    session.logic->handleShoot();
    // Allows up to 60 s for all three downloads.
    wait_for([&] { return session.Downloaded() == 3; }, 60000);
    wait_for([] { return false; }, 4000); // the three 24 MP decodes
    session.logic->handleLiveView(true);
    // Gives live view 1.5 s to start sending frames before timing begins.
    wait_for([] { return false; }, 1500);
    std::vector<double> frames;
    GLWidget& gl = session.Gl();
    for (int i = 0; i < 60; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QElapsedTimer timer;
        timer.start();
        // repaint draws at once. makeCurrent and WaitUntilIdle then hold until the graphics device
        // has finished, so each figure covers the whole frame and not just its submission. Events
        // are processed first so live-view updates land between frames.
        gl.repaint();
        gl.makeCurrent();
        if (gl.Device() != nullptr)
            gl.Device()->WaitUntilIdle();
        gl.doneCurrent();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    ::printf("  frame time, three panels of 24 MP photos (6000 x 4000) under live view: %.1f ms "
             "(median of %zu frames, Mesa llvmpipe)\n",
             median(frames), frames.size());
    // Live view is switched off before the session is torn down.
    session.logic->handleLiveView(false);
    session.Stop();
}

} // namespace

int main(int argc, char** argv) {
    // Every window opens on the private X server, and the xcb platform points Qt at it.
    if (!xvfb_display_start())
        return 1;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Child mode: main spawns itself with --frames and the folder of photos.
    if (argc > 2 && strcmp(argv[1], "--frames") == 0) {
        // Run in a process of its own: the simulated cameras read their folder at start.
        QSurfaceFormat format;
        // The default format is set before the QApplication is made, so every GL widget gets the
        // compatibility profile with deprecated functions.
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setOption(QSurfaceFormat::DeprecatedFunctions);
        QSurfaceFormat::setDefaultFormat(format);
        QApplication application(argc, argv);
        bench_frame_time(argv[2]);
        return 0;
    }
    // Runs before any QApplication exists, since it only spawns the program and reads its output.
    bench_startup_and_idle();
    {
        QSurfaceFormat format;
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setOption(QSurfaceFormat::DeprecatedFunctions);
        QSurfaceFormat::setDefaultFormat(format);
        // A fresh home for this in-process session. The QApplication is made and destroyed inside
        // this scope, before the child for the frame time is spawned.
        QTemporaryDir home;
        setenv("HOME", home.path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        QApplication application(argc, argv);
        bench_shot_to_shown();
    }
    // Three 24-megapixel photos and the usual live view frames.
    QTemporaryDir cameras;
    // The folder holds one 24-megapixel JPEG and a link to the live-view frames; the child reads
    // it through FENNICK_TESTCAMERA_DIR.
    std::filesystem::path photos = cameras.path().toStdString();
    std::filesystem::create_symlink(FENNICK_SAMPLES_DIR "/jpeg/dc-Sony_A6400_DSC00008.JPG",
                                    photos / "sony_24mp.jpg");
    std::filesystem::create_directory_symlink(FENNICK_LIVEVIEW_DIR, photos / "liveview");
    // The figures printed so far are written out before the fork.
    fflush(stdout);
    int output = -1;
    // The benchmark re-runs its own executable, found through /proc/self/exe.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_t child = spawn({self, "--frames", photos.string()}, output);
    std::string seen;
    if (child > 0) {
        // Waits up to 180 s for the figure, then drains the rest for up to 5 s before reaping the
        // child.
        read_until(output, "frame time", 180000, seen);
        read_until(output, "\x01never", 5000, seen);
        waitpid(child, nullptr, 0);
        close(output);
        // Only the line from "  frame time" through its newline is echoed; the child's other
        // output is dropped.
        size_t at = seen.find("  frame time");
        ::printf("%s", at != std::string::npos
                           ? seen.substr(at, seen.find('\n', at) - at + 1).c_str()
                           : "  frame time: no figure\n");
    }
    return 0;
}
