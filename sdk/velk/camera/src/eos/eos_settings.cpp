// The EOS driver's settings store: the eleven camera properties read through the EOS
// camera interface, with their value lists.
#include "velk/camera/src/eos/eos_settings.h"

#include <algorithm>

#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/eos/eos_sdk.h"
#include "velk/camera/src/eos/eos_state.h"
#include "velk/core/log.h"

namespace velk {

namespace {

constexpr EdsUInt32 ShutterBulb = 0x0C;
constexpr EdsUInt32 AEModeTv = 1, AEModeAv = 2, AEModeManual = 3, AEModeBulb = 4;
constexpr EdsUInt32 FocusManual = 3;

struct leading_t {
    EdsUInt32 value;
    const char* text;
};
const leading_t leading_unknown = {0, "unknown"};
const leading_t leading_auto = {0, "AUTO"};

// How each camera property is read: the interface's property, its name table, whether a
// failed read is expected (aperture and shutter speed cannot be read in the modes that do
// not let them be set), whether the record is reset first and to which valid flag, and the
// entry that leads its list.
struct sync_rule_t {
    EdsPropertyID id;
    const char* (*name)(EdsUInt32 value);
    bool quiet;
    bool reset;
    bool valid;
    const leading_t* leading;
};

const sync_rule_t sync_rules[CameraProperty::Count] = {
    {kEdsPropID_Av, EosSdk::GetApertureString, true, false, false, &leading_unknown},
    {kEdsPropID_Tv, EosSdk::GetShutterSpeedString, true, false, false, &leading_unknown},
    {kEdsPropID_ISOSpeed, EosSdk::GetIsoString, false, true, true, &leading_auto},
    {kEdsPropID_ExposureCompensation, EosSdk::GetExposureString, false, true, true, nullptr},
    {kEdsPropID_ImageQuality, EosSdk::GetQualityString, false, true, true, nullptr},
    // The mode dial is the photographer's: never changed from the computer.
    {kEdsPropID_AEMode, EosSdk::GetAEModeString, false, true, false, nullptr},
    {kEdsPropID_MeteringMode, EosSdk::GetMeteringModeString, false, true, true, nullptr},
    {kEdsPropID_DriveMode, EosSdk::GetDriveModeString, false, true, true, nullptr},
    {kEdsPropID_AFMode, EosSdk::GetAFModeString, false, true, true, nullptr},
    {kEdsPropID_WhiteBalance, EosSdk::GetWhiteBalanceString, false, true, true, nullptr},
    {kEdsPropID_SaveTo, EosSdk::GetSaveToString, false, true, true, nullptr},
};

bool read_value(EosDevice* device, EdsPropertyID id, EdsUInt32& value, bool quiet) {
    EdsUInt32 read = 0;
    if (!EosSdk::GetPropertyData(device->GetEdsCamera(), id, 0, sizeof(read), &read, quiet))
        return false;
    value = read;
    return true;
}

void clear_range(EosSettings& settings, CameraProperty::Type type) {
    property_range_t& range = settings.GetRange(type);
    for (stringid_t& text : range.names)
        stringid_remove_reference(text);
    range.names.clear();
    range.values.clear();
}

// The position of `value` in the property's list, or -1.
long find_value(const property_range_t& range, EdsUInt32 value) {
    auto it = std::find(range.values.begin(), range.values.end(), value);
    return it == range.values.end() ? -1 : long(it - range.values.begin());
}

// Moves the record to the current value's entry when the list holds it.
bool select_value(EosSettings& settings, CameraProperty::Type type, EdsUInt32 value) {
    long position = find_value(settings.GetRange(type), value);
    if (position < 0)
        return false;
    settings.GetProperty(type).value = uint32_t(position);
    return true;
}

// What every sync does first: reset the record, read the current value (`value`) and,
// with `rebuild`, make the list again from the camera's description of the property.
// False, with the list kept, when the value cannot be read.
bool read_property(EosSettings& settings, EosDevice* device, CameraProperty::Type type,
                   bool rebuild, EdsUInt32& value) {
    const sync_rule_t& rule = sync_rules[type];
    property_value_t& property = settings.GetProperty(type);
    if (rule.reset) {
        property.value = 0;
        property.valid = rule.valid;
        ++property.version;
    }
    if (!read_value(device, rule.id, value, rule.quiet))
        return false;
    if (!rebuild)
        return true;
    ++property.rangeVersion;
    clear_range(settings, type);
    if (rule.leading != nullptr)
        settings.AddValue(type, rule.leading->text, rule.leading->value);
    EdsPropertyDesc desc = {};
    EosSdk::GetPropertyDesc(device->GetEdsCamera(), rule.id, &desc);
    // The count comes from the camera: never past the array, never negative.
    int count = std::clamp(desc.numElements, 0, EDS_PropertyDescMax);
    if (count == 0)
        settings.AddValue(type, rule.name(value), value);
    for (int i = 0; i < count; ++i) {
        EdsUInt32 listed = EdsUInt32(desc.propDesc[i]);
        // Bodies list automatic ISO (0) among their values: the leading entry already is
        // that value, and a second one would show "AUTO" twice.
        if (rule.leading != nullptr && listed == rule.leading->value)
            continue;
        settings.AddValue(type, rule.name(listed), listed);
    }
    return true;
}

bool sync_simple(EosSettings& settings, EosDevice* device, CameraProperty::Type type,
                 bool rebuild) {
    EdsUInt32 value = 0;
    if (!read_property(settings, device, type, rebuild, value))
        return false;
    select_value(settings, type, value);
    return true;
}

} // namespace

bool EosSettings::SyncAll(EosDevice* device) {
    SyncAperture(device, true);
    SyncShutterSpeed(device, true);
    SyncIso(device, true);
    SyncExposure(device, true);
    SyncQuality(device, true);
    SyncProgramMode(device, true);
    SyncMeteringMode(device, true);
    SyncDriveMode(device, true);
    SyncFocusMode(device, true);
    SyncWhiteBalance(device, true);
    return SyncStorage(device, true);
}

bool EosSettings::Sync(EosDevice* device, EdsPropertyID id) {
    switch (id) {
    case kEdsPropID_SaveTo: return SyncStorage(device, false);
    case kEdsPropID_ImageQuality: return SyncQuality(device, true);
    case kEdsPropID_WhiteBalance: return SyncWhiteBalance(device, true);
    case kEdsPropID_AEMode: return SyncProgramMode(device, true);
    case kEdsPropID_DriveMode: return SyncDriveMode(device, true);
    case kEdsPropID_ISOSpeed: return SyncIso(device, true);
    case kEdsPropID_MeteringMode: return SyncMeteringMode(device, true);
    case kEdsPropID_AFMode: return SyncFocusMode(device, true);
    case kEdsPropID_Av: return SyncAperture(device, true);
    case kEdsPropID_Tv: return SyncShutterSpeed(device, true);
    case kEdsPropID_ExposureCompensation: return SyncExposure(device, true);
    case kEdsPropID_AvailableShots: {
        // The count of shots left changes when the mode dial moves, and the dial decides
        // which of aperture and shutter speed can be read.
        bool aperture = SyncAperture(device, false);
        bool shutter = SyncShutterSpeed(device, false);
        return aperture && shutter && SyncIso(device, false);
    }
    default: return false;
    }
}

bool EosSettings::Convert(CameraProperty::Type type, unsigned long index, EosParameter& parameter) {
    if (!IsValid(type))
        return false;
    const property_range_t& range = GetRange(type);
    if (index >= range.values.size())
        return false;
    convertScratch = EdsUInt32(range.values[index]);
    parameter.property_id = sync_rules[type].id;
    parameter.property_size = sizeof(convertScratch);
    parameter.property_data = &convertScratch;
    return true;
}

bool EosSettings::SyncAperture(EosDevice* device, bool rebuild) {
    EdsUInt32 value = 0;
    if (!read_property(*this, device, CameraProperty::Aperture, rebuild, value))
        return false;
    if (value != 0 && select_value(*this, CameraProperty::Aperture, value))
        ++GetProperty(CameraProperty::Aperture).version;
    return true;
}

bool EosSettings::SyncShutterSpeed(EosDevice* device, bool rebuild) {
    EdsUInt32 mode = 0;
    bool mode_known = read_value(device, kEdsPropID_AEMode, mode, true);
    bool bulb_mode = mode_known && mode == AEModeBulb;
    EdsUInt32 value = 0;
    if (!read_property(*this, device, CameraProperty::ShutterSpeed, rebuild, value)) {
        // Bulb mode needs no shutter speed (a body may report none in it).
        if (mode_known)
            device->camera.bulbEnabled = bulb_mode;
        return false;
    }
    log_writef(LEVEL_Verbose, log_camera, "ShutterSpeed: 0x%x - %s", value,
               EosSdk::GetShutterSpeedString(value));
    // The dial's Bulb mode and the shutter's Bulb setting both make the next exposure a bulb
    // one, and leaving them makes it a timed one again.
    device->camera.bulbEnabled = bulb_mode || value == ShutterBulb;
    if (value != 0 && select_value(*this, CameraProperty::ShutterSpeed, value))
        ++GetProperty(CameraProperty::ShutterSpeed).version;
    return true;
}

bool EosSettings::SyncIso(EosDevice* device, bool rebuild) {
    return sync_simple(*this, device, CameraProperty::Iso, rebuild);
}

bool EosSettings::SyncExposure(EosDevice* device, bool rebuild) {
    return sync_simple(*this, device, CameraProperty::Exposure, rebuild);
}

bool EosSettings::SyncQuality(EosDevice* device, bool rebuild) {
    EdsUInt32 value = 0;
    if (!read_property(*this, device, CameraProperty::Quality, rebuild, value))
        return false;
    device->camera.batchSize = EosSdk::GetPhotosPerCaptureQuality(value);
    select_value(*this, CameraProperty::Quality, value);
    return true;
}

bool EosSettings::SyncProgramMode(EosDevice* device, bool rebuild) {
    EdsUInt32 mode = 0;
    bool known = read_property(*this, device, CameraProperty::ProgramMode, rebuild, mode);
    if (known) {
        select_value(*this, CameraProperty::ProgramMode, mode);
        property_value_t& aperture = GetProperty(CameraProperty::Aperture);
        property_value_t& shutter = GetProperty(CameraProperty::ShutterSpeed);
        property_value_t& exposure = GetProperty(CameraProperty::Exposure);
        ++aperture.version;
        ++shutter.version;
        ++exposure.version;
        // The computer sets what the mode leaves to the photographer.
        aperture.valid = mode == AEModeAv || mode == AEModeManual || mode == AEModeBulb;
        shutter.valid = mode == AEModeTv || mode == AEModeManual;
        exposure.valid = mode != AEModeManual && mode != AEModeBulb;
        device->camera.bulbEnabled = mode == AEModeBulb;
    }
    // The lists of aperture and shutter speed depend on the mode; they are read again even
    // when the mode could not be.
    SyncShutterSpeed(device, true);
    SyncAperture(device, true);
    return known;
}

bool EosSettings::SyncMeteringMode(EosDevice* device, bool rebuild) {
    return sync_simple(*this, device, CameraProperty::MeteringMode, rebuild);
}

bool EosSettings::SyncDriveMode(EosDevice* device, bool rebuild) {
    return sync_simple(*this, device, CameraProperty::DriveMode, rebuild);
}

bool EosSettings::SyncFocusMode(EosDevice* device, bool rebuild) {
    EdsUInt32 value = 0;
    if (!read_property(*this, device, CameraProperty::FocusMode, rebuild, value))
        return false;
    // Manual focus is set on the lens, so a body in an autofocus mode may not list it; the
    // list offers it anyway.
    if (rebuild && find_value(GetRange(CameraProperty::FocusMode), FocusManual) < 0)
        AddValue(CameraProperty::FocusMode, EosSdk::GetAFModeString(FocusManual), FocusManual);
    select_value(*this, CameraProperty::FocusMode, value);
    return true;
}

bool EosSettings::SyncWhiteBalance(EosDevice* device, bool rebuild) {
    return sync_simple(*this, device, CameraProperty::WhiteBalance, rebuild);
}

bool EosSettings::SyncStorage(EosDevice* device, bool rebuild) {
    // The list is always the three places, whatever the camera describes; so the current
    // value is read without the description.
    EdsUInt32 value = 0;
    if (!read_property(*this, device, CameraProperty::Storage, false, value))
        return false;
    if (rebuild) {
        ++GetProperty(CameraProperty::Storage).rangeVersion;
        clear_range(*this, CameraProperty::Storage);
        for (EdsUInt32 place : {kEdsSaveTo_Host, kEdsSaveTo_Camera, kEdsSaveTo_Both})
            AddValue(CameraProperty::Storage, EosSdk::GetSaveToString(place), place);
    }
    device->host_only = value == kEdsSaveTo_Host;
    select_value(*this, CameraProperty::Storage, value);
    return true;
}

} // namespace velk
