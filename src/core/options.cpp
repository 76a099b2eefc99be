// The options record: its keys, defaults, the options file and the set-options request.
#include "core/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/kept_file.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/client/camera_message_builder.h"
#include "velk/core/file.h"
#include "velk/message/message_processor.h"

namespace velk::fennick {

// The log module through which the options and the camera database report, shown as "APP".
log_module_t log_application = {0, "APP"};

namespace {

// The kind of a key decides which member pointer of option_key_t is set, and how reset, load, save
// and set_value treat the value.
enum option_type_t {
    OPTION_Folder,
    OPTION_File,
    OPTION_Text,
    OPTION_Flag,
    OPTION_Number,
    OPTION_Real,
    OPTION_Colour,
};

// One key of the file: its member, its default (folders, files and colours get theirs in
// options_reset) and, for numbers, the smallest value that makes sense.
struct option_key_t {
    // This is the name in the file and in options_set_value, matched exactly, case included.
    const char* key = nullptr;
    option_type_t type = OPTION_Text;
    // The builders below set only the member pointer that matches type; the others stay null.
    pathname_t options_t::*folder = nullptr;
    filename_t options_t::*file = nullptr;
    stringbuffer_t options_t::*text = nullptr;
    bool options_t::*flag = nullptr;
    int32_t options_t::*number = nullptr;
    float options_t::*real = nullptr;
    rgba_t options_t::*colour = nullptr;
    // options_reset reads this only for text keys.
    const char* text_default = "";
    // The default for flags (1 or 0), numbers and reals, kept as a double and converted back in
    // options_reset.
    double value_default = 0;
    // INT32_MIN means no lower bound. load_key and options_set_value both reject a number below
    // the minimum.
    int32_t minimum = INT32_MIN;
};

// Each builder fills only the fields its type reads and leaves the rest at the struct's defaults.
option_key_t folder_key(const char* key, pathname_t options_t::*member) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Folder;
    k.folder = member;
    return k;
}

option_key_t file_key(const char* key, filename_t options_t::*member) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_File;
    k.file = member;
    return k;
}

option_key_t text_key(const char* key, stringbuffer_t options_t::*member, const char* value) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Text;
    k.text = member;
    k.text_default = value;
    return k;
}

option_key_t flag_key(const char* key, bool options_t::*member, bool value) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Flag;
    k.flag = member;
    k.value_default = value ? 1 : 0;
    return k;
}

// Without a minimum, any int32 value is accepted.
option_key_t number_key(const char* key, int32_t options_t::*member, int32_t value,
                        int32_t minimum = INT32_MIN) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Number;
    k.number = member;
    k.value_default = value;
    k.minimum = minimum;
    return k;
}

option_key_t real_key(const char* key, float options_t::*member, float value) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Real;
    k.real = member;
    k.value_default = value;
    return k;
}

option_key_t colour_key(const char* key, rgba_t options_t::*member) {
    option_key_t k;
    k.key = key;
    k.type = OPTION_Colour;
    k.colour = member;
    return k;
}

