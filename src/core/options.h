// The options record: every user setting of the application and its presets, stored as
// one JSON file ("fennick_options.json" in the data folder). Load, save and reset; the
// camera-service part sent to the service (options_commit); the presets, named pairs of
// download folder and file-name expression (options_presets.cpp).
//
// The record is used on the main thread only. Reset, load, save, commit, setting a key and
// every preset operation increment its change stamp, so views that hold a copy of the
// stamp know when to refresh.
#pragma once

#include <cstdint>

#include "velk/container/vector.h"
#include "velk/core/filename.h"
#include "velk/core/json.h"
#include "velk/core/log.h"
#include "velk/core/path.h"
#include "velk/core/stringbuffer.h"
#include "velk/core/version.h"
#include "velk/graphics/geometry.h"
#include "velk/message/message.h"

namespace velk {
class CameraMessageBuilder;
class MessageProcessor;
} // namespace velk

namespace velk::fennick {

// The application's log module ("APP").
extern log_module_t log_application;

// A named download folder and file-name expression the user can switch to.
struct preset_t {
    stringbuffer_t name;
    pathname_t photoPath;
    stringbuffer_t filenameExpression;
};

struct options_t {
    // Where the record is stored: set by the owner before loading (options_default_file).
    filename_t file;
    // Never writes the file nor moves it aside (the headless runner only reads it).
    bool readOnly = false;
    // The file could not be read and could not be kept aside either: saving is refused
    // so that it is not replaced.
    bool fileHeld = false;
    // Where options_commit sends the camera-service part (options_connect).
    MessageProcessor* sender = nullptr;
    uint16_t destination = 0;

    // Folders and files: always absolute and normalised.
    pathname_t photoPath;
    pathname_t liveViewPath;
    filename_t scriptFile;
    filename_t databaseFile;

    stringbuffer_t applicationName;
    stringbuffer_t uniqueTag;
    stringbuffer_t customEditor;
    stringbuffer_t filenameExpression;
    stringbuffer_t filenameValidation;
    stringbuffer_t lastVersion;
    stringbuffer_t feedbackVersion;
    stringbuffer_t defaultStorage;
    stringbuffer_t defaultDisplayMode;

    // Values: options_reset gives each its default.
    bool generateFilename{};
    bool promptForFeedback{};
    bool autoView{};
    bool useCustomEditor{};
    bool wakeScreenSaver{};
    bool liveViewWheel{};
    bool drawProfile{};
    bool drawDiagnostics{};
    bool checkForUpdates{};
    bool autoConnect{};
    bool autoLoadScript{};
    bool fadeBetweenLoads{};
    // The camera-driver switches (options_apply_driver_switches).
    bool supportCanonEOS{};
    bool supportNikonType1{}, supportNikonType2{}, supportNikonType3{}, supportNikonType4{},
        supportNikonType5{}, supportNikonType6{}, supportNikonType7{}, supportNikonType8{},
        supportNikonType9{};
    bool supportNikonD200{};
    bool supportNikonD80{};
    bool supportNikonD40{};
    bool supportPTP{};
    bool resetSequenceNum{};
    bool resetBatchNum{};
    bool scanSequenceNum{};
    bool scanBatchNum{};

    int32_t feedbackCounter{};
    int32_t sequenceNum{};
    int32_t batchNum{};
    int32_t reviewTime{};
    int32_t liveViewDataLimit{};
    int32_t presetIndex{}; // the active preset; -1 for none
    int32_t lineHistory{};
    int32_t gridRows{};
    int32_t gridColumns{};
    float gridSpacing{};
    rgba_t backgroundColour;
    rgba_t gridColour;

