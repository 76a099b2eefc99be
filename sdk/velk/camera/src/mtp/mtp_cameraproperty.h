// The ten camera-property slots of a PTP device: each turns one or two cached PTP device
// properties into the list of value texts, the current index and the settable flag the
// camera service shows, and a chosen index back into PTP property writes. The generic
// functions serve any PTP camera; a vendor module may replace a slot's functions.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_datavalue.h"
#include "velk/core/version.h"

namespace velk {

struct mtp_device_t;
struct mtp_cameraproperty_t;

enum mtp_camerapropertytype_t : int32_t {
    MTP_CAMERAPROPERTY_Aperture = 0,
    MTP_CAMERAPROPERTY_ShutterSpeed = 1,
    MTP_CAMERAPROPERTY_Iso = 2,
    MTP_CAMERAPROPERTY_Exposure = 3,
    MTP_CAMERAPROPERTY_Quality = 4,
    MTP_CAMERAPROPERTY_ProgramMode = 5,
    MTP_CAMERAPROPERTY_MeteringMode = 6,
    MTP_CAMERAPROPERTY_FocusMode = 7,
    MTP_CAMERAPROPERTY_WhiteBalance = 8,
    MTP_CAMERAPROPERTY_Storage = 9,
    MTP_CAMERAPROPERTY_Count = 10,
};

typedef bool (*mtp_cameraproperty_get_t)(mtp_device_t& device, mtp_cameraproperty_t& slot);
typedef bool (*mtp_cameraproperty_set_t)(mtp_device_t& device, mtp_cameraproperty_t& slot,
                                         int index);
typedef void (*mtp_cameraproperty_text_t)(stringbuffer_t& out, const mtp_datavalue_t& value,
                                          mtp_property_t code);

struct mtp_cameraproperty_t {
    mtp_camerapropertytype_t type = MTP_CAMERAPROPERTY_Aperture;
    mtp_property_t code = MTP_PROPERTY_Undefined;
    bool settable = false;
    int index = 0;    // position of the current value in `values`; -1 when not in it
    string_t current; // the current value's text, a view into `values`
    stringarray_t values;
    vector_t<int> combos; // quality slot: size index << 16 | compression index per text
    version_t value_version;
    version_t desc_version;
    version_t extra_versions[2]; // quality slot: ImageSize's description and value stamps
    mtp_cameraproperty_get_t get = nullptr;
    mtp_cameraproperty_set_t set = nullptr;
    mtp_cameraproperty_text_t text = nullptr;
};

bool mtp_cameraproperty_initialise(mtp_cameraproperty_t& slot, mtp_camerapropertytype_t type);
void mtp_cameraproperty_release(mtp_cameraproperty_t& slot);
// Empties the lists and the current text, settable false, index 0, get and set null,
// both main stamps zero; type, code and text function stay.
void mtp_cameraproperty_clear(mtp_cameraproperty_t& slot);
// Clears the slot and installs the generic mapping for its type when the camera lists
// the PTP properties it needs.
void mtp_cameraproperty_set_generic(mtp_cameraproperty_t& slot, mtp_device_t& device);

// Calls the slot's set function when it has one and is settable; false otherwise.
bool mtp_device_set_property(mtp_device_t& device, mtp_camerapropertytype_t type, int index);

bool mtp_generic_get_cameraproperty(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_generic_set_cameraproperty(mtp_device_t& device, mtp_cameraproperty_t& slot, int index);
bool mtp_generic_get_quality(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_generic_set_quality(mtp_device_t& device, mtp_cameraproperty_t& slot, int index);
bool mtp_generic_get_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_generic_set_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot, int index);
// The display text of one PTP value of property `code`, replacing `out`.
void mtp_generic_compute_property_str(stringbuffer_t& out, const mtp_datavalue_t& value,
                                      mtp_property_t code);

} // namespace velk
