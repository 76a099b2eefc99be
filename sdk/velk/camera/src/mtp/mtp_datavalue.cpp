// Typed PTP values and the value sets of device properties.
#include "velk/camera/src/mtp/mtp_datavalue.h"

#include <cstring>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

// Calls f with a value of the C++ type of an integer type code (1 to 8).
template <typename F> bool with_integer(int32_t type, F f) {
    // Maps each integer type code to a default-constructed value of the matching C++ type, so one
    // generic lambda serves all eight widths. Any other code (strings, arrays, Undefined) returns
    // false without calling f, so callers whose lambda sets a result keep their default.
    switch (type) {
    case MTP_TYPE_INT8: return f(int8_t{});
    case MTP_TYPE_UINT8: return f(uint8_t{});
    case MTP_TYPE_INT16: return f(int16_t{});
    case MTP_TYPE_UINT16: return f(uint16_t{});
    case MTP_TYPE_INT32: return f(int32_t{});
    case MTP_TYPE_UINT32: return f(uint32_t{});
    case MTP_TYPE_INT64: return f(int64_t{});
    case MTP_TYPE_UINT64: return f(uint64_t{});
    default: return false;
    }
}

// Picks at compile time the member of the scalar union that matches T. Any T not listed falls
// through to the 64-bit unsigned member.
template <typename T> T& scalar_of(mtp_datavalue_t& v) {
    if constexpr (std::is_same_v<T, int8_t>)
        return v.scalar.i8;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return v.scalar.u8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return v.scalar.i16;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return v.scalar.u16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return v.scalar.i32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return v.scalar.u32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return v.scalar.i64;
    else
        return v.scalar.u64;
}
// The const overload reuses the mutable one through const_cast and only reads through the
// reference it returns.
template <typename T> const T& scalar_of(const mtp_datavalue_t& v) {
    return scalar_of<T>(const_cast<mtp_datavalue_t&>(v));
}

// Same compile-time choice as scalar_of, but for the vector that holds an array of T.
template <typename T> vector_t<T>& array_of(mtp_datavalue_t& v) {
    if constexpr (std::is_same_v<T, int8_t>)
        return v.ai8;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return v.au8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return v.ai16;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return v.au16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return v.ai32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return v.au32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return v.ai64;
    else
        return v.au64;
}
template <typename T> const vector_t<T>& array_of(const mtp_datavalue_t& v) {
    return array_of<T>(const_cast<mtp_datavalue_t&>(v));
}

// Relies on the integer array codes being contiguous from AINT8 to AUINT64.
bool is_integer_array(int32_t type) { return type >= MTP_TYPE_AINT8 && type <= MTP_TYPE_AUINT64; }

// Chooses the printf conversion by width and signedness. 8- and 16-bit values are widened to int
// or unsigned, so a UINT8 of 200 prints as "200", not as a character.
template <typename T> void format_integer(stringbuffer_t& out, T value, const char* suffix) {
    if constexpr (sizeof(T) == 8 && std::is_signed_v<T>)
        stringbuffer_appendf(out, "%lld%s", static_cast<long long>(value), suffix);
    else if constexpr (sizeof(T) == 8)
        stringbuffer_appendf(out, "%llu%s", static_cast<unsigned long long>(value), suffix);
    else if constexpr (std::is_signed_v<T>)
        stringbuffer_appendf(out, "%d%s", static_cast<int>(value), suffix);
    else
        stringbuffer_appendf(out, "%u%s", static_cast<unsigned>(value), suffix);
}

} // namespace

// Overwrites every field with a default value, so value must not hold resources that still need
// releasing. The text buffer is always set up; the string array only for ASTR, and only the vector
// matching an integer array's element type.
bool mtp_datavalue_initialise(mtp_datavalue_t& value, int32_t type) {
    value = mtp_datavalue_t{};
    value.type = type;
    stringbuffer_initialise(value.text);
    if (type == MTP_TYPE_ASTR)
        return stringarray_initialise(value.strings);
    if (is_integer_array(type))
        return with_integer(mtp_datatype_from_array(type), [&](auto t) {
            return vector_initialise(array_of<decltype(t)>(value), 8);
        });
    return true;
}

// Releases every vector, the string array and the text whatever the type, so it does not need to
// know which one was set up.
void mtp_datavalue_release(mtp_datavalue_t& value) {
    vector_release(value.ai8);
    vector_release(value.au8);
    vector_release(value.ai16);
    vector_release(value.au16);
    vector_release(value.ai32);
    vector_release(value.au32);
    vector_release(value.ai64);
    vector_release(value.au64);
    stringarray_release(value.strings);
    stringbuffer_release(value.text);
}

