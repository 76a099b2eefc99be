// The device link: session and transactions over a transport's pipe.
#include "velk/camera/src/mic/mic_link.h"

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

const char* mic_open_advice(mic_open_problem_t problem) {
    switch (problem) {
    case MIC_OPEN_AccessDenied:
        return "you may not open the camera's USB device: install the udev rule "
               "60-fennick-ptp.rules (sudo cmake --install build --prefix /usr, or copy "
               "resources/udev/60-fennick-ptp.rules to /etc/udev/rules.d and run "
               "sudo udevadm control --reload), add yourself to the group \"plugdev\", then "
               "unplug the camera and plug it in again";
    case MIC_OPEN_Busy:
        return "another program holds the camera: usually the desktop's volume monitor or "
               "photo importer. For GNOME's gvfs run "
               "systemctl --user stop gvfs-gphoto2-volume-monitor and pkill -x gvfsd-gphoto2 "
               "(systemctl --user mask gvfs-gphoto2-volume-monitor keeps it from coming back); "
               "close Shotwell, digiKam, gThumb, Darktable's import or KDE's kamera; then "
               "connect again";
    case MIC_OPEN_Gone: return "the camera was unplugged";
    default: return "unplug the camera, switch it off and on, and connect again";
    }
}

void mic_link_initialise(mic_link_t& link, MICTransport* transport) {
    link = mic_link_t{};
    link.transport = transport;
    mtp_framing_initialise(link.framing, mtp_pipe_t{});
}

void mic_link_release(mic_link_t& link) {
    if (link.transport != nullptr) {
        link.transport->Close();
        delete link.transport;
    }
    link = mic_link_t{};
}

bool mic_link_connect(mic_link_t& link, const char* name) {
    if (link.connected)
        return true;
    if (link.transport == nullptr)
        return false;
    std::string detail;
    mic_open_problem_t problem = MIC_OPEN_Ok;
    if (!link.transport->Open(problem, detail)) {
        link.problem = problem;
        log_writef(LEVEL_Error, log_camera, "Cannot open MIC camera %s (%s%s%s): %s", name,
                   link.transport->Describe(), detail.empty() ? "" : ", ", detail.c_str(),
                   mic_open_advice(problem));
        return false;
    }
    link.open = true;
    link.gone = false;
    mtp_framing_initialise(link.framing, link.transport->Pipe());
    link.framing.timeout_ms = MIC_TransactionTimeoutMs;
    uint32_t session = link.session_id;
    mtp_response_t response = mtp_framing_transaction(link.framing, MTP_COMMAND_OpenSession,
                                                      &session, 1, nullptr, nullptr);
    if (response == MTP_RESPONSE_SessionAlreadyOpen) {
        // A session left open by a program that ended without closing it: closed once and
        // opened again (bounded: no loop).
        mtp_framing_transaction(link.framing, MTP_COMMAND_CloseSession, nullptr, 0, nullptr,
                                nullptr);
        response = mtp_framing_transaction(link.framing, MTP_COMMAND_OpenSession, &session, 1,
                                           nullptr, nullptr);
    }
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "Failed to open session for MIC camera: %s - %s", name,
                   mtp_response_to_cstr(response));
        link.problem = MIC_OPEN_Failed;
        link.transport->Close();
        link.open = false;
        return false;
    }
    link.problem = MIC_OPEN_Ok;
    link.connected = true;
    log_writef(LEVEL_Info, log_camera, "Opened session to MIC camera: %s", name);
    return true;
}

void mic_link_disconnect(mic_link_t& link, const char* name) {
    if (link.connected && !link.gone) {
        mtp_response_t response = mtp_framing_transaction(link.framing, MTP_COMMAND_CloseSession,
                                                          nullptr, 0, nullptr, nullptr);
        if (response == MTP_RESPONSE_OK)
            log_writef(LEVEL_Info, log_camera, "Closed session to MIC camera: %s", name);
        else
            log_writef(LEVEL_Error, log_camera, "Failed to close session for MIC camera: %s - %s",
                       name, mtp_response_to_cstr(response));
    }
    link.connected = false;
    if (link.open && link.transport != nullptr)
        link.transport->Close();
    link.open = false;
}

mtp_response_t mic_link_transaction(mic_link_t& link, int32_t code, const uint32_t* params,
                                    int nparams, mtp_buffer_t* data_in,
                                    const mtp_buffer_t* data_out) {
    if (!link.connected || link.gone)
        return MTP_RESPONSE_SessionNotOpen;
    mtp_response_t response =
        mtp_framing_transaction(link.framing, code, params, nparams, data_in, data_out);
    // A pipe that failed outright (not a camera's refusal) is checked against the bus: an
    // unplugged camera ends the session here, and the next update reports it.
    if (response == MTP_RESPONSE_GeneralError && !link.transport->IsAttached())
        link.gone = true;
    return response;
}

int mic_link_pump_events(mic_link_t& link, mtp_device_t& device, const char* name) {
    if (!link.connected || link.gone)
        return 0;
    int count = 0;
    int32_t code = 0;
    uint32_t params[3];
    int nparams = 0;
    // Bounded: a camera that floods the pipe cannot keep the thread here. Each read
    // takes what is already there and does not wait.
    while (count < 64 && mtp_framing_read_event(link.framing, 0, code, params, nparams)) {
        log_writef(LEVEL_Verbose, log_camera, "Received PTP event from MIC camera: %s - %d - %s",
                   name, code, mtp_event_to_cstr(code));
        if (!device.event_polling)
            mtp_device_handle(device, static_cast<mtp_event_t>(code), params, nparams);
        ++count;
    }
    if (count == 0 && !link.transport->IsAttached())
        link.gone = true;
    return count;
}

} // namespace velk
