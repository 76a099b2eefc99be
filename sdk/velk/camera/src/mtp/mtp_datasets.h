// The datasets the engine reads from a camera: DeviceInfo (mtp_deviceinfo_t), ObjectInfo
// (mtp_objectinfo_t) and DevicePropDesc (mtp_propertyinfo_t), with parsers, printers and
// the download-speed log line. A failed parse leaves the record partly filled; callers
// discard it. Each parser logs one error line naming the first field it could not read.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_datavalue.h"
#include "velk/core/timer.h"
#include "velk/core/version.h"

namespace velk {

struct mtp_deviceinfo_t {
    version_t version; // incremented on each successful parse
    uint16_t standard_version = 0;
    uint32_t extension_id = 0;
    uint16_t mtp_version = 0;
    stringbuffer_t extensions;
    uint16_t functional_mode = 0;
    vector_t<uint16_t> supported_operations;
    vector_t<uint16_t> supported_events;
    vector_t<uint16_t> supported_properties;
    vector_t<uint16_t> capture_formats;
    vector_t<uint16_t> playback_formats;
    stringbuffer_t manufacturer;
    stringbuffer_t model;
    stringbuffer_t device_version;
    stringbuffer_t serial_number;
};

bool mtp_deviceinfo_initialise(mtp_deviceinfo_t& info);
void mtp_deviceinfo_release(mtp_deviceinfo_t& info);
// Empties every field (the stamp id stays) and reads the dataset in wire order.
bool mtp_deviceinfo_parse(mtp_deviceinfo_t& info, const mtp_buffer_t& buffer,
                          unsigned long& cursor);
// Writes the dataset as a camera sends it (the simulated camera and the profile tool).
bool mtp_deviceinfo_write(const mtp_deviceinfo_t& info, mtp_buffer_t& buffer,
                          unsigned long& cursor);
void mtp_deviceinfo_print(const mtp_deviceinfo_t& info, int indent);
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_command_t code);
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_event_t code);
bool mtp_deviceinfo_is_supported(const mtp_deviceinfo_t& info, mtp_property_t code);
// Adds the code to the end of its list (supported) or removes it (unsupported); logs
// "Overriding %s to: %s" either way.
void mtp_deviceinfo_override(mtp_deviceinfo_t& info, mtp_command_t code, bool supported);
void mtp_deviceinfo_override(mtp_deviceinfo_t& info, mtp_property_t code, bool supported);

struct mtp_objectinfo_t {
    uint32_t handle = 0; // 0: no object
    uint32_t storage_id = 0;
    uint16_t format = MTP_FORMAT_Undefined;
    uint16_t protection = 0;
    uint32_t num_bytes = 0;
    stringbuffer_t filename;
};

// Offset of the file name in an ObjectInfo dataset.
constexpr unsigned long MTP_ObjectInfoFilenameOffset = 52;

void mtp_objectinfo_initialise(mtp_objectinfo_t& info, uint32_t handle);
void mtp_objectinfo_release(mtp_objectinfo_t& info);
void mtp_objectinfo_clear(mtp_objectinfo_t& info);
bool mtp_objectinfo_copy(mtp_objectinfo_t& out, const mtp_objectinfo_t& info);
// Reads the dataset, which always starts at byte 0 of the buffer; the file name is read
// at byte 52 whatever the cursor was. The handle is the caller's.
bool mtp_objectinfo_parse(mtp_objectinfo_t& info, const mtp_buffer_t& buffer,
                          unsigned long& cursor);
// Writes an ObjectInfo dataset with the fields the engine uses, the others zero.
bool mtp_objectinfo_write(const mtp_objectinfo_t& info, mtp_buffer_t& buffer,
                          unsigned long& cursor);
void mtp_objectinfo_print(const mtp_objectinfo_t& info, int indent);
inline bool mtp_objectinfo_is_valid(const mtp_objectinfo_t& info) { return info.handle != 0; }

struct mtp_propertyinfo_t {
    mtp_property_t code = MTP_PROPERTY_Undefined;
    version_t value_version;
    version_t desc_version;
    bool value_dirty = true;
    bool desc_dirty = true;
    uint16_t parsed_code = 0;
    uint16_t datatype = 0;
    uint8_t getset = 0;
    mtp_datavalue_t default_value;
    mtp_datavalue_t current_value;
    uint8_t formflag = 0;
    mtp_dataset_t dataset;
};

// Two fresh stamps, both dirty flags set, everything typed 0.
bool mtp_propertyinfo_initialise(mtp_propertyinfo_t& info, mtp_property_t code);
void mtp_propertyinfo_release(mtp_propertyinfo_t& info);
// Reads a DevicePropDesc. The code must match the entry's; on success both dirty flags
// are cleared and both stamps move on.
bool mtp_propertyinfo_parse(mtp_propertyinfo_t& info, const mtp_buffer_t& buffer,
                            unsigned long& cursor);
// Reads a GetDevicePropValue reply into current_value (type unchanged); on success clears
// value_dirty and moves the value stamp on. A failure changes nothing.
bool mtp_propertyinfo_update(mtp_propertyinfo_t& info, const mtp_buffer_t& buffer,
                             unsigned long& cursor);
// Writes a DevicePropDesc as a camera sends it (form None, Range with the dataset's
// min/max/step, or Enumeration of `values`).
bool mtp_propertyinfo_write(const mtp_propertyinfo_t& info, mtp_buffer_t& buffer,
                            unsigned long& cursor);
// Names the property as the vendor's (mtp_names.h) when it has a name for it.
void mtp_propertyinfo_print(const mtp_propertyinfo_t& info, uint32_t vendor, int indent);

// Logs "Camera download complete: N MB in T ms (R MB/s)": megabytes of 10^6 bytes over the
// timer's wall time.
void mtp_print_download(const timer_t& timer, unsigned long bytes);

} // namespace velk
