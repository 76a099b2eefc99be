// The event stream of the EOS extension: records of one poll, and image-format values.
#include "velk/camera/src/eos/eos_events.h"

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/core/log.h"

namespace velk {

namespace {

// PTP data is little-endian, so words are assembled byte by byte, independent of host order and
// alignment: bytes 01 02 00 00 give 0x0201.
uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Writes low byte first, the inverse of read32, so a value built here reads back unchanged.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The bytes of an image-format value with one image, the smallest a value can be.
constexpr size_t FormatValueMin = 4 + 16;
// One image entry is four u32 words: its size, kind, image size and compression.
constexpr uint32_t FormatEntry = 16;
// The low 16 bits of a quality code that holds only one image.
constexpr uint32_t NoSecondImage = 0xFF0F;

// Always returns false, so a caller can end the parse with `return damaged(...)`; the offset
// logged is the start of the failing record.
bool damaged(size_t offset, const char* why) {
    log_writef(LEVEL_Error, log_camera, "EOS event poll damaged at byte %u: %s", unsigned(offset),
               why);
    return false;
}

// The payload of an AvailListChanged record: u32 code, u32 type, u32 count, values.
// `rest` is what is left of the whole poll from the payload on.
bool parse_allowed(const uint8_t* payload, size_t length, size_t rest, eos_event_t& event,
                   const char*& why) {
    // The payload must hold its three header words (code, type, count) before any value is read.
    if (length < 12) {
        why = "an allowed-value record shorter than its header";
        return false;
    }
    event.code = read32(payload);
    event.data_type = read32(payload + 4);
    const uint32_t count = read32(payload + 8);
    const bool formats = event.code == EOS_PROP_ImageFormat;
    // Real bodies send counts that disagree with the record's length, so the values are
    // the ones the record holds; a count that not even the rest of the poll could hold,
    // though, means these bytes are not the record they claim to be.
    const size_t smallest = formats ? FormatValueMin : 4;
    // The bound uses `rest`, the poll from this payload on, not the record's own length, because
    // counts may exceed the record. The 64-bit product cannot overflow for any count. With 20-byte
    // format values, a count of 1000 needs at least 20000 bytes after the header.
    if (uint64_t(count) * smallest > rest - 12) {
        why = "an allowed-value count beyond the data";
        return false;
    }
    const uint8_t* values = payload + 12;
    const size_t bytes = length - 12;
    size_t used = 0;
    uint32_t dropped = 0;
    // The values come from the record's bytes, not from `count`; a trailing piece too short for a
    // value ends the loop without an error.
    while (used < bytes) {
        uint32_t value = 0;
        size_t step = 4;
        // Image-format values vary in length, so the step is the length eos_quality_from_format
        // reports; one it cannot read ends the list.
        if (formats) {
            if (!eos_quality_from_format(values + used, bytes - used, value, step))
                break;
        } else {
            if (bytes - used < 4)
                break;
            value = read32(values + used);
        }
        used += step;
        // Values past the cap are still read and counted, only not stored, so the count check
        // below stays exact.
        if (event.allowed.size() < EOS_MaxAllowedValues)
            event.allowed.push_back(value);
        else
            ++dropped;
    }
    // For example, a count of 3 with two values in the record logs "count 3, the record holds 2",
    // and the record is still kept.
    const size_t held = event.allowed.size() + dropped;
    if (held != count)
        log_writef(LEVEL_Warning, log_camera,
                   "EOS allowed values of 0x%04X: count %u, the record holds %u", event.code, count,
                   unsigned(held));
    if (dropped > 0)
        log_writef(LEVEL_Warning, log_camera, "EOS allowed values of 0x%04X: %u beyond %u dropped",
                   event.code, dropped, EOS_MaxAllowedValues);
    // After the header checks this always succeeds; count mismatches and dropped values are only
    // warnings.
    return true;
}

bool parse_object(const uint8_t* payload, size_t length, eos_event_t& event, const char*& why) {
    // `<=` requires at least one byte after offset 28, so the name has room for its terminating
    // NUL.
    if (length <= EOS_ObjectRecordName) {
        why = "an object record shorter than its layout";
        return false;
    }
    eos_object_record_t& object = event.object;
    object.handle = read32(payload);
    object.storage_id = read32(payload + 4);
    // The u16 at +10 and the u32 at +24 are not read.
    object.format = read16(payload + 8);
    object.group_id = read32(payload + 12);
    object.size = read32(payload + 16);
    object.parent = read32(payload + 20);
    const uint8_t* name = payload + EOS_ObjectRecordName;
    const size_t room = length - EOS_ObjectRecordName;
    size_t n = 0;
    // The NUL is searched only within this record's bytes; n == room means none was found.
    while (n < room && name[n] != 0)
        ++n;
    if (n == room) {
        why = "a file name not ended within its record";
        return false;
    }
    // The NUL is not copied; a name whose first byte is NUL gives an empty string.
    object.name.assign(reinterpret_cast<const char*>(name), n);
    return true;
}

} // namespace

// Each pass advances by the record's size, which is at least 8, so the loop always ends. Records
// already appended stay in `out` when a later record fails.
bool eos_events_parse(const uint8_t* data, size_t length, std::vector<eos_event_t>& out) {
    size_t offset = 0;
    while (offset < length) {
        const size_t left = length - offset;
        if (left < 8)
            return damaged(offset, "a record cut within its header");
        const uint32_t size = read32(data + offset);
        const uint32_t type = read32(data + offset + 4);
        if (size < 8)
            return damaged(offset, "a record size below 8");
        // A size larger than what is left would run past the data.
        if (size > left)
            return damaged(offset, "a record cut at the end of the poll");
        // The terminator ends the parse even if bytes follow it.
        if (type == EOS_EVENT_Terminator)
            return true;
        const uint8_t* payload = data + offset + 8;
        const size_t bytes = size - 8;
        // A fresh event per record keeps the fields this type does not use at their defaults.
        eos_event_t event;
        event.type = type;
        const char* why = nullptr;
        // Unused types are still stepped over by their size; they are simply not appended.
        bool keep = true;
        switch (type) {
        case EOS_EVENT_PropValueChanged:
            if (bytes < 4) {
                why = "a property record without its code";
                break;
            }
            event.code = read32(payload);
            // The value is every byte after the code; it may be empty.
            event.value.assign(payload + 4, payload + bytes);
            break;
        // Failure is reported through `why`, not the return value; left - 8 is the rest of the
        // poll from this payload on.
        case EOS_EVENT_AvailListChanged: parse_allowed(payload, bytes, left - 8, event, why); break;
        case EOS_EVENT_ObjectAddedEx:
        case EOS_EVENT_RequestObjectTransfer: parse_object(payload, bytes, event, why); break;
        case EOS_EVENT_ObjectRemoved:
        case EOS_EVENT_RequestCancelTransfer:
        case EOS_EVENT_CameraStatusChanged:
            if (bytes < 4) {
                why = "a record without its word";
                break;
            }
            event.code = read32(payload);
            break;
        case EOS_EVENT_WillSoonShutdown:
        case EOS_EVENT_ShutdownTimerUpdated:
        case EOS_EVENT_BulbExposureTime:
            // The word is optional: bodies send these with and without it.
            event.code = bytes >= 4 ? read32(payload) : 0;
            break;
        default: keep = false; break;
        }
        // The failing record itself is not appended.
        if (why != nullptr)
            return damaged(offset, why);
        if (keep)
            out.push_back(std::move(event));
        offset += size;
    }
    return true;
}

bool eos_quality_from_format(const uint8_t* data, size_t length, uint32_t& quality, size_t& used) {
    if (length < 4)
        return false;
    const uint32_t count = read32(data);
    // A count of 0 or above 2 is not an image-format value.
    if (count < 1 || count > 2)
        return false;
    size_t offset = 4;
    uint32_t parts[2][3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        // offset never passes length, because each entry was checked against what remained, so
        // this subtraction cannot wrap.
        if (length - offset < FormatEntry)
            return false;
        const uint32_t entry = read32(data + offset);
        // The entry's own size says where the next starts; one below the four words it
        // must hold, or past the value, is not an image-format value.
        if (entry < FormatEntry || entry > length - offset)
            return false;
        parts[i][0] = read32(data + offset + 4);
        parts[i][1] = read32(data + offset + 8);
        parts[i][2] = read32(data + offset + 12);
        // An entry larger than 16 bytes is accepted; its extra bytes are skipped.
        offset += entry;
    }
    // Kind and compression keep only their low 4 bits, the image size its low 8. Example: count 1,
    // kind 1, size 0, compression 3 gives 0x00100000 | 0x00030000 | 0xFF0F = 0x0013FF0F.
    uint32_t code =
        (parts[0][1] & 0xFF) << 24 | (parts[0][0] & 0xF) << 20 | (parts[0][2] & 0xF) << 16;
    if (count == 2)
        code |= (parts[1][1] & 0xFF) << 8 | (parts[1][0] & 0xF) << 4 | (parts[1][2] & 0xF);
    else
        code |= NoSecondImage;
    quality = code;
    used = offset;
    return true;
}

// The inverse of eos_quality_from_format, but within an entry the fields are written as size,
// kind, image size, compression. 0x0013FF0F becomes 20 bytes: count 1, then 16, 1, 0, 3.
void eos_format_from_quality(uint32_t quality, std::vector<uint8_t>& out) {
    out.clear();
    const bool second = (quality & 0xFFFF) != NoSecondImage;
    put32(out, second ? 2 : 1);
    // Entries are always written as 16 bytes, whatever size the camera's own entries had.
    put32(out, FormatEntry);
    put32(out, (quality >> 20) & 0xF);
    put32(out, (quality >> 24) & 0xFF);
    put32(out, (quality >> 16) & 0xF);
    if (!second)
        return;
    put32(out, FormatEntry);
    put32(out, (quality >> 4) & 0xF);
    put32(out, (quality >> 8) & 0xFF);
    put32(out, quality & 0xF);
}

} // namespace velk
