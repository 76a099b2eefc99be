// Camera profiles: loading a profile folder, building one from its readable definition,
// checking its bounds, and taking one from a connected camera. Saving is in
// mtp_profile_save.cpp.
#include "velk/camera/src/mtp/sim/mtp_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/core/file.h"
#include "velk/core/json.h"

namespace velk {

namespace {

// Logs the folder and reason at error level and returns false, so a caller can refuse and return
// in one statement; `folder.text` is printed with `%s`, so it must be null-terminated.
bool refuse(string_t folder, const char* reason) {
    log_writef(LEVEL_Error, log_camera, "PTP profile refused: %s: %s", folder.text, reason);
    return false;
}

// Releases every owned buffer and vector and then initialises again, leaving an empty but usable
// profile. The public entry points call it first and on every failure, so a refused profile never
// keeps half-loaded data.
void reset(mtp_profile_t& profile) {
    mtp_profile_release(profile);
    mtp_profile_initialise(profile);
}

// Parses one property description from the start of `bytes` under the given code and appends it.
// On a parse or append failure, the half-filled info is released here, so the profile's list holds
// only fully parsed entries.
bool add_property(mtp_profile_t& profile, const mtp_buffer_t& bytes, int32_t code) {
    mtp_propertyinfo_t info;
    mtp_propertyinfo_initialise(info, static_cast<mtp_property_t>(code));
    unsigned long cursor = 0;
    if (!mtp_propertyinfo_parse(info, bytes, cursor) || !vector_append(profile.properties, info)) {
        mtp_propertyinfo_release(info);
        return false;
    }
    return true;
}

// A whole number member from 0 to `limit`; an absent member leaves `out` as it was.
bool read_number(const json_object_t* root, const char* name, uint64_t limit, uint64_t& out,
                 std::string& reason) {
    // An absent member returns true without touching `out`. This is how load_behaviour keeps
    // defaults or earlier values for members a file leaves out.
    const json_value_t* value = json_get_member(root, name);
    if (value == nullptr)
        return true;
    // Strings, booleans, negatives, fractions and values above the limit are refused. With limit
    // UINT32_MAX, 4294967295 passes and 4294967296 fails. `magnitude` is the absolute value, so
    // the negative flag has to be tested separately.
    if (value->type != JSON_Number || value->negative || !value->integral ||
        value->magnitude > limit) {
        char text[160];
        // The message quotes the number as written in the JSON text, not re-formatted. A
        // non-number prints as "?", and the `%.*s` precision must be an int, hence the cast.
        snprintf(text, sizeof(text), "%s %.*s is not a whole number from 0 to %llu", name,
                 value->type == JSON_Number ? int(value->number_length) : 1,
                 value->type == JSON_Number ? value->number : "?",
                 static_cast<unsigned long long>(limit));
        reason = text;
        return false;
    }
    out = value->magnitude;
    return true;
}

// A true or false member; an absent member leaves `out` as it was.
bool read_flag(const json_object_t* root, const char* name, bool& out, std::string& reason) {
    const json_value_t* value = json_get_member(root, name);
    if (value == nullptr)
        return true;
    // Only the JSON literals true and false count; 0, 1 or the string "true" are refused.
    if (value->type != JSON_True && value->type != JSON_False) {
        reason = std::string(name) + " is not true or false";
        return false;
    }
    out = value->type == JSON_True;
    return true;
}

// Starts from the current value, so an absent member keeps it. The narrowing cast loses nothing
// because read_number already capped the value at UINT32_MAX.
bool read_u32(const json_object_t* root, const char* name, uint32_t& out, std::string& reason) {
    uint64_t value = out;
    if (!read_number(root, name, UINT32_MAX, value, reason))
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// A code of a definition or profile.json: one to four hex digits and nothing else.
bool parse_code(string_t text, uint16_t& code) {
    char* end = nullptr;
    // Base-16 parse; the end pointer must land exactly at the end of the view. So "5007" gives
    // 0x5007, while "12345" (five digits), "" and "50 7" are refused.
    unsigned long value = strtoul(text.text, &end, 16);
    if (text.length == 0 || text.length > 4 || end != text.text + text.length)
        return false;
    code = static_cast<uint16_t>(value);
    return true;
}

// An array of hex codes; an absent member leaves `out` as it was.
bool read_codes(const json_object_t* root, const char* name, vector_t<uint16_t>& out,
                std::string& reason) {
    // An absent array keeps whatever `out` held, such as the default capture operation.
    const json_array_t* codes = json_get_member_array(root, name);
    if (codes == nullptr)
        return true;
    // The count is checked before `out` is cleared, so an oversized list is refused with the
    // previous codes still in place.
    if (json_get_num_elements(codes) > MTP_ProfileMaxCodes) {
        reason = std::string(name) + " lists more than " + std::to_string(MTP_ProfileMaxCodes) +
                 " codes";
        return false;
    }
    // A present array replaces the list rather than extending it. For example, "capture": []
    // leaves a profile with no capture operations.
    vector_clear(out);
    for (uint32_t i = 0; i < json_get_num_elements(codes); ++i) {
        uint16_t code = 0;
        string_t text = json_get_element_string(codes, i);
        // One bad code fails the whole member, and the codes appended before it stay in `out`. The
        // caller then resets the profile.
        if (!parse_code(text, code)) {
            reason = std::string(name) + ": \"" + std::string(text.text, text.length) +
                     "\" is not a code";
            return false;
        }
        vector_append(out, code);
    }
    return true;
}

// The behaviour members of profile.json (or of a definition). False with the reason when
// a member is out of bounds; the profile may then be half set and is to be reset.
bool load_behaviour(mtp_profile_t& profile, const json_object_t* root, std::string& reason) {
    // A missing object means nothing to change. This covers a profile.json whose root is not an
    // object and a definition without "behaviour".
    if (root == nullptr)
        return true;
    // Capacity is held in bytes but written in MiB. The seed comes from the current value so that
    // an absent member reads back unchanged.
    uint64_t capacity_mb = profile.storage_capacity >> 20;
    // Evaluation stops at the first bad member, whose text is left in `reason`. Members read
    // before it have already been stored, which is why the caller resets.
    if (!read_u32(root, "storage_id", profile.storage_id, reason) ||
        !read_number(root, "storage_capacity_mb", MTP_ProfileMaxCapacityMb, capacity_mb, reason) ||
        !read_u32(root, "busy_after_capture_ms", profile.busy_after_capture_ms, reason) ||
        !read_u32(root, "ready_busy_polls", profile.ready_busy_polls, reason) ||
        !read_u32(root, "liveview_header_offset", profile.liveview_header_offset, reason) ||
        !read_u32(root, "liveview_jpeg_offset", profile.liveview_jpeg_offset, reason) ||
        !read_codes(root, "vendor_properties", profile.vendor_properties, reason) ||
        !read_codes(root, "capture", profile.capture_operations, reason) ||
        !read_flag(root, "needs_ui_lock", profile.eos_needs_ui_lock, reason) ||
        !read_u32(root, "liveview_not_ready", profile.eos_liveview_not_ready, reason) ||
        !read_u32(root, "raw_kb", profile.eos_raw_kb, reason) ||
        !read_u32(root, "af_delay_ms", profile.eos_af_delay_ms, reason) ||
        !read_flag(root, "odd_record_sizes", profile.eos_odd_record_sizes, reason) ||
        !read_flag(root, "split_first_poll", profile.eos_split_first_poll, reason))
        return false;
    // Written back only when the member is present, because shifting the seed back would drop the
    // sub-MiB remainder. For example, 1,500,000,000 bytes >> 20 is 1430, and 1430 << 20 is
    // 1,499,463,680.
    if (json_has_member(root, "storage_capacity_mb"))
        profile.storage_capacity = capacity_mb << 20;
    if (json_has_member(root, "storage_description"))
        stringbuffer_set(profile.storage_description,
                         json_get_member_string(root, "storage_description"));
    return true;
}

// Takes the description and capacity of the StorageInfo bytes. False when they are
// truncated or corrupt.
bool apply_storageinfo(mtp_profile_t& profile) {
    // Fields are read in PTP StorageInfo order: three 16-bit codes, 64-bit max capacity, 64-bit
    // free bytes, 32-bit free objects, then the description string. Only capacity and description
    // are kept; the rest are read to move the cursor.
    const mtp_buffer_t& bytes = profile.storageinfo_bytes;
    unsigned long cursor = 0;
    uint16_t type = 0, filesystem = 0, access = 0;
    uint64_t capacity = 0, free_bytes = 0;
    uint32_t free_objects = 0;
    // The description is decoded into a temporary, so the profile changes only when every field up
    // to it parses.
    stringbuffer_t description;
    stringbuffer_initialise(description);
    bool ok =
        mtp_buffer_extract(bytes, cursor, type) && mtp_buffer_extract(bytes, cursor, filesystem) &&
        mtp_buffer_extract(bytes, cursor, access) && mtp_buffer_extract(bytes, cursor, capacity) &&
        mtp_buffer_extract(bytes, cursor, free_bytes) &&
        mtp_buffer_extract(bytes, cursor, free_objects) &&
        mtp_buffer_extract(bytes, cursor, description);
    if (ok) {
        profile.storage_capacity = capacity;
        stringbuffer_set(profile.storage_description, description.view);
    }
    // Released on both the success and failure paths.
    stringbuffer_release(description);
    return ok;
}

// Definitions: codes are hex texts ("5007"), types their PTP names ("UINT16").
int32_t type_from_name(string_t name) {
    // Only names matching one of the nine listed datatype codes are accepted. Any other name
    // yields -1, and encode_description then refuses the description.
    for (int32_t type : {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF})
        if (string_equal(name, string_make(mtp_datatype_to_cstr(type))))
            return type;
    return -1;
}

bool write_value(mtp_buffer_t& buffer, unsigned long& cursor, int32_t type,
                 const json_value_t* value) {
    // A missing default, current or range/enumeration element fails the description.
    if (value == nullptr)
        return false;
    if (type == MTP_TYPE_STR)
        return value->type == JSON_String && mtp_buffer_write(buffer, cursor, value->text);
    if (value->type != JSON_Number)
        return false;
    // Negatives become their two's-complement pattern here, so -1 written as a one-byte type gives
    // 0xFF.
    uint64_t bits = static_cast<uint64_t>(json_number_to_ll(value));
    // Positive values above INT64_MAX do not fit a long long, so the raw magnitude is used
    // instead. This keeps 18446744073709551615 intact for an 8-byte type.
    if (!value->negative && value->magnitude > INT64_MAX)
        bits = value->magnitude;
    // The width comes from the datatype, and the value is truncated to it. For example, 300
    // written as a one-byte type becomes 44.
    switch (mtp_datatype_size(type)) {
    case 1: return mtp_buffer_write(buffer, cursor, static_cast<uint8_t>(bits));
    case 2: return mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(bits));
    case 4: return mtp_buffer_write(buffer, cursor, static_cast<uint32_t>(bits));
    case 8: return mtp_buffer_write(buffer, cursor, bits);
    default: return false;
    }
}

bool write_codes(mtp_buffer_t& buffer, unsigned long& cursor, const json_array_t* codes) {
    // An absent or non-array member fails, so each of the five code lists in a definition's
    // deviceinfo must be present, even if empty.
    if (codes == nullptr || codes->type != JSON_Array)
        return false;
    uint32_t count = json_get_num_elements(codes);
    // PTP array layout: a 32-bit element count, then each element as 16 bits. A bad code stops
    // with the buffer partly written, and the caller discards it.
    if (!mtp_buffer_write(buffer, cursor, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t code = 0;
        if (!parse_code(json_get_element_string(codes, i), code) ||
            !mtp_buffer_write(buffer, cursor, code))
            return false;
    }
    return true;
}

// Encodes one property description of the definition as a camera would send it.
bool encode_description(mtp_buffer_t& buffer, const json_object_t* desc, int32_t& code) {
    // Layout is code (16 bits), datatype (16), get/set (8), default value, current value, then a
    // form flag and its data. The buffer is shared across descriptions, so it is cleared on each
    // call.
    unsigned long cursor = 0;
    mtp_buffer_clear(buffer);
    uint16_t parsed = 0;
    int32_t type = type_from_name(json_get_member_string(desc, "type"));
    // Code 0 and unknown type names are refused before anything is written. `code` is set only
    // once the code has parsed.
    if (!parse_code(json_get_member_string(desc, "code"), parsed) || parsed == 0 || type < 0)
        return false;
    code = parsed;
    bool ok = mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(code)) &&
              mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(type)) &&
              mtp_buffer_write(buffer, cursor,
                               static_cast<uint8_t>(json_get_member_int(desc, "getset"))) &&
              write_value(buffer, cursor, type, json_get_member(desc, "default")) &&
              write_value(buffer, cursor, type, json_get_member(desc, "current"));
    const json_array_t* range = json_get_member_array(desc, "range");
    const json_array_t* values = json_get_member_array(desc, "enumeration");
    if (!ok)
        return false;
    // Range takes precedence when both forms are given. It needs exactly three elements, written
    // in order (minimum, maximum, step), each in the property's type.
    if (range != nullptr) {
        return json_get_num_elements(range) == 3 &&
               mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_Range)) &&
               write_value(buffer, cursor, type, json_get_element(range, 0)) &&
               write_value(buffer, cursor, type, json_get_element(range, 1)) &&
               write_value(buffer, cursor, type, json_get_element(range, 2));
    }
    if (values != nullptr) {
        uint32_t count = json_get_num_elements(values);
        // The enumeration count field is 16 bits, so more than 65535 values are refused rather
        // than wrapped. The loop stops at the first value that fails.
        ok = count <= UINT16_MAX &&
             mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_Enumeration)) &&
             mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(count));
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = write_value(buffer, cursor, type, json_get_element(values, i));
        return ok;
    }
    // With neither form, the none flag ends the description right after the current value.
    return mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_None));
}

