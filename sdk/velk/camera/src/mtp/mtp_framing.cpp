// PTP over USB: containers, data phases and transaction numbering on the pipe.
#include "velk/camera/src/mtp/mtp_framing.h"

#include <cstring>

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
        return false;
    }
    return true;
}

// Reads the next container's first transfer into the packet buffer, skipping the
// zero-length packet that ends a container whose length was a multiple of the packet
// size (a bounded number of them). Returns the bytes read or a negative result.
long read_first(mtp_framing_t& framing) {
    for (int i = 0; i <= MTP_FramingMaxEmptyReads; ++i) {
        long got = framing.pipe.read_bulk(framing.packet, sizeof(framing.packet),
                                          framing.timeout_ms, framing.pipe.user_data);
        if (got != 0)
            return got;
    }
    return 0;
}

// After a malformed container the pipe may still hold the rest of it; whatever is
// waiting is read and dropped (a bounded number of transfers) so that the next
// transaction starts on a container boundary.
void drain(mtp_framing_t& framing) {
    for (int i = 0; i < 64; ++i)
        if (framing.pipe.read_bulk(framing.packet, sizeof(framing.packet), 50,
                                   framing.pipe.user_data) < 0)
            return;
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
        drain(framing);
        return MTP_RESPONSE_IncompleteTransfer;
    }
    if (response_id != id) {
        log_writef(LEVEL_Error, log_camera, "PTP response to %s for transaction %u, expected %u",
                   mtp_command_to_cstr(framing.vendor, code), response_id, id);
        drain(framing);
        return MTP_RESPONSE_InvalidTransactionID;
    }
    framing.response_nparams = static_cast<int>((length - MTP_ContainerHeader) / 4);
    for (int i = 0; i < framing.response_nparams; ++i)
        framing.response_params[i] = get_u32(framing.packet + MTP_ContainerHeader + 4 * i);
    return static_cast<mtp_response_t>(get_u16(framing.packet + 6));
}

// Receives a data phase into `data`. Returns OK and leaves `got` 0 when the data was
// received whole; or a failure; or OK with `got` > 0 when the camera sent its response
// in place of the data (the packet buffer then holds it).
mtp_response_t receive_data(mtp_framing_t& framing, int32_t code, uint32_t id, mtp_buffer_t& data,
                            long& got) {
    mtp_buffer_clear(data);
    got = read_first(framing);
    if (got < static_cast<long>(MTP_ContainerHeader)) {
        log_writef(LEVEL_Error, log_camera, "PTP data of %s missing (%ld bytes)",
                   mtp_command_to_cstr(framing.vendor, code), got);
        return got < 0 ? MTP_RESPONSE_GeneralError : MTP_RESPONSE_IncompleteTransfer;
    }
    uint32_t length = get_u32(framing.packet);
    uint16_t type = get_u16(framing.packet + 4);
    if (type == MTP_CONTAINER_Response)
        return MTP_RESPONSE_OK;
    if (type != MTP_CONTAINER_Data || get_u16(framing.packet + 6) != (code & 0xFFFF) ||
        get_u32(framing.packet + 8) != id || length < MTP_ContainerHeader ||
        length == 0xFFFFFFFFu || static_cast<uint32_t>(got) > length) {
        log_writef(LEVEL_Error, log_camera,
                   "PTP data of %s malformed (type %u, code %04X, transaction %u, length %u)",
                   mtp_command_to_cstr(framing.vendor, code), type, get_u16(framing.packet + 6),
                   get_u32(framing.packet + 8), length);
        got = 0;
        drain(framing);
        return MTP_RESPONSE_IncompleteTransfer;
    }
    uint32_t total = length - MTP_ContainerHeader;
    uint32_t first = static_cast<uint32_t>(got) - MTP_ContainerHeader;
    got = 0;
    // Room is made as the bytes arrive (at most a chunk, or as much again as arrived,
    // ahead of them), so a camera that announces gigabytes and sends nothing costs
    // nothing.
    uint64_t room = total < MTP_FramingChunk ? total : MTP_FramingChunk;
    if (!mtp_buffer_reserve(data, room)) {
        log_writef(LEVEL_Error, log_camera, "Failed to allocate MTP transfer buffer (%llu bytes)",
                   static_cast<unsigned long long>(room));
        return MTP_RESPONSE_GeneralError;
    }
    mtp_buffer_append(data, framing.packet + MTP_ContainerHeader, first);
    while (data.len < total) {
        if (data.capacity == data.len) {
            // Doubling keeps the copies of a long transfer to one pass over its bytes;
            // what is allocated stays within twice what has arrived, plus a chunk.
            uint64_t more = uint64_t(data.capacity) * 2;
            if (more < uint64_t(data.capacity) + MTP_FramingChunk)
                more = uint64_t(data.capacity) + MTP_FramingChunk;
            if (more > total)
                more = total;
            if (!mtp_buffer_reserve(data, more)) {
                log_writef(LEVEL_Error, log_camera,
                           "Failed to allocate MTP transfer buffer (%llu bytes)",
                           static_cast<unsigned long long>(more));
                return MTP_RESPONSE_GeneralError;
            }
        }
        uint32_t want = data.capacity - data.len;
        if (want > total - data.len)
            want = total - data.len;
        long part = framing.pipe.read_bulk(data.data + data.len, want, framing.timeout_ms,
                                           framing.pipe.user_data);
        if (part <= 0 || static_cast<unsigned long>(part) > want) {
            log_writef(LEVEL_Error, log_camera, "PTP data of %s cut short (%u of %u bytes)",
                       mtp_command_to_cstr(framing.vendor, code), data.len, total);
            return part < 0 ? MTP_RESPONSE_GeneralError : MTP_RESPONSE_IncompleteTransfer;
        }
        data.len += static_cast<uint32_t>(part);
    }
    return MTP_RESPONSE_OK;
}

} // namespace

void mtp_framing_initialise(mtp_framing_t& framing, const mtp_pipe_t& pipe) {
    framing = mtp_framing_t{};
    framing.pipe = pipe;
}

mtp_response_t mtp_framing_transaction(mtp_framing_t& framing, int32_t code, const uint32_t* params,
                                       int nparams, mtp_buffer_t* data_in,
                                       const mtp_buffer_t* data_out) {
    framing.response_nparams = 0;
    if (nparams < 0 || nparams > 5 || (nparams > 0 && params == nullptr))
        return MTP_RESPONSE_InvalidParameter;
    if (framing.pipe.write_bulk == nullptr || framing.pipe.read_bulk == nullptr)
        return MTP_RESPONSE_GeneralError;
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
    if (!write_all(framing, command, length))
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
    if (got == 0)
        got = read_first(framing);
    mtp_response_t response = take_response(framing, got, code, id);
    if (response == MTP_RESPONSE_OK) {
        if (code == MTP_COMMAND_OpenSession) {
            framing.session_open = true;
            framing.transaction_id = 1;
        } else if (code == MTP_COMMAND_CloseSession) {
            framing.session_open = false;
            framing.transaction_id = 0;
        }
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

mtp_response_t mtp_framing_write(mtp_command_t code, unsigned int* params, int nparams,
                                 const mtp_buffer_t& buffer, void* user_data) {
    return mtp_framing_transaction(*static_cast<mtp_framing_t*>(user_data), code, params, nparams,
                                   nullptr, &buffer);
}

} // namespace velk
