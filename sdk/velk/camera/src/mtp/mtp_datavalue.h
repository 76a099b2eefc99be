// Typed PTP values (mtp_datavalue_t) and the value sets of device properties
// (mtp_dataset_t), with their parsers, writers and printers.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_buffer.h"
#include "velk/camera/src/mtp/mtp_types.h"

namespace velk {

// A tagged value. Which member holds it follows `type`: the scalar union for types 1 to
// 8, the matching vector for 0x4001 to 0x4008, `strings` for ASTR and `text` for STR.
struct mtp_datavalue_t {
    int32_t type = MTP_TYPE_Undefined;
    union {
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
    } scalar{};
    vector_t<int8_t> ai8;
    vector_t<uint8_t> au8;
    vector_t<int16_t> ai16;
    vector_t<uint16_t> au16;
    vector_t<int32_t> ai32;
    vector_t<uint32_t> au32;
    vector_t<int64_t> ai64;
    vector_t<uint64_t> au64;
    stringarray_t strings;
    stringbuffer_t text;
};

// The most values a Range dataset expands to; a longer range is cut there (and logged),
// so no camera can make the engine loop or allocate without bound.
constexpr uint32_t MTP_MaxRangeValues = 65535;

// Sets the tag, zeroes the scalar and gives an array type room for 8 elements (16 strings
// for ASTR). False when memory runs out (safe to release).
bool mtp_datavalue_initialise(mtp_datavalue_t& value, int32_t type);
// Frees array and string storage; the tag stays.
void mtp_datavalue_release(mtp_datavalue_t& value);
// Makes `out` (initialised or released) a deep copy of `value`.
bool mtp_datavalue_copy(mtp_datavalue_t& out, const mtp_datavalue_t& value);
// Reads a value of the type already in `value`: integers, counted arrays of 0x4001 to
// 0x4008, a counted ASTR, or one STR. Other types fail.
bool mtp_datavalue_parse(mtp_datavalue_t& value, const mtp_buffer_t& buffer, unsigned long& cursor);
// Reads `count` elements without a count field; array types 0x4001 to 0x4008 and ASTR.
bool mtp_datavalue_parse(mtp_datavalue_t& value, const mtp_buffer_t& buffer, unsigned long& cursor,
                         uint32_t count);
// Writes an integer or a STR; every other type fails and writes nothing.
bool mtp_datavalue_write(const mtp_datavalue_t& value, mtp_buffer_t& buffer, unsigned long& cursor);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_datavalue_t& out);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_datavalue_t& out,
                        uint32_t count);
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, const mtp_datavalue_t& value);

// The element count of an array type, 1 otherwise.
uint32_t mtp_datavalue_num_elements(const mtp_datavalue_t& value);
// A new value of the element type holding element `index` (a copy of the string for
// ASTR). An index out of range, or a value that is not an array, gives a value of type 0.
// The caller releases the result.
mtp_datavalue_t mtp_datavalue_get_element(const mtp_datavalue_t& list, uint32_t index);
// Index of `value` in the array `list` (integer equality at the element width, string
// equality for ASTR), or -1 when absent or the types do not match.
int mtp_datavalue_find_index(const mtp_datavalue_t& list, const mtp_datavalue_t& value);
// Scalar types up to 32 bits sign- or zero-extended; the low 32 bits of 64-bit types; 0
// for everything else.
int32_t mtp_datavalue_to_int(const mtp_datavalue_t& value);
// The same for element `index` of an integer array; 0 for other types or a bad index.
int32_t mtp_datavalue_to_int(const mtp_datavalue_t& value, uint32_t index);
// Two values of the same type holding the same data.
bool mtp_datavalue_equal(const mtp_datavalue_t& a, const mtp_datavalue_t& b);
// Appends the value's text to `out` ("%d", "%u", "%lld", "%llu", "%s"; arrays as their
// elements each followed by ", ").
void mtp_datavalue_format(stringbuffer_t& out, const mtp_datavalue_t& value);
// Prints the value through the log's raw print routine (log lock held by the caller).
void mtp_datavalue_print(const mtp_datavalue_t& value);

struct mtp_dataset_t {
    int32_t form = MTP_FORM_None;
    mtp_datavalue_t min_value;
    mtp_datavalue_t max_value;
    mtp_datavalue_t step;
    // After parsing: every allowed value, for both forms (a range is expanded).
    mtp_datavalue_t values;
};

// The three scalars get `datatype`, `values` its array type.
bool mtp_dataset_initialise(mtp_dataset_t& set, int32_t form, int32_t datatype);
void mtp_dataset_release(mtp_dataset_t& set);
// Form None reads nothing; Enumeration reads a 16-bit count and the values; Range reads
// min, max and step and expands them for integer types (a step of 0 or below gives the
// minimum alone; the expansion stops before a value past the maximum and after
// MTP_MaxRangeValues values). Other forms fail. One error line names the failing field.
bool mtp_dataset_parse(mtp_dataset_t& set, const mtp_buffer_t& buffer, unsigned long& cursor);
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_dataset_t& out);
// Prints `values` (log lock held by the caller).
void mtp_dataset_print(const mtp_dataset_t& set);

} // namespace velk
