// The DeviceInfo, ObjectInfo and DevicePropDesc datasets.
#include "velk/camera/src/mtp/mtp_datasets.h"

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

// Logs which DeviceInfo field failed and returns false, so each parse step can fail with a single
// return.
bool deviceinfo_fail(const char* field) {
    log_writef(LEVEL_Error, log_camera, "Failed to extract MTP DeviceInfo: %s", field);
    return false;
}

// Writes the count, then each code in order, which is the layout the array readers take back.
// Writing stops at the first failure.
bool write_codes(mtp_buffer_t& buffer, unsigned long& cursor, const vector_t<uint16_t>& codes) {
    if (!mtp_buffer_write(buffer, cursor, codes.count))
        return false;
    for (uint32_t i = 0; i < codes.count; ++i)
        if (!mtp_buffer_write(buffer, cursor, codes.items[i]))
            return false;
    return true;
}

// A linear search. A code outside 0 to 65535 can never equal a stored 16-bit code.
bool contains(const vector_t<uint16_t>& codes, int32_t code) {
    for (uint32_t i = 0; i < codes.count; ++i)
        if (codes.items[i] == code)
            return true;
    return false;
}

// Logs on every call, even when nothing changes. Removing deletes only the first match, and adding
// appends only when the code is absent, so a list without duplicates stays that way.
void override_code(vector_t<uint16_t>& codes, int32_t code, const char* name, bool supported) {
    log_writef(LEVEL_Info, log_camera, "Overriding %s to: %s", name,
               supported ? "supported" : "unsupported");
    for (uint32_t i = 0; i < codes.count; ++i)
        if (codes.items[i] == code) {
            if (!supported)
                vector_remove(codes, i);
            return;
        }
    if (supported)
        vector_append(codes, static_cast<uint16_t>(code));
}

// %*s with an empty string prints indent spaces. Each code is shown as four hex digits, followed
// by its name.
void print_codes(const char* heading, const vector_t<uint16_t>& codes, int indent, uint32_t vendor,
                 const char* (*name)(uint32_t, int32_t)) {
    log_printf("\n%*s%s", indent, "", heading);
    for (uint32_t i = 0; i < codes.count; ++i)
        log_printf("\n%*s%04X - %s", indent + 2, "", codes.items[i], name(vendor, codes.items[i]));
}

// Adapts the format lookup, which takes no vendor, to the name-function shape print_codes expects.
const char* format_name(uint32_t, int32_t code) { return mtp_format_to_cstr(code); }

// The vendor whose names the DeviceInfo's codes have.
uint32_t vendor_of(const mtp_deviceinfo_t& info) {
    return mtp_names_vendor(info.extension_id, info.manufacturer.view);
}

// Works like deviceinfo_fail, but for DevicePropDesc fields.
bool propertyinfo_fail(const char* field) {
    log_writef(LEVEL_Error, log_camera, "Failed to extract MTP propertyinfo: %s", field);
    return false;
}

} // namespace

// Every container is set up even when an earlier one failed; ok only records whether all of them
// succeeded.
bool mtp_deviceinfo_initialise(mtp_deviceinfo_t& info) {
    info = mtp_deviceinfo_t{};
    version_initialise(info.version);
    stringbuffer_initialise(info.extensions);
    stringbuffer_initialise(info.manufacturer);
    stringbuffer_initialise(info.model);
    stringbuffer_initialise(info.device_version);
    stringbuffer_initialise(info.serial_number);
    bool ok = vector_initialise(info.supported_operations, 8);
    ok = vector_initialise(info.supported_events, 8) && ok;
    ok = vector_initialise(info.supported_properties, 8) && ok;
    ok = vector_initialise(info.capture_formats, 8) && ok;
    ok = vector_initialise(info.playback_formats, 8) && ok;
    return ok;
}

void mtp_deviceinfo_release(mtp_deviceinfo_t& info) {
    stringbuffer_release(info.extensions);
    stringbuffer_release(info.manufacturer);
    stringbuffer_release(info.model);
    stringbuffer_release(info.device_version);
    stringbuffer_release(info.serial_number);
    vector_release(info.supported_operations);
    vector_release(info.supported_events);
    vector_release(info.supported_properties);
    vector_release(info.capture_formats);
    vector_release(info.playback_formats);
}