// Every key in the order the file is written.
const option_key_t* option_keys(uint32_t& count) {
    using o = options_t;
    // The table is built on the first call as a function-local static. initialise, release, reset,
    // load and save all walk it, so a new option needs a row here and its member, nothing more.
    // Its order is the order of keys in the saved file.
    static const option_key_t keys[] = {
        folder_key("photoPath", &o::photoPath),
        folder_key("liveViewPath", &o::liveViewPath),
        file_key("scriptFile", &o::scriptFile),
        file_key("databaseFile", &o::databaseFile),
        text_key("applicationName", &o::applicationName, "Group1"),
        text_key("uniqueTag", &o::uniqueTag, "Custom1"),
        text_key("customEditor", &o::customEditor, ""),
        text_key("filenameExpression", &o::filenameExpression, "FNK_[S]"),
        text_key("filenameValidation", &o::filenameValidation, ""),
        text_key("lastVersion", &o::lastVersion, ""),
        text_key("feedbackVersion", &o::feedbackVersion, ""),
        text_key("defaultStorage", &o::defaultStorage, "Not set"),
        text_key("defaultDisplayMode", &o::defaultDisplayMode, "Active Camera"),
        flag_key("generateFilename", &o::generateFilename, false),
        flag_key("promptForFeedback", &o::promptForFeedback, false),
        flag_key("autoView", &o::autoView, true),
        flag_key("useCustomEditor", &o::useCustomEditor, false),
        flag_key("wakeScreenSaver", &o::wakeScreenSaver, true),
        flag_key("liveViewWheel", &o::liveViewWheel, false),
        flag_key("drawProfile", &o::drawProfile, false),
        flag_key("drawDiagnostics", &o::drawDiagnostics, false),
        flag_key("checkForUpdates", &o::checkForUpdates, true),
        flag_key("autoConnect", &o::autoConnect, false),
        flag_key("autoLoadScript", &o::autoLoadScript, false),
        flag_key("fadeBetweenLoads", &o::fadeBetweenLoads, true),
        flag_key("supportCanonEOS", &o::supportCanonEOS, true),
        flag_key("supportNikonType1", &o::supportNikonType1, true),
        flag_key("supportNikonType2", &o::supportNikonType2, true),
        flag_key("supportNikonType3", &o::supportNikonType3, true),
        flag_key("supportNikonType4", &o::supportNikonType4, true),
        flag_key("supportNikonType5", &o::supportNikonType5, true),
        flag_key("supportNikonType6", &o::supportNikonType6, true),
        flag_key("supportNikonType7", &o::supportNikonType7, true),
        flag_key("supportNikonType8", &o::supportNikonType8, true),
        flag_key("supportNikonType9", &o::supportNikonType9, true),
        flag_key("supportNikonD200", &o::supportNikonD200, true),
        flag_key("supportNikonD80", &o::supportNikonD80, true),
        flag_key("supportNikonD40", &o::supportNikonD40, true),
        flag_key("supportPTP", &o::supportPTP, true),
        flag_key("resetSequenceNum", &o::resetSequenceNum, false),
        flag_key("resetBatchNum", &o::resetBatchNum, false),
        flag_key("scanSequenceNum", &o::scanSequenceNum, false),
        flag_key("scanBatchNum", &o::scanBatchNum, false),
        number_key("feedbackCounter", &o::feedbackCounter, 8),
        // Photo numbers start at 1; 0 or a negative number would name photos oddly.
        number_key("sequenceNum", &o::sequenceNum, 1, 1),
        number_key("batchNum", &o::batchNum, 1, 1),
        number_key("reviewTime", &o::reviewTime, 2, 0),
        number_key("liveViewDataLimit", &o::liveViewDataLimit, 10, 0),
        number_key("presetIndex", &o::presetIndex, -1),
        number_key("lineHistory", &o::lineHistory, 4000, 0),
        number_key("gridRows", &o::gridRows, 10, 1),
        number_key("gridColumns", &o::gridColumns, 10, 1),
        real_key("gridSpacing", &o::gridSpacing, 1.4f),
        colour_key("backgroundColour", &o::backgroundColour),
        colour_key("gridColour", &o::gridColour),
    };
    // The count is derived from the array, so rows can be added without touching it.
    count = sizeof(keys) / sizeof(keys[0]);
    return keys;
}

// A linear, exact search over the table. An unknown name gives null, which options_set_value
// reports.
const option_key_t* find_key(string_t name) {
    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    for (uint32_t i = 0; i < count; ++i)
        if (string_equal(string_make(keys[i].key), name))
            return &keys[i];
    return nullptr;
}

// Frees the three buffers of one preset.
void preset_release(preset_t& preset) {
    stringbuffer_release(preset.name);
    pathname_release(preset.photoPath);
    stringbuffer_release(preset.filenameExpression);
}

