// The pipe under the PTP-over-USB framing: three operations on the endpoints of a still
// image interface, each with a timeout, and the optional still-image class requests that
// bring a session back in step. The USB transport implements it on libusb; the simulated
// PTP camera implements it in process.
#pragma once

#include <cstdint>

namespace velk {

// Results of a pipe operation below zero.
constexpr long MTP_PIPE_Error = -1;   // the device is gone or the transfer failed
constexpr long MTP_PIPE_Timeout = -2; // nothing arrived in time

struct mtp_pipe_t {
    // Writes `count` bytes to bulk-out as one transfer (a count of 0 sends a zero-length
    // packet). Returns the bytes written or a negative result.
    long (*write_bulk)(const unsigned char* data, unsigned long count, unsigned timeout_ms,
                       void* user_data) = nullptr;
    // Reads one transfer of at most `capacity` bytes from bulk-in: it ends at a short
    // packet, so it never holds bytes of two containers. Returns the bytes read (0 for a
    // zero-length packet) or a negative result.
    long (*read_bulk)(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                      void* user_data) = nullptr;
    // Reads one event container of at most `capacity` bytes from interrupt-in.
    long (*read_interrupt)(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                           void* user_data) = nullptr;
    // The still-image class requests on the control endpoint, and the clearing of a halted
    // endpoint, used to bring a session back in step after a failed transaction. Each is
    // null when the pipe has none. Each returns 0 or a negative result.
    // Cancel Request: the camera abandons transaction `transaction_id` (what is left of its
    // data phase, and its response).
    long (*cancel)(uint32_t transaction_id, unsigned timeout_ms, void* user_data) = nullptr;
    // Get Device Status: `code` is the camera's state as a response code (OK when it is
    // ready, Device_Busy while it still winds a transaction down) and `endpoints` the
    // addresses of the endpoints it halted (at most `capacity`, their number in `count`).
    long (*get_status)(uint16_t& code, uint8_t* endpoints, int capacity, int& count,
                       unsigned timeout_ms, void* user_data) = nullptr;
    // Device Reset: the camera closes its session and empties its pipes.
    long (*reset)(unsigned timeout_ms, void* user_data) = nullptr;
    // Clears the halt of an endpoint Get Device Status named.
    long (*clear_halt)(uint8_t endpoint, void* user_data) = nullptr;
    void* user_data = nullptr;
    // The bulk endpoints' packet size: a container whose length is a multiple of it is
    // followed by a zero-length packet.
    uint32_t packet_size = 512;
};

} // namespace velk
