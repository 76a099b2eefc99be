// PTP over USB: containers, data phases and transaction numbering on the pipe.
#include "velk/camera/src/mtp/mtp_framing.h"

#include <cstring>
#include <unistd.h>
#include <vector>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

uint32_t get_u32(const unsigned char* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
void put_u16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_header(unsigned char* p, uint32_t length, uint16_t type, int32_t code, uint32_t id) {
    put_u32(p, length);
    put_u16(p + 4, type);
    put_u16(p + 6, static_cast<uint16_t>(code));
    put_u32(p + 8, id);
}

bool write_all(mtp_framing_t& framing, const unsigned char* data, unsigned long count) {
    long written = framing.pipe.write_bulk(data, count, framing.timeout_ms, framing.pipe.user_data);
    if (written != static_cast<long>(count)) {
        log_writef(LEVEL_Error, log_camera, "PTP write to camera failed (%ld of %lu bytes)",
                   written, count);
        framing.out_of_step = true;
        return false;
    }
    return true;
}

// Reads the next container's first transfer into the packet buffer, skipping the
// zero-length packet that ends a container whose length was a multiple of the packet
// size (a bounded number of them). Bytes carried over from the previous transfer come
// first. Returns the bytes read or a negative result; a failure marks the session out of
// step.
long read_first(mtp_framing_t& framing) {
    if (framing.carry_len > 0) {
        long got = framing.carry_len;
        memcpy(framing.packet, framing.carry, framing.carry_len);
        framing.carry_len = 0;
        return got;
    }
    for (int i = 0; i <= MTP_FramingMaxEmptyReads; ++i) {
        long got = framing.pipe.read_bulk(framing.packet, sizeof(framing.packet),
                                          framing.timeout_ms, framing.pipe.user_data);
        if (got < 0)
            framing.out_of_step = true;
        if (got != 0)
            return got;
    }
    framing.out_of_step = true;
    return 0;
}

// Reads and drops whatever waits on bulk-in until a read times out. False when the pipe
// failed or still had bytes after the bound.
bool drain(mtp_framing_t& framing) {
    framing.carry_len = 0;
    std::vector<unsigned char> scratch(MTP_FramingMaxRead);
    unsigned long dropped = 0;
    for (int i = 0; i < MTP_FramingDrainReads; ++i) {
        long got = framing.pipe.read_bulk(scratch.data(), scratch.size(), MTP_FramingDrainTimeoutMs,
                                          framing.pipe.user_data);
        if (got == MTP_PIPE_Timeout) {
            if (dropped > 0)
                log_writef(LEVEL_Warning, log_camera, "Dropped %lu stray bytes from the camera",
                           dropped);
            return true;
        }
        if (got < 0)
            return false;
        dropped += static_cast<unsigned long>(got);
    }
    log_writef(LEVEL_Error, log_camera, "The camera kept sending after %lu bytes were dropped",
               dropped);
    return false;
}

mtp_response_t send_data(mtp_framing_t& framing, int32_t code, uint32_t id,
                         const mtp_buffer_t& data) {
    uint64_t total = uint64_t(MTP_ContainerHeader) + data.len;
    if (total > UINT32_MAX)
        return MTP_RESPONSE_GeneralError;
    // The header and the start of the data go out as one packet: a short first
    // transfer would end the container early.
    uint32_t packet = framing.pipe.packet_size ? framing.pipe.packet_size : 512;
    if (packet > sizeof(framing.packet))
        packet = sizeof(framing.packet);
    uint32_t first =
        data.len < packet - MTP_ContainerHeader ? data.len : packet - MTP_ContainerHeader;
    put_header(framing.packet, static_cast<uint32_t>(total), MTP_CONTAINER_Data, code, id);
    if (first > 0)
        memcpy(framing.packet + MTP_ContainerHeader, data.data, first);
    if (!write_all(framing, framing.packet, MTP_ContainerHeader + first))
        return MTP_RESPONSE_GeneralError;
    if (data.len > first && !write_all(framing, data.data + first, data.len - first))
        return MTP_RESPONSE_GeneralError;
    if (total % packet == 0 && !write_all(framing, framing.packet, 0))
        return MTP_RESPONSE_GeneralError;
    return MTP_RESPONSE_OK;
}

// Takes a response container from the packet buffer (`got` bytes).
mtp_response_t take_response(mtp_framing_t& framing, long got, int32_t code, uint32_t id) {
    if (got < static_cast<long>(MTP_ContainerHeader)) {
        log_writef(LEVEL_Error, log_camera, "PTP response to %s missing (%ld bytes)",
                   mtp_command_to_cstr(framing.vendor, code), got);
        framing.out_of_step = true;
        return got < 0 ? MTP_RESPONSE_GeneralError : MTP_RESPONSE_IncompleteTransfer;
    }
    uint32_t length = get_u32(framing.packet);
    uint16_t type = get_u16(framing.packet + 4);
    uint32_t response_id = get_u32(framing.packet + 8);
    if (type != MTP_CONTAINER_Response || length < MTP_ContainerHeader ||
        length > static_cast<uint32_t>(got) || (length - MTP_ContainerHeader) % 4 != 0 ||
        length > MTP_ContainerHeader + 5 * 4) {
        log_writef(LEVEL_Error, log_camera,
                   "PTP response to %s malformed (type %u, length %u, %ld bytes)",
                   mtp_command_to_cstr(framing.vendor, code), type, length, got);
        framing.out_of_step = true;
        return MTP_RESPONSE_IncompleteTransfer;
    }
    if (response_id != id) {
        log_writef(LEVEL_Error, log_camera, "PTP response to %s for transaction %u, expected %u",
                   mtp_command_to_cstr(framing.vendor, code), response_id, id);
        framing.out_of_step = true;
        return MTP_RESPONSE_InvalidTransactionID;
    }
    framing.response_nparams = static_cast<int>((length - MTP_ContainerHeader) / 4);
    for (int i = 0; i < framing.response_nparams; ++i)
        framing.response_params[i] = get_u32(framing.packet + MTP_ContainerHeader + 4 * i);
    return static_cast<mtp_response_t>(get_u16(framing.packet + 6));
}

// Where a data phase goes: the caller's buffer, or a sink fed from the buffer used as a
// staging area of one read.
struct data_target_t {
    mtp_buffer_t& buffer;
    const mtp_datasink_t* sink;
    uint64_t received = 0;
};

// Hands `count` bytes at `bytes` (inside the buffer's free space, or anywhere for the
// first packet) to the target.
bool store(data_target_t& target, const unsigned char* bytes, uint32_t count) {
    if (count == 0)
        return true;
    bool ok = true;
    if (target.sink != nullptr)
        ok = target.sink->write(bytes, count, target.sink->user_data);
    else if (bytes == target.buffer.data + target.buffer.len)
        target.buffer.len += count;
    else
        ok = mtp_buffer_append(target.buffer, bytes, count);
    if (ok)
        target.received += count;
    return ok;
}

// Makes room in the target for the next read of at most `want` bytes: the sink's staging
// area holds one read; a buffer grows by doubling (what is allocated stays within twice
// what has arrived, plus a chunk when `by_chunks`), never beyond `limit`. False when
// memory runs out.
bool make_room(data_target_t& target, uint32_t want, uint64_t limit, bool by_chunks) {
    mtp_buffer_t& data = target.buffer;
    if (target.sink != nullptr) {
        data.len = 0;
        return data.capacity >= want || mtp_buffer_reserve(data, want);
    }
    if (data.capacity - data.len >= want)
        return true;
    uint64_t more = uint64_t(data.capacity) * 2;
    if (by_chunks && more < uint64_t(data.capacity) + MTP_FramingChunk)
        more = uint64_t(data.capacity) + MTP_FramingChunk;
    if (more < uint64_t(data.len) + want)
        more = uint64_t(data.len) + want;
    if (more > limit)
        more = limit;
    return mtp_buffer_reserve(data, more);
}

// Receives a data phase into the target. Returns OK and leaves `got` 0 when the data was
// received whole; or a failure; or OK with `got` > 0 when the camera sent its response
// in place of the data (the packet buffer then holds it).
//
// A data phase of 4 GiB or more has the length 0xFFFFFFFF and ends at the first transfer
// shorter than asked for (a short or zero-length packet). Every read then asks for a
// whole number of packets (the packet buffer and MTP_FramingMaxRead are multiples of
// every bulk packet size: 64, 512, 1024), so a full read never ends it by mistake.
mtp_response_t receive_data(mtp_framing_t& framing, int32_t code, uint32_t id,
                            data_target_t& target, long& got) {
    mtp_buffer_clear(target.buffer);
    target.received = 0;
    got = read_first(framing);
    if (got < static_cast<long>(MTP_ContainerHeader)) {
        log_writef(LEVEL_Error, log_camera, "PTP data of %s missing (%ld bytes)",
                   mtp_command_to_cstr(framing.vendor, code), got);
        framing.out_of_step = true;
        return got < 0 ? MTP_RESPONSE_GeneralError : MTP_RESPONSE_IncompleteTransfer;
    }
    uint32_t length = get_u32(framing.packet);
    uint16_t type = get_u16(framing.packet + 4);
    if (type == MTP_CONTAINER_Response)
        return MTP_RESPONSE_OK;
    const uint32_t packet = framing.pipe.packet_size ? framing.pipe.packet_size : 512;
    const bool unbounded = type == MTP_CONTAINER_Data && length == 0xFFFFFFFFu;
    if (type == MTP_CONTAINER_Data && length >= MTP_ContainerHeader &&
        static_cast<uint32_t>(got) > length && length % packet == 0 &&
        got - length <= static_cast<long>(sizeof(framing.carry))) {
        // The zero-length packet after a container that fills its last packet was left
        // out, and the next container ran on in the same transfer: it waits for its read.
        framing.carry_len = static_cast<uint32_t>(got) - length;
        memcpy(framing.carry, framing.packet + length, framing.carry_len);
        got = length;
    }
    if (type != MTP_CONTAINER_Data || get_u16(framing.packet + 6) != (code & 0xFFFF) ||
        get_u32(framing.packet + 8) != id || length < MTP_ContainerHeader ||
        static_cast<uint32_t>(got) > length) {
        log_writef(LEVEL_Error, log_camera,
                   "PTP data of %s malformed (type %u, code %04X, transaction %u, length %u)",
                   mtp_command_to_cstr(framing.vendor, code), type, get_u16(framing.packet + 6),
                   get_u32(framing.packet + 8), length);
        got = 0;
        framing.out_of_step = true;
        return MTP_RESPONSE_IncompleteTransfer;
    }
    // A buffer holds at most 4 GiB - 1 bytes; a sink takes any number.
    const uint64_t total = unbounded ? UINT64_MAX : uint64_t(length) - MTP_ContainerHeader;
    const uint64_t limit = target.sink != nullptr ? total : (unbounded ? UINT32_MAX : total);
    bool ended = unbounded && static_cast<unsigned long>(got) < sizeof(framing.packet);
    const uint32_t first = static_cast<uint32_t>(got) - MTP_ContainerHeader;
    got = 0;
    // Room is made as the bytes arrive (at most a chunk, or as much again as arrived,
    // ahead of them), so a camera that announces gigabytes and sends nothing costs
    // nothing.
    // A phase of unknown length, or one going to a sink, starts with one read's worth.
    const uint64_t room = target.sink != nullptr || unbounded
                              ? MTP_FramingMaxRead
                              : (total < MTP_FramingChunk ? total : MTP_FramingChunk);
    if (!mtp_buffer_reserve(target.buffer, room)) {
        log_writef(LEVEL_Error, log_camera, "Failed to allocate MTP transfer buffer (%llu bytes)",
                   static_cast<unsigned long long>(room));
        framing.out_of_step = true;
        return MTP_RESPONSE_GeneralError;
    }
    bool stored = store(target, framing.packet + MTP_ContainerHeader, first);
    while (stored && !ended && target.received < total) {
        if (target.received >= limit) {
            log_writef(
                LEVEL_Error, log_camera, "PTP data of %s does not fit in memory (over %llu bytes)",
                mtp_command_to_cstr(framing.vendor, code), static_cast<unsigned long long>(limit));
            framing.out_of_step = true;
            return MTP_RESPONSE_GeneralError;
        }
        uint64_t left = limit - target.received;
        uint32_t want =
            left < MTP_FramingMaxRead ? static_cast<uint32_t>(left) : MTP_FramingMaxRead;
        if (target.sink == nullptr && unbounded) {
            // The room already there is used first, in whole packets, so that a small
            // object of unknown length does not grow the buffer to read its last packet;
            // nor is such a phase given a chunk ahead.
            const uint32_t free = target.buffer.capacity - target.buffer.len;
            const uint32_t whole = free - free % packet;
            if (whole >= packet && whole < want)
                want = whole;
        }
        if (!make_room(target, want, target.buffer.len + left, !unbounded)) {
            log_writef(LEVEL_Error, log_camera,
                       "Failed to allocate MTP transfer buffer (%llu bytes)",
                       static_cast<unsigned long long>(target.buffer.len) + want);
            framing.out_of_step = true;
            return MTP_RESPONSE_GeneralError;
        }
        mtp_buffer_t& data = target.buffer;
        long part = framing.pipe.read_bulk(data.data + data.len, want, framing.timeout_ms,
                                           framing.pipe.user_data);
        if (part < 0 || (part == 0 && !unbounded) || static_cast<unsigned long>(part) > want) {
            log_writef(LEVEL_Error, log_camera, "PTP data of %s cut short (%llu of %llu bytes)",
                       mtp_command_to_cstr(framing.vendor, code),
                       static_cast<unsigned long long>(target.received),
                       static_cast<unsigned long long>(unbounded ? 0 : total));
            framing.out_of_step = true;
            return part < 0 ? MTP_RESPONSE_GeneralError : MTP_RESPONSE_IncompleteTransfer;
        }
        ended = unbounded && static_cast<uint32_t>(part) < want;
        stored = store(target, data.data + data.len, static_cast<uint32_t>(part));
    }
    if (!stored) {
        log_writef(LEVEL_Error, log_camera,
                   "PTP data of %s not taken by its receiver after %llu bytes: transfer stopped",
                   mtp_command_to_cstr(framing.vendor, code),
                   static_cast<unsigned long long>(target.received));
        framing.out_of_step = true;
        return MTP_RESPONSE_IncompleteTransfer;
    }
    if (target.sink != nullptr)
        target.buffer.len = 0;
    return MTP_RESPONSE_OK;
}

} // namespace