std::string join(string_t folder, const char* name) {
    // The folder view is copied by length and joined with "/", giving for example
    // "<folder>/events.bin".
    return std::string(folder.text, folder.length) + "/" + name;
}

// Absent is kept apart from Failed so optional files (events, profile.json, storageinfo, property
// files) can be skipped, while a present but unreadable file still refuses.
enum load_result_t { LOAD_Absent, LOAD_Done, LOAD_Failed };

// Reads a file of the profile folder whole into `out`, refusing one larger than any
// dataset a camera sends.
load_result_t load_file(string_t folder, const char* name, mtp_buffer_t& out, std::string& reason) {
    // Held as a std::string so the view passed to the file calls is null-terminated and lives
    // until the function returns.
    std::string path = join(folder, name);
    string_t file = string_make(path.c_str());
    if (!file_exists(file))
        return LOAD_Absent;
    uint64_t size = file_num_bytes(file);
    // The size is checked before any read, so an oversized file is refused without loading it. On
    // this refusal and on Absent, `out` is left as it was.
    if (size > MTP_ProfileMaxFileBytes) {
        reason = std::string(name) + " has " + std::to_string(size) + " bytes, more than " +
                 std::to_string(MTP_ProfileMaxFileBytes);
        return LOAD_Failed;
    }
    filecontents_t contents;
    filecontents_initialise(contents);
    // Cleared only once the file is accepted, because append adds to whatever the buffer holds.
    mtp_buffer_clear(out);
    bool ok =
        filecontents_load(contents, file) && mtp_buffer_append(out, contents.data, contents.length);
    filecontents_release(contents);
    // `reason` is set only on failure. On Absent it is untouched, and callers supply their own
    // text.
    if (!ok)
        reason = std::string(name) + " cannot be read";
    return ok ? LOAD_Done : LOAD_Failed;
}

