// PTP over USB: command, data and response containers on the three-operation pipe, with
// the framing's own transaction numbering (0 outside a session and for OpenSession, then
// 1, 2, ... within it), zero-length packets, data phases split over many reads and events
// from the interrupt pipe.
//
// Everything a camera sends is checked before it is used: container types, codes,
// transaction ids and lengths. A fault of the camera fails the transaction with a
// response code other than OK and a log line; a data phase's buffer grows with the bytes
// that really arrive (never more than MTP_FramingChunk, or as much again as arrived, ahead
// of them), not with the length the camera announces; one that goes to a sink costs one
// read's worth of memory whatever its size. A data phase of 4 GiB or more (length
// 0xFFFFFFFF) is read until the short packet that ends it. No read asks for more than
// MTP_FramingMaxRead bytes, so the framing never depends on one big transfer.
//
// A transaction that fails on the pipe (a timeout, a transfer error, a malformed or
// stray container) may leave bytes of it in the camera or on the pipe; the framing then
// brings the session back in step before it returns (mtp_framing_recover). One thread at
// a time.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_buffer.h"
#include "velk/camera/src/mtp/mtp_datasink.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_pipe.h"
#include "velk/camera/src/mtp/mtp_types.h"

namespace velk {

struct mtp_device_t;

// Container types.
constexpr uint16_t MTP_CONTAINER_Command = 1;
constexpr uint16_t MTP_CONTAINER_Data = 2;
constexpr uint16_t MTP_CONTAINER_Response = 3;
constexpr uint16_t MTP_CONTAINER_Event = 4;
constexpr uint32_t MTP_ContainerHeader = 12;
// The buffer of a data phase is made at most this much larger than the bytes received
// (or twice as large, for long transfers).
constexpr uint32_t MTP_FramingChunk = 16u << 20;
// Zero-length packets skipped while waiting for a container before giving up.
constexpr int MTP_FramingMaxEmptyReads = 4;
// The most one read of the pipe asks for. Linux charges every transfer under way against
// one budget for all its USB programs (usbfs_memory_mb, 16 MiB by default), so a request
// is kept small; 1 MiB still takes milliseconds to fill at USB 3 speed, so the cost per
// request is lost in the transfer.
constexpr uint32_t MTP_FramingMaxRead = 1u << 20;
// Recovery bounds: Get Device Status polls (MTP_FramingStatusWaitMs apart while the camera
// says it is busy), the time-out of a class request and of a read while draining, and
// the reads of one drain (each at most MTP_FramingMaxRead: a whole RAW file and more).
constexpr int MTP_FramingStatusPolls = 20;
constexpr unsigned MTP_FramingStatusWaitMs = 25;
constexpr unsigned MTP_FramingControlTimeoutMs = 1000;
constexpr unsigned MTP_FramingDrainTimeoutMs = 100;
constexpr int MTP_FramingDrainReads = 512;

struct mtp_framing_t {
    mtp_pipe_t pipe;
    uint32_t transaction_id = 0; // id of the next transaction
    uint32_t last_id = 0;        // id of the last transaction sent
    bool session_open = false;
    unsigned timeout_ms = 5000;
    // The VendorExtensionID whose names log lines give the camera's codes (mtp_names.h);
    // the owner sets it once the camera is identified.
    uint32_t vendor = MTP_VENDOR_None;
    uint32_t response_params[5] = {};
    int response_nparams = 0;
    unsigned char packet[1024] = {}; // first packet of a container, response, event
    uint32_t session_id = 0;         // of the open session: opened again after a Device Reset
    bool out_of_step = false;        // the failing transaction may have left bytes behind
    bool recovering = false;
    // Bytes of the next container that arrived in the transfer of the previous one: a
    // camera that leaves out the zero-length packet after a container filling its last
    // packet runs the two together.
    unsigned char carry[1024] = {};
    uint32_t carry_len = 0;
};

// Stores the pipe; no session, ids from 0.
void mtp_framing_initialise(mtp_framing_t& framing, const mtp_pipe_t& pipe);

// One transaction. `data_in` (camera to host) receives the data phase, replacing its
// contents; `data_out` (host to camera) is sent as the data phase; both null: none. A
// response container in place of the expected data ends the transaction with that
// response and an empty `data_in`; an OK response there is Incomplete_Transfer, as the
// data phase was owed. Returns the response code; pipe failures give General_Error, a
// short or malformed data phase Incomplete_Transfer, one of 4 GiB or more (which a buffer
// cannot hold) General_Error, and a response for another transaction
// Invalid_TransactionID. After a failure on the pipe
// the session has been brought back in step (mtp_framing_recover) before it returns.
mtp_response_t mtp_framing_transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t* data_in,
                                       const mtp_buffer_t* data_out);

// A transaction whose data phase (camera to host) goes to `sink` as it arrives, one read
// (at most MTP_FramingMaxRead bytes) at a time, staged in `scratch` (whose contents are
// lost); `received` counts the bytes the sink took, of any size. Results as
// mtp_framing_transaction; a sink that refuses bytes ends it with Incomplete_Transfer and
// the session brought back in step. The sink is not told to discard: the caller decides.
mtp_response_t mtp_framing_transaction_to(mtp_framing_t& framing, int32_t code,
                                          const uint32_t* params, int nparams,
                                          mtp_buffer_t& scratch, const mtp_datasink_t& sink,
                                          uint64_t& received);

// Brings the session back in step after transaction `id` failed: Cancel Request for it,
// Get Device Status until the camera is ready (bounded) with the endpoints it names
// cleared of their halt, the bulk-in pipe drained (bounded), and as the last step a
// Device Reset, after which the session (when one was open) is opened again with the
// same id and transactions count from 1. Steps the pipe has no operation for are left
// out. True when the camera is ready for the next transaction; false leaves the session
// as the camera left it (logged).
bool mtp_framing_recover(mtp_framing_t& framing, uint32_t id);

// Opens session `session_id` on a camera that may still be in a session of an earlier
// run that did not close it, or hold its stale bytes: a camera that reports itself not
// ready is recovered first, stale bytes are drained, and a camera that answers
// Session_Already_Open is reset and asked again (once). Returns the camera's last
// response.
mtp_response_t mtp_framing_open_session(mtp_framing_t& framing, uint32_t session_id);

// Reads one event from the interrupt pipe, with the transaction id its container carries
// (when `transaction_id` is given). False when none arrived within the timeout or the
// container is malformed (logged).
bool mtp_framing_read_event(mtp_framing_t& framing, unsigned timeout_ms, int32_t& code,
                            uint32_t* params, int& nparams, uint32_t* transaction_id = nullptr);

// Hands every event waiting on the interrupt pipe to the engine (mtp_device_handle).
// Returns how many.
int mtp_framing_pump_events(mtp_framing_t& framing, mtp_device_t& device);

// Transport callbacks for mtp_device_initialise: `user_data` is the mtp_framing_t.
mtp_response_t mtp_framing_execute(mtp_command_t code, unsigned int* params, int nparams,
                                   void* user_data);
mtp_response_t mtp_framing_read(mtp_command_t code, unsigned int* params, int nparams,
                                mtp_buffer_t& buffer, void* user_data);
mtp_response_t mtp_framing_read_to(mtp_command_t code, unsigned int* params, int nparams,
                                   mtp_buffer_t& scratch, const mtp_datasink_t& sink,
                                   uint64_t& received, void* user_data);
mtp_response_t mtp_framing_write(mtp_command_t code, unsigned int* params, int nparams,
                                 const mtp_buffer_t& buffer, void* user_data);

} // namespace velk