bool mtp_deviceinfo_parse(mtp_deviceinfo_t& info, const mtp_buffer_t& buffer,
                          unsigned long& cursor) {
    // Every field is emptied first, so a failed parse leaves the fields after the failing one
    // empty instead of holding data from an earlier parse.
    info.standard_version = 0;
    info.extension_id = 0;
    info.mtp_version = 0;
    info.functional_mode = 0;
    stringbuffer_clear(info.extensions);
    stringbuffer_clear(info.manufacturer);
    stringbuffer_clear(info.model);
    stringbuffer_clear(info.device_version);
    stringbuffer_clear(info.serial_number);
    vector_clear(info.supported_operations);
    vector_clear(info.supported_events);
    vector_clear(info.supported_properties);
    vector_clear(info.capture_formats);
    vector_clear(info.playback_formats);

    // Fields are read in DeviceInfo dataset order. Each failure returns at once, leaving the
    // cursor past the fields already read.
    if (!mtp_buffer_extract(buffer, cursor, info.standard_version))
        return deviceinfo_fail("standard_version");
    if (!mtp_buffer_extract(buffer, cursor, info.extension_id))
        return deviceinfo_fail("extension_id");
    if (!mtp_buffer_extract(buffer, cursor, info.mtp_version))
        return deviceinfo_fail("mtp_version");
    if (!mtp_buffer_extract(buffer, cursor, info.extensions))
        return deviceinfo_fail("extensions");
    if (!mtp_buffer_extract(buffer, cursor, info.functional_mode))
        return deviceinfo_fail("functional_mode");
    if (!mtp_buffer_extract(buffer, cursor, info.supported_operations))
        return deviceinfo_fail("supported_operations");
    if (!mtp_buffer_extract(buffer, cursor, info.supported_events))
        return deviceinfo_fail("supported_events");
    if (!mtp_buffer_extract(buffer, cursor, info.supported_properties))
        return deviceinfo_fail("supported_properties");
    if (!mtp_buffer_extract(buffer, cursor, info.capture_formats))
        return deviceinfo_fail("capture_formats");
    if (!mtp_buffer_extract(buffer, cursor, info.playback_formats))
        return deviceinfo_fail("playback_formats");
    if (!mtp_buffer_extract(buffer, cursor, info.manufacturer))
        return deviceinfo_fail("manufacturer");
    if (!mtp_buffer_extract(buffer, cursor, info.model))
        return deviceinfo_fail("model");
    if (!mtp_buffer_extract(buffer, cursor, info.device_version))
        return deviceinfo_fail("device_version");
    if (!mtp_buffer_extract(buffer, cursor, info.serial_number))
        return deviceinfo_fail("serial_number");
    // The stamp moves only after a complete parse, so a reader comparing versions never sees a
    // partly filled DeviceInfo as new.
    version_increment(info.version);
    return true;
}

bool mtp_deviceinfo_write(const mtp_deviceinfo_t& info, mtp_buffer_t& buffer,
                          unsigned long& cursor) {
    // Writes in the same order as the parse. The && chain stops at the first failure, and the
    // bytes already appended stay in the buffer.
    return mtp_buffer_write(buffer, cursor, info.standard_version) &&
           mtp_buffer_write(buffer, cursor, info.extension_id) &&
           mtp_buffer_write(buffer, cursor, info.mtp_version) &&
           mtp_buffer_write(buffer, cursor, info.extensions.view) &&
           mtp_buffer_write(buffer, cursor, info.functional_mode) &&
           write_codes(buffer, cursor, info.supported_operations) &&
           write_codes(buffer, cursor, info.supported_events) &&
           write_codes(buffer, cursor, info.supported_properties) &&
           write_codes(buffer, cursor, info.capture_formats) &&
           write_codes(buffer, cursor, info.playback_formats) &&
           mtp_buffer_write(buffer, cursor, info.manufacturer.view) &&
           mtp_buffer_write(buffer, cursor, info.model.view) &&
           mtp_buffer_write(buffer, cursor, info.device_version.view) &&
           mtp_buffer_write(buffer, cursor, info.serial_number.view);
}

void mtp_deviceinfo_print(const mtp_deviceinfo_t& info, int indent) {
    log_printf("\n%*sStandard Version:        %u", indent, "", info.standard_version);
    log_printf("\n%*sMTP Vendor Extension ID: %u", indent, "", info.extension_id);
    log_printf("\n%*sMTP Version:             %u", indent, "", info.mtp_version);
    log_printf("\n%*sMTP Extensions:          %s", indent, "", info.extensions.view.text);
    log_printf("\n%*sFunctional Mode:         %u", indent, "", info.functional_mode);
    // The vendor is looked up once, so vendor-specific operation, event and property codes are
    // printed with that vendor's names.
    const uint32_t vendor = vendor_of(info);
    print_codes("Operations Supported:", info.supported_operations, indent, vendor,
                mtp_command_to_cstr);
    print_codes("Events Supported:", info.supported_events, indent, vendor, mtp_event_to_cstr);
    print_codes("Device Properties Supported:", info.supported_properties, indent, vendor,
                mtp_property_to_cstr);
    print_codes("Capture Formats:", info.capture_formats, indent, vendor, format_name);
    print_codes("Playback Formats:", info.playback_formats, indent, vendor, format_name);
    log_printf("\n%*sManufacturer:            %s", indent, "", info.manufacturer.view.text);
    log_printf("\n%*sModel:                   %s", indent, "", info.model.view.text);
    log_printf("\n%*sDevice Version:          %s", indent, "", info.device_version.view.text);
    log_printf("\n%*sSerial Number:           %s", indent, "", info.serial_number.view.text);
}