// Loads props/XXXX.bin of every code not loaded yet; an unreadable one is logged and left
// out.
void load_properties(mtp_profile_t& profile, string_t folder, const vector_t<uint16_t>& codes) {
    // One buffer is reused for every file. `reason` is collected but not reported; the warning
    // below names only the file.
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    std::string reason;
    for (uint32_t i = 0; i < codes.count; ++i) {
        // Codes already present are skipped. On the second call, with the vendor codes, a code the
        // standard list already loaded is therefore not added twice, and find_property's first
        // match stays the only one.
        if (mtp_profile_find_property(profile, codes.items[i]) != nullptr)
            continue;
        char name[32];
        // Four uppercase hex digits, so code 0x5007 reads "props/5007.bin".
        snprintf(name, sizeof(name), "props/%04X.bin", codes.items[i]);
        load_result_t loaded = load_file(folder, name, bytes, reason);
        // A missing file is silent and the property is simply not described. Only a file that
        // exists but cannot be read or parsed is warned about.
        if (loaded == LOAD_Absent ||
            (loaded == LOAD_Done && add_property(profile, bytes, codes.items[i])))
            continue;
        log_writef(LEVEL_Warning, log_camera,
                   "PTP profile %s: %s is unreadable, the property is answered as unsupported",
                   folder.text, name);
    }
    mtp_buffer_release(bytes);
}

