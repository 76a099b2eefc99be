// The device link: session and transactions over a transport's pipe.
#include "velk/camera/src/mic/mic_link.h"

#include <cstring>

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

namespace {

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The link's pipe: the transport's, except that a command already sent ahead is not
// written a second time.
long link_write(const unsigned char* data, unsigned long count, unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    if (link.ahead_length > 0) {
        const bool same = count == link.ahead_length && memcmp(data, link.ahead, count) == 0;
        link.ahead_length = 0;
        if (same)
            return long(count);
        // Not the transaction it was sent for: the camera answers that one first, and the
        // framing sees a response for another transaction and fails this one cleanly.
        log_writef(LEVEL_Error, log_camera, "A command sent ahead was not the one that followed");
    }
    return link.pipe.write_bulk(data, count, timeout_ms, link.pipe.user_data);
}
long link_read(unsigned char* data, unsigned long capacity, unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    return link.pipe.read_bulk(data, capacity, timeout_ms, link.pipe.user_data);
}
long link_interrupt(unsigned char* data, unsigned long capacity, unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    return link.pipe.read_interrupt(data, capacity, timeout_ms, link.pipe.user_data);
}
// The class requests go through as they are; a command sent ahead is forgotten once the
// camera is told to cancel or reset.
long link_cancel(uint32_t transaction_id, unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    link.ahead_length = 0;
    return link.pipe.cancel(transaction_id, timeout_ms, link.pipe.user_data);
}
long link_get_status(uint16_t& code, uint8_t* endpoints, int capacity, int& count,
                     unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    return link.pipe.get_status(code, endpoints, capacity, count, timeout_ms, link.pipe.user_data);
}
long link_reset(unsigned timeout_ms, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    link.ahead_length = 0;
    return link.pipe.reset(timeout_ms, link.pipe.user_data);
}
long link_clear_halt(uint8_t endpoint, void* user) {
    mic_link_t& link = *static_cast<mic_link_t*>(user);
    return link.pipe.clear_halt(endpoint, link.pipe.user_data);
}

} // namespace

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
    link.ahead_length = 0;
    link.pipe = link.transport->Pipe();
    mtp_pipe_t pipe = link.pipe;
    pipe.write_bulk = link_write;
    pipe.read_bulk = link_read;
    pipe.read_interrupt = link.pipe.read_interrupt != nullptr ? link_interrupt : nullptr;
    pipe.cancel = link.pipe.cancel != nullptr ? link_cancel : nullptr;
    pipe.get_status = link.pipe.get_status != nullptr ? link_get_status : nullptr;
    pipe.reset = link.pipe.reset != nullptr ? link_reset : nullptr;
    pipe.clear_halt = link.pipe.clear_halt != nullptr ? link_clear_halt : nullptr;
    pipe.user_data = &link;
    mtp_framing_initialise(link.framing, pipe);
    link.framing.timeout_ms = MIC_TransactionTimeoutMs;
    // A session a crashed run left open, or its stale bytes, are dealt with there.
    mtp_response_t response = mtp_framing_open_session(link.framing, link.session_id);
    if (response != MTP_RESPONSE_OK) {
        log_writef(LEVEL_Error, log_camera, "Failed to open session for MIC camera: %s - %s", name,
                   mtp_response_to_cstr(link.framing.vendor, response));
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
    if (link.connected && !link.gone)
        mic_link_settle(link);
    if (link.connected && !link.gone) {
        mtp_response_t response = mtp_framing_transaction(link.framing, MTP_COMMAND_CloseSession,
                                                          nullptr, 0, nullptr, nullptr);
        if (response == MTP_RESPONSE_OK)
            log_writef(LEVEL_Info, log_camera, "Closed session to MIC camera: %s", name);
        else
            log_writef(LEVEL_Error, log_camera, "Failed to close session for MIC camera: %s - %s",
                       name, mtp_response_to_cstr(link.framing.vendor, response));
    }
    link.connected = false;
    link.ahead_length = 0;
    if (link.open && link.transport != nullptr)
        link.transport->Close();
    link.open = false;
}

namespace {

// A recovery that had to reset the camera and could not open the session again (the pipe
// still failing then) leaves the link connected without a session: the next transaction
// opens it first, rather than every later one failing as Session_Not_Open.
bool session_back(mic_link_t& link) {
    if (link.framing.session_open)
        return true;
    log_writef(LEVEL_Warning, log_camera, "Opening the session again on %s",
               link.transport->Describe());
    return mtp_framing_open_session(link.framing, link.session_id) == MTP_RESPONSE_OK;
}

} // namespace