// The overload chooses the list by the code's enum type, so the same number can be supported as a
// property but not as an operation.
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_command_t code) {
    return contains(info.supported_operations, code);
}
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_event_t code) {
    return contains(info.supported_events, code);
}
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_property_t code) {
    return contains(info.supported_properties, code);
}

// Only operations and properties can be overridden. The log names the code using the device's
// vendor.
void mtp_deviceinfo_override(mtp_deviceinfo_t& info, mtp_command_t code, bool supported) {
    override_code(info.supported_operations, code, mtp_command_to_cstr(vendor_of(info), code),
                  supported);
}
void mtp_deviceinfo_override(mtp_deviceinfo_t& info, mtp_property_t code, bool supported) {
    override_code(info.supported_properties, code, mtp_property_to_cstr(vendor_of(info), code),
                  supported);
}

// The reset zeroes every scalar; the handle is kept, and the filename buffer is set up.
void mtp_objectinfo_initialise(mtp_objectinfo_t& info, uint32_t handle) {
    info = mtp_objectinfo_t{};
    info.handle = handle;
    stringbuffer_initialise(info.filename);
}

void mtp_objectinfo_release(mtp_objectinfo_t& info) { stringbuffer_release(info.filename); }

// The handle is zeroed as well, but the filename buffer keeps its storage and is only emptied.
void mtp_objectinfo_clear(mtp_objectinfo_t& info) {
    info.handle = 0;
    info.storage_id = 0;
    info.format = MTP_FORMAT_Undefined;
    info.protection = 0;
    info.num_bytes = 0;
    stringbuffer_clear(info.filename);
}

// The scalars are copied even when the filename copy fails; the result reports only that copy.
bool mtp_objectinfo_copy(mtp_objectinfo_t& out, const mtp_objectinfo_t& info) {
    out.handle = info.handle;
    out.storage_id = info.storage_id;
    out.format = info.format;
    out.protection = info.protection;
    out.num_bytes = info.num_bytes;
    return stringbuffer_set(out.filename, info.filename.view);
}

bool mtp_objectinfo_parse(mtp_objectinfo_t& info, const mtp_buffer_t& buffer,
                          unsigned long& cursor) {
    // Parsing always starts at the buffer's first byte, whatever cursor was passed in.
    cursor = 0;
    if (!mtp_buffer_extract(buffer, cursor, info.storage_id))
        return log_writef(LEVEL_Error, log_camera, "Failed to extract MTP objectinfo: storage_id"),
               false;
    if (!mtp_buffer_extract(buffer, cursor, info.format))
        return log_writef(LEVEL_Error, log_camera, "Failed to extract MTP objectinfo: format"),
               false;
    if (!mtp_buffer_extract(buffer, cursor, info.protection))
        return log_writef(LEVEL_Error, log_camera, "Failed to extract MTP objectinfo: protection"),
               false;
    if (!mtp_buffer_extract(buffer, cursor, info.num_bytes))
        return log_writef(LEVEL_Error, log_camera, "Failed to extract MTP objectinfo: num_bytes"),
               false;
    // Jumps straight to the filename; the fields between are not read.
    cursor = MTP_ObjectInfoFilenameOffset;
    if (!mtp_buffer_extract(buffer, cursor, info.filename))
        return log_writef(LEVEL_Error, log_camera, "Failed to extract MTP objectinfo: filename"),
               false;
    // The handle is not part of the dataset and keeps its earlier value.
    return true;
}

