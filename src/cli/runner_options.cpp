// The headless runner's command line and the options it runs with.
#include "cli/runner_options.h"

#include <cstring>

#include "velk/core/file.h"

namespace velk::fennick {
namespace {

// Splits at the first '='. The key must not be empty, but the value may be empty or hold more '=':
// "a=b=c" gives key "a" and value "b=c", while "=x" and "x" are refused.
bool split(const std::string& assignment, std::string& key, std::string& value) {
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    key = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    return true;
}

// True when any well-formed override names the key, whatever its value, even an empty one; entries
// that split refuses are ignored.
bool overridden(const runner_arguments_t& args, const char* key) {
    std::string name, value;
    for (const std::string& assignment : args.overrides)
        if (split(assignment, name, value) && name == key)
            return true;
    return false;
}

} // namespace

// On failure the message comes from options_set_value; a missing '=' is reported here before the
// record is touched.
bool runner_set_option(options_t& options, const std::string& assignment, std::string& error) {
    std::string key, value;
    if (!split(assignment, key, value)) {
        error = "--option needs KEY=VALUE, not '" + assignment + "'";
        return false;
    }
    stringbuffer_t message;
    stringbuffer_initialise(message);
    bool ok = options_set_value(options, string_make(key.c_str(), uint32_t(key.size())),
                                string_make(value.c_str(), uint32_t(value.size())), message);
    // The message is copied out before the buffer is released below, which happens on both paths.
    if (!ok)
        error.assign(message.view.text, message.view.length);
    stringbuffer_release(message);
    return ok;
}

// Each --option is tried on a scratch record rather than on real options, so a bad key or value
// stops parsing with its message while nothing real changes.
bool runner_parse(int argc, char** argv, runner_arguments_t& out, std::string& error) {
    // A scratch record: each --option is checked as it comes.
    options_t scratch;
    options_initialise(scratch);
    bool ok = true;
    // The loop stops at the first error, so `error` always holds the first problem found.
    for (int i = 1; ok && i < argc;) {
        const char* arg = argv[i];
        // The loop does not advance i on a positive result, so i moves on only through what
        // camera_switches_parse does to it.
        int camera = camera_switches_parse(out.switches, argc, argv, i, error);
        if (camera < 0) {
            ok = false;
        } else if (camera > 0) {
            continue;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            out.help = true;
            ++i;
        } else if (strcmp(arg, "-d") == 0 || strcmp(arg, "--disable") == 0) {
            out.disable = true;
            ++i;
        } else if (strcmp(arg, "-v") == 0 || strcmp(arg, "--verbose") == 0) {
            out.verbose = true;
            ++i;
        } else if (strcmp(arg, "--list-cameras") == 0) {
            out.list_cameras = true;
            ++i;
        } else if (strcmp(arg, "--save-ptp-profile") == 0) {
            // An empty folder argument is refused as if the argument were missing.
            if (i + 1 >= argc || argv[i + 1][0] == 0) {
                error = "--save-ptp-profile needs the folder to write the profile to";
                ok = false;
            } else {
                out.save_ptp_profile = argv[i + 1];
                i += 2;
            }
        } else if (strcmp(arg, "--option") == 0) {
            if (i + 1 >= argc) {
                error = "--option needs KEY=VALUE";
                ok = false;
            } else if ((ok = runner_set_option(scratch, argv[i + 1], error))) {
                out.overrides.push_back(argv[i + 1]);
                i += 2;
            }
        } else if (arg[0] == '-' && arg[1] != 0) {
            error = std::string("unknown switch '") + arg + "'";
            ok = false;
        } else if (out.script.empty()) {
            out.script = arg;
            ++i;
        } else {
            error = "only one script can be run";
            ok = false;
        }
    }
    // The scratch record is only needed to check the overrides, so it is released before the final
    // checks.
    options_release(scratch);
    // Both commands run without a script and exclude each other; help alone needs neither a script
    // nor a command.
    const bool command = out.list_cameras || !out.save_ptp_profile.empty();
    if (ok && command && !out.script.empty()) {
        error = "--list-cameras and --save-ptp-profile run without a script";
        ok = false;
    } else if (ok && out.list_cameras && !out.save_ptp_profile.empty()) {
        error = "--list-cameras and --save-ptp-profile are run one at a time";
        ok = false;
    } else if (ok && out.script.empty() && !out.help && !command) {
        error = "no script given";
        ok = false;
    }
    return ok;
}

bool runner_read_options(const runner_arguments_t& args, options_t& options) {
    options_reset(options);
    options.readOnly = true;
    bool read = false;
    if (options_default_file(options.file)) {
        if (file_exists(options.file.full_name.view))
            read = options_load(options);
        else
            log_writef(LEVEL_Info, log_application, "No options file at %s: the defaults are used",
                       options.file.full_name.view.text);
    }
    // The live-view folder follows the download folder unless the file or the command line
    // names one: a file or an option that moves only the photos moves the frames with them.
    const bool live_view_named =
        overridden(args, "liveViewPath") || !options_live_view_follows(options);
    // The resets come before the overrides, so "--option sequenceNum=7" still wins over
    // resetSequenceNum.
    if (options.resetSequenceNum)
        options.sequenceNum = 1;
    if (options.resetBatchNum)
        options.batchNum = 1;

    // Failures are ignored here because runner_parse already accepted every override against a
    // scratch record.
    std::string error;
    for (const std::string& assignment : args.overrides)
        runner_set_option(options, assignment, error); // checked by runner_parse
    // For example, photoPath "/photos" with no live-view folder named gives "LiveView" inside
    // "/photos".
    if (!live_view_named) {
        pathname_set(options.liveViewPath, options.photoPath);
        pathname_append(options.liveViewPath, string_make("LiveView"));
    }
    // False when there was no default file name or no file there, even though the record still
    // holds the defaults and the overrides.
    return read;
}

// The text ends with the "Camera switches:" heading and holds no lines for those switches.
const char* runner_usage() {
    return "usage: fennick-cli [--simulate] [--disable] [--verbose] [--option KEY=VALUE]... "
           "SCRIPT.tcl\n"
           "       fennick-cli [camera switches] --list-cameras\n"
           "       fennick-cli [camera switches] --save-ptp-profile DIR\n"
           "\n"
           "Runs a Tcl script that drives the cameras with the command \"Fennick\", without a\n"
           "display. What the script prints goes to standard output, warnings and errors to\n"
           "standard error, and the whole log to fennick_cli_log.txt in the data folder\n"
           "($XDG_DATA_HOME/Fennick or ~/.local/share/Fennick; the previous run's log is kept\n"
           "as fennick_cli_prevlog.txt). Ctrl-C stops the script.\n"
           "\n"
           "The options are those of fennick_options.json in the data folder, the file the\n"
           "desktop application keeps; the runner reads it and never writes it.\n"
           "\n"
           "  -d, --disable        do not start the camera drivers of the platform (this run)\n"
           "  -v, --verbose        the whole log on standard output too\n"
           "  --option KEY=VALUE   sets a key of the options file for this run only, e.g.\n"
           "                       photoPath, liveViewPath, filenameExpression,\n"
           "                       filenameValidation, applicationName, uniqueTag,\n"
           "                       generateFilename, autoConnect, scanSequenceNum,\n"
           "                       scanBatchNum, defaultStorage, liveViewDataLimit,\n"
           "                       sequenceNum, batchNum, supportPTP, supportCanonEOS\n"
           "  --list-cameras       detect and connect every camera, print each one's driver,\n"
           "                       make, model and serial, and for PTP cameras the vendor\n"
           "                       extension and the operations, events and properties it\n"
           "                       reports (for a bug report); then disconnect them\n"
           "  --save-ptp-profile DIR\n"
           "                       write the first PTP camera's profile (its DeviceInfo and\n"
           "                       property descriptions) to DIR, to replay it with\n"
           "                       --simulate-ptp-profile DIR\n"
           "  -h, --help           this text\n"
           "Camera switches:\n";
}

} // namespace velk::fennick
