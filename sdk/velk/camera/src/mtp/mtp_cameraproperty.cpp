// The camera-property slots and their generic mappings.
#include "velk/camera/src/mtp/mtp_cameraproperty.h"

#include <cstdio>
#include <cstring>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

namespace {

// The generic PTP property for each slot type, indexed by the type's numeric value, so its order
// must follow mtp_camerapropertytype_t. The Quality and Storage entries are never read here,
// because mtp_cameraproperty_set_generic handles those two types in cases of their own.
const mtp_property_t generic_codes[MTP_CAMERAPROPERTY_Count] = {
    MTP_PROPERTY_FNumber,
    MTP_PROPERTY_ExposureTime,
    MTP_PROPERTY_ExposureIndex,
    MTP_PROPERTY_ExposureBiasCompensation,
    MTP_PROPERTY_CompressionSetting,
    MTP_PROPERTY_ExposureProgramMode,
    MTP_PROPERTY_ExposureMeteringMode,
    MTP_PROPERTY_FocusMode,
    MTP_PROPERTY_WhiteBalance,
    MTP_PROPERTY_Undefined,
};

// A case-sensitive substring test on the characters, so "RAW" matches "RAW + JPEG" but not "raw".
bool contains_text(string_t text, const char* needle) {
    return strstr(text.text, needle) != nullptr;
}

// Formats every element of a value list (one element when the list is not an array,
// none when it is empty) with the slot's text function.
void format_values(stringarray_t& out, const mtp_datavalue_t& list, mtp_property_t code,
                   mtp_cameraproperty_text_t text) {
    // One buffer serves every element, and the text function replaces its contents on each call.
    stringbuffer_t entry;
    stringbuffer_initialise(entry);
    // A scalar list gives one entry and an Undefined one gives none. For arrays, output position i
    // holds element i, which is the index the set functions later send back to the camera.
    if (!mtp_datatype_is_array(list.type)) {
        if (list.type != MTP_TYPE_Undefined) {
            text(entry, list, code);
            stringarray_append(out, entry.view);
        }
    } else {
        uint32_t count = mtp_datavalue_num_elements(list);
        for (uint32_t i = 0; i < count; ++i) {
            // Each element comes out as a value of its own and is released once it has been
            // formatted.
            mtp_datavalue_t element = mtp_datavalue_get_element(list, i);
            text(entry, element, code);
            stringarray_append(out, entry.view);
            mtp_datavalue_release(element);
        }
    }
    stringbuffer_release(entry);
}

// The index of the largest size: the greatest leading number of the texts (the first
// wins a tie; 0 when none parses).
uint32_t largest_size(const stringarray_t& sizes) {
    uint32_t best = 0;
    int best_value = 0;
    bool any = false;
    for (uint32_t i = 0; i < stringarray_count(sizes); ++i) {
        int value = 0;
        // "%d" reads only a leading integer: "6000x4000" gives 6000, while "Large" fails and is
        // skipped. For example, {"Large", "6000x4000", "3984x2656"} returns 1.
        if (sscanf(stringarray_get(sizes, i).text, "%d", &value) == 1 &&
            (!any || value > best_value)) {
            best = i;
            best_value = value;
            any = true;
        }
    }
    return best;
}

// Maps a storage index onto the device's two flags. Index 0 (Card) turns downloading off, 1 (Disk)
// downloads and deletes, and 2 (Both) downloads and keeps. Any other index acts like 2.
void set_storage_bools(mtp_device_t& device, int index) {
    device.download_photos = true;
    device.delete_after_download = false;
    if (index == 0)
        device.download_photos = false;
    else if (index == 1)
        device.delete_after_download = true;
}

} // namespace

// Every field is reset first, so the function pointers and the stamps start null and zero.
bool mtp_cameraproperty_initialise(mtp_cameraproperty_t& slot, mtp_camerapropertytype_t type) {
    slot = mtp_cameraproperty_t{};
    slot.type = type;
    bool ok = stringarray_initialise(slot.values);
    // The vector is set up even when the array failed, because ok was taken first. The result is
    // true only when both succeed.
    return vector_initialise(slot.combos, 8) && ok;
}

void mtp_cameraproperty_release(mtp_cameraproperty_t& slot) {
    stringarray_release(slot.values);
    vector_release(slot.combos);
    slot.current = string_t{};
}

