// The camera-driver switches every program that starts the camera service takes:
//   --simulate          the simulated cameras that serve image files
//   --simulate-ptp N    N simulated PTP cameras playing the built-in (Nikon) profiles
//   --simulate-ptp-profile DIR
//                       one simulated camera playing the profile in DIR (repeatable): a
//                       PTP camera, or an EOS camera for a recorded EOS profile
//   --simulate-eos N    N simulated EOS cameras playing the built-in EOS bodies
#pragma once

#include <string>
#include <vector>

namespace velk {

class CameraProcessor;

// The most simulated cameras the switches offer, every kind together.
constexpr int CAMERA_SimulatedLimit = 16;

struct camera_switches_t {
    bool simulate = false;
    int simulate_ptp = 0;
    std::vector<std::string> simulate_ptp_profiles;
    int simulate_eos = 0;
};

// Reads the switch at argv[i] (and its value), advancing i past what it used. Returns
// 1 when it was a camera switch, 0 when it was not one, -1 on a bad value or one that
// takes the simulated cameras past CAMERA_SimulatedLimit (error set, switches unchanged).
int camera_switches_parse(camera_switches_t& switches, int argc, char** argv, int& i,
                          std::string& error);
// How many simulated cameras the switches ask for with a number or a folder each: PTP
// cameras by count and by profile, and EOS cameras.
int camera_switches_simulated(const camera_switches_t& switches);
// The usage lines of the switches.
const char* camera_switches_usage();
// Adds the drivers the switches ask for; call before the processor is initialised, after
// the program set the processor's driver factories. The simulated EOS cameras go to the
// EOS factory's driver (EosDriver::Simulated) when that will run, else to an EOS driver
// of their own. Switches made in code past the limit offer the first
// CAMERA_SimulatedLimit (logged).
void camera_switches_apply(const camera_switches_t& switches, CameraProcessor& processor);

} // namespace velk
