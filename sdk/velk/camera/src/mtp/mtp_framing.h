// PTP over USB: command, data and response containers on the three-operation pipe, with
// the framing's own transaction numbering (0 outside a session and for OpenSession, then
// 1, 2, ... within it), zero-length packets, data phases split over many reads and events
// from the interrupt pipe.
//
// Everything a camera sends is checked before it is used: container types, codes,
// transaction ids and lengths. A fault of the camera fails the transaction with a
// response code other than OK and a log line; a data phase's buffer grows with the bytes
// that really arrive (never more than MTP_FramingChunk, or as much again as arrived, ahead
// of them), not with the length the camera announces. One thread at a time.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_buffer.h"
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
};

// Stores the pipe; no session, ids from 0.
void mtp_framing_initialise(mtp_framing_t& framing, const mtp_pipe_t& pipe);

// One transaction. `data_in` (camera to host) receives the data phase, replacing its
// contents; `data_out` (host to camera) is sent as the data phase; both null: none. A
// response container in place of the expected data ends the transaction with that
// response and an empty `data_in`. Returns the response code; pipe failures give
// General_Error, a short or malformed data phase Incomplete_Transfer, and a response for
// another transaction Invalid_TransactionID.
mtp_response_t mtp_framing_transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t* data_in,
                                       const mtp_buffer_t* data_out);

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
mtp_response_t mtp_framing_write(mtp_command_t code, unsigned int* params, int nparams,
                                 const mtp_buffer_t& buffer, void* user_data);

} // namespace velk
