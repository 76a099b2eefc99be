// The PTP transfer buffer and its little-endian readers and writers.
#include "velk/camera/src/mtp/mtp_buffer.h"

#include <cstring>

#include "velk/camera/camera_protocol.h"
#include "velk/core/memory.h"

namespace velk {

namespace {

template <typename T>
bool extract_integer(const mtp_buffer_t& buffer, unsigned long& cursor, T& out) {
    if (mtp_buffer_remaining(buffer, cursor) < sizeof(T))
        return false;
    uint64_t bits = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        bits |= uint64_t(buffer.data[cursor + i]) << (8 * i);
    out = static_cast<T>(bits);
    cursor += sizeof(T);
    return true;
}

// Makes room for `size` more bytes at the end: a full buffer becomes capacity * 2 + size.
bool grow(mtp_buffer_t& buffer, uint64_t size) {
    // The room check is done in 64 bits, so a length plus a size near UINT32_MAX cannot wrap
    // around and pass.
    if (uint64_t(buffer.len) + size <= buffer.capacity)
        return true;
    // Doubling leaves room for later appends. For example, capacity 100, length 100 and size 12
    // give 212. When doubling would pass UINT32_MAX, the new capacity falls back to an exact fit.
    uint64_t capacity = uint64_t(buffer.capacity) * 2 + size;
    if (capacity > UINT32_MAX)
        capacity = uint64_t(buffer.len) + size;
    // When even an exact fit needs more than 32 bits, nothing is allocated and the case is handled
    // like a failed allocation.
    unsigned char* data = capacity > UINT32_MAX
                              ? nullptr
                              : static_cast<unsigned char*>(memory_alloc(capacity, 16, VELK_TAG));
    if (data == nullptr) {
        log_writef(LEVEL_Error, log_camera, "Failed to reallocate MTP transfer buffer (%llu bytes)",
                   static_cast<unsigned long long>(size));
        return false;
    }
    // The old block is freed only after its bytes are copied, so a failed allocation leaves the
    // buffer as it was.
    if (buffer.len > 0)
        memcpy(data, buffer.data, buffer.len);
    memory_free(buffer.data, VELK_TAG);
    buffer.data = data;
    buffer.capacity = static_cast<uint32_t>(capacity);
    return true;
}

// Only appending is meaningful: storing at any other cursor would leave `len` counting
// bytes that were never written, or overwrite bytes already sent.
bool check_append(const mtp_buffer_t& buffer, unsigned long cursor) {
    if (cursor == buffer.len)
        return true;
    log_writef(LEVEL_Error, log_camera, "MTP buffer write at %lu, but the buffer holds %u bytes",
               cursor, buffer.len);
    return false;
}

// Stores the low byte first. For example, uint32_t 0x01020304 becomes 04 03 02 01. The length and
// the cursor move together, so the next append still finds them equal.
template <typename T> bool write_integer(mtp_buffer_t& buffer, unsigned long& cursor, T value) {
    if (!check_append(buffer, cursor) || !grow(buffer, sizeof(T)))
        return false;
    uint64_t bits = static_cast<uint64_t>(value);
    for (unsigned i = 0; i < sizeof(T); ++i)
        buffer.data[cursor + i] = static_cast<unsigned char>(bits >> (8 * i));
    buffer.len += sizeof(T);
    cursor += sizeof(T);
    return true;
}

} // namespace

// Resets the buffer without freeing anything, so it only suits a buffer that holds no block.
void mtp_buffer_initialise(mtp_buffer_t& buffer) { buffer = mtp_buffer_t{}; }

// Frees the block, then resets the buffer, so a released buffer can be initialised or filled
// again.
void mtp_buffer_release(mtp_buffer_t& buffer) {
    memory_free(buffer.data, VELK_TAG);
    buffer = mtp_buffer_t{};
}

// Sets the length to `size` for a transfer to fill. Within the capacity the block is kept. A
// larger size gets a new, exactly sized block, and the old bytes are dropped, not copied.
bool mtp_buffer_allocate(mtp_buffer_t& buffer, uint64_t size) {
    if (size <= buffer.capacity) {
        buffer.len = static_cast<uint32_t>(size);
        return true;
    }
    unsigned char* data =
        size > UINT32_MAX ? nullptr : static_cast<unsigned char*>(memory_alloc(size, 16, VELK_TAG));
    if (data == nullptr) {
        log_writef(LEVEL_Error, log_camera, "Failed to allocate MTP transfer buffer (%llu bytes)",
                   static_cast<unsigned long long>(size));
        return false;
    }
    memory_free(buffer.data, VELK_TAG);
    buffer.data = data;
    buffer.capacity = static_cast<uint32_t>(size);
    buffer.len = static_cast<uint32_t>(size);
    return true;
}

// Unlike allocate, keeps the length and the contents and only enlarges the capacity. It fails
// without logging.
bool mtp_buffer_reserve(mtp_buffer_t& buffer, uint64_t size) {
    if (size <= buffer.capacity)
        return true;
    if (size > UINT32_MAX)
        return false;
    unsigned char* data = static_cast<unsigned char*>(memory_alloc(size, 16, VELK_TAG));
    if (data == nullptr)
        return false;
    if (buffer.len > 0)
        memcpy(data, buffer.data, buffer.len);
    memory_free(buffer.data, VELK_TAG);
    buffer.data = data;
    buffer.capacity = static_cast<uint32_t>(size);
    return true;
}

// Keeps the block and its capacity, so the next fill reuses the memory.
void mtp_buffer_clear(mtp_buffer_t& buffer) { buffer.len = 0; }

// Takes no cursor: bytes always go at the current length.
bool mtp_buffer_append(mtp_buffer_t& buffer, const void* bytes, uint32_t count) {
    if (count == 0)
        return true;
    if (!grow(buffer, count))
        return false;
    memcpy(buffer.data + buffer.len, bytes, count);
    buffer.len += count;
    return true;
}

bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, int8_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, uint8_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, int16_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, uint16_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, int32_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, uint32_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, int64_t& o) {
    return extract_integer(b, c, o);
}
bool mtp_buffer_extract(const mtp_buffer_t& b, unsigned long& c, uint64_t& o) {
    return extract_integer(b, c, o);
}