bool check_limit(string_t source, const char* field, uint64_t value, uint64_t limit) {
    // The limit is inclusive. `source` is the folder, "definition" or "camera", depending on the
    // caller.
    if (value <= limit)
        return true;
    log_writef(LEVEL_Error, log_camera, "PTP profile refused: %s: %s %llu is beyond %llu",
               source.text, field, static_cast<unsigned long long>(value),
               static_cast<unsigned long long>(limit));
    return false;
}

// The camera's first storage as it describes it now; the defaults stay (with a warning)
// when it lists none or does not describe it.
void read_storage(mtp_profile_t& profile, mtp_device_t& device) {
    // Only the first storage ID in the camera's list is used.
    uint32_t count = 0, id = 0;
    unsigned long cursor = 0;
    // The answer is a 32-bit count followed by 32-bit IDs. A failed read, a zero count or a short
    // answer keeps the default storage.
    if (!mtp_device_read(device, MTP_COMMAND_GetStorageIDs, nullptr, 0) ||
        !mtp_buffer_extract(device.buffer, cursor, count) || count == 0 ||
        !mtp_buffer_extract(device.buffer, cursor, id)) {
        log_writef(LEVEL_Warning, log_camera,
                   "PTP profile: the camera lists no storage, the profile has the default one");
        return;
    }
    unsigned int param = id;
    // Cleared first, because the append below adds to existing bytes.
    mtp_buffer_clear(profile.storageinfo_bytes);
    if (!mtp_device_read(device, MTP_COMMAND_GetStorageInfo, &param, 1) ||
        !mtp_buffer_append(profile.storageinfo_bytes, device.buffer.data, device.buffer.len) ||
        !apply_storageinfo(profile)) {
        // Cleared again on failure so no partial copy stays. apply_storageinfo changes capacity
        // and description only on success, so the defaults are intact.
        mtp_buffer_clear(profile.storageinfo_bytes);
        log_writef(LEVEL_Warning, log_camera,
                   "PTP profile: storage 0x%08X is not described, the profile has the default one",
                   id);
        return;
    }
    // The ID is taken only when its storage was described, so storage ID, bytes and description
    // always come from the same source.
    profile.storage_id = id;
}

