// The presets of the options record: named pairs of download folder and file-name
// expression, and the index of the one that matches the current options.
#include "core/options.h"

namespace velk::fennick {
namespace {

bool in_range(const options_t& options, int32_t index) {
    return index >= 0 && uint32_t(index) < options.presets.count;
}

// Folders are compared as stored: the record and the presets both hold normalised
// absolute paths, so one folder has one text.
bool preset_matches(const options_t& options, const preset_t& preset) {
    return string_equal(preset.photoPath.path.view, options.photoPath.path.view) &&
           string_equal(preset.filenameExpression.view, options.filenameExpression.view);
}

} // namespace

void options_check_presetindex(options_t& options) {
    // Any index outside the list, a negative one read from a file included, means none.
    if (!in_range(options, options.presetIndex))
        options.presetIndex = -1;
    if (options.presetIndex == -1)
        return;
    if (preset_matches(options, options.presets.items[options.presetIndex]))
        return;
    options.presetIndex = -1;
    for (uint32_t i = 0; i < options.presets.count; ++i) {
        if (preset_matches(options, options.presets.items[i])) {
            options.presetIndex = int32_t(i);
            break;
        }
    }
}

int32_t options_add_preset(options_t& options, string_t name) {
    preset_t preset;
    stringbuffer_initialise(preset.name);
    pathname_initialise(preset.photoPath);
    stringbuffer_initialise(preset.filenameExpression);
    bool ok = stringbuffer_set(preset.name, name) &&
              pathname_set(preset.photoPath, options.photoPath) &&
              stringbuffer_set(preset.filenameExpression, options.filenameExpression.view) &&
              vector_append(options.presets, preset);
    if (ok) {
        options.presetIndex = int32_t(options.presets.count - 1);
    } else {
        stringbuffer_release(preset.name);
        pathname_release(preset.photoPath);
        stringbuffer_release(preset.filenameExpression);
        if (!in_range(options, options.presetIndex))
            options.presetIndex = -1;
    }
    version_increment(options.version);
    return int32_t(options.presets.count);
}

bool options_delete_preset(options_t& options, int32_t index) {
    if (!in_range(options, index))
        return false;
    preset_t& preset = options.presets.items[index];
    stringbuffer_release(preset.name);
    pathname_release(preset.photoPath);
    stringbuffer_release(preset.filenameExpression);
    vector_remove(options.presets, uint32_t(index));
    // Not shifted: the next check finds the preset that matches again.
    if (!in_range(options, options.presetIndex))
        options.presetIndex = -1;
    version_increment(options.version);
    return true;
}

bool options_rename_preset(options_t& options, int32_t index, string_t name) {
    if (!in_range(options, index)) {
        uint32_t before = options.presets.count;
        return uint32_t(options_add_preset(options, name)) > before;
    }
    bool ok = stringbuffer_set(options.presets.items[index].name, name);
    version_increment(options.version);
    return ok;
}

bool options_activate_preset(options_t& options, int32_t index) {
    if (!in_range(options, index))
        return false;
    const preset_t& preset = options.presets.items[index];
    options_set_photo_path(options, preset.photoPath);
    bool ok = stringbuffer_set(options.filenameExpression, preset.filenameExpression.view);
    options.presetIndex = index;
    version_increment(options.version);
    return options_commit(options) && ok;
}

} // namespace velk::fennick
