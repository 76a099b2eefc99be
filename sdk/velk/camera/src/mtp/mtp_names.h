// The code-to-name tables of the PTP engine (for log lines and the value texts the
// camera controls show), the registry of vendor tables, and the manufacturer and model
// recognisers.
//
// The engine's own tables hold the codes of PTP and of its MTP extension. The codes PTP
// leaves to vendors (operations 0x9xxx, events 0xCxxx, responses 0xAxxx, properties
// 0xDxxx) mean different things to different makers, so each vendor module registers its
// own tables, keyed by the VendorExtensionID of the DeviceInfo; a lookup asks the
// camera's vendor first, then the engine's tables. A code neither knows is "unknown".
#pragma once

#include <cstddef>
#include <cstdint>

#include "velk/camera/src/mtp/mtp_types.h"
#include "velk/core/string.h"

namespace velk {

// VendorExtensionIDs the engine itself knows: none (the engine's names only), and the
// MTP extension, which cameras in MTP mode report in place of their maker's.
constexpr uint32_t MTP_VENDOR_None = 0;
constexpr uint32_t MTP_VENDOR_Microsoft = 6;

struct mtp_code_name_t {
    int32_t code;
    const char* name;
};

// A static table of codes and names.
struct mtp_code_names_t {
    const mtp_code_name_t* entries = nullptr;
    uint32_t count = 0;
};
template <size_t N> constexpr mtp_code_names_t mtp_code_names(const mtp_code_name_t (&entries)[N]) {
    return mtp_code_names_t{entries, static_cast<uint32_t>(N)};
}

// The names of the values of one property.
struct mtp_value_names_t {
    int32_t property;
    mtp_code_names_t values;
};

// One vendor's tables; every table may be empty. Registered by pointer: it must outlive
// every lookup (a static object).
struct mtp_vendor_names_t {
    uint32_t extension_id = MTP_VENDOR_None; // the DeviceInfo's VendorExtensionID
    int manufacturer = MTP_MANUFACTURER_Unknown;
    const char* manufacturer_name = "unknown"; // as log lines show it
    // Upper case, found anywhere in the DeviceInfo's Manufacturer text (any case).
    const char* manufacturer_match = nullptr;
    mtp_code_names_t commands, events, responses, properties;
    const mtp_value_names_t* values = nullptr; // value names of the vendor's properties
    uint32_t value_count = 0;
    // Model codes (the manufacturer code shifted left by 16 bits, with an index) and their
    // names; and the upper-case texts that recognise them in the DeviceInfo's Model,
    // longer names before the names they start with.
    mtp_code_names_t models, model_patterns;
};

// Registers a vendor's tables; tables registered before for the same VendorExtensionID
// are replaced. False (logged) when 8 vendors are registered already. Any thread; call
// before the first camera is identified.
bool mtp_names_register(const mtp_vendor_names_t& names);
// The tables registered for the VendorExtensionID, or null.
const mtp_vendor_names_t* mtp_names_find(uint32_t vendor);
// The vendor whose tables name a camera's codes: the DeviceInfo's VendorExtensionID when
// tables are registered for it; for a camera that reports the MTP extension, the
// registered vendor that recognises the Manufacturer text; otherwise MTP_VENDOR_None.
uint32_t mtp_names_vendor(uint32_t extension_id, string_t manufacturer);
// Whether the vendor's manufacturer_match is in the Manufacturer text (any case).
bool mtp_names_is_manufacturer(const mtp_vendor_names_t& names, string_t manufacturer);

// Each returns a static string: the vendor's name of the code, else the engine's, else
// "unknown".
const char* mtp_command_to_cstr(uint32_t vendor, int32_t code);
const char* mtp_event_to_cstr(uint32_t vendor, int32_t code);
const char* mtp_response_to_cstr(uint32_t vendor, int32_t code);
const char* mtp_property_to_cstr(uint32_t vendor, int32_t code);
// The name of one value of an enumerated property: the vendor's property value names,
// else the engine's (CompressionSetting, WhiteBalance, FocusMode, ExposureMeteringMode,
// ExposureProgramMode), else "unknown".
const char* mtp_property_to_cstr(uint32_t vendor, int32_t code, int32_t value);
// The vendor's own name of a value of the property, or null when it has none (the
// engine's tables are not asked).
const char* mtp_names_value(const mtp_vendor_names_t& names, int32_t code, int32_t value);
// The engine's names only.
const char* mtp_format_to_cstr(int32_t code);
const char* mtp_datatype_to_cstr(int32_t type);
const char* mtp_datasetform_to_cstr(int32_t form);

// The registered vendors' names of a manufacturer or model code; "unknown" for others.
const char* mtp_manufacturer_to_cstr(int manufacturer);
const char* mtp_model_to_cstr(int model);
// Manufacturer from the DeviceInfo text: the first registered vendor whose
// manufacturer_match is in it, else MTP_MANUFACTURER_Unknown.
int mtp_manufacturer_from_cstr(string_t text);
// Model from the DeviceInfo text: the first of the manufacturer's model patterns
// contained in it (any case), else MTP_MODEL_Unknown.
int mtp_model_from_cstr(int manufacturer, string_t text);

// AVI, MPEG, ASF, MOV and the MTP video formats.
bool mtp_format_is_video(int32_t format);

} // namespace velk