mtp_response_t mic_link_transaction(mic_link_t& link, int32_t code, const uint32_t* params,
                                    int nparams, mtp_buffer_t* data_in,
                                    const mtp_buffer_t* data_out) {
    if (!link.connected || link.gone)
        return MTP_RESPONSE_SessionNotOpen;
    if (code != MTP_COMMAND_OpenSession && code != MTP_COMMAND_CloseSession && !session_back(link))
        return MTP_RESPONSE_SessionNotOpen;
    mtp_response_t response =
        mtp_framing_transaction(link.framing, code, params, nparams, data_in, data_out);
    // A pipe that failed outright (not a camera's refusal) is checked against the bus: an
    // unplugged camera ends the session here, and the next update reports it.
    if (response == MTP_RESPONSE_GeneralError && !link.transport->IsAttached())
        link.gone = true;
    return response;
}

mtp_response_t mic_link_transaction_to(mic_link_t& link, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t& scratch,
                                       const mtp_datasink_t& sink, uint64_t& received) {
    received = 0;
    if (!link.connected || link.gone || !session_back(link))
        return MTP_RESPONSE_SessionNotOpen;
    mtp_response_t response =
        mtp_framing_transaction_to(link.framing, code, params, nparams, scratch, sink, received);
    if (response == MTP_RESPONSE_GeneralError && !link.transport->IsAttached())
        link.gone = true;
    return response;
}

bool mic_link_send_ahead(mic_link_t& link, int32_t code, const uint32_t* params, int nparams) {
    if (!link.connected || link.gone || !link.framing.session_open || link.ahead_length > 0 ||
        nparams < 0 || nparams > 5)
        return false;
    // The container the framing will write for its next transaction, byte for byte.
    const uint32_t length = MTP_ContainerHeader + 4 * uint32_t(nparams);
    put32(link.ahead, length);
    link.ahead[4] = MTP_CONTAINER_Command;
    link.ahead[5] = 0;
    link.ahead[6] = static_cast<unsigned char>(code);
    link.ahead[7] = static_cast<unsigned char>(code >> 8);
    put32(link.ahead + 8, link.framing.transaction_id);
    for (int i = 0; i < nparams; ++i)
        put32(link.ahead + MTP_ContainerHeader + 4 * i, params[i]);
    long written = link.transport->SendAhead(link.ahead, length, link.framing.timeout_ms);
    if (written != long(length)) {
        if (!link.transport->IsAttached())
            link.gone = true;
        return false;
    }
    link.ahead_length = length;
    return true;
}

void mic_link_settle(mic_link_t& link) {
    if (link.ahead_length == 0)
        return;
    // The transaction the command was sent for: its write is the one already sent.
    const unsigned char* ahead = link.ahead;
    const int32_t code = ahead[6] | (ahead[7] << 8);
    const int nparams = int((link.ahead_length - MTP_ContainerHeader) / 4);
    uint32_t params[5];
    for (int i = 0; i < nparams; ++i) {
        const unsigned char* p = ahead + MTP_ContainerHeader + 4 * i;
        params[i] = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    mic_link_transaction(link, code, params, nparams, nullptr, nullptr);
    link.ahead_length = 0;
}

int mic_link_pump_events(mic_link_t& link, mtp_device_t& device, const char* name) {
    if (!link.connected || link.gone)
        return 0;
    int count = 0;
    int32_t code = 0;
    uint32_t params[3];
    int nparams = 0;
    uint32_t id = 0;
    // Bounded: a camera that floods the pipe cannot keep the thread here, nor fill the
    // engine's queue. Each read takes what is already there and does not wait.
    while (count < MIC_EventsPerPump && device.pending_events.count < MTP_DeviceEventQueueLimit &&
           mtp_framing_read_event(link.framing, 0, code, params, nparams, &id)) {
        log_writef(LEVEL_Verbose, log_camera, "Received PTP event from MIC camera: %s - %d - %s",
                   name, code, mtp_event_to_cstr(device.vendor, code));
        if (!device.event_polling)
            mtp_device_handle(device, static_cast<mtp_event_t>(code), params, nparams, id);
        ++count;
    }
    if (count == 0 && !link.transport->IsAttached())
        link.gone = true;
    return count;
}

} // namespace velk
