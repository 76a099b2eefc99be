// Camera profiles: loading a profile folder, building one from its readable definition,
// and saving it.
#include "velk/camera/src/mtp/sim/mtp_profile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/core/file.h"
#include "velk/core/filename.h"
#include "velk/core/json.h"
#include "velk/core/path.h"

namespace velk {

namespace {

bool refuse(string_t folder, const char* reason) {
    log_writef(LEVEL_Error, log_camera, "PTP profile refused: %s: %s", folder.text, reason);
    return false;
}

void reset(mtp_profile_t& profile) {
    mtp_profile_release(profile);
    mtp_profile_initialise(profile);
}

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

void load_behaviour(mtp_profile_t& profile, const json_object_t* root) {
    if (root == nullptr)
        return;
    if (json_has_member(root, "storage_id"))
        profile.storage_id = static_cast<uint32_t>(json_get_member_ull(root, "storage_id"));
    if (json_has_member(root, "storage_description"))
        stringbuffer_set(profile.storage_description,
                         json_get_member_string(root, "storage_description"));
    if (json_has_member(root, "storage_capacity_mb"))
        profile.storage_capacity = json_get_member_ull(root, "storage_capacity_mb") << 20;
    if (json_has_member(root, "busy_after_capture_ms"))
        profile.busy_after_capture_ms =
            static_cast<uint32_t>(json_get_member_ull(root, "busy_after_capture_ms"));
    if (json_has_member(root, "ready_busy_polls"))
        profile.ready_busy_polls =
            static_cast<uint32_t>(json_get_member_ull(root, "ready_busy_polls"));
    if (json_has_member(root, "liveview_header_offset"))
        profile.liveview_header_offset =
            static_cast<uint32_t>(json_get_member_ull(root, "liveview_header_offset"));
    if (json_has_member(root, "liveview_jpeg_offset"))
        profile.liveview_jpeg_offset =
            static_cast<uint32_t>(json_get_member_ull(root, "liveview_jpeg_offset"));
    const json_array_t* vendor = json_get_member_array(root, "vendor_properties");
    if (vendor != nullptr) {
        vector_clear(profile.vendor_properties);
        for (uint32_t i = 0; i < json_get_num_elements(vendor); ++i)
            vector_append(profile.vendor_properties,
                          static_cast<uint16_t>(
                              strtoul(json_get_element_string(vendor, i).text, nullptr, 16)));
    }
    const json_array_t* capture = json_get_member_array(root, "capture");
    if (capture != nullptr) {
        vector_clear(profile.capture_operations);
        for (uint32_t i = 0; i < json_get_num_elements(capture); ++i)
            vector_append(profile.capture_operations,
                          static_cast<uint16_t>(
                              strtoul(json_get_element_string(capture, i).text, nullptr, 16)));
    }
}

// Definitions: codes are hex texts ("5007"), types their PTP names ("UINT16").
int32_t type_from_name(string_t name) {
    for (int32_t type : {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF})
        if (string_equal(name, string_make(mtp_datatype_to_cstr(type))))
            return type;
    return -1;
}

bool write_value(mtp_buffer_t& buffer, unsigned long& cursor, int32_t type,
                 const json_value_t* value) {
    if (value == nullptr)
        return false;
    if (type == MTP_TYPE_STR)
        return value->type == JSON_String && mtp_buffer_write(buffer, cursor, value->text);
    if (value->type != JSON_Number)
        return false;
    uint64_t bits = static_cast<uint64_t>(json_number_to_ll(value));
    if (!value->negative && value->magnitude > INT64_MAX)
        bits = value->magnitude;
    switch (mtp_datatype_size(type)) {
    case 1: return mtp_buffer_write(buffer, cursor, static_cast<uint8_t>(bits));
    case 2: return mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(bits));
    case 4: return mtp_buffer_write(buffer, cursor, static_cast<uint32_t>(bits));
    case 8: return mtp_buffer_write(buffer, cursor, bits);
    default: return false;
    }
}

// A code of a definition: one to four hex digits and nothing else.
bool parse_code(string_t text, uint16_t& code) {
    char* end = nullptr;
    unsigned long value = strtoul(text.text, &end, 16);
    if (text.length == 0 || text.length > 4 || end != text.text + text.length)
        return false;
    code = static_cast<uint16_t>(value);
    return true;
}

bool write_codes(mtp_buffer_t& buffer, unsigned long& cursor, const json_array_t* codes) {
    if (codes == nullptr || codes->type != JSON_Array)
        return false;
    uint32_t count = json_get_num_elements(codes);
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
    unsigned long cursor = 0;
    mtp_buffer_clear(buffer);
    uint16_t parsed = 0;
    int32_t type = type_from_name(json_get_member_string(desc, "type"));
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
    if (range != nullptr) {
        return json_get_num_elements(range) == 3 &&
               mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_Range)) &&
               write_value(buffer, cursor, type, json_get_element(range, 0)) &&
               write_value(buffer, cursor, type, json_get_element(range, 1)) &&
               write_value(buffer, cursor, type, json_get_element(range, 2));
    }
    if (values != nullptr) {
        uint32_t count = json_get_num_elements(values);
        ok = count <= UINT16_MAX &&
             mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_Enumeration)) &&
             mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(count));
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = write_value(buffer, cursor, type, json_get_element(values, i));
        return ok;
    }
    return mtp_buffer_write(buffer, cursor, uint8_t(MTP_FORM_None));
}