void mtp_cameraproperty_clear(mtp_cameraproperty_t& slot) {
    stringarray_clear(slot.values);
    vector_clear(slot.combos);
    slot.current = string_t{};
    slot.settable = false;
    slot.index = 0;
    slot.get = nullptr;
    slot.set = nullptr;
    slot.value_version = version_t{};
    slot.desc_version = version_t{};
    // The quality slot's ImageSize stamps are zeroed too, so its next get rebuilds the combined
    // list.
    slot.extra_versions[0] = slot.extra_versions[1] = version_t{};
}

void mtp_cameraproperty_set_generic(mtp_cameraproperty_t& slot, mtp_device_t& device) {
    // Clearing first leaves get and set null. A type whose properties the camera does not list
    // therefore keeps no functions, and mtp_device_set_property refuses it.
    mtp_cameraproperty_clear(slot);
    const mtp_deviceinfo_t& info = device.deviceinfo;
    switch (slot.type) {
    case MTP_CAMERAPROPERTY_Quality:
        // Quality needs both properties because each of its entries is a size and compression
        // pair.
        if (mtp_deviceinfo_is_supported(info, MTP_PROPERTY_ImageSize) &&
            mtp_deviceinfo_is_supported(info, MTP_PROPERTY_CompressionSetting)) {
            slot.code = MTP_PROPERTY_CompressionSetting;
            slot.get = mtp_generic_get_quality;
            slot.set = mtp_generic_set_quality;
            slot.text = mtp_generic_compute_property_str;
        }
        break;
    case MTP_CAMERAPROPERTY_Storage:
        // Storage has no PTP property behind it, so it is installed on every device and needs no
        // text function.
        slot.code = MTP_PROPERTY_Undefined;
        slot.get = mtp_generic_get_storagemode;
        slot.set = mtp_generic_set_storagemode;
        slot.text = nullptr;
        break;
    default:
        // The range check guards the table index, since every type other than Quality and Storage,
        // including an out-of-range one, reaches this case.
        if (slot.type >= 0 && slot.type < MTP_CAMERAPROPERTY_Count &&
            mtp_deviceinfo_is_supported(info, generic_codes[slot.type])) {
            slot.code = generic_codes[slot.type];
            slot.get = mtp_generic_get_cameraproperty;
            slot.set = mtp_generic_set_cameraproperty;
            slot.text = mtp_generic_compute_property_str;
        }
        break;
    }
}

bool mtp_device_set_property(mtp_device_t& device, mtp_camerapropertytype_t type, int index) {
    if (type < 0 || type >= MTP_CAMERAPROPERTY_Count)
        return false;
    mtp_cameraproperty_t& slot = device.cameraproperties[type];
    // The && chain calls set only when it is installed and settable. Only a get sets settable, so
    // a slot that has never been read stays unsettable.
    return slot.set != nullptr && slot.settable && slot.set(device, slot, index);
}

bool mtp_generic_get_cameraproperty(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, slot.code);
    if (info == nullptr || slot.text == nullptr)
        return false;
    // A new description stamp means a new value list, so the texts are rebuilt. value_version is
    // zeroed so that the step below finds the current entry again even when the value itself did
    // not change.
    if (!version_equal(slot.desc_version, info->desc_version)) {
        slot.desc_version = info->desc_version;
        stringarray_clear(slot.values);
        slot.current = string_t{};
        format_values(slot.values, info->dataset.values, slot.code, slot.text);
        // The list changed, so the current entry must be found again.
        slot.value_version = version_t{};
    }
    // With the same value stamp, index and current are still valid and nothing needs doing.
    if (version_equal(slot.value_version, info->value_version))
        return true;
    slot.settable = info->getset != 0;
    slot.value_version = info->value_version;
    // The lookup runs in the description's list, so the index lines up with values. A negative
    // result means the camera reports a value that is not in its list; index then stays negative
    // and current stays empty.
    slot.index = mtp_datavalue_find_index(info->dataset.values, info->current_value);
    if (slot.index >= 0) {
        slot.current = stringarray_get(slot.values, static_cast<uint32_t>(slot.index));
    } else {
        log_writef(LEVEL_Warning, log_camera, "Property value out of sync: %s - %d",
                   mtp_property_to_cstr(device.vendor, slot.code), slot.index);
        slot.current = string_t{};
    }
    return true;
}

bool mtp_generic_set_cameraproperty(mtp_device_t& device, mtp_cameraproperty_t& slot, int index) {
    // The chosen index passes straight through as a position in the property's value list, which
    // format_values kept equal to the element index.
    return mtp_device_set_propertyvalue(device, slot.code, index);
}