// Reads `count` integers of type T into `out`, after what it already holds.
template <typename T>
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, vector_t<T>& out,
                        uint32_t count) {
    // A camera's count is only believed when the bytes are really there.
    if (uint64_t(count) * sizeof(T) > mtp_buffer_remaining(buffer, cursor))
        return false;
    // Reserves the room for all the elements in one step rather than growing on each append.
    if (!vector_reserve(out, out.count + count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        T value;
        // The byte check above leaves enough bytes for every element read in this loop.
        if (!extract_integer(buffer, cursor, value))
            return false;
        vector_append(out, value);
    }
    return true;
}

// Reads an array stored as a uint32_t count followed by its elements. For example, 02 00 00 00
// followed by two uint16_t values takes 10 bytes in all.
template <typename T>
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, vector_t<T>& out) {
    uint32_t count = 0;
    unsigned long start = cursor;
    if (!extract_integer(buffer, cursor, count))
        return false;
    if (!mtp_buffer_extract(buffer, cursor, out, count)) {
        // When the elements are missing, the cursor goes back to before the count, so the caller
        // sees nothing consumed.
        if (uint64_t(count) * sizeof(T) > mtp_buffer_remaining(buffer, cursor))
            cursor = start;
        return false;
    }
    return true;
}

// Explicit instantiations for the eight integer widths, so that other files can use these template
// readers.
#define VELK_MTP_ARRAY_READERS(T)                                                                  \
    template bool mtp_buffer_extract<T>(const mtp_buffer_t&, unsigned long&, vector_t<T>&);        \
    template bool mtp_buffer_extract<T>(const mtp_buffer_t&, unsigned long&, vector_t<T>&,         \
                                        uint32_t);
VELK_MTP_ARRAY_READERS(int8_t)
VELK_MTP_ARRAY_READERS(uint8_t)
VELK_MTP_ARRAY_READERS(int16_t)
VELK_MTP_ARRAY_READERS(uint16_t)
VELK_MTP_ARRAY_READERS(int32_t)
VELK_MTP_ARRAY_READERS(uint32_t)
VELK_MTP_ARRAY_READERS(int64_t)
VELK_MTP_ARRAY_READERS(uint64_t)
#undef VELK_MTP_ARRAY_READERS

bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringbuffer_t& out) {
    // A PTP string is one byte giving its number of UTF-16LE units, terminator included, followed
    // by the units themselves.
    if (mtp_buffer_remaining(buffer, cursor) < 1)
        return false;
    unsigned units = buffer.data[cursor];
    // The check covers every unit before any is read, so a length byte larger than the data fails
    // with the cursor unchanged.
    if (mtp_buffer_remaining(buffer, cursor + 1) < units * 2u)
        return false;
    // The length byte allows at most 255 units, so at most 255 characters are kept, with room left
    // for the terminating zero.
    char text[256];
    unsigned length = 0;
    const unsigned char* unit = buffer.data + cursor + 1;
    for (unsigned i = 0; i < units; ++i) {
        unsigned value = unit[2 * i] | (unsigned(unit[2 * i + 1]) << 8);
        // Printable ASCII only: the terminating unit, control characters and anything
        // without a one-byte form are dropped, so the text is safe to log and show.
        if (value >= 0x20 && value < 0x7F)
            text[length++] = static_cast<char>(value);
    }
    text[length] = 0;
    if (!stringbuffer_set(out, string_make(text, length)))
        return false;
    // The cursor moves past every unit, including the ones dropped, so the next field is read from
    // the right place.
    cursor += 1 + units * 2u;
    return true;
}

// Each string needs at least its length byte, so a count larger than the bytes remaining cannot
// fit and fails at once.
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringarray_t& out,
                        uint32_t count) {
    // `out` is cleared first, so on a later failure it holds only the strings read before that
    // failure.
    stringarray_clear(out);
    if (count > mtp_buffer_remaining(buffer, cursor))
        return false;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    bool ok = true;
    // Stops at the first string that cannot be read or stored. The cursor is then left after the
    // last string read in full.
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = mtp_buffer_extract(buffer, cursor, text) && stringarray_append(out, text.view);
    stringbuffer_release(text);
    return ok;
}

// Reads the uint32_t count of strings, then that many strings.
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringarray_t& out) {
    uint32_t count = 0;
    if (!extract_integer(buffer, cursor, count))
        return false;
    return mtp_buffer_extract(buffer, cursor, out, count);
}

bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, int8_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, uint8_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, int16_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, uint16_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, int32_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, uint32_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, int64_t v) {
    return write_integer(b, c, v);
}
bool mtp_buffer_write(mtp_buffer_t& b, unsigned long& c, uint64_t v) {
    return write_integer(b, c, v);
}

bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, string_t value) {
    // The length byte counts the terminating unit: 255 units at most. A longer text would
    // wrap the byte and desynchronise everything after it, so it is refused.
    if (value.length > MTP_MaxStringLength) {
        log_writef(LEVEL_Error, log_camera,
                   "MTP string too long to write (%u characters, at most %u)", value.length,
                   MTP_MaxStringLength);
        return false;
    }
    if (!check_append(buffer, cursor))
        return false;
    // One unit is added for the terminator. For example, "Hi" gives 3 units and 7 bytes: 03 48 00
    // 69 00 00 00.
    uint32_t units = value.length + 1;
    if (!grow(buffer, 1 + units * 2))
        return false;
    unsigned char* out = buffer.data + buffer.len;
    out[0] = static_cast<unsigned char>(units);
    for (uint32_t i = 0; i < units; ++i) {
        // Each character is written as the low byte of a unit with a zero high byte, so a
        // character passes through unchanged only when its value fits in one byte.
        unsigned char byte = i < value.length ? static_cast<unsigned char>(value.text[i]) : 0;
        out[1 + 2 * i] = byte;
        out[2 + 2 * i] = 0;
    }
    buffer.len += 1 + units * 2;
    // The length and the cursor move by the same count, so they stay equal for the next append.
    cursor += 1 + units * 2;
    return true;
}

} // namespace velk
