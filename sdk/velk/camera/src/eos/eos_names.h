// The shape of the EOS driver's name tables (EosSdk, eos_sdk.h): codes with their texts,
// searched in order. Private to the EOS files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

struct eos_name_t {
    uint32_t code;
    const char* text;
};

// The text of `code`, or null when the table does not hold it.
const char* eos_name_find(const eos_name_t* table, size_t count, uint32_t code);
template <size_t N> const char* eos_name_find(const eos_name_t (&table)[N], uint32_t code) {
    return eos_name_find(table, N, code);
}

} // namespace velk