bool mtp_objectinfo_write(const mtp_objectinfo_t& info, mtp_buffer_t& buffer,
                          unsigned long& cursor) {
    // The padding loop fills up to the filename offset measured from the buffer start. The dataset
    // must therefore begin at offset 0 for the filename to land where mtp_objectinfo_parse reads
    // it. Each of the trailing zero bytes is an empty PTP string, that is, a length byte of 0.
    bool ok = mtp_buffer_write(buffer, cursor, info.storage_id) &&
              mtp_buffer_write(buffer, cursor, info.format) &&
              mtp_buffer_write(buffer, cursor, info.protection) &&
              mtp_buffer_write(buffer, cursor, info.num_bytes);
    // Thumb format, size and dimensions, image dimensions and depth, parent, association
    // type and description, sequence number: 40 bytes the engine does not read.
    while (ok && cursor < MTP_ObjectInfoFilenameOffset)
        ok = mtp_buffer_write(buffer, cursor, uint8_t(0));
    // File name, then empty capture and modification dates and keywords.
    return ok && mtp_buffer_write(buffer, cursor, info.filename.view) &&
           mtp_buffer_write(buffer, cursor, uint8_t(0)) &&
           mtp_buffer_write(buffer, cursor, uint8_t(0)) &&
           mtp_buffer_write(buffer, cursor, uint8_t(0));
}

void mtp_objectinfo_print(const mtp_objectinfo_t& info, int indent) {
    log_printf("\n%*sHandle:     %u", indent, "", info.handle);
    log_printf("\n%*sStorage ID: %u", indent, "", info.storage_id);
    log_printf("\n%*sFormat:     %s", indent, "", mtp_format_to_cstr(info.format));
    // Protection is printed in hex.
    log_printf("\n%*sProtection: %x", indent, "", info.protection);
    log_printf("\n%*sNum bytes:  %u", indent, "", info.num_bytes);
    log_printf("\n%*sFilename:   %s", indent, "", info.filename.view.text);
}

// Both stamps start fresh. The values start Undefined until a parse supplies the datatype.
bool mtp_propertyinfo_initialise(mtp_propertyinfo_t& info, mtp_property_t code) {
    info = mtp_propertyinfo_t{};
    info.code = code;
    version_initialise(info.value_version);
    version_initialise(info.desc_version);
    bool ok = mtp_datavalue_initialise(info.default_value, MTP_TYPE_Undefined);
    ok = mtp_datavalue_initialise(info.current_value, MTP_TYPE_Undefined) && ok;
    ok = mtp_dataset_initialise(info.dataset, MTP_FORM_None, MTP_TYPE_Undefined) && ok;
    return ok;
}

void mtp_propertyinfo_release(mtp_propertyinfo_t& info) {
    mtp_datavalue_release(info.default_value);
    mtp_datavalue_release(info.current_value);
    mtp_dataset_release(info.dataset);
}

bool mtp_propertyinfo_parse(mtp_propertyinfo_t& info, const mtp_buffer_t& buffer,
                            unsigned long& cursor) {
    // Everything is reset before reading, so a failure leaves empty Undefined values instead of
    // the previous description.
    info.parsed_code = 0;
    info.datatype = 0;
    info.getset = 0;
    mtp_propertyinfo_release(info);
    mtp_datavalue_initialise(info.default_value, MTP_TYPE_Undefined);
    mtp_datavalue_initialise(info.current_value, MTP_TYPE_Undefined);
    mtp_dataset_initialise(info.dataset, MTP_FORM_None, MTP_TYPE_Undefined);

    if (!mtp_buffer_extract(buffer, cursor, info.parsed_code))
        return propertyinfo_fail("code");
    if (!mtp_buffer_extract(buffer, cursor, info.datatype))
        return propertyinfo_fail("datatype");
    if (!mtp_buffer_extract(buffer, cursor, info.getset))
        return propertyinfo_fail("getset");
    // The reply must describe this info's own property; a different code fails before any value is
    // read.
    if (info.parsed_code != info.code) {
        log_writef(LEVEL_Error, log_camera, "MTP propertyinfo code mismatch");
        return false;
    }
    // The values are recreated with the parsed datatype so that their parsers read the right
    // width.
    mtp_datavalue_release(info.default_value);
    mtp_datavalue_release(info.current_value);
    mtp_datavalue_initialise(info.default_value, info.datatype);
    mtp_datavalue_initialise(info.current_value, info.datatype);
    if (!mtp_datavalue_parse(info.default_value, buffer, cursor))
        return propertyinfo_fail("default_value");
    if (!mtp_datavalue_parse(info.current_value, buffer, cursor))
        return propertyinfo_fail("current_value");
    if (!mtp_buffer_extract(buffer, cursor, info.formflag))
        return propertyinfo_fail("formflag");
    // The form flag decides whether the dataset reads a range, an enumeration or nothing.
    mtp_dataset_release(info.dataset);
    mtp_dataset_initialise(info.dataset, info.formflag, info.datatype);
    if (!mtp_dataset_parse(info.dataset, buffer, cursor))
        return propertyinfo_fail("dataset");
    // Both stamps move, so a camera slot that reads this property rebuilds its value list and
    // finds its index again.
    info.value_dirty = false;
    info.desc_dirty = false;
    version_increment(info.value_version);
    version_increment(info.desc_version);
    return true;
}