std::string join(string_t folder, const char* name) {
    return std::string(folder.text, folder.length) + "/" + name;
}

// Loads props/XXXX.bin of every code not loaded yet; an unreadable one is logged and left
// out.
void load_properties(mtp_profile_t& profile, string_t folder, const vector_t<uint16_t>& codes) {
    std::string path;
    filecontents_t contents;
    for (uint32_t i = 0; i < codes.count; ++i) {
        if (mtp_profile_find_property(profile, codes.items[i]) != nullptr)
            continue;
        char name[32];
        snprintf(name, sizeof(name), "props/%04X.bin", codes.items[i]);
        path = join(folder, name);
        if (!file_exists(string_make(path.c_str())))
            continue;
        mtp_buffer_t bytes;
        mtp_buffer_initialise(bytes);
        filecontents_initialise(contents);
        bool ok = filecontents_load(contents, string_make(path.c_str())) &&
                  mtp_buffer_append(bytes, contents.data, contents.length) &&
                  add_property(profile, bytes, codes.items[i]);
        filecontents_release(contents);
        mtp_buffer_release(bytes);
        if (!ok)
            log_writef(LEVEL_Warning, log_camera,
                       "PTP profile %s: %s is unreadable, the property is answered as unsupported",
                       folder.text, name);
    }
}

} // namespace

bool mtp_profile_initialise(mtp_profile_t& profile) {
    profile = mtp_profile_t{};
    mtp_buffer_initialise(profile.deviceinfo_bytes);
    stringbuffer_initialise(profile.storage_description);
    bool ok = mtp_deviceinfo_initialise(profile.deviceinfo);
    ok = vector_initialise(profile.properties, 16) && ok;
    ok = vector_initialise(profile.capture_operations, 4) && ok;
    ok = vector_initialise(profile.vendor_properties, 8) && ok;
    ok = vector_append(profile.capture_operations, uint16_t(MTP_COMMAND_InitiateCapture)) && ok;
    return stringbuffer_set(profile.storage_description, string_make("Simulated card")) && ok;
}

void mtp_profile_release(mtp_profile_t& profile) {
    mtp_buffer_release(profile.deviceinfo_bytes);
    mtp_deviceinfo_release(profile.deviceinfo);
    for (uint32_t i = 0; i < profile.properties.count; ++i)
        mtp_propertyinfo_release(profile.properties.items[i]);
    vector_release(profile.properties);
    vector_release(profile.capture_operations);
    vector_release(profile.vendor_properties);
    stringbuffer_release(profile.storage_description);
}

