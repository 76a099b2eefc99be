// The camera database: for every camera ever connected, its serial number, the name the
// user gave it, its model and its manufacturer, so that a camera keeps its name from one
// run to the next. One process-wide table keyed by the interned serial, stored as a JSON
// file ("fennick_db.json" in the data folder unless the option "databaseFile" names
// another). Used on the main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "velk/camera/camera_protocol.h"
#include "velk/core/filename.h"
#include "velk/core/stringbuffer.h"
#include "velk/core/stringid.h"
#include "velk/core/version.h"

namespace velk::fennick {

struct camera_database_entry_t {
    stringid_t serial; // the key; the entry holds a reference
    stringbuffer_t name;
    stringbuffer_t model;
    stringbuffer_t manufacturer;
    bool edited = false; // renamed through camera_database_edit_name: a reload keeps the name
};

// What the database asks of the controller. `edit_name` renames a camera in the camera
// service; `set_name` stores a name for a serial there. Either may be null.
struct camera_database_handler_t {
    void (*edit_name)(void* user, const camera_t& camera, const stringid_t& serial,
                      string_t name) = nullptr;
    void (*set_name)(void* user, const stringid_t& serial, string_t name) = nullptr;
    void* user = nullptr;
};

// An empty table of 100 buckets and a new change stamp. False when memory runs out (safe
// to release).
bool camera_database_initialise();
// Drops every entry (its serial reference and texts) and the table; safe to call twice.
void camera_database_release();

// The change stamp: version + 1 whenever the content changes.
version_t camera_database_version();
// The entry for a serial, or null. Valid until the table next changes.
const camera_database_entry_t* camera_database_find(const stringid_t& serial);
// Calls function(entry, user) for every entry in table order.
void camera_database_foreach(void (*function)(const camera_database_entry_t& entry, void* user),
                             void* user);
// The number of entries.
uint32_t camera_database_count();

// Merges the file into the table: entries in the file replace the names, models and
// makers of their serials (unless edited) or are added; entries not in the file stay.
// Nothing is read when the file is the one last loaded or saved and it has not changed
// (modification time to the nanosecond and size). A missing file logs "Unable to load
// camera database" (warning). A file that cannot be read or is not a JSON object is
// moved to "<file>.bad" so the next save does not destroy it (logged as an error).
// True when the table holds the file's contents.
bool camera_database_load(const filename_t& file);
// Loads the file first (merging what another instance wrote), then writes every entry
// through a temporary file renamed over the target. An empty table writes nothing (true).
// False when the file cannot be written ("Failed to save camera database", error); the
// old file then stays whole.
bool camera_database_save(const filename_t& file);
// Loads the file, then for every camera with a serial: a known serial with a stored name
// that differs from the camera's renames the camera (handler.edit_name); an empty stored
// name never renames it; an unknown serial adds an entry. True when an entry was added.
bool camera_database_scan(const filename_t& file, const std::vector<camera_t>& cameras,
                          const camera_database_handler_t& handler);
// Sends every stored, non-empty name for its serial to the camera service
// (handler.set_name), in table order.
void camera_database_commit(const camera_database_handler_t& handler);
// Gives the entry of `serial` a new name and marks it edited; the first camera in
// `cameras` with that serial is renamed (handler.edit_name) unless the name is empty.
// False when there is no entry for the serial.
bool camera_database_edit_name(const stringid_t& serial, string_t name,
                               const std::vector<camera_t>& cameras,
                               const camera_database_handler_t& handler);

} // namespace velk::fennick
