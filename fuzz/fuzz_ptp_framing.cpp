// libFuzzer target: the PTP-over-USB framing against a camera that sends arbitrary
// bytes. The input is cut into bulk-in transfers (each a length byte, then that many
// bytes; a length of 0 is a zero-length packet) and a tail served on the interrupt pipe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "velk/camera/src/mtp/mtp_framing.h"

using namespace velk;

namespace {

// The camera's side of the pipe: bulk-in transfers queued in arrival order, and the interrupt
// bytes, consumed from event_at onward.
struct FuzzPipe {
    std::deque<std::vector<uint8_t>> transfers;
    std::vector<uint8_t> events;
    size_t event_at = 0;
};

// Every write is reported as wholly sent, so only the camera's answers vary.
long write_bulk(const unsigned char*, unsigned long count, unsigned, void*) {
    return static_cast<long>(count);
}

// A read takes at most `capacity` bytes from the front transfer and leaves the rest for the next
// read; for example, a 600-byte transfer read at 512 gives 512, then 88. An empty transfer returns
// 0 once (the zero-length packet) and is dropped.
long read_bulk(unsigned char* data, unsigned long capacity, unsigned, void* user) {
    FuzzPipe& pipe = *static_cast<FuzzPipe*>(user);
    // With nothing queued the read times out rather than waiting.
    if (pipe.transfers.empty())
        return MTP_PIPE_Timeout;
    std::vector<uint8_t>& next = pipe.transfers.front();
    size_t count = next.size() < capacity ? next.size() : capacity;
    if (count > 0)
        memcpy(data, next.data(), count);
    next.erase(next.begin(), next.begin() + static_cast<long>(count));
    if (next.empty())
        pipe.transfers.pop_front();
    return static_cast<long>(count);
}

long read_interrupt(unsigned char* data, unsigned long capacity, unsigned, void* user) {
    FuzzPipe& pipe = *static_cast<FuzzPipe*>(user);
    if (pipe.event_at >= pipe.events.size())
        return MTP_PIPE_Timeout;
    // Each interrupt read gives at most 24 bytes, cut further to `capacity`, so a long tail is
    // served as several events.
    size_t count = pipe.events.size() - pipe.event_at;
    if (count > 24)
        count = 24;
    if (count > capacity)
        count = capacity;
    memcpy(data, pipe.events.data() + pipe.event_at, count);
    pipe.event_at += count;
    return static_cast<long>(count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPipe fuzz;
    size_t at = 0;
    // At most 64 transfers are cut; a length byte of 0xFF ends them early, and the remaining bytes
    // become events. For example, 03 a b c FF x y gives one 3-byte transfer and events x y. A
    // length past the end is cut to the bytes left.
    while (at < size && fuzz.transfers.size() < 64) {
        size_t length = data[at++];
        if (length == 0xFF)
            break; // the rest is events
        if (length > size - at)
            length = size - at;
        fuzz.transfers.emplace_back(data + at, data + at + length);
        at += length;
    }
    fuzz.events.assign(data + at, data + size);

    mtp_pipe_t pipe;
    pipe.write_bulk = write_bulk;
    pipe.read_bulk = read_bulk;
    pipe.read_interrupt = read_interrupt;
    pipe.user_data = &fuzz;
    mtp_framing_t framing;
    mtp_framing_initialise(framing, pipe);
    mtp_buffer_t buffer;
    mtp_buffer_initialise(buffer);
    uint32_t session = 1;
    // The three transactions share one queue, so each reads whatever the one before left;
    // `session` also serves as GetObject's object handle.
    mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr);
    mtp_framing_transaction(framing, MTP_COMMAND_GetObject, &session, 1, &buffer, nullptr);
    mtp_framing_transaction(framing, MTP_COMMAND_GetDeviceInfo, nullptr, 0, &buffer, nullptr);
    int32_t code = 0;
    uint32_t params[3];
    int nparams = 0;
    // Eight reads use at most 8 × 24 = 192 interrupt bytes.
    for (int i = 0; i < 8; ++i)
        mtp_framing_read_event(framing, 0, code, params, nparams);
    mtp_buffer_release(buffer);
    return 0;
}
