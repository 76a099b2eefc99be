// File stamps and keeping damaged files aside.
#include "core/kept_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "velk/core/file.h"
#include "velk/core/log.h"

namespace velk::fennick {

// stat follows symbolic links, so the stamp is that of the target. An empty path or any stat
// failure gives the default stamp with exists false.
file_stamp_t file_stamp_read(string_t path) {
    file_stamp_t stamp;
    struct stat info;
    if (path.length == 0 || stat(path.text, &info) != 0)
        return stamp;
    stamp.exists = true;
    // st_mtim is the POSIX modification time with nanoseconds. Together with the size it is what
    // the stamps are compared on.
    stamp.seconds = int64_t(info.st_mtim.tv_sec);
    stamp.nanoseconds = int64_t(info.st_mtim.tv_nsec);
    stamp.size = uint64_t(info.st_size);
    return stamp;
}

// Two missing files never compare equal, so a missing file is never treated as unchanged.
bool file_stamp_equal(const file_stamp_t& a, const file_stamp_t& b) {
    return a.exists && b.exists && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
           a.size == b.size;
}

bool file_keep_aside(string_t path, stringbuffer_t& kept) {
    struct stat info;
    // lstat, unlike stat, looks at a link itself, so a dangling symbolic link still counts as
    // present and is moved.
    if (path.length == 0 || lstat(path.text, &info) != 0)
        return false;
    stringbuffer_t name;
    stringbuffer_initialise(name);
    bool moved = false;
    int error = 0;
    // Tries n from 1 to 99: "<path>.bad", then "<path>.bad2" and so on up to "<path>.bad99".
    for (int n = 1; n < 100 && !moved; ++n) {
        bool ok = n == 1 ? stringbuffer_format(name, "%s.bad", path.text)
                         : stringbuffer_format(name, "%s.bad%d", path.text, n);
        if (!ok)
            break;
        moved = file_rename_noreplace(path, name.view);
        // errno is read right after the rename, so the EEXIST test below sees that rename's
        // failure.
        error = errno;
        // Only a taken name is worth another try.
        if (!moved && error != EEXIST)
            break;
    }
    // On success, kept gets the name used; on failure it is left as it was.
    if (moved)
        stringbuffer_set(kept, name.view);
    else
        log_writef(LEVEL_Error, LOG_General, "Failed to keep the damaged file %s aside: %s",
                   path.text, strerror(error));
    stringbuffer_release(name);
    return moved;
}

const json_object_t* kept_file_load_json(string_t path, filecontents_t& contents,
                                         json_reader_t& reader, const char*& damage) {
    // damage stays null whenever a root is returned.
    damage = nullptr;
    const json_object_t* root = nullptr;
    if (!filecontents_load(contents, path)) {
        damage = "cannot be read";
    } else {
        // A NUL inside the file would end the text early: the rest would be read as absent.
        const string_t text = filecontents_as_string(contents);
        if (text.length != contents.length || !json_load(reader, text))
            damage = "is not valid JSON";
        else if ((root = json_get_root_object(reader)) == nullptr)
            damage = "does not hold an object";
    }
    return root;
}

} // namespace velk::fennick