bool mtp_generic_get_quality(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    mtp_propertyinfo_t* size = mtp_device_get_propertyinfo(device, MTP_PROPERTY_ImageSize);
    mtp_propertyinfo_t* compression =
        mtp_device_get_propertyinfo(device, MTP_PROPERTY_CompressionSetting);
    if (size == nullptr || compression == nullptr)
        return false;
    // The list is rebuilt when either property's description changed; extra_versions[0] tracks
    // ImageSize's description stamp.
    if (!version_equal(slot.desc_version, compression->desc_version) ||
        !version_equal(slot.extra_versions[0], size->desc_version)) {
        slot.desc_version = compression->desc_version;
        slot.extra_versions[0] = size->desc_version;
        stringarray_clear(slot.values);
        vector_clear(slot.combos);
        slot.current = string_t{};
        slot.value_version = version_t{};
        stringarray_t sizes, compressions;
        stringarray_initialise(sizes);
        stringarray_initialise(compressions);
        format_values(sizes, size->dataset.values, MTP_PROPERTY_ImageSize,
                      mtp_generic_compute_property_str);
        format_values(compressions, compression->dataset.values, MTP_PROPERTY_CompressionSetting,
                      mtp_generic_compute_property_str);
        uint32_t largest = largest_size(sizes);
        stringbuffer_t text;
        stringbuffer_initialise(text);
        // Every size is paired with every compression, sizes outer. For example, sizes
        // {"6000x4000", "3000x2000"} and compressions {"JPEG", "RAW"} give "6000x4000 JPEG",
        // "6000x4000 RAW" and "3000x2000 JPEG", with combos 0, 1 and 65536.
        for (uint32_t s = 0; s < stringarray_count(sizes); ++s)
            for (uint32_t c = 0; c < stringarray_count(compressions); ++c) {
                string_t kind = stringarray_get(compressions, c);
                // RAW is offered with the largest size only.
                if (s != largest && contains_text(kind, "RAW"))
                    continue;
                // The size index goes in the high 16 bits and the compression index in the low 16,
                // so (1 << 16) | 0 = 65536.
                vector_append(slot.combos, static_cast<int>((s << 16) | c));
                stringbuffer_format(text, "%s %s", stringarray_get(sizes, s).text, kind.text);
                stringarray_append(slot.values, text.view);
            }
        stringbuffer_release(text);
        stringarray_release(sizes);
        stringarray_release(compressions);
    }
    // When both value stamps are unchanged, index, current and photos_per_capture still hold.
    if (version_equal(slot.value_version, compression->value_version) &&
        version_equal(slot.extra_versions[1], size->value_version))
        return true;
    slot.settable = size->getset != 0 || compression->getset != 0;
    slot.value_version = compression->value_version;
    slot.extra_versions[1] = size->value_version;
    // Both indexes are combined the same way as when the list was built. A pair that was skipped
    // (RAW with a smaller size), or one not found, leaves index at -1 and current empty.
    int s = mtp_datavalue_find_index(size->dataset.values, size->current_value);
    int c = mtp_datavalue_find_index(compression->dataset.values, compression->current_value);
    slot.index = -1;
    slot.current = string_t{};
    if (s < 0 || c < 0) {
        log_writef(LEVEL_Warning, log_camera, "Quality out of sync: %d, %d", s, c);
    } else {
        int combo = (s << 16) | c;
        for (uint32_t i = 0; i < slot.combos.count; ++i)
            if (slot.combos.items[i] == combo) {
                slot.index = static_cast<int>(i);
                slot.current = stringarray_get(slot.values, i);
                break;
            }
    }
    // A shot gives two files only when the current text names both RAW and JPEG, for example
    // "6000x4000 RAW + JPEG". An empty current text gives 1.
    device.photos_per_capture =
        contains_text(slot.current, "RAW") && contains_text(slot.current, "JPEG") ? 2 : 1;
    return true;
}

