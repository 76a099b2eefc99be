// The code-to-name tables of the PTP engine (for log lines and the value texts the
// camera controls show) and the manufacturer and model recognisers.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_types.h"
#include "velk/core/string.h"

namespace velk {

// Each returns a static string, "unknown" for a code not in its table.
const char* mtp_command_to_cstr(int32_t code);
const char* mtp_event_to_cstr(int32_t code);
const char* mtp_response_to_cstr(int32_t code);
const char* mtp_format_to_cstr(int32_t code);
const char* mtp_property_to_cstr(int32_t code);
// The name of one value of an enumerated property (CompressionSetting, WhiteBalance,
// FocusMode, ExposureMeteringMode, ExposureProgramMode, Nikon_RecordingMedia).
const char* mtp_property_to_cstr(int32_t code, int32_t value);
const char* mtp_datatype_to_cstr(int32_t type);
const char* mtp_datasetform_to_cstr(int32_t form);
const char* mtp_manufacturer_to_cstr(int manufacturer);
const char* mtp_model_to_cstr(int model);

// Manufacturer from the DeviceInfo text: "CANON" anywhere (any case) gives 1, "NIKON"
// gives 2, anything else 3.
int mtp_manufacturer_from_cstr(string_t text);
// Model from the DeviceInfo text: the first of the known names contained in it (any
// case, longer names tested before their prefixes), else the unknown model.
int mtp_model_from_cstr(string_t text);

// AVI, MPEG, ASF, MOV and the MTP video formats.
bool mtp_format_is_video(int32_t format);

} // namespace velk
