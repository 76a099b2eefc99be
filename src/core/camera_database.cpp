// The camera database: the table, its file and the names it hands to the controller.
#include "core/camera_database.h"

#include "core/kept_file.h"
#include "core/options.h"
#include "velk/container/hashtable.h"
#include "velk/core/file.h"
#include "velk/core/json.h"
#include "velk/core/log.h"
#include "velk/core/path.h"

namespace velk::fennick {
namespace {

// The one database of the process: load, save, scan, commit and edit_name all work on this
// instance, so they share its table, its stamp and its change counter.
struct camera_database_t {
    // The table is keyed by each entry's own serial, which entry_key hands it by address. An
    // entry's serial therefore has to stay as it is while the entry is stored.
    hashtable_t<stringid_t, camera_database_entry_t> table;
    // The file as it was when last loaded or saved, and which file that was.
    file_stamp_t stamp;
    // This is the full name of the file the stamp belongs to. forget_stamp empties it, and an
    // empty name is how camera_database_save recognises a file that failed to load and is still in
    // place.
    stringbuffer_t stamped;
    // load, scan and edit_name bump this when entries change. A caller compares it with a copy it
    // kept to learn that the table changed.
    version_t version;
};

camera_database_t database;

// The key extractor for the hashtable. Given a stored entry, it returns the address of that
// entry's serial, which stringid_hash and stringid_compare_key then read.
const void* entry_key(const void* entry) {
    return &static_cast<const camera_database_entry_t*>(entry)->serial;
}

// Undoes what entry_insert set up: it drops the serial reference, empties the serial, and frees
// the three text buffers.
void entry_release(camera_database_entry_t& entry) {
    stringid_remove_reference(entry.serial);
    entry.serial = stringid_t{};
    stringbuffer_release(entry.name);
    stringbuffer_release(entry.model);
    stringbuffer_release(entry.manufacturer);
}

// Inserts a new entry; takes its own reference to the serial. False (nothing kept) when
// the table cannot grow.
bool entry_insert(const stringid_t& serial, string_t name, string_t model, string_t manufacturer) {
    // The buffers are initialised before anything can fail, so entry_release below works whichever
    // step of the chain stops it.
    camera_database_entry_t entry;
    stringbuffer_initialise(entry.name);
    stringbuffer_initialise(entry.model);
    stringbuffer_initialise(entry.manufacturer);
    entry.serial = serial;
    // This is the entry's own reference. It is held as long as the entry is in the table, and
    // entry_release drops it.
    stringid_add_reference(entry.serial);
    entry.edited = false;
    // The chain stops at the first failure. A failed hashtable_insert also reaches entry_release,
    // so the entry's buffers and reference go with it.
    bool ok = stringbuffer_set(entry.name, name) && stringbuffer_set(entry.model, model) &&
              stringbuffer_set(entry.manufacturer, manufacturer) &&
              hashtable_insert(database.table, entry);
    if (!ok)
        entry_release(entry);
    return ok;
}

camera_database_entry_t* entry_find(const stringid_t& serial) {
    // An empty serial never matches anything, so cameras or records without one are never looked
    // up.
    if (serial.length == 0)
        return nullptr;
    return hashtable_find(database.table, serial);
}

void remember_stamp(const filename_t& file) {
    database.stamp = file_stamp_read(file.full_name.view);
    stringbuffer_set(database.stamped, file.full_name.view);
}

void forget_stamp() {
    database.stamp = file_stamp_t{};
    stringbuffer_clear(database.stamped);
}

// Folds the "cameras" array of a parsed file into the table, one record at a time.
void merge(const json_object_t* root) {
    const json_array_t* cameras = json_get_member_array(root, "cameras");
    for (uint32_t i = 0; i < json_get_num_elements(cameras); ++i) {
        const json_object_t* object = json_get_element_object(cameras, i);
        string_t text = json_get_member_string(object, "serial_number");
        // Records without a serial number are skipped and add nothing.
        if (object == nullptr || text.length == 0)
            continue;
        stringid_t serial;
        // Interns the serial text so it can be compared with the table's keys.
        stringid_resolve(serial, text);
        string_t name = json_get_member_string(object, "name");
        string_t model = json_get_member_string(object, "model");
        string_t manufacturer = json_get_member_string(object, "manufacturer");
        // A new serial is inserted. A known serial has its texts overwritten from the file, unless
        // the user renamed it through camera_database_edit_name; an edited entry ignores the file.
        camera_database_entry_t* entry = entry_find(serial);
        if (entry == nullptr) {
            if (serial.length > 0 && !entry_insert(serial, name, model, manufacturer))
                log_writef(LEVEL_Error, log_application, "Failed to add camera to database: %s %s",
                           serial.text, name.text);
        } else if (!entry->edited) {
            stringbuffer_set(entry->name, name);
            stringbuffer_set(entry->model, model);
            stringbuffer_set(entry->manufacturer, manufacturer);
        }
        // entry_insert took its own reference, so the loop's reference from stringid_resolve is
        // dropped here, whether or not the record was added.
        stringid_remove_reference(serial);
    }
}

} // namespace

// The stamp is reset so the first load always reads the file. The table gets 100 buckets keyed by
// serial.
bool camera_database_initialise() {
    stringbuffer_initialise(database.stamped);
    database.stamp = file_stamp_t{};
    version_initialise(database.version);
    return hashtable_initialise(database.table, 100, stringid_hash, entry_key,
                                stringid_compare_key);
}

// Each entry's reference and buffers are released before the table itself. The change counter is
// left as it is.
void camera_database_release() {
    hashtable_for_each(database.table,
                       [](camera_database_entry_t& entry) { entry_release(entry); });
    hashtable_release(database.table);
    stringbuffer_release(database.stamped);
    database.stamp = file_stamp_t{};
}

version_t camera_database_version() { return database.version; }

const camera_database_entry_t* camera_database_find(const stringid_t& serial) {
    return entry_find(serial);
}

void camera_database_foreach(void (*function)(const camera_database_entry_t& entry, void* user),
                             void* user) {
    hashtable_for_each(database.table,
                       [&](camera_database_entry_t& entry) { function(entry, user); });
}

uint32_t camera_database_count() { return hashtable_count(database.table); }

bool camera_database_load(const filename_t& file) {
    const string_t path = file.full_name.view;
    const file_stamp_t now = file_stamp_read(path);
    // A missing file returns false and leaves every entry already in the table untouched.
    if (!now.exists) {
        // Every camera list rescans the database: a missing file is reported once, not
        // on every scan.
        bool noted = string_equal(database.stamped.view, path) && !database.stamp.exists;
        // Example: on the first scan with no file, the stamped name is empty, so the warning is
        // logged and the missing stamp and path are stored. The next scan finds the same path with
        // a missing stamp and stays quiet. Once the file appears, now.exists skips this branch.
        if (!noted) {
            log_writef(LEVEL_Warning, log_application, "Unable to load camera database");
            database.stamp = now;
            stringbuffer_set(database.stamped, path);
        }
        return false;
    }
    // An unchanged file is not read again. file_stamp_equal needs both stamps to exist and to
    // match in seconds, nanoseconds and size, and a different path always rereads.
    if (string_equal(database.stamped.view, path) && file_stamp_equal(database.stamp, now))
        return true;
    filecontents_t contents;
    filecontents_initialise(contents);
    json_reader_t reader;
    json_initialise(reader);
    const char* damage = nullptr;
    // root is null for a file that cannot be read, holds a NUL, is not JSON or has no root object;
    // damage then names which of these it is.
    const json_object_t* root = kept_file_load_json(path, contents, reader, damage);
    bool loaded = root != nullptr;
    if (loaded) {
        // The stamp of the contents read: a change made while reading shows at the next load.
        database.stamp = now;
        stringbuffer_set(database.stamped, path);
        merge(root);
        // The counter is bumped on every successful read, even when the merge changed nothing.
        version_increment(database.version);
        log_writef(LEVEL_Info, log_application, "Camera database loaded from: %s", path.text);
    } else {
        // Moved aside, so that the next save writes a fresh file without destroying this one.
        stringbuffer_t kept;
        stringbuffer_initialise(kept);
        // The file becomes "<path>.bad" or a numbered variant of it. When no rename works, the
        // file stays where it is and the shorter message is logged.
        if (file_keep_aside(path, kept))
            log_writef(LEVEL_Error, log_application, "Camera database %s %s; it is kept as %s",
                       path.text, damage, kept.view.text);
        else
            log_writef(LEVEL_Error, log_application, "Camera database %s %s", path.text, damage);
        stringbuffer_release(kept);
        // Clearing the stamped path is what later makes camera_database_save refuse to write over
        // a damaged file that is still in place.
        forget_stamp();
        log_writef(LEVEL_Warning, log_application, "Unable to load camera database");
    }
    // The reader and contents are released on both paths, after merge has finished with root.
    json_release(reader);
    filecontents_release(contents);
    return loaded;
}

// An empty table returns before touching the disk, so a run that never saw a camera neither
// creates nor rewrites the file.
bool camera_database_save(const filename_t& file) {
    if (camera_database_count() == 0)
        return true;
    const string_t path = file.full_name.view;
    // Merges what is on disk first, so entries written by another instance stay in what is saved.
    camera_database_load(file);
    // A damaged file that could not be moved aside is not written over.
    if (file_exists(path) && !string_equal(database.stamped.view, path)) {
        log_writef(LEVEL_Error, log_application, "Failed to save camera database");
        return false;
    }
    // Creates the folder on a first save.
    if (!path_exists(file.path.path.view))
        path_create(file.path.path.view);
    json_writer_t writer;
    json_clear(writer);
    // An empty path is refused before any writer is opened.
    if (path.length == 0 || !json_open(writer, file)) {
        log_writef(LEVEL_Error, log_application, "Failed to save camera database");
        return false;
    }
    json_block_t root, list;
    json_begin_object(writer, nullptr, root, nullptr, true);
    json_begin_array(writer, &root, list, "cameras", true);
    // Entries are written in table order, each with its serial as text.
    hashtable_for_each(database.table, [&](camera_database_entry_t& entry) {
        json_block_t object;
        json_begin_object(writer, &list, object, nullptr, true);
        json_add_string(object, "serial_number", stringid_string(entry.serial));
        json_add_string(object, "name", entry.name.view);
        json_add_string(object, "model", entry.model.view);
        json_add_string(object, "manufacturer", entry.manufacturer.view);
        json_end_object(object);
    });
    json_end_array(list);
    json_end_object(root);
    json_write(writer, "\n");
    if (!json_close(writer)) {
        log_writef(LEVEL_Error, log_application, "Failed to save camera database");
        return false;
    }
    // Stamping the file just written lets the next load see it as unchanged and skip reading it
    // back.
    remember_stamp(file);
    log_writef(LEVEL_Info, log_application, "Camera database saved to: %s", path.text);
    return true;
}

bool camera_database_scan(const filename_t& file, const std::vector<camera_t>& cameras,
                          const camera_database_handler_t& handler) {
    // Loading first picks up names that were changed in the file since the last load.
    camera_database_load(file);
    bool added = false;
    for (const camera_t& camera : cameras) {
        // Cameras without a serial are neither looked up nor added.
        if (camera.serial.length == 0)
            continue;
        camera_database_entry_t* entry = entry_find(camera.serial);
        // Example: the stored name is "Left" and the camera reports "Camera 1", so edit_name asks
        // for the rename to "Left". The table and the counter stay as they are.
        if (entry != nullptr) {
            // An empty stored name is no name: the camera keeps its own.
            if (entry->name.view.length > 0 &&
                !string_equal(entry->name.view, stringid_string(camera.name))) {
                log_writef(LEVEL_Info, log_application,
                           "Updating camera name to match database: %s, %s -> %s",
                           camera.serial.text, camera.name.text, entry->name.view.text);
                if (handler.edit_name != nullptr)
                    handler.edit_name(handler.user, camera, camera.serial, entry->name.view);
            }
        } else if (entry_insert(camera.serial, stringid_string(camera.name),
                                stringid_string(camera.model), stringid_string(camera.make))) {
            // Reached only when entry_insert succeeded. The new entry holds the camera's name,
            // model and make as reported and is not marked edited, so a later file may still
            // replace them.
            log_writef(LEVEL_Info, log_application, "Added new camera to database: %s %s",
                       camera.serial.text, camera.name.text);
            added = true;
        } else {
            log_writef(LEVEL_Error, log_application, "Failed to add camera to database: %s %s",
                       camera.serial.text, camera.name.text);
        }
    }
    // Only additions bump the counter; renames sent through the handler do not.
    if (added)
        version_increment(database.version);
    return added;
}

void camera_database_commit(const camera_database_handler_t& handler) {
    hashtable_for_each(database.table, [&](camera_database_entry_t& entry) {
        // Unlike scan, nothing is compared: every entry with a non-empty name is sent, even to a
        // camera that already carries it.
        if (entry.name.view.length > 0 && handler.set_name != nullptr)
            handler.set_name(handler.user, entry.serial, entry.name.view);
    });
    log_writef(LEVEL_Info, log_application, "Camera database commited");
}

bool camera_database_edit_name(const stringid_t& serial, string_t name,
                               const std::vector<camera_t>& cameras,
                               const camera_database_handler_t& handler) {
    camera_database_entry_t* entry = entry_find(serial);
    // An unknown serial returns false with nothing stored and no rename sent.
    if (entry == nullptr)
        return false;
    // Only the first camera with the serial is renamed. When none is connected, only the stored
    // name changes.
    for (const camera_t& camera : cameras) {
        if (camera.serial != serial)
            continue;
        // An empty name is stored but not sent. Because scan treats an empty stored name as none,
        // the camera then keeps its own name.
        if (name.length > 0) {
            log_writef(LEVEL_Info, log_application, "Updating camera name: %s %s -> %s",
                       serial.text, camera.name.text, name.text);
            if (handler.edit_name != nullptr)
                handler.edit_name(handler.user, camera, serial, name);
        }
        break;
    }
    bool ok = stringbuffer_set(entry->name, name);
    // The entry is marked edited and the counter bumped even if storing the name failed; the
    // return value alone tells of that failure.
    entry->edited = true;
    version_increment(database.version);
    return ok;
}

} // namespace velk::fennick