void mtp_framing_initialise(mtp_framing_t& framing, const mtp_pipe_t& pipe) {
    framing = mtp_framing_t{};
    framing.pipe = pipe;
}

namespace {

// The transaction without recovery; a failure that may leave bytes behind sets
// `out_of_step`. `command_sent` says whether the camera got the whole command.
mtp_response_t run_transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                               int nparams, data_target_t* data_in, const mtp_buffer_t* data_out,
                               bool& command_sent) {
    // Outside a session every operation carries id 0; OpenSession itself too, and the
    // session then counts from 1. Ids 0 and 0xFFFFFFFF are reserved, so the count wraps
    // to 1.
    uint32_t id = 0;
    if (framing.session_open && code != MTP_COMMAND_OpenSession) {
        id = framing.transaction_id;
        framing.transaction_id = id >= 0xFFFFFFFEu ? 1 : id + 1;
    }
    framing.last_id = id;
    unsigned char command[MTP_ContainerHeader + 5 * 4];
    uint32_t length = MTP_ContainerHeader + 4 * nparams;
    put_header(command, length, MTP_CONTAINER_Command, code, id);
    for (int i = 0; i < nparams; ++i)
        put_u32(command + MTP_ContainerHeader + 4 * i, params[i]);
    command_sent = write_all(framing, command, length);
    if (!command_sent)
        return MTP_RESPONSE_GeneralError;

    long got = 0;
    if (data_out != nullptr) {
        mtp_response_t sent = send_data(framing, code, id, *data_out);
        if (sent != MTP_RESPONSE_OK)
            return sent;
    } else if (data_in != nullptr) {
        mtp_response_t received = receive_data(framing, code, id, *data_in, got);
        if (received != MTP_RESPONSE_OK)
            return received;
    }
    const bool data_owed = data_in != nullptr && got > 0;
    if (got == 0)
        got = read_first(framing);
    mtp_response_t response = take_response(framing, got, code, id);
    if (response == MTP_RESPONSE_OK && data_owed) {
        // The data phase of an operation that reads data is not optional: an OK without
        // it would hand the caller an empty dataset or file as if it were whole.
        log_writef(LEVEL_Error, log_camera, "PTP %s answered OK without its data",
                   mtp_command_to_cstr(framing.vendor, code));
        return MTP_RESPONSE_IncompleteTransfer;
    }
    if (response == MTP_RESPONSE_OK) {
        if (code == MTP_COMMAND_OpenSession) {
            framing.session_open = true;
            framing.session_id = nparams > 0 ? params[0] : 0;
            framing.transaction_id = 1;
        } else if (code == MTP_COMMAND_CloseSession) {
            framing.session_open = false;
            framing.transaction_id = 0;
        }
    }
    return response;
}

