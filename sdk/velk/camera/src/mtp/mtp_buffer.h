// The PTP transfer buffer and its bounds-checked little-endian readers and writers.
//
// A cursor is not stored in the buffer: every call takes it as an in/out argument and
// advances it by the bytes consumed or produced. Readers never read past `len`; writers
// append, and refuse to store anywhere but at the end (cursor == len). Not thread-safe
// on one buffer; one device's buffer is used from the camera thread only.
#pragma once

#include <cstdint>

#include "velk/container/vector.h"
#include "velk/core/stringarray.h"
#include "velk/core/stringbuffer.h"

namespace velk {

struct mtp_buffer_t {
    unsigned char* data = nullptr; // owned
    uint32_t len = 0;              // valid bytes
    uint32_t capacity = 0;         // allocated bytes
};

// The longest text a PTP string can carry: 254 characters and the terminating unit.
constexpr uint32_t MTP_MaxStringLength = 254;

// Empty, no storage.
void mtp_buffer_initialise(mtp_buffer_t& buffer);
// Frees the storage; all fields zero. Safe to call twice.
void mtp_buffer_release(mtp_buffer_t& buffer);
// Makes `len` = `size`, reallocating only when the capacity is smaller (the contents are
// then not kept). False and "Failed to allocate MTP transfer buffer (%llu bytes)" when
// memory runs out or the size does not fit 32 bits; the buffer is then unchanged.
bool mtp_buffer_allocate(mtp_buffer_t& buffer, uint64_t size);
// Makes the capacity at least `size`, keeping the contents. False when memory runs out.
bool mtp_buffer_reserve(mtp_buffer_t& buffer, uint64_t size);
// len = 0, storage kept.
void mtp_buffer_clear(mtp_buffer_t& buffer);
// Appends raw bytes (grows as the writers do). False (unchanged) when memory runs out.
bool mtp_buffer_append(mtp_buffer_t& buffer, const void* bytes, uint32_t count);
// The bytes left after the cursor (0 when the cursor is past the end).
inline uint64_t mtp_buffer_remaining(const mtp_buffer_t& buffer, unsigned long cursor) {
    return cursor >= buffer.len ? 0 : buffer.len - cursor;
}

// Integer readers: false, cursor and output unchanged, when fewer than the value's size
// bytes remain.
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, int8_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, uint8_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, int16_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, uint16_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, int32_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, uint32_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, int64_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, uint64_t& out);

// Array readers for the eight integer types: a 32-bit count, then the elements (or
// `count` elements without a count field), appended to the vector. The count is checked
// against the bytes really there before anything is allocated: a count the buffer cannot
// hold fails without reading an element.
template <typename T>
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, vector_t<T>& out);
template <typename T>
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, vector_t<T>& out,
                        uint32_t count);

// One PTP string: a length byte n (UTF-16 units including the terminating one), then n
// units. Only printable ASCII is kept; the terminating unit, control characters and units
// outside ASCII are dropped. False when the length byte or the units are not all there
// (then the output is unchanged).
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringbuffer_t& out);
// A 32-bit count, then that many strings (or `count` strings without a count field). The
// array is emptied first. Every string takes at least one byte, so a count larger than
// the bytes left fails at once.
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringarray_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, stringarray_t& out,
                        uint32_t count);

// Integer writers: append the value least significant byte first. Fail (buffer unchanged)
// when the cursor is not at the end of the buffer or memory runs out ("Failed to reallocate
// MTP transfer buffer (%llu bytes)").
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, int8_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, uint8_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, int16_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, uint16_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, int32_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, uint32_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, int64_t value);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, uint64_t value);
// One PTP string: length+1, then each byte widened to a unit, then the zero unit. A text
// longer than 254 characters cannot be expressed and fails without writing anything.
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, string_t value);

} // namespace velk
