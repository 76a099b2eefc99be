// The Nikon vendor module's camera-property slots: shutter speed (Nikon_ShutterSpeed, with
// Bulb), focus mode (Nikon_AFModeSelect) and storage (Nikon_RecordingMedia), and the
// texts of their values.
#include <strings.h>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"

namespace velk {

namespace {

// Camera-property slot accessors and value texts for Nikon shutter speed, focus mode and storage.
// The shutter-speed accessors track Bulb from the slot's text, and the focus-mode getter makes the
// slot unsettable for value 3. The storage accessors map three fixed texts onto whatever values
// the camera lists, through slot.combos. They share storage_selected, media and liveview_started
// with the live-view code. mtp_nikon_compute_property_str builds the value texts, falling back to
// the Nikon name table and then to the generic formatter.
const char* const storage_texts[3] = {"Card", "Disk", "Both"};

} // namespace

// The generic getter fills the slot. Bulb is on when the current text is "Bulb", compared without
// case, and the Bulb change bit is set on every successful read, even when nothing changed.
bool mtp_nikon_get_shutterspeed(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    if (!mtp_generic_get_cameraproperty(device, slot))
        return false;
    device.bulb.enabled =
        slot.current.text != nullptr && strcasecmp(slot.current.text, "Bulb") == 0;
    device.changed |= MTP_CHANGED_Bulb;
    return true;
}

// The Bulb change bit is raised whether or not the write worked; bulb.enabled itself changes only
// on the next read.
bool mtp_nikon_set_shutterspeed(mtp_device_t& device, mtp_cameraproperty_t& slot, int index) {
    bool ok = mtp_device_set_propertyvalue(device, slot.code, index);
    device.changed |= MTP_CHANGED_Bulb;
    return ok;
}

bool mtp_nikon_get_focusmode(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    if (!mtp_generic_get_cameraproperty(device, slot))
        return false;
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, slot.code);
    // 3 is manual focus set on the lens or body: the camera cannot be switched from here.
    if (info != nullptr && mtp_datavalue_to_int(info->current_value) == 3)
        slot.settable = false;
    return true;
}

// Returns false until the property and its description are loaded. When the description stamp
// changes, the three storage texts are laid out and combos is rebuilt, so that combos[k] holds the
// camera's list index of value k, or -1. Example: camera values {0, 1} give combos {0, 1, -1}, so
// "Both" has no value of its own.
bool mtp_nikon_get_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, slot.code);
    if (state == nullptr || info == nullptr || info->desc_dirty)
        return false;
    if (!version_equal(slot.desc_version, info->desc_version)) {
        slot.desc_version = info->desc_version;
        stringarray_clear(slot.values);
        vector_clear(slot.combos);
        slot.current = string_t{};
        for (const char* text : storage_texts) {
            stringarray_append(slot.values, string_make(text));
            vector_append(slot.combos, -1);
        }
        const mtp_datavalue_t& values = info->dataset.values;
        uint32_t count =
            mtp_datatype_is_array(values.type) ? mtp_datavalue_num_elements(values) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t v = mtp_datavalue_to_int(values, i);
            if (v < 0 || v > 2)
                log_writef(LEVEL_Error, log_camera, "Nikon storage mode invalid: %d", v);
            else
                slot.combos.items[v] = static_cast<int>(i);
        }
        // Clearing the value stamp makes the value part below run on this same call after a
        // rebuilt list.
        slot.value_version = version_t{};
    }
    if (version_equal(slot.value_version, info->value_version))
        return true;
    slot.value_version = info->value_version;
    // settable comes from the property's getset flag and is then cleared while this module's live
    // view runs.
    slot.settable = info->getset != 0;
    if (!mtp_datatype_is_integer(info->current_value.type)) {
        // A non-integer value counts as medium 0, while an out-of-range integer keeps the previous
        // media.
        state->media = 0;
    } else {
        int32_t v = mtp_datavalue_to_int(info->current_value);
        if (v < 0 || v > 2)
            log_writef(LEVEL_Error, log_camera, "Nikon storage value invalid: %d", v);
        else
            state->media = v;
    }
    if (state->liveview_started)
        slot.settable = false;
    // A choice the camera cannot hold (storage_selected not -1) is shown instead of the camera's
    // value.
    int index = state->storage_selected != -1 ? state->storage_selected : state->media;
    if (index >= 0 && index < 3) {
        slot.index = index;
        slot.current = stringarray_get(slot.values, static_cast<uint32_t>(index));
    } else {
        slot.index = -1;
        slot.current = string_t{};
    }
    // Downloading is switched on only for the "Both" fallback, storage_selected 2, which records
    // to the card. photos_in_sdram follows the camera's medium 1.
    device.download_photos = false;
    device.delete_after_download = false;
    state->photos_in_sdram = state->media == 1;
    if (state->storage_selected == 2)
        device.download_photos = true;
    return true;
}

