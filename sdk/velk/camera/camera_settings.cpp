// The settings store of one camera.
#include "velk/camera/camera_settings.h"

namespace velk {

// Every record starts at value 0, invalid, with versions 0. The broadcast pairs start all ones
// from their member initialisers.
CameraSettings::CameraSettings() {
    for (property_value_t& p : properties)
        p = property_value_t{0, false, 0, 0};
}

CameraSettings::~CameraSettings() { ClearAll(); }

void CameraSettings::ClearAll() {
    for (uint32_t i = 0; i < CameraProperty::Count; ++i) {
        properties[i] = property_value_t{0, false, 0, 0};
        // Each name's reference is dropped before the list is cleared, so no interned text stays
        // held.
        for (stringid_t& text : ranges[i].names)
            stringid_remove_reference(text);
        ranges[i].names.clear();
        ranges[i].values.clear();
        broadcast[i] = property_version_t{};
    }
}

// An out-of-range type is ignored. Names and values are appended together, so entry i of both
// lists describes the same value.
void CameraSettings::AddValue(CameraProperty::Type type, const char* text, unsigned long value) {
    if (!IsValid(type))
        return;
    stringid_t id;
    stringid_resolve(id, string_make(text));
    ranges[type].names.push_back(id);
    ranges[type].values.push_back(value);
}

string_t CameraSettings::GetValueName(CameraProperty::Type type) const {
    if (!IsValid(type))
        return string_t{};
    const property_value_t& p = properties[type];
    const std::vector<stringid_t>& names = ranges[type].names;
    // Gives the empty view for an invalid record or a value index past the end of the list.
    if (!p.valid || p.value >= names.size())
        return string_t{};
    return stringid_string(names[p.value]);
}

} // namespace velk
