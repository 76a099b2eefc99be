// The camera-driver switches.
#include "velk/camera/camera_switches.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/test/test_driver.h"

namespace velk {
namespace {

bool read_count(const char* text, int& out) {
    if (text == nullptr || text[0] == 0)
        return false;
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || value < 0 || value > CAMERA_SimulatedLimit)
        return false;
    out = int(value);
    return true;
}

// True (error set) when the switches as they would be ask for more simulated cameras than
// the limit.
bool past_limit(const camera_switches_t& wanted, std::string& error) {
    const int total = camera_switches_simulated(wanted);
    if (total <= CAMERA_SimulatedLimit)
        return false;
    error = "at most " + std::to_string(CAMERA_SimulatedLimit) +
            " simulated cameras in all: --simulate-ptp " + std::to_string(wanted.simulate_ptp) +
            ", " + std::to_string(wanted.simulate_ptp_profiles.size()) +
            " --simulate-ptp-profile and --simulate-eos " + std::to_string(wanted.simulate_eos) +
            " ask for " + std::to_string(total);
    return true;
}

} // namespace

int camera_switches_simulated(const camera_switches_t& switches) {
    return switches.simulate_ptp + int(switches.simulate_ptp_profiles.size()) +
           switches.simulate_eos;
}

int camera_switches_parse(camera_switches_t& switches, int argc, char** argv, int& i,
                          std::string& error) {
    const char* arg = argv[i];
    if (strcmp(arg, "--simulate") == 0) {
        switches.simulate = true;
        ++i;
        return 1;
    }
    if (strcmp(arg, "--simulate-ptp-profile") == 0) {
        if (i + 1 >= argc || argv[i + 1][0] == 0) {
            error = "--simulate-ptp-profile needs the folder of a PTP camera profile";
            return -1;
        }
        camera_switches_t wanted = switches;
        wanted.simulate_ptp_profiles.push_back(argv[i + 1]);
        if (past_limit(wanted, error))
            return -1;
        switches.simulate_ptp_profiles.push_back(argv[i + 1]);
        i += 2;
        return 1;
    }
    const bool ptp = strcmp(arg, "--simulate-ptp") == 0;
    const bool eos = strcmp(arg, "--simulate-eos") == 0;
    if (!ptp && !eos)
        return 0;
    camera_switches_t wanted = switches;
    if (i + 1 >= argc ||
        !read_count(argv[i + 1], ptp ? wanted.simulate_ptp : wanted.simulate_eos)) {
        error = std::string(arg) + " needs a number of cameras from 0 to " +
                std::to_string(CAMERA_SimulatedLimit);
        return -1;
    }
    if (past_limit(wanted, error))
        return -1;
    switches = wanted;
    i += 2;
    return 1;
}

const char* camera_switches_usage() {
    return "  --simulate           add three simulated cameras that serve image files\n"
           "  --simulate-ptp N     offer N simulated PTP cameras (built-in Nikon profiles)\n"
           "  --simulate-ptp-profile DIR\n"
           "                       offer a simulated PTP camera playing the profile in DIR\n"
           "                       (a folder saved by --save-ptp-profile; repeatable)\n"
           "                       (an EOS profile is played by a simulated EOS camera)\n"
           "  --simulate-eos N     offer N simulated Canon EOS cameras (built-in EOS bodies)\n";
}

void camera_switches_apply(const camera_switches_t& switches, CameraProcessor& processor) {
    if (switches.simulate)
        processor.AddDriver(new TestDriver(&processor));
    // A recorded EOS profile is played by a simulated EOS camera, through the EOS driver;
    // every other profile by a simulated PTP camera.
    std::vector<std::string> ptp(size_t(switches.simulate_ptp), std::string());
    std::vector<std::string> eos(size_t(switches.simulate_eos), std::string());
    for (const std::string& profile : switches.simulate_ptp_profiles)
        (eds_is_eos_profile(profile) ? eos : ptp).push_back(profile);
    // Switches made in code may ask for more than the parser lets through: the first ones
    // up to the limit, PTP cameras first, are offered.
    const size_t total = ptp.size() + eos.size();
    if (total > size_t(CAMERA_SimulatedLimit)) {
        log_writef(LEVEL_Error, log_camera,
                   "%d simulated cameras asked for: only the first %d are offered", int(total),
                   CAMERA_SimulatedLimit);
        ptp.resize(std::min(ptp.size(), size_t(CAMERA_SimulatedLimit)));
        eos.resize(size_t(CAMERA_SimulatedLimit) - ptp.size());
    }
    if (!ptp.empty()) {
        // A driver of their own, beside the one for real cameras: they are offered even
        // when the platform's drivers are switched off.
        mic_driver_options_t options;
        options.usb = false;
        options.simulated = ptp;
        processor.AddDriver(new MICDriver(&processor, options));
    }
    // The EOS driver for real bodies offers the simulated ones beside them; when it will
    // not run, a driver of their own does (one EOS driver at most: the interface is one
    // per process).
    const bool factory =
        CameraProcessor::SupportCanonEOS && CameraProcessor::CreateEOSDriver != nullptr;
    EosDriver::Simulated = factory ? eos : std::vector<std::string>();
    if (!factory && !eos.empty()) {
        eds_options_t options;
        options.usb = false;
        options.simulated = eos;
        processor.AddDriver(new EosDriver(&processor, options));
    }
}

} // namespace velk
