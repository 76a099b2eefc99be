// The runner's commands without a script: "--list-cameras" detects and connects every
// camera of the enabled drivers and prints what a bug report needs; "--save-ptp-profile DIR"
// writes the first PTP camera's profile so it can be replayed with --simulate-ptp-profile.
// Both run the camera service on the calling thread and return the exit status (0 on
// success; 1 with a message on standard error otherwise).
#pragma once

#include <string>

#include "cli/runner_options.h"

namespace velk::fennick {

int camera_report_list(const runner_arguments_t& args);
int camera_report_save_profile(const runner_arguments_t& args, const std::string& folder);

} // namespace velk::fennick