// The codes of the camera's vendor property list, as it answers the operation its vendor
// table names GetVendorPropCodes; without one, the codes the vendor module added to the
// engine's list (a code the camera gives in both lists is then kept once).
void read_vendor_properties(mtp_profile_t& profile, mtp_device_t& device) {
    // Cleared first, so the list reflects only this camera.
    vector_clear(profile.vendor_properties);
    const vector_t<uint16_t>& operations = profile.deviceinfo.supported_operations;
    for (uint32_t i = 0; i < operations.count; ++i) {
        // Operation codes are named through the device's vendor table. A suffix match lets any
        // vendor-prefixed "...GetVendorPropCodes" operation qualify.
        const char* name = mtp_command_to_cstr(device.vendor, operations.items[i]);
        const char* suffix = "GetVendorPropCodes";
        size_t length = name != nullptr ? strlen(name) : 0;
        // A null or shorter name is skipped before the pointer arithmetic that takes its tail.
        if (length < strlen(suffix) || strcmp(name + length - strlen(suffix), suffix) != 0)
            continue;
        unsigned long cursor = 0;
        // The answer is read as a PTP code array straight into vendor_properties; the first
        // successful read ends the function.
        if (mtp_device_read(device, static_cast<mtp_command_t>(operations.items[i]), nullptr, 0) &&
            mtp_buffer_extract(device.buffer, cursor, profile.vendor_properties))
            return;
        // A failed read clears any partial list, logs, and moves on to the next operation. If none
        // succeeds, control falls through to the fallback.
        vector_clear(profile.vendor_properties);
        log_writef(LEVEL_Warning, log_camera,
                   "PTP profile: the vendor property list cannot be read, the codes the "
                   "engine added are kept instead");
    }
    // device.deviceinfo is the engine's list, while profile.deviceinfo is parsed from the camera's
    // own bytes. Codes in the first but not the second are those the engine added.
    const vector_t<uint16_t>& listed = device.deviceinfo.supported_properties;
    for (uint32_t i = 0; i < listed.count; ++i)
        if (!mtp_deviceinfo_is_supported(profile.deviceinfo,
                                         static_cast<mtp_property_t>(listed.items[i])))
            vector_append(profile.vendor_properties, listed.items[i]);
}

// Whether an operation, by its name in the camera's vendor table, starts a capture.
bool starts_capture(const char* name) {
    // Substring tests, so vendor-prefixed names match. Both texts are needed, because
    // "InitiateOpenCapture" does not contain "InitiateCapture".
    return name != nullptr && (strstr(name, "InitiateCapture") != nullptr ||
                               strstr(name, "InitiateOpenCapture") != nullptr);
}

} // namespace

bool mtp_profile_initialise(mtp_profile_t& profile) {
    // Value-initialises the whole struct first, so every scalar field takes its declared default
    // before the containers are set up.
    profile = mtp_profile_t{};
    mtp_buffer_initialise(profile.deviceinfo_bytes);
    mtp_buffer_initialise(profile.storageinfo_bytes);
    mtp_buffer_initialise(profile.events_bytes);
    stringbuffer_initialise(profile.storage_description);
    // Each initialiser is called before `&& ok`, so all of them run even after an earlier failure,
    // leaving every member releasable.
    bool ok = mtp_deviceinfo_initialise(profile.deviceinfo);
    ok = vector_initialise(profile.properties, 16) && ok;
    ok = vector_initialise(profile.capture_operations, 4) && ok;
    ok = vector_initialise(profile.vendor_properties, 8) && ok;
    // The default capture operation is the standard InitiateCapture. A "capture" member replaces
    // it, and mtp_profile_from_device clears it.
    ok = vector_append(profile.capture_operations, uint16_t(MTP_COMMAND_InitiateCapture)) && ok;
    return stringbuffer_set(profile.storage_description, string_make("Simulated card")) && ok;
}

