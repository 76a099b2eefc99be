// The code-to-name tables of the PTP engine, the registry of vendor tables and the
// manufacturer and model recognisers.
#include "velk/camera/src/mtp/mtp_names.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "velk/core/log.h"
#include "velk/core/mutex.h"

namespace velk {

namespace {

// Turns PTP command, event, response, property, format, datatype and form codes into names for log
// lines, and recognises a camera's vendor, manufacturer and model from its strings. The standard
// tables below are fixed arrays searched front to back by find. Vendor modules add their own
// tables with mtp_names_register into eight atomic slots. Each vendor-aware lookup tries the table
// of the given extension id, then the standard table, then answers "unknown". Registration takes
// the mutex and stores with release ordering; readers take no lock and load with acquire ordering,
// so a reader sees either no table or a whole one. Slots hold only the pointer, so a registered
// table must outlive every lookup.
const mtp_code_name_t command_names[] = {
    {0x1001, "GetDeviceInfo"},
    {0x1002, "OpenSession"},
    {0x1003, "CloseSession"},
    {0x1004, "GetStorageIDs"},
    {0x1005, "GetStorageInfo"},
    {0x1006, "GetNumObjects"},
    {0x1007, "GetObjectHandles"},
    {0x1008, "GetObjectInfo"},
    {0x1009, "GetObject"},
    {0x100A, "GetThumb"},
    {0x100B, "DeleteObject"},
    {0x100C, "SendObjectInfo"},
    {0x100D, "SendObject"},
    {0x100E, "InitiateCapture"},
    {0x100F, "FormatStore"},
    {0x1010, "ResetDevice"},
    {0x1011, "SelfTest"},
    {0x1012, "SetObjectProtection"},
    {0x1013, "PowerDown"},
    {0x1014, "GetDevicePropDesc"},
    {0x1015, "GetDevicePropValue"},
    {0x1016, "SetDevicePropValue"},
    {0x1017, "ResetDevicePropValue"},
    {0x1018, "TerminateOpenCapture"},
    {0x1019, "MoveObject"},
    {0x101A, "CopyObject"},
    {0x101B, "GetPartialObject"},
    {0x101C, "InitiateOpenCapture"},
    {0x9801, "GetObjectPropsSupported"},
    {0x9802, "GetObjectPropDesc"},
    {0x9803, "GetObjectPropValue"},
    {0x9804, "SetObjectPropValue"},
    {0x9805, "GetObjectPropList"},
    {0x9810, "GetObjectReferences"},
    {0x9811, "SetObjectReferences"},
    {0x9820, "Skip"},
};
// The event codes here are the fallback for any vendor table that does not name a code itself.
const mtp_code_name_t event_names[] = {
    {0x4000, "Undefined"},
    {0x4001, "CancelTransaction"},
    {0x4002, "ObjectAdded"},
    {0x4003, "ObjectRemoved"},
    {0x4004, "StoreAdded"},
    {0x4005, "StoreRemoved"},
    {0x4006, "DevicePropChanged"},
    {0x4007, "ObjectInfoChanged"},
    {0x4008, "DeviceInfoChanged"},
    {0x4009, "RequestObjectTransfer"},
    {0x400A, "StoreFull"},
    {0x400B, "DeviceReset"},
    {0x400C, "StorageInfoChanged"},
    {0x400D, "CaptureComplete"},
    {0x400E, "UnreportedStatus"},
    {0xC801, "ObjectPropChanged"},
    {0xC802, "ObjectPropDescChanged"},
    {0xC803, "ObjectReferencesChanged"},
};
const mtp_code_name_t response_names[] = {
    {0x2000, "Undefined"},
    {0x2001, "OK"},
    {0x2002, "General_Error"},
    {0x2003, "Session_Not_Open"},
    {0x2004, "Invalid_TransactionID"},
    {0x2005, "Operation_Not_Supported"},
    {0x2006, "Parameter_Not_Supported"},
    {0x2007, "Incomplete_Transfer"},
    {0x2008, "Invalid_StorageID"},
    {0x2009, "Invalid_ObjectHandle"},
    {0x200A, "DeviceProp_Not_Supported"},
    {0x200B, "Invalid_ObjectFormatCode"},
    {0x200C, "Store_Full"},
    {0x200D, "Object_WriteProtected"},
    {0x200E, "Store_ReadOnly"},
    {0x200F, "Access_Denied"},
    {0x2010, "No_Thumbnail_Present"},
    {0x2011, "SelfTest_Failed"},
    {0x2012, "Partial_Deletion"},
    {0x2013, "Store_Not_Available"},
    {0x2014, "Specification_By_Format_Unsupported"},
    {0x2015, "No_Valid_ObjectInfo"},
    {0x2016, "Invalid_Code_Format"},
    {0x2017, "Unknown_Vendor_Code"},
    {0x2018, "Capture_Already_Terminated"},
    {0x2019, "Device_Busy"},
    {0x201A, "Invalid_ParentObject"},
    {0x201B, "Invalid_DeviceProp_Format"},
    {0x201C, "Invalid_DeviceProp_Value"},
    {0x201D, "Invalid_Parameter"},
    {0x201E, "Session_Already_Open"},
    {0x201F, "Transaction_Cancelled"},
    {0x2020, "Specification_of_Destination_Unsupported"},
    {0xA801, "Invalid_ObjectPropCode"},
    {0xA802, "Invalid_ObjectProp_Format"},
    {0xA803, "Invalid_ObjectProp_Value"},
    {0xA804, "Invalid_ObjectReference"},
    {0xA805, "Group_Not_Supported"},
    {0xA806, "Invalid_Dataset"},
    {0xA807, "Specification_By_Group_Unsupported"},
    {0xA808, "Specification_By_Depth_Unsupported"},
    {0xA809, "Object_Too_Large"},
    {0xA80A, "ObjectProp_Not_Supported"},
};
const mtp_code_name_t format_names[] = {
    {0x3000, "Undefined"},
    {0x3001, "Association"},
    {0x3002, "Script"},
    {0x3003, "Executable"},
    {0x3004, "Text"},
    {0x3005, "HTML"},
    {0x3006, "DPOF"},
    {0x3007, "AIFF"},
    {0x3008, "WAV"},
    {0x3009, "MP3"},
    {0x300A, "AVI"},
    {0x300B, "MPEG"},
    {0x300C, "ASF"},
    {0x300D, "MOV"},
    {0x3800, "DeviceDefined"},
    {0x3801, "EXIF_JPEG"},
    {0x3802, "TIFF_EP"},
    {0x3803, "FlashPix"},
    {0x3804, "BMP"},
    {0x3805, "CIFF"},
    {0x3806, "Undefined2"},
    {0x3807, "GIF"},
    {0x3808, "JFIF"},
    {0x3809, "CD"},
    {0x380A, "PICT"},
    {0x380B, "PNG"},
    {0x380C, "Undefined3"},
    {0x380D, "TIFF"},
    {0x380E, "TIFF_IT"},
    {0x380F, "JP2"},
    {0x3810, "JPX"},
    {0xB802, "UndefinedFirmware"},
    {0xB881, "WindowsImageFormat"},
    {0xB900, "UndefinedAudio"},
    {0xB901, "WMA"},
    {0xB902, "OGG"},
    {0xB903, "AAC"},
    {0xB904, "Audible"},
    {0xB906, "FLAC"},
    {0xB980, "UndefinedVideo"},
    {0xB981, "WMV"},
    {0xB982, "MP4Container"},
    {0xB983, "MP2"},
    {0xB984, "3GPContainer"},
    {0xBA00, "UndefinedCollection"},
    {0xBA01, "AbstractMultimediaAlbum"},
    {0xBA02, "AbstractImageAlbum"},
    {0xBA03, "AbstractAudioAlbum"},
    {0xBA04, "AbstractVideoAlbum"},
    {0xBA05, "AbstractAudioVideoPlaylist"},
    {0xBA06, "AbstractContactGroup"},
    {0xBA07, "AbstractMessageFolder"},
    {0xBA08, "AbstractChapteredProduction"},
    {0xBA09, "AbstractAudioPlaylist"},
    {0xBA0A, "AbstractVideoPlaylist"},
    {0xBA0B, "AbstractMediacast"},
    {0xBA10, "WPLPlaylist"},
    {0xBA11, "M3UPlaylist"},
    {0xBA12, "MPLPlaylist"},
    {0xBA13, "ASXPlaylist"},
    {0xBA14, "PLSPlaylist"},
    {0xBA80, "UndefinedDocument"},
    {0xBA81, "AbstractDocument"},
    {0xBA82, "XMLDocument"},
    {0xBA83, "MicrosoftWordDocument"},
    {0xBA84, "MHTCompiledHTMLDocument"},
    {0xBA85, "MicrosoftExcelSpreadsheet"},
    {0xBA86, "MicrosoftPowerpointPresentation"},
    {0xBB00, "UndefinedMessage"},
    {0xBB01, "AbstractMessage"},
    {0xBB80, "UndefinedContact"},
    {0xBB81, "AbstractContact"},
    {0xBB82, "vCard2"},
};
const mtp_code_name_t property_names[] = {
    {0x5000, "Undefined"},
    {0x5001, "BatteryLevel"},
    {0x5002, "FunctionalMode"},
    {0x5003, "ImageSize"},
    {0x5004, "CompressionSetting"},
    {0x5005, "WhiteBalance"},
    {0x5006, "RGBGain"},
    {0x5007, "FNumber"},
    {0x5008, "FocalLength"},
    {0x5009, "FocusDistance"},
    {0x500A, "FocusMode"},
    {0x500B, "ExposureMeteringMode"},
    {0x500C, "FlashMode"},
    {0x500D, "ExposureTime"},
    {0x500E, "ExposureProgramMode"},
    {0x500F, "ExposureIndex"},
    {0x5010, "ExposureBiasCompensation"},
    {0x5011, "DateTime"},
    {0x5012, "CaptureDelay"},
    {0x5013, "StillCaptureMode"},
    {0x5014, "Contrast"},
    {0x5015, "Sharpness"},
    {0x5016, "DigitalZoom"},
    {0x5017, "EffectMode"},
    {0x5018, "BurstNumber"},
    {0x5019, "BurstInterval"},
    {0x501A, "TimelapseNumber"},
    {0x501B, "TimelapseInterval"},
    {0x501C, "FocusMeteringMode"},
    {0x501D, "UploadURL"},
    {0x501E, "Artist"},
    {0x501F, "CopyrightInfo"},
    {0xD401, "SynchronizationPartner"},
    {0xD402, "DeviceFriendlyName"},
    {0xD403, "Volume"},
    {0xD404, "SupportedFormatsOrdered"},
    {0xD405, "DeviceIcon"},
    {0xD406, "SessionInitiatorVersionInfo"},
    {0xD407, "PerceivedDeviceType"},
    {0xD410, "PlaybackRate"},
    {0xD411, "PlaybackObject"},
    {0xD412, "PlaybackContainerIndex"},
};

// These tables are keyed by a property's value, not by a property code; value_names below ties
// each one to its property. Value 3 is named "unknown", the same text the lookups give for a value
// with no entry, so a log line cannot tell the two apart.
const mtp_code_name_t compression_values[] = {
    {0, "JPEG Basic"}, {1, "JPEG Normal"},      {2, "JPEG Fine"},         {3, "unknown"},
    {4, "RAW"},        {5, "RAW + JPEG Basic"}, {6, "RAW + JPEG Normal"}, {7, "RAW + JPEG Fine"},
};
const mtp_code_name_t whitebalance_values[] = {
    {1, "Manual"},        {2, "AUTO"},
    {3, "One push auto"}, {4, "Daylight"},
    {5, "Florescent"},    {6, "Tungsten"},
    {7, "Flash"},         {0x8010, "Cloudy"},
    {0x8011, "Shade"},    {0x8012, "Custom color temp"},
    {0x8013, "Preset"},
};
const mtp_code_name_t focusmode_values[] = {
    {1, "Manual"},           {2, "Automatic"},          {3, "Automatic Macro"},
    {0x8010, "AF Single"},   {0x8011, "AF Continuous"}, {0x8012, "AF Auto"},
    {0x8013, "AF Constant"},
};
const mtp_code_name_t metering_values[] = {
    {1, "Average"},
    {2, "Center Weighted"},
    {3, "Matrix"},
    {4, "Spot"},
};
// 7 and 0x8011 both read "Portrait", so a name logged from this table does not always identify a
// single value.
const mtp_code_name_t program_values[] = {
    {1, "Manual"},
    {2, "Program"},
    {3, "Aperture Priority"},
    {4, "Shutter Priority"},
    {5, "Creative"},
    {6, "Action"},
    {7, "Portrait"},
    {0x8010, "AUTO"},
    {0x8011, "Portrait"},
    {0x8012, "Landscape"},
    {0x8013, "Macro"},
    {0x8014, "Sports"},
    {0x8015, "Night Portrait"},
    {0x8016, "Flash Off"},
    {0x8017, "Child"},
    {0x8018, "SCENE"},
    {0x8019, "EFFECTS"},
    {0x8050, "USER 1"},
    {0x8051, "USER 2"},
};

// Datatypes and forms have no vendor layer: mtp_datatype_to_cstr and mtp_datasetform_to_cstr read
// these through the template lookup only.
const mtp_code_name_t datatype_names[] = {
    {0x0000, "Undefined"}, {0x0001, "INT8"},   {0x0002, "UINT8"},   {0x0003, "INT16"},
    {0x0004, "UINT16"},    {0x0005, "INT32"},  {0x0006, "UINT32"},  {0x0007, "INT64"},
    {0x0008, "UINT64"},    {0x0009, "INT128"}, {0x000A, "UINT128"}, {0x4001, "AINT8"},
    {0x4002, "AUINT8"},    {0x4003, "AINT16"}, {0x4004, "AUINT16"}, {0x4005, "AINT32"},
    {0x4006, "AUINT32"},   {0x4007, "AINT64"}, {0x4008, "AUINT64"}, {0x4009, "AINT128"},
    {0x400A, "AUINT128"},  {0x4FFF, "ASTR"},   {0xFFFF, "STR"},
};
const mtp_code_name_t form_names[] = {
    {0, "None"},
    {1, "Range"},
    {2, "Enumeration"},
    {3, "DateTime"},
    {4, "FixedLengthArray"},
    {5, "RegularExpression"},
    {6, "ByteArray"},
    {7, "LongString"},
};

// Used by mtp_property_to_cstr(vendor, code, value) only when the vendor's tables have no entry
// for the property.
const mtp_value_names_t value_names[] = {
    {MTP_PROPERTY_CompressionSetting, mtp_code_names(compression_values)},
    {MTP_PROPERTY_WhiteBalance, mtp_code_names(whitebalance_values)},
    {MTP_PROPERTY_FocusMode, mtp_code_names(focusmode_values)},
    {MTP_PROPERTY_ExposureMeteringMode, mtp_code_names(metering_values)},
    {MTP_PROPERTY_ExposureProgramMode, mtp_code_names(program_values)},
};

// The vendors' tables. Registration is rare and takes the lock; lookups read the slots
// without it, so a camera thread never waits for another.
constexpr int MaxVendors = 8;
// A null slot is free. No shown code ever clears a slot, so a slot stays taken once registered,
// and its pointer may later change only to a table with the same extension_id.
std::atomic<const mtp_vendor_names_t*> vendors[MaxVendors];
// Guards writers only; it keeps two registrations from claiming the same free slot.
global_mutex_t vendors_lock;

// The first entry with the code wins, so a duplicate code later in a table is never reached. A
// table with count 0 always gives nullptr.
const char* find(const mtp_code_names_t& table, int32_t code) {
    for (uint32_t i = 0; i < table.count; ++i)
        if (table.entries[i].code == code)
            return table.entries[i].name;
    return nullptr;
}

// Returns a pointer into the caller's array, valid as long as that array is. The first table for a
// property wins.
const mtp_code_names_t* find_values(const mtp_value_names_t* tables, uint32_t count,
                                    int32_t property) {
    for (uint32_t i = 0; i < count; ++i)
        if (tables[i].property == property)
            return &tables[i].values;
    return nullptr;
}

// The vendor's name of the code, else the engine's, else "unknown".
const char* lookup(uint32_t vendor, mtp_code_names_t mtp_vendor_names_t::*table,
                   const mtp_code_names_t& standard, int32_t code) {
    // MTP_VENDOR_None or an unregistered id gives null here, so only the standard table is
    // searched.
    const mtp_vendor_names_t* names = mtp_names_find(vendor);
    const char* name = names != nullptr ? find(names->*table, code) : nullptr;
    // A vendor table can therefore hold just its own codes and overrides. If it names 0x1001 its
    // own way, that name is used; a code it lacks still gets the standard name.
    if (name == nullptr)
        name = find(standard, code);
    return name != nullptr ? name : "unknown";
}

// For tables with no vendor layer; each call wraps the array with mtp_code_names, which takes its
// size from N.
template <size_t N> const char* lookup(const mtp_code_name_t (&table)[N], int32_t code) {
    const char* name = find(mtp_code_names(table), code);
    return name != nullptr ? name : "unknown";
}

// Copies exactly length bytes, so the text needs no terminating nul. Each char is cast to unsigned
// char before toupper, as a negative value would be undefined. The result holds no lower-case
// ASCII letters, so manufacturer and model patterns must be written in upper case to ever match.
std::string upper(string_t text) {
    std::string out(text.text, text.length);
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Replaces the table already registered for the same extension_id, or else takes the first free
// slot. Returns false and logs when all MaxVendors slots hold other vendors.
bool mtp_names_register(const mtp_vendor_names_t& names) {
    mutex_lock(vendors_lock);
    int free_slot = -1;
    for (int i = 0; i < MaxVendors; ++i) {
        // The scan does not stop at the first free slot, because a later slot may already hold
        // this extension_id; stopping early would register the vendor twice.
        const mtp_vendor_names_t* held = vendors[i].load(std::memory_order_acquire);
        if (held != nullptr && held->extension_id == names.extension_id) {
            vendors[i].store(&names, std::memory_order_release);
            // The lock is released on each return path by hand, as no guard object is used.
            mutex_unlock(vendors_lock);
            return true;
        }
        if (held == nullptr && free_slot < 0)
            free_slot = i;
    }
    if (free_slot >= 0)
        vendors[free_slot].store(&names, std::memory_order_release);
    // The lock is released before logging, so the log call never runs while it is held.
    mutex_unlock(vendors_lock);
    if (free_slot < 0) {
        log_writef(LEVEL_Error, LOG_General, "Failed to register PTP vendor names (%d known): %s",
                   MaxVendors, names.manufacturer_name);
        return false;
    }
    return true;
}

// Lock-free, and the first slot with a matching id answers. MTP_VENDOR_None is refused at once, so
// a table registered under that id would never be found here.
const mtp_vendor_names_t* mtp_names_find(uint32_t vendor) {
    if (vendor == MTP_VENDOR_None)
        return nullptr;
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        if (names != nullptr && names->extension_id == vendor)
            return names;
    }
    return nullptr;
}

// A registered extension id is kept as it is. The Microsoft id is resolved through the
// manufacturer string. Any other id gives MTP_VENDOR_None, and so do unregistered ids.
uint32_t mtp_names_vendor(uint32_t extension_id, string_t manufacturer) {
    if (mtp_names_find(extension_id) != nullptr)
        return extension_id;
    if (extension_id != MTP_VENDOR_Microsoft)
        return MTP_VENDOR_None;
    // A camera in MTP mode still answers in its maker's codes.
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        // When several vendors' patterns occur in the string, the lowest slot wins, which is
        // usually the earliest registered.
        if (names != nullptr && mtp_names_is_manufacturer(*names, manufacturer))
            return names->extension_id;
    }
    return MTP_VENDOR_None;
}

// An empty pattern is refused, because find with an empty string matches at 0 and would claim
// every manufacturer.
bool mtp_names_is_manufacturer(const mtp_vendor_names_t& names, string_t manufacturer) {
    return names.manufacturer_match != nullptr && names.manufacturer_match[0] != '\0' &&
           upper(manufacturer).find(names.manufacturer_match) != std::string::npos;
}

const char* mtp_command_to_cstr(uint32_t vendor, int32_t code) {
    return lookup(vendor, &mtp_vendor_names_t::commands, mtp_code_names(command_names), code);
}
const char* mtp_event_to_cstr(uint32_t vendor, int32_t code) {
    return lookup(vendor, &mtp_vendor_names_t::events, mtp_code_names(event_names), code);
}
const char* mtp_response_to_cstr(uint32_t vendor, int32_t code) {
    return lookup(vendor, &mtp_vendor_names_t::responses, mtp_code_names(response_names), code);
}
const char* mtp_property_to_cstr(uint32_t vendor, int32_t code) {
    return lookup(vendor, &mtp_vendor_names_t::properties, mtp_code_names(property_names), code);
}
const char* mtp_format_to_cstr(int32_t code) { return lookup(format_names, code); }
const char* mtp_datatype_to_cstr(int32_t type) { return lookup(datatype_names, type); }
const char* mtp_datasetform_to_cstr(int32_t form) { return lookup(form_names, form); }

// Gives nullptr both when the vendor has no table for the property and when that table lacks the
// value; mtp_property_to_cstr turns either into "unknown".
const char* mtp_names_value(const mtp_vendor_names_t& names, int32_t code, int32_t value) {
    const mtp_code_names_t* values = find_values(names.values, names.value_count, code);
    return values != nullptr ? find(*values, value) : nullptr;
}

const char* mtp_property_to_cstr(uint32_t vendor, int32_t code, int32_t value) {
    const mtp_vendor_names_t* names = mtp_names_find(vendor);
    // Once the vendor has a table for the property, that table alone decides. A value missing from
    // it reads "unknown" even if the standard table names it, so a vendor overriding WhiteBalance
    // must list every value it wants named.
    if (names != nullptr && find_values(names->values, names->value_count, code) != nullptr) {
        const char* name = mtp_names_value(*names, code, value);
        return name != nullptr ? name : "unknown";
    }
    const mtp_code_names_t* values =
        find_values(value_names, sizeof(value_names) / sizeof(value_names[0]), code);
    const char* name = values != nullptr ? find(*values, value) : nullptr;
    return name != nullptr ? name : "unknown";
}

// Each slot is asked in turn, and the first table with this manufacturer gives the name.
const char* mtp_manufacturer_to_cstr(int manufacturer) {
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        if (names != nullptr && names->manufacturer == manufacturer)
            return names->manufacturer_name;
    }
    return "unknown";
}