// Polls Get Device Status until the camera is ready, clearing the halts it names.
// Returns 1 when it said OK, 0 when it never did within the bound, -1 when the pipe has
// no such request or the request failed.
int wait_ready(mtp_framing_t& framing) {
    if (framing.pipe.get_status == nullptr)
        return -1;
    for (int poll = 0; poll < MTP_FramingStatusPolls; ++poll) {
        uint16_t status = 0;
        uint8_t endpoints[4];
        int count = 0;
        if (framing.pipe.get_status(status, endpoints, 4, count, MTP_FramingControlTimeoutMs,
                                    framing.pipe.user_data) < 0)
            return -1;
        if (count > 4)
            count = 4;
        for (int i = 0; i < count; ++i)
            if (framing.pipe.clear_halt != nullptr)
                framing.pipe.clear_halt(endpoints[i], framing.pipe.user_data);
        if (status == MTP_RESPONSE_OK && count == 0)
            return 1;
        if (status == MTP_RESPONSE_DeviceBusy)
            usleep(MTP_FramingStatusWaitMs * 1000);
    }
    log_writef(LEVEL_Error, log_camera, "The camera did not become ready after %d status polls",
               MTP_FramingStatusPolls);
    return 0;
}

} // namespace

namespace {

mtp_response_t transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                           int nparams, data_target_t* data_in, const mtp_buffer_t* data_out) {
    framing.response_nparams = 0;
    if (nparams < 0 || nparams > 5 || (nparams > 0 && params == nullptr))
        return MTP_RESPONSE_InvalidParameter;
    if (framing.pipe.write_bulk == nullptr || framing.pipe.read_bulk == nullptr)
        return MTP_RESPONSE_GeneralError;
    framing.out_of_step = false;
    bool command_sent = false;
    const uint32_t next_id = framing.transaction_id;
    mtp_response_t response =
        run_transaction(framing, code, params, nparams, data_in, data_out, command_sent);
    if (framing.out_of_step && !framing.recovering) {
        // A camera counts a transaction when its command arrives whole; one that never
        // did is not counted, so its id is used again.
        if (!command_sent)
            framing.transaction_id = next_id;
        mtp_framing_recover(framing, framing.last_id);
    }
    framing.out_of_step = false;
    return response;
}

} // namespace

