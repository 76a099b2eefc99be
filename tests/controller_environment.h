// Test helper: what the application's controller needs around it — the log, the message
// distributor, the camera database and an options record at its defaults — with HOME
// and the XDG folders inside a folder of the caller's, so nothing touches the user's own
// files; and the controller itself on the simulated cameras.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "controller/logic.h"
#include "core/camera_database.h"
#include "core/options.h"
#include "qt_wait.h"
#include "velk/core/log.h"
#include "velk/message/distributor.h"
#include "velk/message/msghub.h"

namespace velk::test_support {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_PICTURES_DIR into `folder`, then
// brings up the log, the distributor and the camera database and resets `options` to
// its defaults. False at the first part that fails.
inline bool controller_environment_open(const std::string& folder, fennick::options_t& options) {
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (folder + "/pictures").c_str(), 1);
    log_open();
    if (!Distributor::Initialise() || !distributor_initialise() ||
        !fennick::camera_database_initialise() || !fennick::options_initialise(options) ||
        !fennick::options_default_file(options.file))
        return false;
    fennick::options_reset(options);
    fennick::options_apply_driver_switches(options, false);
    return true;
}

// Takes down what controller_environment_open brought up (the controller must be gone).
inline void controller_environment_close(fennick::options_t& options) {
    fennick::options_release(options);
    fennick::camera_database_release();
    distributor_release();
    Distributor::Release();
    log_close();
}

// The three simulated cameras that serve image files.
inline camera_switches_t simulated_cameras() {
    camera_switches_t switches;
    switches.simulate = true;
    return switches;
}

// Starts a controller on `options` with the cameras of `switches` and waits until its
// data surface lists `cameras` of them. Null when it does not start or they do not come.
inline std::unique_ptr<fennick::Logic>
controller_start(fennick::options_t& options, const camera_switches_t& switches, size_t cameras) {
    auto logic = std::make_unique<fennick::Logic>(options);
    logic->SetCameraSwitches(switches);
    if (!logic->Start())
        return nullptr;
    fennick::Logic* started = logic.get();
    if (!qt_wait_for([started, cameras] { return started->Surface().GetNumCameras() == cameras; }))
        return nullptr;
    return logic;
}

} // namespace velk::test_support