// Models are searched in every vendor's table, whatever the manufacturer, so the first slot naming
// a model number wins when two vendors use the same number.
const char* mtp_model_to_cstr(int model) {
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        const char* name = names != nullptr ? find(names->models, model) : nullptr;
        if (name != nullptr)
            return name;
    }
    return "unknown";
}

// Matching is on upper-cased substrings (mtp_names_is_manufacturer). The first slot that matches
// gives the manufacturer, else MTP_MANUFACTURER_Unknown.
int mtp_manufacturer_from_cstr(string_t text) {
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        if (names != nullptr && mtp_names_is_manufacturer(*names, text))
            return names->manufacturer;
    }
    return MTP_MANUFACTURER_Unknown;
}

// Only tables of the given manufacturer are searched. Patterns are tried in table order and the
// first substring hit wins. With "X1" listed before "X10", the text "X10" returns X1's code, so a
// pattern contained in another must come after it.
int mtp_model_from_cstr(int manufacturer, string_t text) {
    std::string name = upper(text);
    for (int i = 0; i < MaxVendors; ++i) {
        const mtp_vendor_names_t* names = vendors[i].load(std::memory_order_acquire);
        if (names == nullptr || names->manufacturer != manufacturer)
            continue;
        for (uint32_t k = 0; k < names->model_patterns.count; ++k)
            if (name.find(names->model_patterns.entries[k].name) != std::string::npos)
                return names->model_patterns.entries[k].code;
    }
    return MTP_MODEL_Unknown;
}

// These are the AVI to MOV codes and UndefinedVideo to 3GPContainer in format_names above. Any
// format outside those two ranges counts as not video.
bool mtp_format_is_video(int32_t format) {
    return (format >= 0x300A && format <= 0x300D) || (format >= 0xB980 && format <= 0xB984);
}

} // namespace velk