mtp_response_t mtp_framing_transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t* data_in,
                                       const mtp_buffer_t* data_out) {
    if (data_in == nullptr)
        return transaction(framing, code, params, nparams, nullptr, data_out);
    data_target_t target{*data_in, nullptr};
    return transaction(framing, code, params, nparams, &target, data_out);
}

mtp_response_t mtp_framing_transaction_to(mtp_framing_t& framing, int32_t code,
                                          const uint32_t* params, int nparams,
                                          mtp_buffer_t& scratch, const mtp_datasink_t& sink,
                                          uint64_t& received) {
    received = 0;
    if (sink.write == nullptr)
        return MTP_RESPONSE_InvalidParameter;
    data_target_t target{scratch, &sink};
    mtp_response_t response = transaction(framing, code, params, nparams, &target, nullptr);
    received = target.received;
    return response;
}

bool mtp_framing_recover(mtp_framing_t& framing, uint32_t id) {
    if (framing.recovering)
        return false;
    framing.recovering = true;
    log_writef(LEVEL_Warning, log_camera, "Bringing the camera back in step after transaction %u",
               id);
    if (framing.pipe.cancel != nullptr &&
        framing.pipe.cancel(id, MTP_FramingControlTimeoutMs, framing.pipe.user_data) < 0)
        log_writef(LEVEL_Warning, log_camera, "The camera refused Cancel Request for %u", id);
    const int ready = wait_ready(framing);
    // A camera without Get Device Status (or that does not answer it) gives no other sign
    // of being in step than a clean drain; one that says it is never ready is reset.
    bool in_step = drain(framing) && ready != 0;
    if (!in_step && framing.pipe.reset != nullptr) {
        log_writef(LEVEL_Warning, log_camera, "Resetting the camera");
        const bool was_open = framing.session_open;
        if (framing.pipe.reset(MTP_FramingControlTimeoutMs, framing.pipe.user_data) >= 0) {
            framing.session_open = false;
            framing.transaction_id = 0;
            in_step = wait_ready(framing) != 0 && drain(framing);
            if (in_step && was_open) {
                // The owner still learns the id of the transaction that failed.
                const uint32_t failed = framing.last_id;
                uint32_t session = framing.session_id;
                in_step = mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1,
                                                  nullptr, nullptr) == MTP_RESPONSE_OK;
                framing.last_id = failed;
            }
        }
    }
    if (!in_step)
        log_writef(LEVEL_Error, log_camera, "The camera could not be brought back in step");
    framing.recovering = false;
    return in_step;
}