bool mtp_propertyinfo_update(mtp_propertyinfo_t& info, const mtp_buffer_t& buffer,
                             unsigned long& cursor) {
    // The value is parsed into a temporary of the current value's type, so a failure keeps the old
    // value.
    mtp_datavalue_t value;
    if (!mtp_datavalue_initialise(value, info.current_value.type) ||
        !mtp_datavalue_parse(value, buffer, cursor)) {
        mtp_datavalue_release(value);
        return false;
    }
    mtp_datavalue_release(info.current_value);
    // The info takes over the parsed value. Only the value stamp moves, so slots re-find their
    // index without rebuilding their list.
    info.current_value = value;
    info.value_dirty = false;
    version_increment(info.value_version);
    return true;
}

bool mtp_propertyinfo_write(const mtp_propertyinfo_t& info, mtp_buffer_t& buffer,
                            unsigned long& cursor) {
    // The code is written in 16 bits and the form in 8, matching the layout the parse reads.
    bool ok = mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(info.code)) &&
              mtp_buffer_write(buffer, cursor, info.datatype) &&
              mtp_buffer_write(buffer, cursor, info.getset) &&
              mtp_datavalue_write(info.default_value, buffer, cursor) &&
              mtp_datavalue_write(info.current_value, buffer, cursor) &&
              mtp_buffer_write(buffer, cursor, static_cast<uint8_t>(info.dataset.form));
    if (!ok)
        return false;
    // A range form writes the minimum, the maximum and the step.
    if (info.dataset.form == MTP_FORM_Range)
        return mtp_datavalue_write(info.dataset.min_value, buffer, cursor) &&
               mtp_datavalue_write(info.dataset.max_value, buffer, cursor) &&
               mtp_datavalue_write(info.dataset.step, buffer, cursor);
    // An enumeration writes a 16-bit count and then each element, so more than 65535 elements
    // cannot be counted and fail. Any other form writes nothing more.
    if (info.dataset.form == MTP_FORM_Enumeration) {
        uint32_t count = mtp_datavalue_num_elements(info.dataset.values);
        if (count > UINT16_MAX || !mtp_buffer_write(buffer, cursor, static_cast<uint16_t>(count)))
            return false;
        // Stops at the first element that fails to write.
        for (uint32_t i = 0; i < count && ok; ++i) {
            mtp_datavalue_t element = mtp_datavalue_get_element(info.dataset.values, i);
            ok = mtp_datavalue_write(element, buffer, cursor);
            mtp_datavalue_release(element);
        }
    }
    return ok;
}

void mtp_propertyinfo_print(const mtp_propertyinfo_t& info, uint32_t vendor, int indent) {
    log_printf("\n%*sProperty:  %s", indent, "", mtp_property_to_cstr(vendor, info.code));
    log_printf("\n%*sData type: %s", indent, "", mtp_datatype_to_cstr(info.datatype));
    log_printf("\n%*sGet/Set:   %u", indent, "", info.getset);
    log_printf("\n%*sDefault:   ", indent, "");
    mtp_datavalue_print(info.default_value);
    log_printf("\n%*sCurrent:   ", indent, "");
    mtp_datavalue_print(info.current_value);
    log_printf("\n%*sForm flag: %s", indent, "", mtp_datasetform_to_cstr(info.formflag));
    // The dataset is printed only when the property has a form.
    if (info.formflag != MTP_FORM_None) {
        log_printf("\n%*sData set:  ", indent, "");
        mtp_dataset_print(info.dataset);
    }
}

// For example, 5,000,000 bytes in 250 ms print 5.00 MB, 250.00 ms and 20.0 MB/s. A zero elapsed
// time gives a rate of 0 instead of dividing by zero.
void mtp_print_download(const timer_t& timer, unsigned long bytes) {
    // Megabytes of 10^6 bytes over the wall time the transfer took.
    double milliseconds = static_cast<double>(timer_elapsed(timer, TIMER_Microseconds)) / 1000.0;
    double megabytes = static_cast<double>(bytes) / 1e6;
    log_writef(LEVEL_Info, log_camera, "Camera download complete: %.2f MB in %.2f ms (%.1f MB/s)",
               megabytes, milliseconds,
               milliseconds > 0.0 ? megabytes * 1000.0 / milliseconds : 0.0);
}

} // namespace velk
