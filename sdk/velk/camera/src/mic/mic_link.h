// The device link of the pass-through driver: one camera's PTP session over a transport
// (a USB still-image interface through libusb, or a simulated PTP camera in process). It
// opens and closes the session, runs every transaction through the PTP-over-USB framing
// on the transport's pipe, and polls the interrupt pipe for events without blocking.
// One thread at a time: the device's worker while it runs a job, the "CAMERA" thread
// between jobs.
#pragma once

#include <string>

#include "velk/camera/src/mtp/mtp_framing.h"

namespace velk {

struct mtp_device_t;

// Why a transport could not be opened. Each gets its own advice in the log.
enum mic_open_problem_t : int {
    MIC_OPEN_Ok = 0,
    MIC_OPEN_Gone,         // the device is no longer attached
    MIC_OPEN_AccessDenied, // the user may not open it (permissions)
    MIC_OPEN_Busy,         // another program holds the interface
    MIC_OPEN_Failed,       // anything else
};

// What a link talks through. Implementations: the libusb interface (mic_usb.h) and the
// simulated PTP camera (camera_mic_driver.cpp).
class MICTransport {
  public:
    virtual ~MICTransport() = default;
    // Opens the way to the camera; on failure says why in `problem` (and `detail`).
    virtual bool Open(mic_open_problem_t& problem, std::string& detail) = 0;
    // Closes it; safe when not open.
    virtual void Close() = 0;
    // The pipe while open.
    virtual mtp_pipe_t Pipe() = 0;
    // Whether the device is still attached (an unplugged one is not).
    virtual bool IsAttached() const = 0;
    // Whether both stand for the same physical (or simulated) camera.
    virtual bool IsSame(const MICTransport& other) const = 0;
    // A name for the log: "USB 1-4 (04b0:0428)" or "simulated PTP camera 2".
    virtual const char* Describe() const = 0;
    // Starts writing a short container to bulk-out and returns without waiting for it to
    // complete (the next pipe operation does); the count, or a negative pipe result. By
    // default an ordinary write.
    virtual long SendAhead(const unsigned char* data, unsigned long count, unsigned timeout_ms) {
        mtp_pipe_t pipe = Pipe();
        return pipe.write_bulk(data, count, timeout_ms, pipe.user_data);
    }
};

// Time-out of a transaction's every pipe operation.
constexpr unsigned MIC_TransactionTimeoutMs = 5000;

struct mic_link_t {
    MICTransport* transport = nullptr; // owned
    mtp_framing_t framing;             // on the link's own pipe, which passes to the transport's
    mtp_pipe_t pipe;                   // the transport's pipe while open
    // A command container sent ahead (mic_link_send_ahead) that the framing's next write
    // is expected to repeat; that write is then not sent again.
    unsigned char ahead[MTP_ContainerHeader + 5 * 4] = {};
    unsigned long ahead_length = 0;
    bool open = false;      // the transport is open
    bool connected = false; // a session is open
    bool gone = false;      // the transport failed: the camera was unplugged or stopped answering
    uint32_t session_id = 1;
    mic_open_problem_t problem = MIC_OPEN_Ok; // of the last failed connect
};

// Takes ownership of the transport.
void mic_link_initialise(mic_link_t& link, MICTransport* transport);
// Closes the session and the transport and deletes the transport. Safe twice.
void mic_link_release(mic_link_t& link);
// Opens the transport and a session. True at once when connected. A camera still in the
// session of a run that crashed, or holding its stale bytes, is brought back first
// (mtp_framing_open_session). On failure the transport is closed again, `problem` says
// why and the log says what to do (once per connect attempt).
bool mic_link_connect(mic_link_t& link, const char* name);
// Closes the session (when the camera still answers) and the transport.
void mic_link_disconnect(mic_link_t& link, const char* name);
// One transaction: Session_Not_Open (0x2003) without a session, General_Error (0x2002)
// when the pipe fails (the link is then marked gone), else the camera's response.
mtp_response_t mic_link_transaction(mic_link_t& link, int32_t code, const uint32_t* params,
                                    int nparams, mtp_buffer_t* data_in,
                                    const mtp_buffer_t* data_out);
// The same with the data phase (camera to host) going to `sink` as it arrives
// (mtp_framing_transaction_to), staged in `scratch`; `received` counts it.
mtp_response_t mic_link_transaction_to(mic_link_t& link, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t& scratch,
                                       const mtp_datasink_t& sink, uint64_t& received);
// Sends the command container of the session's next transaction now, without waiting for
// the camera's answer; the next mic_link_transaction with the same code and parameters
// then only collects the answer. False (nothing sent) without a session or when the pipe
// fails. Used to trigger many cameras before waiting for any.
bool mic_link_send_ahead(mic_link_t& link, int32_t code, const uint32_t* params, int nparams);
// Completes a command sent ahead that no transaction took up (its answer is read and
// dropped), so the next transaction starts clean.
void mic_link_settle(mic_link_t& link);
// Events one pump takes at most.
constexpr int MIC_EventsPerPump = 64;
// Hands the events already waiting on the interrupt pipe to the engine (unless the engine
// polls events itself): at most MIC_EventsPerPump, and none while the engine's queue is
// full (they wait in the camera meanwhile); never waits. Returns how many it read.
int mic_link_pump_events(mic_link_t& link, mtp_device_t& device, const char* name);

// The log advice for a camera that cannot be opened.
const char* mic_open_advice(mic_open_problem_t problem);

} // namespace velk