// The count drops to zero but the vector's storage stays for the next load. vector_release in
// options_release frees it.
void release_presets(options_t& options) {
    for (uint32_t i = 0; i < options.presets.count; ++i)
        preset_release(options.presets.items[i]);
    options.presets.count = 0;
}

// Appends a preset read from the file. Presets without a folder are skipped: an empty
// folder would become the current folder of whatever process activates it.
void load_preset(options_t& options, const json_object_t* object) {
    string_t name = json_get_member_string(object, "name");
    string_t folder = json_get_member_string(object, "photoPath");
    string_t expression = json_get_member_string(object, "filenameExpression");
    // Example: a preset named "Studio" with a filename expression but no "photoPath" is logged and
    // left out of the list.
    if (folder.length == 0) {
        log_writef(LEVEL_Warning, log_application, "Preset without a folder skipped: %s",
                   name.text);
        return;
    }
    preset_t preset;
    stringbuffer_initialise(preset.name);
    pathname_initialise(preset.photoPath);
    stringbuffer_initialise(preset.filenameExpression);
    // On any failure (a buffer or the append), this preset's buffers are freed and it is lost.
    // Presets appended before it stay.
    bool ok = stringbuffer_set(preset.name, name) && pathname_set(preset.photoPath, folder) &&
              stringbuffer_set(preset.filenameExpression, expression) &&
              vector_append(options.presets, preset);
    if (!ok)
        preset_release(preset);
}

// Keys absent from the file keep their current value. Present ones are checked against the key's
// type.
void load_key(options_t& options, const option_key_t& k, const json_object_t* root) {
    const json_value_t* member = json_get_member(root, k.key);
    if (member == nullptr)
        return;
    const bool is_string = member->type == JSON_String;
    const bool is_number = member->type == JSON_Number;
    switch (k.type) {
    case OPTION_Folder:
    case OPTION_File:
        // An empty folder would mean the current folder of the process: keep the one set.
        if (!is_string || member->text.length == 0) {
            // The warning names the path that is kept, read from the member the key points at.
            log_writef(LEVEL_Warning, log_application, "Option %s is not a path; kept: %s", k.key,
                       k.type == OPTION_Folder ? (options.*k.folder).path.view.text
                                               : (options.*k.file).full_name.view.text);
            return;
        }
        if (k.type == OPTION_Folder)
            pathname_set(options.*k.folder, member->text);
        else
            filename_set(options.*k.file, member->text);
        return;
    case OPTION_Text:
        // A text that is not a string is only warned about; the member is still set from
        // json_get_member_string.
        if (!is_string)
            log_writef(LEVEL_Warning, log_application, "Option %s is not a text", k.key);
        stringbuffer_set(options.*k.text, json_get_member_string(root, k.key));
        return;
    case OPTION_Flag:
        // Likewise, a flag that is not true or false is warned about and then set from
        // json_get_member_bool.
        if (member->type != JSON_True && member->type != JSON_False)
            log_writef(LEVEL_Warning, log_application, "Option %s is not true or false", k.key);
        options.*k.flag = json_get_member_bool(root, k.key);
        return;
    case OPTION_Number: {
        if (!is_number)
            log_writef(LEVEL_Warning, log_application, "Option %s is not a number", k.key);
        int32_t value = json_get_member_int(root, k.key);
        // Example: "sequenceNum": 0 is below its minimum of 1, so it is logged and the number
        // already held stays.
        if (value < k.minimum) {
            log_writef(LEVEL_Warning, log_application, "Option %s below %d; kept: %d", k.key,
                       k.minimum, options.*k.number);
            return;
        }
        options.*k.number = value;
        return;
    }
    case OPTION_Real: {
        if (!is_number)
            log_writef(LEVEL_Warning, log_application, "Option %s is not a number", k.key);
        float value = json_get_member_float(root, k.key);
        // A value that is not finite is dropped silently, keeping the current real.
        if (std::isfinite(value))
            options.*k.real = value;
        return;
    }
    // When the file has no object under this key, options_read_rgba returns false and the colour
    // stays as it was.
    case OPTION_Colour: options_read_rgba(root, options.*k.colour, string_make(k.key)); return;
    }
}