// out must already be initialised, because it is released first and then rebuilt with the source's
// type. The scalar union is copied as a whole even for non-scalar types.
bool mtp_datavalue_copy(mtp_datavalue_t& out, const mtp_datavalue_t& value) {
    mtp_datavalue_release(out);
    if (!mtp_datavalue_initialise(out, value.type))
        return false;
    out.scalar = value.scalar;
    if (value.type == MTP_TYPE_STR)
        return stringbuffer_set(out.text, value.text.view);
    if (value.type == MTP_TYPE_ASTR) {
        for (uint32_t i = 0; i < stringarray_count(value.strings); ++i)
            if (!stringarray_append(out.strings, stringarray_get(value.strings, i)))
                return false;
        return true;
    }
    // Reserves the full count and copies the items in one memcpy, then sets count by hand.
    if (is_integer_array(value.type))
        return with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            using T = decltype(t);
            const vector_t<T>& from = array_of<T>(value);
            vector_t<T>& to = array_of<T>(out);
            if (!vector_reserve(to, from.count))
                return false;
            if (from.count > 0)
                memcpy(to.items, from.items, sizeof(T) * from.count);
            to.count = from.count;
            return true;
        });
    return true;
}

// Dispatch order: scalar integer, integer array, ASTR, STR. Any other type returns false and
// leaves the cursor untouched.
bool mtp_datavalue_parse(mtp_datavalue_t& value, const mtp_buffer_t& buffer,
                         unsigned long& cursor) {
    if (mtp_datatype_is_integer(value.type))
        return with_integer(value.type, [&](auto t) {
            return mtp_buffer_extract(buffer, cursor, scalar_of<decltype(t)>(value));
        });
    if (is_integer_array(value.type))
        return with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            vector_t<decltype(t)>& items = array_of<decltype(t)>(value);
            // Cleared so that no items from an earlier read stay in the list.
            vector_clear(items);
            return mtp_buffer_extract(buffer, cursor, items);
        });
    if (value.type == MTP_TYPE_ASTR)
        return mtp_buffer_extract(buffer, cursor, value.strings);
    if (value.type == MTP_TYPE_STR)
        return mtp_buffer_extract(buffer, cursor, value.text);
    return false;
}

// Counted form for lists whose length is read elsewhere, as with the uint16 count of an
// Enumeration. Scalars and STR return false here.
bool mtp_datavalue_parse(mtp_datavalue_t& value, const mtp_buffer_t& buffer, unsigned long& cursor,
                         uint32_t count) {
    if (is_integer_array(value.type))
        return with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            vector_t<decltype(t)>& items = array_of<decltype(t)>(value);
            vector_clear(items);
            return mtp_buffer_extract(buffer, cursor, items, count);
        });
    if (value.type == MTP_TYPE_ASTR)
        return mtp_buffer_extract(buffer, cursor, value.strings, count);
    return false;
}

// Only scalar integers and STR can be written; array types return false.
bool mtp_datavalue_write(const mtp_datavalue_t& value, mtp_buffer_t& buffer,
                         unsigned long& cursor) {
    if (mtp_datatype_is_integer(value.type))
        return with_integer(value.type, [&](auto t) {
            return mtp_buffer_write(buffer, cursor, scalar_of<decltype(t)>(value));
        });
    if (value.type == MTP_TYPE_STR)
        return mtp_buffer_write(buffer, cursor, value.text.view);
    return false;
}

// These overloads let datavalues be read and written through the same mtp_buffer_extract and
// mtp_buffer_write calls used for plain types.
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_datavalue_t& out) {
    return mtp_datavalue_parse(out, buffer, cursor);
}
bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_datavalue_t& out,
                        uint32_t count) {
    return mtp_datavalue_parse(out, buffer, cursor, count);
}
bool mtp_buffer_write(mtp_buffer_t& buffer, unsigned long& cursor, const mtp_datavalue_t& value) {
    return mtp_datavalue_write(value, buffer, cursor);
}

// Gives the string or item count for ASTR and integer arrays, and 1 for every other type,
// including STR and Undefined.
uint32_t mtp_datavalue_num_elements(const mtp_datavalue_t& value) {
    if (value.type == MTP_TYPE_ASTR)
        return stringarray_count(value.strings);
    uint32_t count = 1;
    if (is_integer_array(value.type))
        with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            count = array_of<decltype(t)>(value).count;
            return true;
        });
    return count;
}

