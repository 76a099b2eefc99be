// Camera profiles of Canon EOS bodies: the first event poll a profile holds (events.bin),
// checked when it is loaded and encoded from a definition's readable event list.
#include "velk/camera/src/mtp/sim/mtp_profile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "velk/camera/src/eos/eos_ptp.h"

namespace velk {

namespace {

// Reads a little-endian 32-bit word, low byte first. The caller must make sure four bytes are
// readable; mtp_profile_check_events only reads at offsets where at least 8 bytes remain.
uint32_t read32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Appends the word little-endian, low byte first, so 0xD101 becomes 01 D1 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A number of a definition: a JSON number, or a hex text ("0x30"; "0xF8" for -1 EV).
bool read_word(const json_value_t* value, uint32_t& out) {
    // A null value is an absent member and counts as malformed.
    if (value == nullptr)
        return false;
    if (value->type == JSON_Number) {
        // Only whole numbers whose magnitude fits 32 bits are taken. A negative one is stored as
        // its two's complement, so -1 gives 0xFFFFFFFF.
        if (!value->integral || value->magnitude > UINT32_MAX)
            return false;
        uint64_t magnitude = value->magnitude;
        out = static_cast<uint32_t>(value->negative ? 0 - magnitude : magnitude);
        return true;
    }
    // A text must be "0x" or "0X" followed by 1 to 8 more characters, so at most eight hex digits
    // are read.
    if (value->type != JSON_String || value->text.length < 3 || value->text.length > 10 ||
        value->text.text[0] != '0' || (value->text.text[1] != 'x' && value->text.text[1] != 'X'))
        return false;
    char* end = nullptr;
    unsigned long parsed = strtoul(value->text.text + 2, &end, 16);
    // The parse must consume the whole text, so "0x1G" is refused because strtoul stops at the G.
    if (end != value->text.text + value->text.length)
        return false;
    out = static_cast<uint32_t>(parsed);
    return true;
}

// One value as the camera sends it: a number (u32), a run of numbers (u32 each), or an
// image-format value (an array of [kind, size, compression] images).
bool encode_value(const json_value_t* value, std::vector<uint8_t>& out) {
    uint32_t word = 0;
    // A single number is tried first. Anything else must be a non-empty array.
    if (read_word(value, word)) {
        put32(out, word);
        return true;
    }
    if (value == nullptr || value->type != JSON_Array || value->count == 0)
        return false;
    const json_value_t* first = json_get_element(value, 0);
    // An image-format value is recognised by its first element being an array. At most two images
    // are allowed. The output is the image count, then for each image the word 16, which is the
    // byte length of its block (that word plus three), followed by its three words. For example,
    // [[1,2,3]] encodes to 20 bytes.
    if (first != nullptr && first->type == JSON_Array) {
        if (value->count > 2)
            return false;
        put32(out, value->count);
        for (uint32_t i = 0; i < value->count; ++i) {
            const json_value_t* image = json_get_element(value, i);
            if (image == nullptr || image->type != JSON_Array || image->count != 3)
                return false;
            put32(out, 16);
            for (uint32_t part = 0; part < 3; ++part) {
                if (!read_word(json_get_element(image, part), word))
                    return false;
                put32(out, word);
            }
        }
        return true;
    }
    // A flat run writes one word per element with no count before them. An element that is an
    // array fails here through read_word.
    for (uint32_t i = 0; i < value->count; ++i) {
        if (!read_word(json_get_element(value, i), word))
            return false;
        put32(out, word);
    }
    return true;
}

void put_record(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& payload) {
    // The size counts the 8-byte header too, so an empty payload gives a record of size 8, which
    // is the form of the terminator.
    put32(out, static_cast<uint32_t>(8 + payload.size()));
    put32(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
}

// One entry of the event list: the property's value record, then its allowed values.
bool encode_entry(const json_object_t* entry, std::vector<uint8_t>& out, std::string& reason) {
    uint32_t code = 0;
    // The code must be non-zero and fit in 16 bits, even though it is written as a 32-bit word.
    if (entry == nullptr || entry->type != JSON_Object ||
        !read_word(json_get_member(entry, "code"), code) || code == 0 || code > 0xFFFF) {
        reason = "an event entry has no property code (\"code\": \"0xD101\")";
        return false;
    }
    char name[16];
    // The name only appears in failure reasons, for example "0xD101".
    snprintf(name, sizeof(name), "0x%04X", code);
    std::vector<uint8_t> payload;
    put32(payload, code);
    // "text" wins over "value". The string's bytes are written followed by a terminating zero
    // byte.
    if (json_has_member(entry, "text")) {
        string_t text = json_get_member_string(entry, "text");
        payload.insert(payload.end(), text.text, text.text + text.length);
        payload.push_back(0);
    } else if (!encode_value(json_get_member(entry, "value"), payload)) {
        reason = std::string("the value of ") + name + " is malformed";
        return false;
    }
    // The value record is always written. The allowed-values record follows only when "allowed" is
    // an array.
    put_record(out, EOS_EVENT_PropValueChanged, payload);
    const json_array_t* allowed = json_get_member_array(entry, "allowed");
    if (allowed == nullptr)
        return true;
    // The list type defaults to EOS_TYPE_UInt32. A "list_type" member that is present but
    // malformed refuses the entry instead of falling back.
    uint32_t type = EOS_TYPE_UInt32;
    if (json_has_member(entry, "list_type") &&
        !read_word(json_get_member(entry, "list_type"), type)) {
        reason = std::string("the list type of ") + name + " is malformed";
        return false;
    }
    payload.clear();
    put32(payload, code);
    put32(payload, type);
    // The count is the number of allowed entries, not a byte length. Each entry may itself encode
    // to several words.
    put32(payload, json_get_num_elements(allowed));
    for (uint32_t i = 0; i < json_get_num_elements(allowed); ++i)
        if (!encode_value(json_get_element(allowed, i), payload)) {
            reason =
                std::string("allowed value ") + std::to_string(i) + " of " + name + " is malformed";
            return false;
        }
    put_record(out, EOS_EVENT_AvailListChanged, payload);
    return true;
}

} // namespace

// A profile plays an EOS body exactly when it holds a non-empty first event poll.
bool mtp_profile_is_eos(const mtp_profile_t& profile) { return profile.events_bytes.len > 0; }

bool mtp_profile_check_events(const mtp_buffer_t& events, std::string& reason) {
    size_t at = 0;
    // Each step needs a whole 8-byte record header within the data. Because of this, events.len -
    // at below cannot underflow.
    while (at + 8 <= events.len) {
        uint32_t size = read32(events.data + at);
        uint32_t type = read32(events.data + at + 4);
        // A size under 8 would stop the walk from advancing past the header, and a size of 0 would
        // never advance it at all. A size beyond the remaining bytes would make the next read go
        // past the data.
        if (size < 8 || size > events.len - at) {
            reason = "events.bin: the record at byte " + std::to_string(at) + " has the size " +
                     std::to_string(size) + " (" + std::to_string(events.len - at) +
                     " bytes are left)";
            return false;
        }
        // Only an 8-byte terminator ends the walk, and bytes after it are not examined. A
        // terminator type with a larger size is stepped over like any other record.
        if (type == EOS_EVENT_Terminator && size == 8)
            return true;
        at += size;
    }
    // This is reached when the records run exactly to the end, or when fewer than 8 bytes are left
    // over.
    reason = "events.bin has no terminator";
    return false;
}

bool mtp_profile_define_events(const json_array_t* events, mtp_buffer_t& out, std::string& reason) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < json_get_num_elements(events); ++i)
        if (!encode_entry(json_get_element_object(events, i), bytes, reason))
            return false;
    // The terminator always closes the list, so an empty event list encodes to just 8 bytes, which
    // mtp_profile_check_events accepts.
    put32(bytes, 8);
    put32(bytes, EOS_EVENT_Terminator);
    // The bound is checked after the whole list is encoded. Because of this order, `out` is left
    // untouched on any failure.
    if (bytes.size() > MTP_ProfileMaxFileBytes) {
        reason = "the events take more than " + std::to_string(MTP_ProfileMaxFileBytes) + " bytes";
        return false;
    }
    mtp_buffer_clear(out);
    // The result reflects only whether the append succeeded.
    return mtp_buffer_append(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace velk