// The live-view folder of a download folder: "LiveView" inside it.
void live_view_of(pathname_t& out, const pathname_t& photos) {
    // Example: "/home/user/Pictures/Fennick" gives "/home/user/Pictures/Fennick/LiveView".
    pathname_set(out, photos);
    pathname_append(out, string_make("LiveView"));
}

// Compares path texts only, so the same folder spelled differently does not count as following.
bool live_view_follows(const options_t& options) {
    pathname_t follow;
    pathname_initialise(follow);
    live_view_of(follow, options.photoPath);
    const bool follows = string_equal(follow.path.view, options.liveViewPath.path.view);
    pathname_release(follow);
    return follows;
}

void save_key(const options_t& options, const option_key_t& k, json_block_t& root) {
    // A live-view folder that follows the download folder is not written: a file whose
    // download folder is changed by hand takes the live-view frames along.
    if (k.type == OPTION_Folder && k.folder == &options_t::liveViewPath &&
        live_view_follows(options))
        return;
    // Each type writes its own form; colours become a nested object through options_write_rgba.
    switch (k.type) {
    case OPTION_Folder: json_add_string(root, k.key, (options.*k.folder).path.view); return;
    case OPTION_File: json_add_string(root, k.key, (options.*k.file).full_name.view); return;
    case OPTION_Text: json_add_string(root, k.key, (options.*k.text).view); return;
    case OPTION_Flag: json_add_bool(root, k.key, options.*k.flag); return;
    case OPTION_Number: json_add_int(root, k.key, options.*k.number); return;
    case OPTION_Real: json_add_float(root, k.key, options.*k.real); return;
    case OPTION_Colour: options_write_rgba(root, options.*k.colour, string_make(k.key)); return;
    }
}

// The words are exact and case-sensitive: "yes" and "off" are accepted, but "Yes" or "enabled" are
// not. out is left untouched when false is returned.
bool parse_flag(string_t text, bool& out) {
    for (const char* word : {"true", "1", "yes", "on"})
        if (string_equal(text, string_make(word))) {
            out = true;
            return true;
        }
    for (const char* word : {"false", "0", "no", "off"})
        if (string_equal(text, string_make(word))) {
            out = false;
            return true;
        }
    return false;
}

// A damaged file is moved aside before anything can write over it.
void keep_damaged_file(options_t& options, const char* why) {
    const char* path = options.file.full_name.view.text;
    // A read-only run never writes the options, so the file is neither moved nor held.
    if (options.readOnly) {
        log_writef(LEVEL_Error, log_application, "Options file %s %s; the defaults are used", path,
                   why);
        return;
    }
    stringbuffer_t kept;
    stringbuffer_initialise(kept);
    if (file_keep_aside(options.file.full_name.view, kept)) {
        log_writef(LEVEL_Error, log_application,
                   "Options file %s %s; it is kept as %s and the defaults are used", path, why,
                   kept.view.text);
    } else {
        // fileHeld makes options_save refuse until the next options_load clears it, so an
        // unreadable file that could not be moved is never overwritten.
        options.fileHeld = true;
        log_writef(LEVEL_Error, log_application,
                   "Options file %s %s and cannot be kept aside; the options will not be saved "
                   "over it",
                   path, why);
    }
    stringbuffer_release(kept);
}

} // namespace

