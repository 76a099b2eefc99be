// Test helpers for the application's files: a fixture with a folder of the test's own as
// HOME and XDG_DATA_HOME (tests run in parallel), and the options record set up in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/options.h"
#include "file_helpers.h"
#include "log_capture.h"

namespace velk::test_support {

class AppFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/fennick-app-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        unsetenv("XDG_PICTURES_DIR");
        log_register_module(fennick::log_application);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string DataFolder() const { return root + "/data/Fennick"; }

    LogCapture log;
    std::string root;
};

// A record reset to the defaults, with its file in the test's data folder.
struct OptionsRecord {
    OptionsRecord() {
        fennick::options_initialise(options);
        fennick::options_reset(options);
        fennick::options_default_file(options.file);
    }
    ~OptionsRecord() { fennick::options_release(options); }
    std::string Path() const { return to_std(options.file.full_name.view); }
    fennick::options_t options;
};

} // namespace velk::test_support
