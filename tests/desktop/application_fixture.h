// Test helpers for the desktop program: a folder of the test's own as HOME and
// XDG_DATA_HOME (tests run in parallel), and running the built program as a child process.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_helpers.h"

namespace velk::test_support {

class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/fennick-application-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        std::filesystem::create_directories(root + "/home");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string DataFolder() const { return root + "/data/Fennick"; }

    std::string root;
};

// The result of one run of the program.
struct program_run_t {
    int status = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

// The environment of a child: the test's HOME and data folder, and `display` choosing how
// it finds a screen ("none": no display at all, "offscreen": Qt's offscreen platform).
inline QProcessEnvironment program_environment(const std::string& root,
                                               const std::string& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(root + "/home"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(root + "/data"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (display == "offscreen")
        env.insert("QT_QPA_PLATFORM", "offscreen");
    // The window holds an OpenGL surface, which needs a real X server: the private Xvfb
    // that the test executable started.
    const char* x11 = getenv("FENNICK_TEST_X11_DISPLAY");
    if (display == "x11" && x11 != nullptr) {
        env.insert("DISPLAY", QString::fromLocal8Bit(x11));
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    return env;
}

} // namespace velk::test_support