void mtp_profile_release(mtp_profile_t& profile) {
    mtp_buffer_release(profile.deviceinfo_bytes);
    mtp_buffer_release(profile.storageinfo_bytes);
    mtp_buffer_release(profile.events_bytes);
    mtp_deviceinfo_release(profile.deviceinfo);
    // Each property info is released before the vector that stores them. Nothing is reinitialised,
    // so the profile must be initialised again before reuse, as reset does.
    for (uint32_t i = 0; i < profile.properties.count; ++i)
        mtp_propertyinfo_release(profile.properties.items[i]);
    vector_release(profile.properties);
    vector_release(profile.capture_operations);
    vector_release(profile.vendor_properties);
    stringbuffer_release(profile.storage_description);
}

const mtp_propertyinfo_t* mtp_profile_find_property(const mtp_profile_t& profile, int32_t code) {
    // Linear search; returns the first entry with the code, or null when there is none.
    for (uint32_t i = 0; i < profile.properties.count; ++i)
        if (profile.properties.items[i].code == code)
            return &profile.properties.items[i];
    return nullptr;
}

bool mtp_profile_check(const mtp_profile_t& profile, string_t source) {
    // Checks run in order, and `&&` stops at the first out-of-range field, so only that field is
    // logged. Capacity is compared in MiB, the unit profile.json uses.
    return check_limit(source, "deviceinfo bytes", profile.deviceinfo_bytes.len,
                       MTP_ProfileMaxFileBytes) &&
           check_limit(source, "storageinfo bytes", profile.storageinfo_bytes.len,
                       MTP_ProfileMaxFileBytes) &&
           check_limit(source, "storage_capacity_mb", profile.storage_capacity >> 20,
                       MTP_ProfileMaxCapacityMb) &&
           check_limit(source, "busy_after_capture_ms", profile.busy_after_capture_ms,
                       MTP_ProfileMaxBusyAfterCaptureMs) &&
           check_limit(source, "ready_busy_polls", profile.ready_busy_polls,
                       MTP_ProfileMaxReadyBusyPolls) &&
           check_limit(source, "liveview_header_offset", profile.liveview_header_offset,
                       MTP_ProfileMaxLiveViewOffset) &&
           check_limit(source, "liveview_jpeg_offset", profile.liveview_jpeg_offset,
                       MTP_ProfileMaxLiveViewOffset) &&
           check_limit(source, "vendor_properties count", profile.vendor_properties.count,
                       MTP_ProfileMaxCodes) &&
           check_limit(source, "capture count", profile.capture_operations.count,
                       MTP_ProfileMaxCodes) &&
           check_limit(source, "events bytes", profile.events_bytes.len, MTP_ProfileMaxFileBytes) &&
           check_limit(source, "liveview_not_ready", profile.eos_liveview_not_ready,
                       MTP_ProfileMaxReadyBusyPolls) &&
           check_limit(source, "raw_kb", profile.eos_raw_kb, MTP_ProfileMaxRawKb) &&
           check_limit(source, "af_delay_ms", profile.eos_af_delay_ms,
                       MTP_ProfileMaxBusyAfterCaptureMs);
}

bool mtp_profile_load(mtp_profile_t& profile, string_t folder) {
    // Starts from an empty profile, so each load is independent of the previous one.
    reset(profile);
    std::string reason;
    // deviceinfo.bin is the only required file.
    load_result_t loaded = load_file(folder, "deviceinfo.bin", profile.deviceinfo_bytes, reason);
    if (loaded != LOAD_Done) {
        reset(profile);
        // On Absent, load_file leaves `reason` empty, so a fixed text is given instead.
        return refuse(folder,
                      loaded == LOAD_Absent ? "deviceinfo.bin cannot be read" : reason.c_str());
    }
    unsigned long cursor = 0;
    if (!mtp_deviceinfo_parse(profile.deviceinfo, profile.deviceinfo_bytes, cursor)) {
        reset(profile);
        return refuse(folder, "deviceinfo.bin is truncated or corrupt");
    }
    // The standard property files are loaded now. Vendor ones wait until profile.json has supplied
    // vendor_properties.
    load_properties(profile, folder, profile.deviceinfo.supported_properties);
    // events.bin is optional, but a present file must pass mtp_profile_check_events.
    loaded = load_file(folder, "events.bin", profile.events_bytes, reason);
    if (loaded == LOAD_Failed ||
        (loaded == LOAD_Done && !mtp_profile_check_events(profile.events_bytes, reason))) {
        reset(profile);
        return refuse(folder, reason.c_str());
    }
    mtp_buffer_t json;
    mtp_buffer_initialise(json);
    loaded = load_file(folder, "profile.json", json, reason);
    bool ok = true;
    // A profile.json that exists but cannot be read or is too large refuses the profile.
    if (loaded == LOAD_Failed) {
        ok = false;
    } else if (loaded == LOAD_Done) {
        json_reader_t reader;
        json_initialise(reader);
        // Malformed JSON is only warned about and the defaults stay. Well-formed JSON with an
        // out-of-bounds member refuses the profile.
        if (json_load(reader, string_make(reinterpret_cast<const char*>(json.data), json.len)))
            ok = load_behaviour(profile, json_get_root_object(reader), reason);
        else
            log_writef(LEVEL_Warning, log_camera, "PTP profile %s: profile.json ignored",
                       folder.text);
        json_release(reader);
    }
    mtp_buffer_release(json);
    if (ok) {
        // Read after profile.json, so a valid storageinfo.bin overrides the storage_capacity_mb
        // and storage_description members.
        loaded = load_file(folder, "storageinfo.bin", profile.storageinfo_bytes, reason);
        ok = loaded != LOAD_Failed;
        // A corrupt dataset is cleared and ignored, leaving the values from profile.json or the
        // defaults.
        if (loaded == LOAD_Done && !apply_storageinfo(profile)) {
            log_writef(LEVEL_Warning, log_camera,
                       "PTP profile %s: storageinfo.bin is truncated or corrupt, ignored",
                       folder.text);
            mtp_buffer_clear(profile.storageinfo_bytes);
        }
    }
    if (!ok) {
        reset(profile);
        return refuse(folder, reason.c_str());
    }
    // Bounds are checked before the vendor files are loaded, so vendor_properties holds at most
    // MTP_ProfileMaxCodes codes when the loop runs.
    if (!mtp_profile_check(profile, folder)) {
        reset(profile);
        return false;
    }
    load_properties(profile, folder, profile.vendor_properties);
    return true;
}