bool options_initialise(options_t& options) {
    filename_initialise(options.file);
    pathname_initialise(options.photoPath);
    pathname_initialise(options.liveViewPath);
    filename_initialise(options.scriptFile);
    filename_initialise(options.databaseFile);
    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    // Text members are initialised by walking the key table, so a new text key needs no change
    // here.
    for (uint32_t i = 0; i < count; ++i)
        if (keys[i].type == OPTION_Text)
            stringbuffer_initialise(options.*keys[i].text);
    options.readOnly = false;
    options.fileHeld = false;
    options.sender = nullptr;
    options.destination = 0;
    // This is the same value options_reset sets after dropping the presets.
    options.presetIndex = -1;
    version_initialise(options.version);
    // The preset vector is the only step whose failure is reported.
    return vector_initialise(options.presets, 8);
}

// Mirrors options_initialise: presets first, then the vector, the paths, and the text buffers
// found through the table.
void options_release(options_t& options) {
    release_presets(options);
    vector_release(options.presets);
    filename_release(options.file);
    pathname_release(options.photoPath);
    pathname_release(options.liveViewPath);
    filename_release(options.scriptFile);
    filename_release(options.databaseFile);
    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    for (uint32_t i = 0; i < count; ++i)
        if (keys[i].type == OPTION_Text)
            stringbuffer_release(options.*keys[i].text);
}

bool options_pictures_folder(pathname_t& folder) {
    // XDG_PICTURES_DIR is used only when it is absolute. A relative or missing value falls back to
    // the home folder plus "Pictures", e.g. "/home/user/Pictures".
    const char* pictures = getenv("XDG_PICTURES_DIR");
    if (pictures != nullptr && pictures[0] == '/')
        return pathname_set(folder, string_make(pictures));
    pathname_t home;
    pathname_initialise(home);
    bool ok = path_get_home(home) && pathname_append(home, string_make("Pictures")) &&
              pathname_set(folder, home);
    pathname_release(home);
    return ok;
}

// folder changes only when the data folder was found and the name appended.
bool options_data_folder(pathname_t& folder) {
    pathname_t data;
    pathname_initialise(data);
    bool ok = path_get_data(data) && pathname_append(data, string_make("Fennick")) &&
              pathname_set(folder, data);
    pathname_release(data);
    return ok;
}

// The options file is "fennick_options.json" in the data folder; file is untouched when that
// folder cannot be found.
bool options_default_file(filename_t& file) {
    pathname_t data;
    pathname_initialise(data);
    bool ok = options_data_folder(data) &&
              filename_set_entry(file, data, string_make("fennick_options.json"));
    pathname_release(data);
    return ok;
}

// Text, flag, number and real defaults come from the key table; folders, files and colours are set
// below.
void options_reset(options_t& options) {
    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    for (uint32_t i = 0; i < count; ++i) {
        const option_key_t& k = keys[i];
        if (k.type == OPTION_Text)
            stringbuffer_set(options.*k.text, string_make(k.text_default));
        else if (k.type == OPTION_Flag)
            options.*k.flag = k.value_default != 0;
        else if (k.type == OPTION_Number)
            options.*k.number = int32_t(k.value_default);
        else if (k.type == OPTION_Real)
            options.*k.real = float(k.value_default);
    }
    options.backgroundColour = rgba_t{0, 0, 0, 1};
    options.gridColour = rgba_t{1, 1, 1, 1};

    pathname_t folder;
    pathname_initialise(folder);
    // When the pictures folder cannot be found, photoPath keeps what it held, and the live-view
    // folder and script file below are derived from that value.
    if (options_pictures_folder(folder) && pathname_append(folder, string_make("Fennick")))
        pathname_set(options.photoPath, folder);
    // By default the live-view folder follows photoPath, so save leaves it out of the file.
    live_view_of(options.liveViewPath, options.photoPath);
    filename_set_entry(options.scriptFile, options.photoPath, string_make("script.tcl"));
    // The database lives in the data folder rather than with the photos. It is left unchanged when
    // the data folder is unknown.
    if (options_data_folder(folder))
        filename_set_entry(options.databaseFile, folder, string_make("fennick_db.json"));
    pathname_release(folder);

    // Presets are dropped and the version is bumped, so holders of a version copy notice the
    // reset.
    release_presets(options);
    options.presetIndex = -1;
    version_increment(options.version);
}

