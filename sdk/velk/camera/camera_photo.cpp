// Photo storage: saving, renaming and deleting photo files in the download folder without
// ever overwriting another file, leaving the folder, or touching a file that is no longer
// the photo's own.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "velk/camera/camera_processor.h"
#include "velk/core/file.h"
#include "velk/core/filename.h"

namespace velk {
namespace {

// Candidates tried for a unique name before giving up.
constexpr int MaxUniqueAttempts = 100000;
// Temporary files are made as "<folder>/.fennick-XXXXXX" and renamed to the photo's name
// once complete. The leftover scan looks this many folder levels and entries deep.
constexpr const char* TemporaryPrefix = ".fennick-";
constexpr int MaxScanDepth = 16;
constexpr int MaxScanEntries = 200000;

// The last component of a name ("a/b.jpg" gives "b.jpg").
string_t last_component(const string_t& name) {
    uint32_t start = name.length;
    while (start > 0 && !path_is_separator(name.text[start - 1]))
        --start;
    return string_t{name.text + start, name.length - start};
}

// A name that can never be a photo file: empty, "." or "..", or one with a ".."
// component.
bool is_unusable_name(const string_t& name) {
    if (name.length == 0)
        return true;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= name.length; ++i) {
        if (i == name.length || path_is_separator(name.text[i])) {
            uint32_t n = i - start;
            if ((n == 1 && name.text[start] == '.') ||
                (n == 2 && name.text[start] == '.' && name.text[start + 1] == '.'))
                return true;
            start = i + 1;
        }
    }
    return name.text[name.length - 1] == '/';
}

// File systems whose inode numbers are made up when a file is loaded and may change
// later (FAT, exFAT, and FUSE file systems, which often do the same): there a file is
// known by its size and modification time alone.
bool has_stable_inodes(int fd) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0)
        return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44UL:     // FAT
    case 0x2011BAB0UL: // exFAT
    case 0x65735546UL: // FUSE
        return false;
    default: return true;
    }
}

void identity_from(const struct stat& info, file_identity_t& identity) {
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    identity.size = int64_t(info.st_size);
    identity.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The identity of the regular file at a path, or false when there is none.
bool file_identity(const char* path, file_identity_t& identity) {
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity_from(info, identity);
    return true;
}

// Whether the file at `path` is the one `saved` describes.
bool is_same_file(const char* path, const file_identity_t& saved) {
    file_identity_t now;
    if (saved.modified == 0 || !file_identity(path, now))
        return false;
    return now.device == saved.device && now.size == saved.size && now.modified == saved.modified &&
           (!saved.stable_inode || now.inode == saved.inode);
}

// The full path of candidate k of a file: the name itself for 0, "<base>_<k>" after,
// then the extension (no dot without one).
void candidate_path(const filename_t& file, int k, stringbuffer_t& out) {
    stringbuffer_set(out, file.path.path.view);
    if (out.view.length != 1)
        stringbuffer_append(out, '/');
    stringbuffer_append(out, file.base_name.view);
    if (k > 0)
        stringbuffer_appendf(out, "_%d", k);
    if (file.extension.view.length > 0) {
        stringbuffer_append(out, '.');
        stringbuffer_append(out, file.extension.view);
    }
}

// Moves the file at `from` to the first free name for `file`: its own name, then
// "<base>_1", "<base>_2", ... Never replaces an existing entry (folders included) except
// one `may_replace` accepts. True with `file` renamed to the name taken; false with
// errno telling why, nothing moved.
bool claim_free_name(const string_t& from, filename_t& file,
                     const std::function<bool(const string_t&)>& may_replace) {
    stringbuffer_t candidate;
    stringbuffer_initialise(candidate);
    bool moved = false;
    for (int k = 0; k < MaxUniqueAttempts && !moved; ++k) {
        candidate_path(file, k, candidate);
        if (may_replace && may_replace(candidate.view)) {
            if (!file_rename(from, candidate.view))
                break;
            moved = true;
        } else if (file_rename_noreplace(from, candidate.view)) {
            moved = true;
        } else if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR) {
            break;
        }
        if (moved && k > 0)
            stringbuffer_appendf(file.base_name, "_%d", k);
    }
    if (!moved && errno == EEXIST)
        errno = ENOSPC; // every candidate was taken
    int error = errno;
    if (moved)
        filename_combine(file);
    stringbuffer_release(candidate);
    errno = error;
    return moved;
}