bool mtp_profile_define(mtp_profile_t& profile, string_t definition) {
    reset(profile);
    json_reader_t reader;
    json_initialise(reader);
    // An unparseable definition returns false without a log line.
    if (!json_load(reader, definition)) {
        json_release(reader);
        return false;
    }
    const json_object_t* root = json_get_root_object(reader);
    const json_object_t* info = json_get_member_object(root, "deviceinfo");
    mtp_buffer_t& bytes = profile.deviceinfo_bytes;
    unsigned long cursor = 0;
    // Fields are written in the order mtp_deviceinfo_parse reads them. Numbers are narrowed by
    // casts, so a standard_version of 65636 is written as 100.
    bool ok =
        info != nullptr &&
        mtp_buffer_write(bytes, cursor,
                         static_cast<uint16_t>(json_get_member_int(info, "standard_version"))) &&
        mtp_buffer_write(bytes, cursor,
                         static_cast<uint32_t>(json_get_member_ull(info, "extension_id"))) &&
        mtp_buffer_write(bytes, cursor,
                         static_cast<uint16_t>(json_get_member_int(info, "mtp_version"))) &&
        mtp_buffer_write(bytes, cursor, json_get_member_string(info, "extensions")) &&
        mtp_buffer_write(bytes, cursor,
                         static_cast<uint16_t>(json_get_member_int(info, "functional_mode"))) &&
        write_codes(bytes, cursor, json_get_member_array(info, "operations")) &&
        write_codes(bytes, cursor, json_get_member_array(info, "events")) &&
        write_codes(bytes, cursor, json_get_member_array(info, "properties")) &&
        write_codes(bytes, cursor, json_get_member_array(info, "capture_formats")) &&
        write_codes(bytes, cursor, json_get_member_array(info, "playback_formats")) &&
        mtp_buffer_write(bytes, cursor, json_get_member_string(info, "manufacturer")) &&
        mtp_buffer_write(bytes, cursor, json_get_member_string(info, "model")) &&
        mtp_buffer_write(bytes, cursor, json_get_member_string(info, "device_version")) &&
        mtp_buffer_write(bytes, cursor, json_get_member_string(info, "serial_number"));
    // The cursor is rewound and the bytes parsed back, so a definition goes through the same
    // parser as deviceinfo.bin.
    cursor = 0;
    ok = ok && mtp_deviceinfo_parse(profile.deviceinfo, bytes, cursor);
    if (!ok)
        log_writef(LEVEL_Error, log_camera, "PTP profile definition: bad deviceinfo");
    const json_array_t* descriptions = json_get_member_array(root, "descriptions");
    mtp_buffer_t desc;
    mtp_buffer_initialise(desc);
    // The loop stops at the first bad description, and the log gives its index.
    for (uint32_t i = 0; ok && i < json_get_num_elements(descriptions); ++i) {
        int32_t code = 0;
        ok = encode_description(desc, json_get_element_object(descriptions, i), code) &&
             add_property(profile, desc, code);
        if (!ok)
            log_writef(LEVEL_Error, log_camera, "PTP profile definition: bad description %u", i);
    }
    mtp_buffer_release(desc);
    std::string reason;
    const json_array_t* events = json_get_member_array(root, "events");
    // The "events" member is optional; when present it is encoded into events_bytes and must pass
    // there.
    if (ok && events != nullptr &&
        !mtp_profile_define_events(events, profile.events_bytes, reason)) {
        log_writef(LEVEL_Error, log_camera, "PTP profile definition: %s", reason.c_str());
        ok = false;
    }
    // The "behaviour" object is optional and uses the same member names and bounds as
    // profile.json.
    if (ok && !load_behaviour(profile, json_get_member_object(root, "behaviour"), reason)) {
        log_writef(LEVEL_Error, log_camera, "PTP profile definition: %s", reason.c_str());
        ok = false;
    }
    // The definition must also pass the common bounds. On any failure the profile is reset, so the
    // caller never sees a partly defined one.
    ok = ok && mtp_profile_check(profile, string_make("definition"));
    json_release(reader);
    if (!ok)
        reset(profile);
    return ok;
}