const mtp_propertyinfo_t* mtp_profile_find_property(const mtp_profile_t& profile, int32_t code) {
    for (uint32_t i = 0; i < profile.properties.count; ++i)
        if (profile.properties.items[i].code == code)
            return &profile.properties.items[i];
    return nullptr;
}

bool mtp_profile_load(mtp_profile_t& profile, string_t folder) {
    reset(profile);
    filecontents_t contents;
    filecontents_initialise(contents);
    std::string path = join(folder, "deviceinfo.bin");
    if (!filecontents_load(contents, string_make(path.c_str())))
        return refuse(folder, "deviceinfo.bin cannot be read");
    mtp_buffer_append(profile.deviceinfo_bytes, contents.data, contents.length);
    filecontents_release(contents);
    unsigned long cursor = 0;
    if (!mtp_deviceinfo_parse(profile.deviceinfo, profile.deviceinfo_bytes, cursor)) {
        reset(profile);
        return refuse(folder, "deviceinfo.bin is truncated or corrupt");
    }
    load_properties(profile, folder, profile.deviceinfo.supported_properties);
    path = join(folder, "profile.json");
    if (file_exists(string_make(path.c_str()))) {
        json_reader_t reader;
        json_initialise(reader);
        filecontents_initialise(contents);
        if (filecontents_load(contents, string_make(path.c_str())) &&
            json_load(reader, filecontents_as_string(contents)))
            load_behaviour(profile, json_get_root_object(reader));
        else
            log_writef(LEVEL_Warning, log_camera, "PTP profile %s: profile.json ignored",
                       folder.text);
        filecontents_release(contents);
        json_release(reader);
    }
    load_properties(profile, folder, profile.vendor_properties);
    return true;
}

bool mtp_profile_define(mtp_profile_t& profile, string_t definition) {
    reset(profile);
    json_reader_t reader;
    json_initialise(reader);
    if (!json_load(reader, definition)) {
        json_release(reader);
        return false;
    }
    const json_object_t* root = json_get_root_object(reader);
    const json_object_t* info = json_get_member_object(root, "deviceinfo");
    mtp_buffer_t& bytes = profile.deviceinfo_bytes;
    unsigned long cursor = 0;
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
    cursor = 0;
    ok = ok && mtp_deviceinfo_parse(profile.deviceinfo, bytes, cursor);
    if (!ok)
        log_writef(LEVEL_Error, log_camera, "PTP profile definition: bad deviceinfo");
    const json_array_t* descriptions = json_get_member_array(root, "descriptions");
    mtp_buffer_t desc;
    mtp_buffer_initialise(desc);
    for (uint32_t i = 0; ok && i < json_get_num_elements(descriptions); ++i) {
        int32_t code = 0;
        ok = encode_description(desc, json_get_element_object(descriptions, i), code) &&
             add_property(profile, desc, code);
        if (!ok)
            log_writef(LEVEL_Error, log_camera, "PTP profile definition: bad description %u", i);
    }
    mtp_buffer_release(desc);
    if (ok)
        load_behaviour(profile, json_get_member_object(root, "behaviour"));
    json_release(reader);
    if (!ok)
        reset(profile);
    return ok;
}