// Gives the open file a modification time of now, to the nanosecond, and never the same
// one twice in this process: with the inode it tells a photo's saved file from a newer
// file that was given the inode number of a deleted one.
void stamp_modified(int fd) {
    static std::atomic<int64_t> last{0};
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t stamp = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    int64_t previous = last.load();
    do {
        if (stamp <= previous)
            stamp = previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    timespec times[2] = {{0, UTIME_OMIT}, {stamp / 1000000000, long(stamp % 1000000000)}};
    futimens(fd, times);
}

// Writes every byte to a new temporary file in `folder`, flushed to disk. The file's
// path goes to `temporary` and its identity (which a rename keeps) to `identity`; false
// (errno set, nothing left behind) on any failure.
bool write_temporary(const char* folder, const void* data, unsigned long size,
                     stringbuffer_t& temporary, file_identity_t& identity) {
    photofile_t file;
    photofile_initialise(file);
    bool ok =
        photofile_open(file, folder) && photofile_write(file, data, size) && photofile_finish(file);
    if (ok) {
        stringbuffer_set(temporary, file.path.view);
        identity = file.identity;
        stringbuffer_clear(file.path); // the caller's now
    }
    int error = errno;
    photofile_release(file);
    errno = error;
    return ok;
}

// Copies the file at `from` into a new temporary file in `folder`, as write_temporary
// does, a bounded piece at a time.
bool copy_temporary(const char* from, const char* folder, stringbuffer_t& temporary,
                    file_identity_t& identity) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    photofile_t file;
    photofile_initialise(file);
    bool ok = photofile_open(file, folder);
    std::vector<unsigned char> piece(1u << 20);
    while (ok) {
        ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = photofile_write(file, piece.data(), uint64_t(got));
    }
    ok = ok && photofile_finish(file);
    int error = errno;
    close(in);
    if (ok) {
        stringbuffer_set(temporary, file.path.view);
        identity = file.identity;
        stringbuffer_clear(file.path); // the caller's now
    }
    photofile_release(file);
    errno = error;
    return ok;
}

bool is_temporary_name(const char* name) {
    return strncmp(name, TemporaryPrefix, strlen(TemporaryPrefix)) == 0 &&
           strlen(name) == strlen(TemporaryPrefix) + 6;
}

// Logs every leftover temporary below `folder` (never following links).
void report_temporaries(const std::string& folder, int depth, int& entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        if (++entries > MaxScanEntries)
            break;
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode) && depth < MaxScanDepth)
            report_temporaries(path, depth + 1, entries);
        else if (S_ISREG(info.st_mode) && is_temporary_name(name))
            log_writef(LEVEL_Warning, log_camera,
                       "Unfinished photo file from an earlier run (%lld bytes, kept): %s",
                       static_cast<long long>(info.st_size), path.c_str());
    }
    closedir(dir);
}

} // namespace

void photofile_initialise(photofile_t& file) {
    file.fd = -1;
    stringbuffer_initialise(file.path);
    file.written = 0;
    file.error = 0;
    file.identity = file_identity_t{};
    file.finished = false;
}

bool photofile_open(photofile_t& file, const char* folder) {
    photofile_discard(file);
    stringbuffer_format(file.path, "%s/%sXXXXXX", folder, TemporaryPrefix);
    // Not inherited by the programs a script starts while the photo is being written.
    file.fd = mkostemp(file.path.buffer, O_CLOEXEC);
    if (file.fd < 0) {
        file.error = errno;
        stringbuffer_clear(file.path);
        errno = file.error;
        return false;
    }
    fchmod(file.fd, 0644);
    return true;
}