    vector_t<preset_t> presets;
    version_t version;
};

// Empty texts, paths and presets (room for 8) and a new change stamp. False when memory
// runs out (the record is still safe to release).
bool options_initialise(options_t& options);
// Frees every member and every preset; safe to call twice.
void options_release(options_t& options);

// The user's pictures folder: $XDG_PICTURES_DIR when it is an absolute path, else
// $HOME/Pictures. False (folder unchanged) when neither can be had.
bool options_pictures_folder(pathname_t& folder);
// The data folder: $XDG_DATA_HOME/Fennick, else ~/.local/share/Fennick.
bool options_data_folder(pathname_t& folder);
// "fennick_options.json" in the data folder.
bool options_default_file(filename_t& file);

// Every key takes its default and the presets go; stamp + 1. The download folder is
// "Fennick" in the pictures folder, the live-view folder "LiveView" in it, the script
// "script.tcl" in it and the camera database "fennick_db.json" in the data folder.
void options_reset(options_t& options);

// Reads options.file over the current values: a key that is present replaces the value,
// a missing key keeps it. A text where a flag, number or colour belongs reads as false,
// 0 or 0.0; a folder or file key that is empty or not a text, and a number below the
// smallest it allows, keeps the current value. The file's presets replace the list.
// A missing file logs "Unable to load options" (warning) and changes nothing. A file that
// exists but cannot be read or is not a JSON object is logged as an error and moved to
// "<file>.bad" (unless readOnly) so that the next save cannot destroy it. True when the
// file was read.
bool options_load(options_t& options);

// True when the live-view folder is "LiveView" in the download folder: it then moves with
// the download folder (a load whose file names no live-view folder of its own sets it so,
// and a save leaves it out of the file).
bool options_live_view_follows(const options_t& options);
// Sets the download folder; a live-view folder that follows it moves along.
void options_set_photo_path(options_t& options, const pathname_t& folder);

// Writes every key (the live-view folder only when it does not follow the download
// folder) and the presets to options.file through a temporary file renamed over
// it, so a failed save leaves the old file whole ("Failed to save options", error).
// Creates the folder when it is missing. Refused when readOnly or fileHeld.
bool options_save(options_t& options);

// Sets one key from a text, as the headless runner's "--option KEY=VALUE" does: flags
// take true/false, 1/0, yes/no, on/off; numbers a whole number not below the key's
// smallest value; folders and files a path (made absolute). False with `error` set
// (record unchanged) for an unknown key, a colour or "presets", or a bad value.
bool options_set_value(options_t& options, string_t key, string_t value, stringbuffer_t& error);

// Reads / writes one colour member: an object with the floats "red", "green", "blue" and
// "alpha" (a missing member reads as 0). Reading is false (colour unchanged) when the key
// is not an object.
bool options_read_rgba(const json_object_t* root, rgba_t& colour, string_t key);
void options_write_rgba(json_block_t& block, const rgba_t& colour, string_t key);

// Copies the camera-driver switches into the camera service's switches. With
// `disableCameras` (the "-d" switch) every driver is switched off for this run only:
// the record keeps the user's switches, so the next save writes them unchanged.
void options_apply_driver_switches(const options_t& options, bool disableCameras);

// Where options_commit sends its request: the processor that sends it (the controller)
// and the camera service's location. A null sender disconnects.
void options_connect(options_t& options, MessageProcessor* sender, uint16_t destination);

// Checks the preset index, then builds the set-options request (download folder,
// live-view folder, "liveViewDataLimit", "filenameExpression", "filenameValidation",
// "applicationName", "uniqueTag", "generateFilename", "autoConnect", "scanSequenceNum",
// "scanBatchNum", "defaultStorage") with the builder. An empty message when the encoder
// cannot grow.
Message options_request(options_t& options, CameraMessageBuilder& builder);
// Sends options_request to the connected camera service; stamp + 1. False (logged) when
// no sender is connected or the request cannot be sent.
bool options_commit(options_t& options);

// Presets (options_presets.cpp); each ends with stamp + 1.

// Makes "presetIndex" agree with the current download folder and expression: an index
// out of range (any negative one included) becomes -1; an index whose preset no longer
// matches moves to the first preset that does, or -1.
void options_check_presetindex(options_t& options);
// Appends a preset with the current folder and expression and makes it active. Returns
// the number of presets (unchanged when the list cannot grow).
int32_t options_add_preset(options_t& options, string_t name);
// Removes the preset; an index out of range does nothing (false).
bool options_delete_preset(options_t& options, int32_t index);
// Renames the preset; an index out of range adds a new preset with that name.
bool options_rename_preset(options_t& options, int32_t index, string_t name);
// Makes the preset's folder and expression the current ones, makes it active and commits
// the options. An index out of range does nothing (false).
bool options_activate_preset(options_t& options, int32_t index);

} // namespace velk::fennick
