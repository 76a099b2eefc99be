// The headless runner's command line, and the options it runs with: the user's options
// file, with the command line's "--option KEY=VALUE" over it for this run only.
#pragma once

#include <string>
#include <vector>

#include "core/options.h"
#include "velk/camera/camera_switches.h"

namespace velk::fennick {

struct runner_arguments_t {
    camera_switches_t switches;
    bool disable = false; // no camera drivers of the platform
    bool help = false;
    bool verbose = false;               // the whole log on standard output
    std::vector<std::string> overrides; // "KEY=VALUE", in the order given
    std::string script;
    bool list_cameras = false;    // --list-cameras: no script
    std::string save_ptp_profile; // --save-ptp-profile DIR: no script
};

// Checks one "KEY=VALUE" and applies it to the record; false with a message for a
// missing '=', an unknown key or a bad value (record unchanged).
bool runner_set_option(options_t& options, const std::string& assignment, std::string& error);

// Parses the command line; false with a message on a usage error. Every --option is
// checked here, so a bad one is a usage error before anything starts.
bool runner_parse(int argc, char** argv, runner_arguments_t& out, std::string& error);

// Fills an initialised record: the defaults, then the options file in the data folder
// (read only: the runner never writes or moves it), then "resetSequenceNum" and
// "resetBatchNum", then the overrides. The live-view folder follows the download folder
// ("LiveView" inside it) unless the file or the command line names one.
// Returns whether the options file was read.
bool runner_read_options(const runner_arguments_t& args, options_t& options);

const char* runner_usage();

} // namespace velk::fennick
