// Where the data phase of a transaction goes when it is not to be held in memory: a
// download streamed to its file as it arrives, so a movie of gigabytes costs no more
// memory than one read of the pipe.
#pragma once

#include <cstdint>

namespace velk {

struct mtp_datasink_t {
    // Takes the next `count` bytes of the data phase, in order. False stops the transfer
    // (the disk is full, the file failed): the transaction then fails and the camera is
    // brought back in step. Called on the thread that runs the transaction.
    bool (*write)(const unsigned char* data, uint32_t count, void* user_data) = nullptr;
    // Optional: told that the bytes written so far are of no use (the transfer failed or
    // was refused), so the receiver drops them. Safe to be told more than once.
    void (*discard)(void* user_data) = nullptr;
    void* user_data = nullptr;
};

} // namespace velk
