// The pipe under the PTP-over-USB framing: three operations on the endpoints of a still
// image interface, each with a timeout. The USB transport implements it on libusb; the
// simulated PTP camera implements it in process.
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
    void* user_data = nullptr;
    // The bulk endpoints' packet size: a container whose length is a multiple of it is
    // followed by a zero-length packet.
    uint32_t packet_size = 512;
};

} // namespace velk