mtp_response_t mtp_framing_open_session(mtp_framing_t& framing, uint32_t session_id) {
    // A camera a crashed run left mid-transaction says so in its status, and may still
    // hold the bytes of that run's last answer.
    if (wait_ready(framing) == 0 && framing.pipe.reset != nullptr)
        framing.pipe.reset(MTP_FramingControlTimeoutMs, framing.pipe.user_data);
    drain(framing);
    framing.session_open = false;
    uint32_t session = session_id;
    mtp_response_t response =
        mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr);
    if (response == MTP_RESPONSE_SessionAlreadyOpen) {
        // A session left open by a run that ended without closing it. Its transaction
        // count is unknown, so the camera is reset (which closes it); for a camera without
        // Device Reset only CloseSession is left, which a lax camera takes.
        log_writef(LEVEL_Warning, log_camera, "The camera is still in an earlier session");
        if (framing.pipe.reset != nullptr &&
            framing.pipe.reset(MTP_FramingControlTimeoutMs, framing.pipe.user_data) >= 0) {
            wait_ready(framing);
            drain(framing);
        } else {
            mtp_framing_transaction(framing, MTP_COMMAND_CloseSession, nullptr, 0, nullptr,
                                    nullptr);
        }
        response = mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr,
                                           nullptr);
    } else if (response == MTP_RESPONSE_InvalidTransactionID ||
               response == MTP_RESPONSE_IncompleteTransfer) {
        // A stale answer that arrived after the drain; recovered, once more.
        response = mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr,
                                           nullptr);
    }
    return response;
}