// Returns a new value that the caller must release, as mtp_datavalue_equal does. A non-array list
// or an out-of-range index gives an Undefined element. For example, ASTR ["a","b"] at index 1
// gives STR "b", and at index 2 gives Undefined.
mtp_datavalue_t mtp_datavalue_get_element(const mtp_datavalue_t& list, uint32_t index) {
    mtp_datavalue_t element;
    mtp_datavalue_initialise(element, MTP_TYPE_Undefined);
    if (list.type == MTP_TYPE_ASTR) {
        if (index < stringarray_count(list.strings)) {
            element.type = MTP_TYPE_STR;
            stringbuffer_set(element.text, stringarray_get(list.strings, index));
        }
    } else if (is_integer_array(list.type)) {
        int32_t type = mtp_datatype_from_array(list.type);
        with_integer(type, [&](auto t) {
            using T = decltype(t);
            const vector_t<T>& items = array_of<T>(list);
            if (index < items.count) {
                element.type = type;
                scalar_of<T>(element) = items.items[index];
            }
            return true;
        });
    }
    return element;
}

// Returns -1 unless list is exactly the array form of value's scalar type. An AUINT16 list
// searched for an INT16 value gives -1 even when the numbers match. Otherwise it returns the first
// matching index.
int mtp_datavalue_find_index(const mtp_datavalue_t& list, const mtp_datavalue_t& value) {
    if (!mtp_datatype_is_array(list.type) || mtp_datatype_is_array(value.type) ||
        list.type != mtp_datatype_to_array(value.type))
        return -1;
    if (list.type == MTP_TYPE_ASTR) {
        for (uint32_t i = 0; i < stringarray_count(list.strings); ++i)
            if (strcmp(stringarray_get(list.strings, i).text, value.text.view.text) == 0)
                return static_cast<int>(i);
        return -1;
    }
    int found = -1;
    with_integer(value.type, [&](auto t) {
        using T = decltype(t);
        const vector_t<T>& items = array_of<T>(list);
        for (uint32_t i = 0; i < items.count && found < 0; ++i)
            if (items.items[i] == scalar_of<T>(value))
                found = static_cast<int>(i);
        return true;
    });
    return found;
}

// A non-integer type leaves result at 0, because with_integer skips the lambda. Wider or unsigned
// values are narrowed by static_cast and do not keep their magnitude.
int32_t mtp_datavalue_to_int(const mtp_datavalue_t& value) {
    int32_t result = 0;
    with_integer(value.type, [&](auto t) {
        result = static_cast<int32_t>(scalar_of<decltype(t)>(value));
        return true;
    });
    return result;
}

// A non-array value or an out-of-range index gives 0, which cannot be told apart from a stored 0.
int32_t mtp_datavalue_to_int(const mtp_datavalue_t& value, uint32_t index) {
    int32_t result = 0;
    if (is_integer_array(value.type))
        with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            const vector_t<decltype(t)>& items = array_of<decltype(t)>(value);
            if (index < items.count)
                result = static_cast<int32_t>(items.items[index]);
            return true;
        });
    return result;
}

// Different types never compare equal. For lists, the element counts must match, and then each
// pair of temporary elements is compared and released.
bool mtp_datavalue_equal(const mtp_datavalue_t& a, const mtp_datavalue_t& b) {
    if (a.type != b.type)
        return false;
    if (a.type == MTP_TYPE_STR)
        return string_equal(a.text.view, b.text.view);
    if (mtp_datatype_is_integer(a.type))
        return with_integer(
            a.type, [&](auto t) { return scalar_of<decltype(t)>(a) == scalar_of<decltype(t)>(b); });
    uint32_t count = mtp_datavalue_num_elements(a);
    if (count != mtp_datavalue_num_elements(b))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        mtp_datavalue_t x = mtp_datavalue_get_element(a, i);
        mtp_datavalue_t y = mtp_datavalue_get_element(b, i);
        bool same = mtp_datavalue_equal(x, y);
        mtp_datavalue_release(x);
        mtp_datavalue_release(y);
        if (!same)
            return false;
    }
    return true;
}

// Appends to out without clearing it. Each list item is followed by ", ", so ["a","b"] gives "a,
// b, ". Types that match no branch append nothing.
void mtp_datavalue_format(stringbuffer_t& out, const mtp_datavalue_t& value) {
    if (value.type == MTP_TYPE_STR) {
        stringbuffer_append(out, value.text.view);
    } else if (value.type == MTP_TYPE_ASTR) {
        for (uint32_t i = 0; i < stringarray_count(value.strings); ++i)
            stringbuffer_appendf(out, "%s, ", stringarray_get(value.strings, i).text);
    } else if (mtp_datatype_is_integer(value.type)) {
        with_integer(value.type, [&](auto t) {
            format_integer(out, scalar_of<decltype(t)>(value), "");
            return true;
        });
    } else if (is_integer_array(value.type)) {
        with_integer(mtp_datatype_from_array(value.type), [&](auto t) {
            const vector_t<decltype(t)>& items = array_of<decltype(t)>(value);
            for (uint32_t i = 0; i < items.count; ++i)
                format_integer(out, items.items[i], ", ");
            return true;
        });
    }
}