bool options_load(options_t& options) {
    const string_t path = options.file.full_name.view;
    // Whatever was held back before, the file now decides again.
    options.fileHeld = false;
    file_stamp_t stamp = file_stamp_read(path);
    // A missing file leaves every option as it was and is not moved aside. Only a file that exists
    // but fails kept_file_load_json goes to keep_damaged_file.
    if (!stamp.exists) {
        log_writef(LEVEL_Warning, log_application, "Unable to load options");
        return false;
    }
    filecontents_t contents;
    filecontents_initialise(contents);
    json_reader_t reader;
    json_initialise(reader);
    const char* damage = nullptr;
    const json_object_t* root = kept_file_load_json(path, contents, reader, damage);
    // The raw text is logged whenever the file was read, damaged or not.
    if (contents.data != nullptr)
        log_writef(LEVEL_Info, log_application, "Options loaded from: %s\n%s", path.text,
                   filecontents_as_string(contents).text);
    if (root == nullptr) {
        keep_damaged_file(options, damage);
        log_writef(LEVEL_Warning, log_application, "Unable to load options");
        json_release(reader);
        filecontents_release(contents);
        return false;
    }

    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    // Keys load independently, and a bad value keeps the current one, so one wrong entry does not
    // discard the rest.
    for (uint32_t i = 0; i < count; ++i)
        load_key(options, keys[i], root);
    // The live-view folder follows the download folder unless the file names one of its
    // own. The default one counts as unnamed: earlier versions wrote it back unchanged.
    {
        pathname_t fallback;
        pathname_initialise(fallback);
        const json_value_t* named = json_get_member(root, "liveViewPath");
        // Trace: with no "liveViewPath" in the file, the folder follows. A file naming the default
        // ".../Pictures/Fennick/LiveView" follows too. One naming "/data/frames" keeps it. A
        // following folder becomes the just-loaded photoPath plus "LiveView".
        bool follows = named == nullptr;
        if (!follows && options_pictures_folder(fallback) &&
            pathname_append(fallback, string_make("Fennick")) &&
            pathname_append(fallback, string_make("LiveView"))) {
            follows = string_equal(fallback.path.view, options.liveViewPath.path.view);
        }
        if (follows)
            live_view_of(options.liveViewPath, options.photoPath);
        pathname_release(fallback);
    }
    // The file's presets replace the list, so that loading twice does not repeat them.
    release_presets(options);
    // Elements of the array that are not objects are skipped.
    const json_array_t* presets = json_get_member_array(root, "presets");
    for (uint32_t i = 0; i < json_get_num_elements(presets); ++i) {
        const json_object_t* object = json_get_element_object(presets, i);
        if (object != nullptr)
            load_preset(options, object);
    }
    json_release(reader);
    filecontents_release(contents);
    // This runs after the list is replaced, so the index is checked against the file's presets.
    options_check_presetindex(options);
    version_increment(options.version);
    return true;
}