bool mtp_framing_read_event(mtp_framing_t& framing, unsigned timeout_ms, int32_t& code,
                            uint32_t* params, int& nparams, uint32_t* transaction_id) {
    if (framing.pipe.read_interrupt == nullptr)
        return false;
    unsigned char event[64];
    long got =
        framing.pipe.read_interrupt(event, sizeof(event), timeout_ms, framing.pipe.user_data);
    if (got < 0)
        return false;
    uint32_t length = got >= 4 ? get_u32(event) : 0;
    if (got < static_cast<long>(MTP_ContainerHeader) || length < MTP_ContainerHeader ||
        length > static_cast<uint32_t>(got) || get_u16(event + 4) != MTP_CONTAINER_Event ||
        (length - MTP_ContainerHeader) % 4 != 0 || length > MTP_ContainerHeader + 3 * 4) {
        log_writef(LEVEL_Error, log_camera, "PTP event malformed (%ld bytes)", got);
        return false;
    }
    code = get_u16(event + 6);
    if (transaction_id != nullptr)
        *transaction_id = get_u32(event + 8);
    nparams = static_cast<int>((length - MTP_ContainerHeader) / 4);
    for (int i = 0; i < nparams; ++i)
        params[i] = get_u32(event + MTP_ContainerHeader + 4 * i);
    return true;
}

