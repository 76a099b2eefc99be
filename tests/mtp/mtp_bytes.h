// Test helper: PTP byte tables built by hand (independent of the engine's writers) and
// buffers made from them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "velk/camera/src/mtp/mtp_buffer.h"

namespace velk::test_support {

struct Bytes {
    std::vector<uint8_t> data;

    Bytes& u8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) {
        return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
    }
    // A PTP string: unit count with the terminator, the units, the zero unit.
    Bytes& str(const std::string& s) {
        if (s.empty())
            return u8(0);
        u8(static_cast<uint8_t>(s.size() + 1));
        for (char c : s)
            u16(static_cast<uint8_t>(c));
        return u16(0);
    }
    Bytes& u16s(std::initializer_list<uint16_t> codes) {
        u32(static_cast<uint32_t>(codes.size()));
        for (uint16_t c : codes)
            u16(c);
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> bytes) {
        data.insert(data.end(), bytes);
        return *this;
    }
    Bytes& append(const Bytes& other) {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    Bytes first(size_t n) const {
        Bytes b;
        b.data.assign(data.begin(),
                      data.begin() + static_cast<long>(n < data.size() ? n : data.size()));
        return b;
    }
    size_t size() const { return data.size(); }
};

// An engine buffer holding the bytes (the caller releases it).
inline mtp_buffer_t make_buffer(const Bytes& bytes) {
    mtp_buffer_t buffer;
    mtp_buffer_initialise(buffer);
    mtp_buffer_append(buffer, bytes.data.data(), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

// RAII wrapper for tests.
struct Buffer {
    mtp_buffer_t b;
    Buffer() { mtp_buffer_initialise(b); }
    explicit Buffer(const Bytes& bytes) : b(make_buffer(bytes)) {}
    ~Buffer() { mtp_buffer_release(b); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(b.data, b.data + b.len); }
};

} // namespace velk::test_support