bool options_save(options_t& options) {
    // A read-only run returns false without logging.
    if (options.readOnly)
        return false;
    const string_t path = options.file.full_name.view;
    if (options.fileHeld) {
        log_writef(LEVEL_Error, log_application,
                   "Failed to save options: %s could not be read and is kept as it is", path.text);
        return false;
    }
    // The preset index is checked before anything is written.
    options_check_presetindex(options);
    // Creates the options folder on a first save.
    if (!path_exists(options.file.path.path.view))
        path_create(options.file.path.path.view);

    json_writer_t writer;
    json_clear(writer);
    if (path.length == 0 || !json_open(writer, options.file)) {
        log_writef(LEVEL_Error, log_application, "Failed to save options");
        return false;
    }
    json_block_t root;
    json_begin_object(writer, nullptr, root, nullptr, true);
    uint32_t count = 0;
    const option_key_t* keys = option_keys(count);
    for (uint32_t i = 0; i < count; ++i)
        save_key(options, keys[i], root);
    // The "presets" array is written only when there are presets. With none it is left out, and a
    // later load then reads an empty list.
    if (options.presets.count > 0) {
        json_block_t list;
        json_begin_array(writer, &root, list, "presets", true);
        for (uint32_t i = 0; i < options.presets.count; ++i) {
            const preset_t& preset = options.presets.items[i];
            json_block_t object;
            json_begin_object(writer, &list, object, nullptr, true);
            json_add_string(object, "name", preset.name.view);
            json_add_string(object, "photoPath", preset.photoPath.path.view);
            json_add_string(object, "filenameExpression", preset.filenameExpression.view);
            json_end_object(object);
        }
        json_end_array(list);
    }
    json_end_object(root);
    json_write(writer, "\n");
    // Only after json_close succeeds are the version bumped and the save logged.
    if (!json_close(writer)) {
        log_writef(LEVEL_Error, log_application, "Failed to save options");
        return false;
    }
    version_increment(options.version);
    log_writef(LEVEL_Info, log_application, "Options saved to: %s", path.text);
    return true;
}

bool options_set_value(options_t& options, string_t key, string_t value, stringbuffer_t& error) {
    const option_key_t* k = find_key(key);
    // An unknown key sets error and changes nothing.
    if (k == nullptr) {
        stringbuffer_format(error, "unknown option key '%s'", key.text);
        return false;
    }
    switch (k->type) {
    case OPTION_Folder:
    case OPTION_File:
        // An empty path is rejected here as in load_key.
        if (value.length == 0) {
            stringbuffer_format(error, "option %s takes a path", k->key);
            return false;
        }
        if (k->type == OPTION_Folder)
            pathname_set(options.*k->folder, value);
        else
            filename_set(options.*k->file, value);
        break;
    // Any text is accepted, the empty one included.
    case OPTION_Text: stringbuffer_set(options.*k->text, value); break;
    case OPTION_Flag:
        if (!parse_flag(value, options.*k->flag)) {
            stringbuffer_format(error, "option %s takes true or false, not '%s'", k->key,
                                value.text);
            return false;
        }
        break;
    case OPTION_Number: {
        int32_t number = 0;
        const char* end = value.text + value.length;
        // from_chars must consume the whole value. "12abc" stops early; "+5" and " 5" fail, since
        // it takes neither a plus sign nor leading spaces. "99999999999" is out of range, and "0"
        // for sequenceNum is below its minimum of 1.
        auto result = std::from_chars(value.text, end, number);
        if (value.length == 0 || result.ec != std::errc() || result.ptr != end ||
            number < k->minimum) {
            // The message mentions a minimum only for keys that have one.
            if (k->minimum == INT32_MIN)
                stringbuffer_format(error, "option %s takes a whole number, not '%s'", k->key,
                                    value.text);
            else
                stringbuffer_format(error,
                                    "option %s takes a whole number of at least %d, not '%s'",
                                    k->key, k->minimum, value.text);
            return false;
        }
        options.*k->number = number;
        break;
    }
    case OPTION_Real: {
        float number = 0;
        const char* end = value.text + value.length;
        // Parsing works the same way for reals; "inf" and "nan" parse but fail the isfinite test.
        auto result = std::from_chars(value.text, end, number);
        if (value.length == 0 || result.ec != std::errc() || result.ptr != end ||
            !std::isfinite(number)) {
            stringbuffer_format(error, "option %s takes a number, not '%s'", k->key, value.text);
            return false;
        }
        options.*k->real = number;
        break;
    }
    case OPTION_Colour:
        // Colours are only read from the file and have no string form here.
        stringbuffer_format(error, "option %s cannot be set here", k->key);
        return false;
    }
    // The version is bumped only when a value was stored. Every rejection above returns before it
    // with the member untouched.
    version_increment(options.version);
    return true;
}