int mtp_framing_pump_events(mtp_framing_t& framing, mtp_device_t& device) {
    int count = 0;
    int32_t code = 0;
    uint32_t params[3];
    int nparams = 0;
    uint32_t id = 0;
    // Bounded: a camera that floods the pipe cannot keep the thread here.
    while (count < 64 && mtp_framing_read_event(framing, 0, code, params, nparams, &id)) {
        mtp_device_handle(device, static_cast<mtp_event_t>(code), params, nparams, id);
        ++count;
    }
    return count;
}

mtp_response_t mtp_framing_execute(mtp_command_t code, unsigned int* params, int nparams,
                                   void* user_data) {
    return mtp_framing_transaction(*static_cast<mtp_framing_t*>(user_data), code, params, nparams,
                                   nullptr, nullptr);
}

mtp_response_t mtp_framing_read(mtp_command_t code, unsigned int* params, int nparams,
                                mtp_buffer_t& buffer, void* user_data) {
    return mtp_framing_transaction(*static_cast<mtp_framing_t*>(user_data), code, params, nparams,
                                   &buffer, nullptr);
}

mtp_response_t mtp_framing_read_to(mtp_command_t code, unsigned int* params, int nparams,
                                   mtp_buffer_t& scratch, const mtp_datasink_t& sink,
                                   uint64_t& received, void* user_data) {
    return mtp_framing_transaction_to(*static_cast<mtp_framing_t*>(user_data), code, params,
                                      nparams, scratch, sink, received);
}

mtp_response_t mtp_framing_write(mtp_command_t code, unsigned int* params, int nparams,
                                 const mtp_buffer_t& buffer, void* user_data) {
    return mtp_framing_transaction(*static_cast<mtp_framing_t*>(user_data), code, params, nparams,
                                   nullptr, &buffer);
}

} // namespace velk