bool photofile_write(photofile_t& file, const void* data, uint64_t count) {
    if (file.fd < 0 || file.error != 0) {
        errno = file.error != 0 ? file.error : EBADF;
        return false;
    }
    if (!file_write_all(file.fd, data, count)) {
        file.error = errno != 0 ? errno : EIO;
        errno = file.error;
        return false;
    }
    file.written += count;
    return true;
}

bool photofile_finish(photofile_t& file) {
    if (file.fd < 0 || file.error != 0) {
        int error = file.error != 0 ? file.error : EBADF;
        photofile_discard(file);
        errno = error;
        return false;
    }
    stamp_modified(file.fd);
    bool ok = fsync(file.fd) == 0;
    struct stat info;
    if (ok && fstat(file.fd, &info) == 0) {
        identity_from(info, file.identity);
        file.identity.stable_inode = has_stable_inodes(file.fd);
    }
    int error = errno;
    if (close(file.fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    file.fd = -1;
    if (!ok) {
        photofile_discard(file);
        errno = error;
        return false;
    }
    file.finished = true;
    return true;
}

void photofile_discard(photofile_t& file) {
    if (file.fd >= 0)
        close(file.fd);
    file.fd = -1;
    if (file.path.view.length > 0)
        unlink(file.path.view.text);
    stringbuffer_clear(file.path);
    file.written = 0;
    file.error = 0;
    file.identity = file_identity_t{};
    file.finished = false;
}

void photofile_release(photofile_t& file) {
    photofile_discard(file);
    stringbuffer_release(file.path);
}

bool CameraProcessor::ResolvePhotoPath(const string_t& name, stringbuffer_t& out) const {
    const string_t folder = m_downloadPath.path.view;
    if (folder.length == 0 || is_unusable_name(name))
        return false;
    stringbuffer_set(out, folder);
    stringbuffer_append(out, '/');
    stringbuffer_append(out, name);
    path_normalise(out);
    // Inside the download folder, and not the folder itself.
    bool root = folder.length == 1;
    return out.view.length > folder.length + (root ? 0 : 1) &&
           memcmp(out.view.text, folder.text, folder.length) == 0 &&
           (root || out.view.text[folder.length] == '/');
}

void CameraProcessor::ReportLeftoverTemporaries() const {
    if (m_downloadPath.path.view.length == 0)
        return;
    int entries = 0;
    report_temporaries(std::string(m_downloadPath.path.view.text, m_downloadPath.path.view.length),
                       0, entries);
}

CameraPhoto::CameraPhoto(CameraDevice* owner, const cameratracker_t* tracker)
    : driver(owner != nullptr ? owner->driver : nullptr) {
    photo_record_clear(photo);
    photo.valid = true;
    if (owner != nullptr)
        photo.owner = owner->camera.id;
    if (tracker == nullptr) {
        stringid_resolve(photo.origin, string_make("manual"));
    } else {
        captureSerial = tracker->serial;
        if (tracker->origin.length > 0) {
            photo.origin = tracker->origin;
            stringid_add_reference(photo.origin);
        }
    }
    stringbuffer_initialise(replacedFile);
}

CameraPhoto::~CameraPhoto() {
    photo_record_release(photo);
    stringbuffer_release(replacedFile);
}

bool CameraPhoto::HasOwnFile() const {
    return photo.downloaded && photo.filename.length > 0 &&
           is_same_file(photo.filename.text, savedFile);
}

void CameraPhoto::TakeCameraName(string_t name) {
    if (name.length == 0)
        return;
    filename_t file;
    filename_initialise(file);
    filename_set_name(file, name);
    filename_combine(file);
    bool usable = false;
    for (uint32_t i = 0; i < file.name.view.length; ++i)
        usable = usable || file.name.view.text[i] != '.';
    if (usable)
        stringid_resolve(photo.name, file.name.view);
    filename_release(file);
}

bool CameraPhoto::CheckOwnFile() {
    if (!photo.downloaded || HasOwnFile())
        return photo.downloaded;
    log_writef(LEVEL_Warning, log_camera,
               "The saved file of photo %s is gone or is another file now: %s", photo.name.text,
               photo.filename.text);
    photo.downloaded = false;
    savedFile = file_identity_t{};
    return false;
}

void CameraPhoto::Reshoot(CameraDevice* owner, const cameratracker_t* tracker) {
    // The saved file stays until the new capture is safely saved over it. Only this
    // photo's own file counts: its name may belong to another photo's file now.
    if (replacedFile.view.length == 0 && HasOwnFile()) {
        stringbuffer_set(replacedFile, stringid_string(photo.filename));
        replacedIdentity = savedFile;
    }
    if (owner != nullptr) {
        driver = owner->driver;
        photo.owner = owner->camera.id;
    }
    photo.valid = true;
    photo.downloaded = false;
    photo.orphaned = false;
    photo.video = false;
    savedFile = file_identity_t{};
    captureSerial = tracker != nullptr ? tracker->serial : 0;
    if (tracker == nullptr)
        stringid_resolve(photo.origin, string_make("manual"));
    else {
        stringid_remove_reference(photo.origin);
        photo.origin = tracker->origin;
        stringid_add_reference(photo.origin);
    }
}

bool CameraPhoto::Save(const void* data, unsigned long size) {
    return SaveWith(
        [data, size](const char* folder, stringbuffer_t& temporary, file_identity_t& written) {
            return write_temporary(folder, data, size, temporary, written);
        },
        data != nullptr || size == 0);
}

bool CameraPhoto::Save(photofile_t& spooled) {
    const bool saved = SaveWith(
        [&spooled](const char* folder, stringbuffer_t& temporary, file_identity_t& written) {
            if (!spooled.finished) {
                errno = spooled.error != 0 ? spooled.error : EIO;
                return false;
            }
            // A rename cannot leave its file system: a photo whose folder is on another one
            // (a mounted subfolder) is copied there first.
            struct stat target;
            if (stat(folder, &target) == 0 && uint64_t(target.st_dev) != spooled.identity.device)
                return copy_temporary(spooled.path.view.text, folder, temporary, written);
            stringbuffer_set(temporary, spooled.path.view);
            written = spooled.identity;
            stringbuffer_clear(spooled.path); // the photo's now: moved or deleted below
            return true;
        },
        true);
    photofile_discard(spooled);
    return saved;
}

bool CameraPhoto::SaveWith(
    const std::function<bool(const char*, stringbuffer_t&, file_identity_t&)>& write,
    bool has_data) {
    if (CheckOwnFile())
        return true; // saved before, and the file is still there
    CameraProcessor* processor = driver != nullptr ? driver->GetProcessor() : nullptr;
    stringbuffer_t path, temporary;
    stringbuffer_initialise(path);
    stringbuffer_initialise(temporary);
    filename_t file;
    filename_initialise(file);
    bool saved = false;
    const char* reason = nullptr;
    int error = 0;
    file_identity_t written;
    if (processor == nullptr || processor->GetDownloadPath().path.view.length == 0) {
        reason = "no download folder is set";
    } else if (!processor->ResolvePhotoPath(stringid_string(photo.name), path) ||
               !filename_set(file, path.view)) {
        reason = "the name would lie outside the download folder";
    } else if (!has_data) {
        reason = "no data";
    } else {
        if (!path_exists(file.path.path.view))
            path_create(file.path.path.view);
        if (photo.filetype.length > 0) {
            stringbuffer_t filetype;
            stringbuffer_initialise(filetype);
            camera_append_name_text(filetype, stringid_string(photo.filetype));
            filename_set_extension(file, filetype.view);
            stringbuffer_release(filetype);
        }
        if (!write(file.path.path.view.text, temporary, written)) {
            error = errno;
        } else {
            // Only the file this photo is replacing (a reshoot) may be replaced.
            saved = claim_free_name(temporary.view, file,
                                    [this](const string_t& p) { return IsReplacedFile(p); });
            if (!saved) {
                error = errno;
                unlink(temporary.view.text);
            }
        }
    }
    if (saved) {
        photo.downloaded = true;
        photo.filenameValid = true;
        stringid_resolve(photo.name, file.name.view);
        stringid_resolve(photo.filename, file.full_name.view);
        savedFile = written;
        log_writef(LEVEL_Info, log_camera, "Photo saved to: %s", file.full_name.view.text);
        if (!string_equal(replacedFile.view, file.full_name.view) &&
            IsReplacedFile(replacedFile.view))
            file_delete(replacedFile.view);
        stringbuffer_release(replacedFile);
    } else {
        const char* why = reason != nullptr ? reason : strerror(error);
        if (file.path.path.view.length > 0)
            log_writef(LEVEL_Error, log_camera, "Failed to save photo %s in %s: %s",
                       photo.name.text, file.path.path.view.text, why);
        else
            log_writef(LEVEL_Error, log_camera, "Failed to save photo %s: %s", photo.name.text,
                       why);
    }
    filename_release(file);
    stringbuffer_release(path);
    stringbuffer_release(temporary);
    return saved;
}

bool CameraPhoto::Rename(const string_t& name) {
    if (photo.deleted || is_unusable_name(name))
        return false;
    if (!CheckOwnFile()) {
        // Nothing on disk (yet, or any more): the name is what the next save uses. A name
        // that would be saved outside the download folder is refused now.
        CameraProcessor* processor = driver != nullptr ? driver->GetProcessor() : nullptr;
        stringbuffer_t path;
        stringbuffer_initialise(path);
        bool inside = processor == nullptr || processor->GetDownloadPath().path.view.length == 0 ||
                      processor->ResolvePhotoPath(name, path);
        stringbuffer_release(path);
        if (!inside)
            return false;
        stringid_resolve(photo.name, name);
        photo.filenameValid = true;
        return true;
    }
    // A saved photo keeps its folder: only the last component of the name counts.
    filename_t file;
    filename_initialise(file);
    stringbuffer_t component;
    stringbuffer_initialise(component);
    string_t last = last_component(name);
    bool moved = false;
    bool same = false;
    int error = EINVAL;
    if (last.length > 0 && stringbuffer_set(component, last) &&
        filename_set(file, stringid_string(photo.filename)) &&
        filename_set_name(file, component.view)) {
        if (photo.filetype.length > 0)
            filename_set_extension(file, stringid_string(photo.filetype));
        same = string_equal(file.full_name.view, stringid_string(photo.filename));
        if (!same) {
            moved = claim_free_name(stringid_string(photo.filename), file, nullptr);
            error = errno;
        }
    }
    if (moved) {
        photo.filenameValid = true;
        stringid_resolve(photo.name, file.name.view);
        stringid_resolve(photo.filename, file.full_name.view);
    } else if (!same) {
        log_writef(LEVEL_Error, log_camera, "Failed to rename photo %s to %s: %s",
                   photo.filename.text, component.view.length > 0 ? component.view.text : "",
                   strerror(error));
    }
    filename_release(file);
    stringbuffer_release(component);
    return moved || same;
}

bool CameraPhoto::Delete() {
    if (photo.deleted)
        return true;
    photo.deleted = true;
    // Only the photo's own file: another photo may have been saved under its name since.
    if (CheckOwnFile())
        file_delete(stringid_string(photo.filename));
    // A reshoot not saved yet still holds the earlier capture's file.
    if (IsReplacedFile(replacedFile.view))
        file_delete(replacedFile.view);
    stringbuffer_release(replacedFile);
    return true;
}

bool CameraPhoto::IsReplacedFile(const string_t& path) const {
    return replacedFile.view.length > 0 && string_equal(path, replacedFile.view) &&
           is_same_file(path.text, replacedIdentity);
}

} // namespace velk