bool options_read_rgba(const json_object_t* root, rgba_t& colour, string_t key) {
    // A missing member, or one that is not an object, returns false and leaves colour as it was.
    const json_object_t* object = json_get_member_object(root, key.text);
    if (object == nullptr)
        return false;
    colour.r = json_get_member_float(object, "red");
    colour.g = json_get_member_float(object, "green");
    colour.b = json_get_member_float(object, "blue");
    colour.a = json_get_member_float(object, "alpha");
    return true;
}

// The colour is written as a nested object under key, through the writer that block belongs to.
void options_write_rgba(json_block_t& block, const rgba_t& colour, string_t key) {
    json_block_t object;
    json_begin_object(*block.writer, &block, object, key.text, true);
    json_add_float(object, "red", colour.r);
    json_add_float(object, "green", colour.g);
    json_add_float(object, "blue", colour.b);
    json_add_float(object, "alpha", colour.a);
    json_end_object(object);
}

// Sets CameraProcessor's static switches, which hold for the whole process. Only the Canon EOS and
// PTP flags are applied here, and disableCameras turns both off whatever the options say.
void options_apply_driver_switches(const options_t& options, bool disableCameras) {
    const bool on = !disableCameras;
    CameraProcessor::SupportCanonEOS = on && options.supportCanonEOS;
    CameraProcessor::SupportPTP = on && options.supportPTP;
}

void options_connect(options_t& options, MessageProcessor* sender, uint16_t destination) {
    options.sender = sender;
    // A null sender also clears the destination.
    options.destination = sender != nullptr ? destination : 0;
}

Message options_request(options_t& options, CameraMessageBuilder& builder) {
    // The preset index is checked before any field is read into the request.
    options_check_presetindex(options);
    return builder.SetOptions(options.photoPath, options.liveViewPath, options.liveViewDataLimit,
                              options.filenameExpression.view, options.filenameValidation.view,
                              options.applicationName.view, options.uniqueTag.view,
                              options.generateFilename, options.autoConnect,
                              options.scanSequenceNum, options.scanBatchNum,
                              options.defaultStorage.view);
}

bool options_commit(options_t& options) {
    // Without a sender or its encoder, no request is built and nothing is sent.
    if (options.sender == nullptr || options.sender->GetEncoder() == nullptr) {
        log_writef(LEVEL_Warning, log_application,
                   "Options not sent: no connection to the camera service");
        return false;
    }
    // The builder gets empty camera and serial ids.
    CameraMessageBuilder builder(options.sender->GetEncoder(), -1, cameraid_t{}, stringid_t{},
                                 false);
    Message request = options_request(options, builder);
    // An invalid message is not sent, and either failure is logged.
    bool sent = request.IsValid() && options.sender->SendRequest(request, options.destination);
    if (!sent)
        log_writef(LEVEL_Error, log_application,
                   "Failed to send the options to the camera service");
    // The version is bumped whether or not the request went out.
    version_increment(options.version);
    return sent;
}

bool options_live_view_follows(const options_t& options) { return live_view_follows(options); }

void options_set_photo_path(options_t& options, const pathname_t& folder) {
    // Following is tested before photoPath changes, because afterwards the comparison would be
    // against the new folder. Example: photoPath "/a" with liveViewPath "/a/LiveView", set to
    // "/b", gives "/b/LiveView", while a liveViewPath of "/x" stays.
    const bool follows = live_view_follows(options);
    pathname_set(options.photoPath, folder);
    if (follows)
        live_view_of(options.liveViewPath, options.photoPath);
}

} // namespace velk::fennick