bool mtp_profile_save(const mtp_profile_t& profile, string_t folder) {
    std::string props = join(folder, "props");
    if (!path_create(string_make(props.c_str())))
        return false;
    std::string path = join(folder, "deviceinfo.bin");
    if (!file_write_atomic(string_make(path.c_str()), profile.deviceinfo_bytes.data,
                           profile.deviceinfo_bytes.len))
        return false;
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    bool ok = true;
    for (uint32_t i = 0; i < profile.properties.count && ok; ++i) {
        const mtp_propertyinfo_t& info = profile.properties.items[i];
        char name[32];
        snprintf(name, sizeof(name), "props/%04X.bin", static_cast<unsigned>(info.code));
        unsigned long cursor = 0;
        mtp_buffer_clear(bytes);
        path = join(folder, name);
        ok = mtp_propertyinfo_write(info, bytes, cursor) &&
             file_write_atomic(string_make(path.c_str()), bytes.data, bytes.len);
    }
    mtp_buffer_release(bytes);
    if (!ok)
        return false;
    json_writer_t writer;
    json_clear(writer);
    filename_t file;
    filename_initialise(file);
    path = join(folder, "profile.json");
    filename_set(file, string_make(path.c_str()));
    ok = json_open(writer, file);
    filename_release(file);
    if (!ok)
        return false;
    json_block_t root;
    json_begin_object(writer, nullptr, root, "", true);
    json_add_uint(root, "storage_id", profile.storage_id);
    json_add_string(root, "storage_description", profile.storage_description.view);
    json_add_ull(root, "storage_capacity_mb", profile.storage_capacity >> 20);
    json_add_uint(root, "busy_after_capture_ms", profile.busy_after_capture_ms);
    // The vendor behaviour is written only for a camera that has some.
    mtp_profile_t defaults;
    if (profile.vendor_properties.count > 0 ||
        profile.ready_busy_polls != defaults.ready_busy_polls ||
        profile.liveview_header_offset != defaults.liveview_header_offset ||
        profile.liveview_jpeg_offset != defaults.liveview_jpeg_offset) {
        json_add_uint(root, "ready_busy_polls", profile.ready_busy_polls);
        json_add_uint(root, "liveview_header_offset", profile.liveview_header_offset);
        json_add_uint(root, "liveview_jpeg_offset", profile.liveview_jpeg_offset);
        json_block_t vendor;
        json_begin_array(writer, &root, vendor, "vendor_properties", false);
        for (uint32_t i = 0; i < profile.vendor_properties.count; ++i) {
            char code[8];
            snprintf(code, sizeof(code), "%04X", profile.vendor_properties.items[i]);
            json_add_string(vendor, "", string_make(code));
        }
        json_end_array(vendor);
    }
    json_block_t capture;
    json_begin_array(writer, &root, capture, "capture", false);
    for (uint32_t i = 0; i < profile.capture_operations.count; ++i) {
        char code[8];
        snprintf(code, sizeof(code), "%04X", profile.capture_operations.items[i]);
        json_add_string(capture, "", string_make(code));
    }
    json_end_array(capture);
    json_end_object(root);
    return json_close(writer);
}

bool mtp_profile_from_device(mtp_profile_t& profile, mtp_device_t& device) {
    reset(profile);
    if (!device.deviceinfo_valid)
        return false;
    unsigned long cursor = 0;
    if (!mtp_deviceinfo_write(device.deviceinfo, profile.deviceinfo_bytes, cursor)) {
        reset(profile);
        return false;
    }
    cursor = 0;
    mtp_deviceinfo_parse(profile.deviceinfo, profile.deviceinfo_bytes, cursor);
    const vector_t<uint16_t>& codes = device.deviceinfo.supported_properties;
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    for (uint32_t i = 0; i < codes.count; ++i) {
        if (mtp_profile_find_property(profile, codes.items[i]) != nullptr)
            continue;
        mtp_propertyinfo_t* info =
            mtp_device_get_propertyinfo(device, static_cast<mtp_property_t>(codes.items[i]));
        if (info == nullptr || info->desc_dirty)
            continue;
        mtp_buffer_clear(bytes);
        cursor = 0;
        if (mtp_propertyinfo_write(*info, bytes, cursor))
            add_property(profile, bytes, codes.items[i]);
    }
    mtp_buffer_release(bytes);
    return true;
}

} // namespace velk