// Formats into a temporary buffer, logs it, and frees it.
void mtp_datavalue_print(const mtp_datavalue_t& value) {
    stringbuffer_t text;
    stringbuffer_initialise(text);
    mtp_datavalue_format(text, value);
    log_print(text.view.text);
    stringbuffer_release(text);
}

// The value list takes the array form of datatype, so Enumeration items and an expanded Range
// share one list. Each initialise runs even after an earlier one fails, because the call comes
// before "&& ok".
bool mtp_dataset_initialise(mtp_dataset_t& set, int32_t form, int32_t datatype) {
    set.form = form;
    bool ok = mtp_datavalue_initialise(set.min_value, datatype);
    ok = mtp_datavalue_initialise(set.max_value, datatype) && ok;
    ok = mtp_datavalue_initialise(set.step, datatype) && ok;
    ok = mtp_datavalue_initialise(set.values, mtp_datatype_to_array(datatype)) && ok;
    return ok;
}

void mtp_dataset_release(mtp_dataset_t& set) {
    mtp_datavalue_release(set.min_value);
    mtp_datavalue_release(set.max_value);
    mtp_datavalue_release(set.step);
    mtp_datavalue_release(set.values);
}

namespace {

// Expands min..max by step into the list. The arithmetic is done in 128 bits, so no
// value wraps at the top of its type; a step of zero or below has no next value.
template <typename T> bool expand_range(mtp_dataset_t& set) {
    using wide_t = __int128;
    // Reads min, max and step as T and widens them. For a UINT8 range of 250..255 with step 1,
    // value reaches 256 and the loop stops, instead of wrapping to 0 and never ending.
    wide_t value = scalar_of<T>(set.min_value);
    wide_t max = scalar_of<T>(set.max_value);
    wide_t step = scalar_of<T>(set.step);
    vector_t<T>& items = array_of<T>(set.values);
    vector_clear(items);
    // Example: min 0, max 10, step 5 gives 0, 5, 10. If min is greater than max, the list is
    // empty.
    while (value <= max) {
        // The cap is checked before appending, so the list never grows past MTP_MaxRangeValues.
        if (items.count == MTP_MaxRangeValues) {
            log_writef(LEVEL_Warning, log_camera, "MTP dataset range cut at %u values",
                       MTP_MaxRangeValues);
            break;
        }
        if (!vector_append(items, static_cast<T>(value)))
            return false;
        // A step of 0 or below stops the loop after the first item, so the list holds min alone.
        if (step <= 0)
            break;
        value += step;
    }
    return true;
}

} // namespace

// set.form must be set, normally by mtp_dataset_initialise, before this is called. None reads
// nothing. Enumeration reads a uint16 count and then that many elements. Range reads min, max and
// step in that order. Each failure logs the field it stopped at and leaves the set partly filled.
bool mtp_dataset_parse(mtp_dataset_t& set, const mtp_buffer_t& buffer, unsigned long& cursor) {
    switch (set.form) {
    case MTP_FORM_None: return true;
    case MTP_FORM_Enumeration: {
        uint16_t count = 0;
        if (!mtp_buffer_extract(buffer, cursor, count)) {
            log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: count");
            return false;
        }
        if (!mtp_datavalue_parse(set.values, buffer, cursor, count)) {
            log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: values");
            return false;
        }
        return true;
    }
    case MTP_FORM_Range: {
        if (!mtp_datavalue_parse(set.min_value, buffer, cursor)) {
            log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: min_value");
            return false;
        }
        if (!mtp_datavalue_parse(set.max_value, buffer, cursor)) {
            log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: max_value");
            return false;
        }
        if (!mtp_datavalue_parse(set.step, buffer, cursor)) {
            log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: step");
            return false;
        }
        // Checked only after all three reads, since string-typed bounds still parse, but only
        // integers can be expanded into a list.
        if (!mtp_datatype_is_integer(set.min_value.type)) {
            log_writef(LEVEL_Error, log_camera, "Invalid type for dataset range: %s: ",
                       mtp_datatype_to_cstr(set.min_value.type));
            return false;
        }
        // The element type comes from min_value. max_value and step share it, because
        // mtp_dataset_initialise gave all three the same datatype.
        return with_integer(set.min_value.type,
                            [&](auto t) { return expand_range<decltype(t)>(set); });
    }
    default:
        log_writef(LEVEL_Error, log_camera, "Failed to extract MTP dataset: form %s",
                   mtp_datasetform_to_cstr(set.form));
        return false;
    }
}

bool mtp_buffer_extract(const mtp_buffer_t& buffer, unsigned long& cursor, mtp_dataset_t& out) {
    return mtp_dataset_parse(out, buffer, cursor);
}

// Prints only the value list. For a Range that is the expanded list; min, max and step are not
// shown on their own.
void mtp_dataset_print(const mtp_dataset_t& set) { mtp_datavalue_print(set.values); }

} // namespace velk