bool mtp_profile_from_device(mtp_profile_t& profile, mtp_device_t& device) {
    reset(profile);
    // The camera's raw DeviceInfo dataset is stored as received, so a saved profile replays
    // exactly what the camera sent.
    const mtp_buffer_t& received = device.received_deviceinfo;
    unsigned long cursor = 0;
    // Refused when the device has no valid DeviceInfo, the dataset is empty, or it does not parse.
    if (!device.deviceinfo_valid || received.len == 0 ||
        !mtp_buffer_append(profile.deviceinfo_bytes, received.data, received.len) ||
        !mtp_deviceinfo_parse(profile.deviceinfo, profile.deviceinfo_bytes, cursor)) {
        reset(profile);
        log_writef(LEVEL_Error, log_camera, "PTP profile: no DeviceInfo was received");
        return false;
    }
    // Taken from the engine's list, which can include vendor-added codes, so their descriptions
    // are captured too.
    const vector_t<uint16_t>& listed = device.deviceinfo.supported_properties;
    // Must follow the parse above, because it compares against profile.deviceinfo.
    read_vendor_properties(profile, device);
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    for (uint32_t i = 0; i < listed.count; ++i) {
        const mtp_property_t code = static_cast<mtp_property_t>(listed.items[i]);
        // One never asked for is asked for now; the engine keeps it as it arrives.
        if (!mtp_device_received_description(device, code, bytes) &&
            (mtp_device_get_propertyinfo(device, code) == nullptr ||
             !mtp_device_received_description(device, code, bytes)))
            continue;
        // An unparsable description is logged and left out; the profile is still produced.
        if (!add_property(profile, bytes, code))
            log_writef(LEVEL_Warning, log_camera,
                       "PTP profile: the description of property 0x%04X cannot be parsed, left "
                       "out",
                       listed.items[i]);
    }
    mtp_buffer_release(bytes);
    read_storage(profile, device);
    // The default InitiateCapture is dropped, so only the camera's own capture operations remain.
    // If none matches, the list is empty.
    vector_clear(profile.capture_operations);
    const vector_t<uint16_t>& operations = profile.deviceinfo.supported_operations;
    for (uint32_t i = 0; i < operations.count; ++i)
        if (starts_capture(mtp_command_to_cstr(device.vendor, operations.items[i])))
            vector_append(profile.capture_operations, operations.items[i]);
    // What a camera sends is untrusted: a profile that could not be loaded is not saved.
    if (!mtp_profile_check(profile, string_make("camera"))) {
        // Reset on refusal, like the other entry points.
        reset(profile);
        return false;
    }
    return true;
}

void mtp_profile_copy_behaviour(mtp_profile_t& profile, const mtp_profile_t& from) {
    // Copies only timing, live-view offsets and EOS flags. Storage, DeviceInfo, properties, vendor
    // codes and capture operations of `profile` are left as they are.
    profile.busy_after_capture_ms = from.busy_after_capture_ms;
    profile.ready_busy_polls = from.ready_busy_polls;
    profile.liveview_header_offset = from.liveview_header_offset;
    profile.liveview_jpeg_offset = from.liveview_jpeg_offset;
    profile.eos_needs_ui_lock = from.eos_needs_ui_lock;
    profile.eos_liveview_not_ready = from.eos_liveview_not_ready;
    profile.eos_raw_kb = from.eos_raw_kb;
    profile.eos_af_delay_ms = from.eos_af_delay_ms;
    profile.eos_odd_record_sizes = from.eos_odd_record_sizes;
    profile.eos_split_first_poll = from.eos_split_first_poll;
}

} // namespace velk
