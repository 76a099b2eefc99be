// The transport to a simulated PTP camera in process (the simulated PTP and EOS cameras):
// the camera's pipe as it is, attached until the camera drops off its simulated bus.
#pragma once

#include <cstdio>

#include "velk/camera/src/mic/mic_link.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

namespace velk {

// A simulated camera owned by whoever made it (the pass-through driver, the EOS camera
// interface), reached through its in-process pipe. The camera must outlive the transport.
class MICSimTransport final : public MICTransport {
  public:
    // `kind` names the camera in the log: "simulated <kind> camera <index>".
    MICSimTransport(mtp_simcamera_t* camera, int index, const char* kind = "PTP") : camera(camera) {
        snprintf(description, sizeof(description), "simulated %s camera %d", kind, index);
    }
    bool Open(mic_open_problem_t& problem, std::string&) override {
        // A camera that dropped off the bus cannot be opened, as a real one.
        problem = mtp_simcamera_is_gone(camera) ? MIC_OPEN_Gone : MIC_OPEN_Ok;
        return problem == MIC_OPEN_Ok;
    }
    void Close() override {}
    mtp_pipe_t Pipe() override { return mtp_simcamera_pipe(camera); }
    bool IsAttached() const override { return !mtp_simcamera_is_gone(camera); }
    bool IsSame(const MICTransport& other) const override {
        const MICSimTransport* sim = dynamic_cast<const MICSimTransport*>(&other);
        return sim != nullptr && sim->camera == camera;
    }
    const char* Describe() const override { return description; }

  private:
    mtp_simcamera_t* camera;
    char description[48];
};

} // namespace velk