// Needs the three combos built by mtp_nikon_get_storagemode; an index outside 0 to 2, or a slot
// with fewer combos, is refused with a log.
bool mtp_nikon_set_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot, int index) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr || hashtable_find(device.properties, slot.code) == nullptr)
        return false;
    if (index < 0 || index >= 3 || slot.combos.count < 3) {
        log_writef(LEVEL_Error, log_camera, "Property value index out of range: %s - %d",
                   mtp_property_to_cstr(device.vendor, slot.code), index);
        return false;
    }
    // Each write starts from the camera's own value, and only the fallback below sets
    // storage_selected again. Example: "Both" with combos {0, 1, -1} sets storage_selected to 2
    // and writes value index 0.
    state->storage_selected = -1;
    int value_index = slot.combos.items[index];
    if (value_index == -1) {
        // The camera cannot express the choice ("Both" on a body that records to one
        // medium): record to the card and download here.
        state->storage_selected = index;
        value_index = slot.combos.items[0];
        // When the camera has no value 0 either, false is returned and storage_selected keeps the
        // requested index.
        if (value_index == -1)
            return false;
    }
    // The value is read back on the next update; the slot's value stamp is cleared so the
    // choice shows even when the camera's value does not change.
    slot.value_version = version_t{};
    return mtp_device_set_propertyvalue(device, slot.code, value_index);
}

void mtp_nikon_compute_property_str(stringbuffer_t& out, const mtp_datavalue_t& value,
                                    mtp_property_t code) {
    // AF mode texts are indexed by the values 0 to 4. A non-integer value is shown as "AF-S", and
    // any other integer as "unknown".
    if (code == MTP_NIKON_AFModeSelect) {
        static const char* const modes[5] = {"AF-S", "AF-C", "AF-A", "MF (fixed)", "MF"};
        if (!mtp_datatype_is_integer(value.type)) {
            stringbuffer_set(out, string_make("AF-S"));
            return;
        }
        int32_t v = mtp_datavalue_to_int(value);
        stringbuffer_set(out, string_make(v >= 0 && v < 5 ? modes[v] : "unknown"));
        return;
    }
    if (code == MTP_NIKON_ShutterSpeed) {
        uint32_t v = static_cast<uint32_t>(mtp_datavalue_to_int(value));
        // The upper 16 bits are the numerator and the lower 16 the denominator. The three marker
        // values are checked first. Examples: 0x0001003C gives "1/60", 0x000A0001 gives "10",
        // 0x000A0019 is 10/25 = 0.4 and gives "1/2.5", and 0x001E000A is 3 and gives "3".
        uint32_t numerator = v >> 16, denominator = v & 0xFFFF;
        if (v == 0xFFFFFFFFu)
            stringbuffer_set(out, string_make("Bulb"));
        else if (v == 0xFFFFFFFEu)
            stringbuffer_set(out, string_make("Flash"));
        else if (v == 0xFFFFFFFDu)
            stringbuffer_set(out, string_make("Time"));
        else if (denominator == 0 || numerator == 0)
            // No time can be made of it: a zero denominator would divide by zero, a zero
            // numerator show "1/inf".
            stringbuffer_set(out, string_make("unknown"));
        else if (denominator == 1)
            stringbuffer_format(out, "%u", numerator);
        else if (numerator == 1)
            stringbuffer_format(out, "%u/%u", numerator, denominator);
        else {
            // Any other fraction becomes one number: a value of at least 1 is printed as it is,
            // and a smaller one as 1 over its reciprocal, both with %g.
            float x = static_cast<float>(numerator) / static_cast<float>(denominator);
            if (x >= 1.0f)
                stringbuffer_format(out, "%g", static_cast<double>(x));
            else
                stringbuffer_format(out, "1/%g", static_cast<double>(1.0f / x));
        }
        return;
    }
    // Other codes try the Nikon name table for integer values, then the generic formatter.
    if (mtp_datatype_is_integer(value.type)) {
        const char* name = mtp_names_value(mtp_nikon_names, code, mtp_datavalue_to_int(value));
        if (name != nullptr) {
            stringbuffer_set(out, string_make(name));
            return;
        }
    }
    mtp_generic_compute_property_str(out, value, code);
}

} // namespace velk
