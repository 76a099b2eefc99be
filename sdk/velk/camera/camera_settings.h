// The settings store of one camera: the current value, the list of values and the last
// broadcast versions of each of the eleven camera properties. A device on the "CAMERA"
// thread owns one and fills it from the camera; a client data surface keeps a mirror of
// each camera's from the broadcasts. Used on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "velk/camera/camera_protocol.h"

namespace velk {

class CameraDevice;

// One per property type.
struct property_range_t {
    std::vector<unsigned long> values; // the driver's native value per entry
    std::vector<stringid_t> names;     // the display text per entry (one reference each)
};

// The (version, rangeVersion) pair last broadcast; all ones when nothing was.
struct property_version_t {
    uint32_t version = 0xffffffffu;
    uint32_t rangeVersion = 0xffffffffu;
};

class CameraSettings {
  public:
    CameraSettings();
    virtual ~CameraSettings();
    CameraSettings(const CameraSettings&) = delete;
    CameraSettings& operator=(const CameraSettings&) = delete;

    // Every record zero, every list empty, every broadcast pair all ones (so that the
    // next broadcast sends everything).
    void ClearAll();
    static bool IsValid(CameraProperty::Type type) { return type < CameraProperty::Count; }

    // The callers check the type with IsValid first.
    property_value_t& GetProperty(CameraProperty::Type type) { return properties[type]; }
    const property_value_t& GetProperty(CameraProperty::Type type) const {
        return properties[type];
    }
    property_range_t& GetRange(CameraProperty::Type type) { return ranges[type]; }
    const property_range_t& GetRange(CameraProperty::Type type) const { return ranges[type]; }
    property_version_t& GetVersion(CameraProperty::Type type) { return broadcast[type]; }
    const property_version_t& GetVersion(CameraProperty::Type type) const {
        return broadcast[type];
    }
    CameraDevice* GetDevice() const { return device; }
    void SetDevice(CameraDevice& owner) { device = &owner; }

    // Appends an entry to a property's list (taking a reference to the interned text).
    void AddValue(CameraProperty::Type type, const char* name, unsigned long value);
    // The display text of the current value, or the empty view.
    string_t GetValueName(CameraProperty::Type type) const;

    CameraDevice* device = nullptr;
    property_value_t properties[CameraProperty::Count];
    property_range_t ranges[CameraProperty::Count];
    property_version_t broadcast[CameraProperty::Count];
};

} // namespace velk
