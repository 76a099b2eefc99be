// The PTP fuzz targets' camera: its answers come from the input, a series of records (a
// 16-bit little-endian length, then that many bytes; a length of 0xFFFF ends the input).
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzScript {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // The next record, cut to the bytes left; false when the input is used up or the
    // record is the end mark.
    bool next(const uint8_t*& bytes, uint32_t& length) {
        if (size - at < 2)
            return false;
        length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length == 0xFFFF)
            return false;
        if (length > size - at)
            length = static_cast<uint32_t>(size - at);
        bytes = data + at;
        at += length;
        return true;
    }
};