bool mtp_generic_set_quality(mtp_device_t& device, mtp_cameraproperty_t& slot, int index) {
    // Both property infos must be cached on the device before either one is written.
    if (hashtable_find(device.properties, MTP_PROPERTY_ImageSize) == nullptr ||
        hashtable_find(device.properties, MTP_PROPERTY_CompressionSetting) == nullptr)
        return false;
    if (index < 0 || static_cast<uint32_t>(index) >= slot.combos.count) {
        log_writef(LEVEL_Error, log_camera, "Property value index out of range: %s - %d", "Quality",
                   index);
        return false;
    }
    int combo = slot.combos.items[index];
    // Combo 65537 decodes to size index 1 and compression index 1.
    int size = combo >> 16, compression = combo & 0xFFFF;
    // A camera refuses some size and RAW pairs on the way: leaving RAW, compression goes
    // first; otherwise the size does.
    bool ok_first, ok_second;
    // The RAW test reads the current text, which is the setting being left.
    if (contains_text(slot.current, "RAW")) {
        ok_first =
            mtp_device_set_propertyvalue(device, MTP_PROPERTY_CompressionSetting, compression);
        ok_second = mtp_device_set_propertyvalue(device, MTP_PROPERTY_ImageSize, size);
    } else {
        ok_first = mtp_device_set_propertyvalue(device, MTP_PROPERTY_ImageSize, size);
        ok_second =
            mtp_device_set_propertyvalue(device, MTP_PROPERTY_CompressionSetting, compression);
    }
    // Both writes are attempted even when the first one fails; the result is true only when both
    // succeed.
    return ok_first && ok_second;
}

bool mtp_generic_get_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    // The list is built only once; later calls return at once, so the chosen index survives.
    if (stringarray_count(slot.values) > 0)
        return true;
    stringarray_append(slot.values, string_make("Card"));
    stringarray_append(slot.values, string_make("Disk"));
    stringarray_append(slot.values, string_make("Both"));
    slot.settable = true;
    // The slot starts at Both, so downloading is on and nothing is deleted until another index is
    // chosen.
    slot.index = 2;
    slot.current = stringarray_get(slot.values, 2);
    set_storage_bools(device, 2);
    version_initialise(slot.desc_version);
    version_initialise(slot.value_version);
    return true;
}

bool mtp_generic_set_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot, int index) {
    if (index < 0 || static_cast<uint32_t>(index) >= stringarray_count(slot.values))
        return false;
    slot.index = index;
    slot.current = stringarray_get(slot.values, static_cast<uint32_t>(index));
    // Nothing is written to the camera, so bumping the value stamp and the device's changed flag
    // is the only way this change becomes visible.
    version_increment(slot.value_version);
    set_storage_bools(device, index);
    device.changed |= MTP_CHANGED_Properties;
    return true;
}

void mtp_generic_compute_property_str(stringbuffer_t& out, const mtp_datavalue_t& value,
                                      mtp_property_t code) {
    // Strings are shown as they are; every other value goes through an integer and a rule for its
    // property.
    if (value.type == MTP_TYPE_STR) {
        stringbuffer_set(out, value.text.view);
        return;
    }
    int32_t v = mtp_datavalue_to_int(value);
    switch (code) {
    case MTP_PROPERTY_FNumber:
        // F-numbers are in hundredths: 800 gives "8" and 560 gives "5.6".
        if (v % 100 == 0)
            stringbuffer_format(out, "%d", v / 100);
        else
            stringbuffer_format(out, "%.1f", static_cast<double>(static_cast<float>(v) / 100.0f));
        break;
    case MTP_PROPERTY_ExposureTime:
        // Exposure times are in ten-thousandths: 20000 gives "2". A value of 0 also takes this
        // branch and gives "0", so the reciprocal never divides by zero.
        if (v % 10000 == 0) {
            stringbuffer_format(out, "%d", v / 10000);
        } else if (v <= 10000) {
            float reciprocal = 10000.0f / static_cast<float>(v);
            if (v <= 3500)
                stringbuffer_format(out, "1/%.0f", static_cast<double>(reciprocal));
            else
                stringbuffer_format(out, "1/%.2g", static_cast<double>(reciprocal));
        } else {
            // Values above one unit that are not whole are shown as decimals, so 25000 gives
            // "2.5".
            stringbuffer_format(out, "%g", static_cast<double>(static_cast<float>(v) / 10000.0f));
        }
        break;
    case MTP_PROPERTY_ExposureIndex: stringbuffer_format(out, "%d", v); break;
    case MTP_PROPERTY_ExposureBiasCompensation:
        // Bias is in thousandths: -333 gives "-0.3" and 1000 gives "1.0".
        stringbuffer_format(out, "%.1f", static_cast<double>(static_cast<float>(v) / 1000.0f));
        break;
    default:
        // Any other property takes its text from the name lookup, keyed by code and value, with no
        // vendor.
        stringbuffer_set(out, string_make(mtp_property_to_cstr(MTP_VENDOR_None, code, v)));
        break;
    }
}

} // namespace velk
