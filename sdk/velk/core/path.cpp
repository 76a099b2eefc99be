// Folder names, path texts, standard folders and folders on disk.
#include "velk/core/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velk/core/filename.h"
#include "velk/core/log.h"

namespace velk {
namespace {

// Advances r past every '/' or '\' from r up to n; r is left as it is when s[r] is not a
// separator.
void skip_separators(const char* s, uint32_t n, uint32_t& r) {
    while (r < n && path_is_separator(s[r]))
        ++r;
}

// The value of an environment variable, or null when it is unset or empty.
const char* environment(const char* name) {
    const char* value = getenv(name);
    return (value != nullptr && value[0] != 0) ? value : nullptr;
}

// stat follows links, so a link to a folder counts as a directory; any stat failure, such as a
// missing path or no permission, reads as false.
bool is_directory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Must follow every change to folder.path, since depth is the separator count that
// pathname_up_level and path_get_resource rely on.
void recount(pathname_t& folder) { folder.depth = path_depth(folder.path.view); }

} // namespace

bool path_is_separator(char c) { return c == '/' || c == '\\'; }

// An empty text counts as relative, so pathname_set on it yields the current folder.
bool path_is_relative(string_t path) {
    return path.length == 0 || !path_is_separator(path.text[0]);
}

// Counts separators, not components: "/a/b" gives 2 and the root "/" gives 1.
int32_t path_depth(string_t path) {
    int32_t depth = 0;
    for (uint32_t i = 0; i < path.length; ++i)
        if (path_is_separator(path.text[i]))
            ++depth;
    return depth;
}

// Works in place with a read index r and a write index w that never passes r, so writing never
// overtakes reading. Example "/a//./b/../c/": '/' and "a" are written, the run "//" becomes one
// '/', "." is skipped, "b/" is written, ".." backs w to just after "a/", "c/" is written and the
// trailing '/' trimmed, giving "/a/c".
void path_normalise(stringbuffer_t& path) {
    uint32_t n = path.view.length;
    if (n == 0)
        return;
    char* s = path.buffer;
    // Remembered so that a ".." at the top of an absolute path keeps the leading '/': for "/.." w
    // falls to 0 and is clamped back to 1, giving "/".
    bool absolute = path_is_separator(s[0]);
    uint32_t r = 0, w = 0;
    while (r < n) {
        if (path_is_separator(s[r])) {
            s[w++] = '/';
            skip_separators(s, n, r);
            continue;
        }
        // r stands at the start of a component.
        if (s[r] == '.' && (r + 1 == n || path_is_separator(s[r + 1]))) {
            r += 1;
            skip_separators(s, n, r);
            continue;
        }
        if (s[r] == '.' && r + 1 < n && s[r + 1] == '.' &&
            (r + 2 == n || path_is_separator(s[r + 2]))) {
            r += 2;
            skip_separators(s, n, r);
            if (w > 0) {
                // Drop the last written component: back to just after the '/' before it.
                int64_t p = int64_t(w) - 1;
                // Steps over the '/' written just before the "..", so the backward scan stops at
                // the '/' that precedes the component being dropped.
                if (s[p] == '/')
                    --p;
                while (p >= 0 && s[p] != '/')
                    --p;
                // For a relative path with one component p reaches -1 and the path empties ("a/.."
                // gives ""); a ".." with nothing written before it (w == 0) is just dropped, so
                // "../x" gives "x".
                w = uint32_t(p + 1);
                if (absolute && w < 1)
                    w = 1;
            }
            continue;
        }
        while (r < n && !path_is_separator(s[r]))
            s[w++] = s[r++];
    }
    // A trailing '/' goes unless it is the root's only character.
    if (w > 1 && s[w - 1] == '/')
        --w;
    // w never passes r, so the result only shrinks within the original text.
    s[w] = 0;
    path.view.length = w;
    if (w == 0)
        path.view.text = empty_cstr;
}

bool path_get_current(pathname_t& folder) {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed length, hence the free
    // after copying.
    char* current = getcwd(nullptr, 0);
    if (current == nullptr)
        return false;
    bool ok = stringbuffer_set(folder.path, string_make(current));
    free(current);
    if (ok) {
        // Normalised so the stored form and depth follow the same rules as pathname_set.
        path_normalise(folder.path);
        recount(folder);
    }
    return ok;
}

// An empty path is refused before chdir is called.
bool path_set_current(string_t path) { return path.length > 0 && chdir(path.text) == 0; }

void pathname_initialise(pathname_t& folder) {
    stringbuffer_initialise(folder.path);
    folder.depth = 0;
}

void pathname_release(pathname_t& folder) {
    stringbuffer_release(folder.path);
    folder.depth = 0;
}

// Builds into a scratch buffer so the folder is unchanged on any failure; a relative text becomes
// "<current>/<text>" before normalising, e.g. "../x" from "/home/u" gives "/home/x".
bool pathname_set(pathname_t& folder, string_t text) {
    stringbuffer_t composed;
    stringbuffer_initialise(composed);
    bool ok = true;
    if (path_is_relative(text)) {
        pathname_t current;
        pathname_initialise(current);
        ok = path_get_current(current) && stringbuffer_set(composed, current.path.view) &&
             stringbuffer_append(composed, '/') && stringbuffer_append(composed, text);
        pathname_release(current);
    } else {
        ok = stringbuffer_set(composed, text);
    }
    if (ok) {
        path_normalise(composed);
        ok = stringbuffer_set(folder.path, composed.view);
        if (ok)
            recount(folder);
    }
    stringbuffer_release(composed);
    return ok;
}

bool pathname_set(pathname_t& folder, const pathname_t& other) {
    // Self-assignment does nothing; otherwise text and depth are copied as they stand, since both
    // are already normalised.
    if (&folder == &other)
        return true;
    if (!stringbuffer_set(folder.path, other.path.view))
        return false;
    folder.depth = other.depth;
    return true;
}

// A leading separator is refused rather than taken as absolute. With folder "/a/b", appending
// "../c" normalises "/a/b/../c" to "/a/c"; on failure the folder is untouched.
bool pathname_append(pathname_t& folder, string_t text) {
    if (text.length > 0 && path_is_separator(text.text[0]))
        return false;
    stringbuffer_t composed;
    stringbuffer_initialise(composed);
    bool ok = stringbuffer_set(composed, folder.path.view) && stringbuffer_append(composed, '/') &&
              stringbuffer_append(composed, text);
    if (ok) {
        path_normalise(composed);
        ok = stringbuffer_set(folder.path, composed.view);
        if (ok)
            recount(folder);
    }
    stringbuffer_release(composed);
    return ok;
}

// Scans back from the end counting '/' characters; once count of them are passed, end sits on that
// '/' and becomes the length given to stringbuffer_unlock. Example "/a/b/c" (depth 3), count 1:
// end stops at index 4, leaving "/a/b"; count 3 is refused, so the root's '/' is never cut.
void pathname_up_level(pathname_t& folder, int32_t count) {
    if (count <= 0 || count >= folder.depth)
        return;
    uint32_t end = folder.path.view.length;
    for (int32_t removed = 0; removed < count && end > 0;) {
        --end;
        if (folder.path.buffer[end] == '/')
            ++removed;
    }
    // Stopping at index 0 would leave an empty text, so the folder is then left as it was.
    if (end == 0)
        return;
    stringbuffer_unlock(folder.path, end);
    recount(folder);
}

bool path_get_home(pathname_t& folder) {
    // An unset or empty $HOME falls back to the current folder.
    const char* home = environment("HOME");
    return home != nullptr ? pathname_set(folder, string_make(home)) : path_get_current(folder);
}

bool path_get_data(pathname_t& folder) {
    // Only an absolute $XDG_DATA_HOME is used; a relative value falls through to ~/.local/share.
    const char* data = environment("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return pathname_set(folder, string_make(data));
    if (!path_get_home(folder))
        return false;
    return pathname_append(folder, string_make(".local/share"));
}

bool path_get_apps(pathname_t& folder) { return pathname_set(folder, string_make("/usr/bin")); }

bool path_get_temp(pathname_t& folder) {
    // Tried in this order; the first set, non-empty one wins even when relative, and pathname_set
    // then resolves it against the current folder.
    static const char* const names[] = {"TMP", "TEMP", "TMPDIR"};
    for (const char* name : names) {
        const char* value = environment(name);
        if (value != nullptr)
            return pathname_set(folder, string_make(value));
    }
    return pathname_set(folder, string_make("/tmp"));
}

bool path_get_exe(pathname_t& file) {
    char buffer[4096];
    // readlink on /proc/self/exe writes no terminator, so one byte of the buffer is kept back for
    // it.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return false;
    buffer[length] = 0;
    return pathname_set(file, string_make(buffer));
}

// Shipped files: $FENNICK_RESOURCES when set; otherwise <exe folder>/../share/fennick
// when it exists (installed layout); otherwise the build's resource folder (links to the
// source tree's resources plus the display font), so a build runs straight from its build
// folder.
bool path_get_resource(pathname_t& folder) {
    const char* configured = environment("FENNICK_RESOURCES");
    if (configured != nullptr)
        return pathname_set(folder, string_make(configured));
    pathname_t installed;
    pathname_initialise(installed);
    // Depth above 1 is needed because pathname_up_level refuses a count not below depth; e.g.
    // "/opt/x/bin/app" goes up to "/opt/x/bin", then the appended text normalises to
    // "/opt/x/share/fennick".
    bool found = path_get_exe(installed) && installed.depth > 1;
    if (found) {
        pathname_up_level(installed, 1);
        // The folder is set only after path_exists succeeds, so a missing installed folder leaves
        // it unchanged for the fallback.
        found = pathname_append(installed, string_make("../share/fennick")) &&
                path_exists(installed.path.view) && pathname_set(folder, installed);
    }
    pathname_release(installed);
    if (found)
        return true;
#ifdef FENNICK_SOURCE_RESOURCES
    return pathname_set(folder, string_make(FENNICK_SOURCE_RESOURCES));
#else
    return false;
#endif
}

bool path_exists(string_t path) { return path.length > 0 && is_directory(path.text); }

bool path_is_empty(string_t path) {
    DIR* dir = path.length > 0 ? opendir(path.text) : nullptr;
    if (dir == nullptr)
        return true;
    bool empty = true;
    // Stops at the first entry other than "." and "..", so a large folder is not read in full.
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// An existing directory returns at once; otherwise the path is made absolute and normalised first,
// so "a/./b" under "/w" becomes "/w/a/b".
bool path_create(string_t path) {
    if (path.length > 0 && is_directory(path.text))
        return true;
    pathname_t folder;
    pathname_initialise(folder);
    if (path.length == 0 || !pathname_set(folder, path) || folder.path.view.length == 0) {
        log_writef(LEVEL_Error, LOG_General, "Failed to create directory, path is invalid: %s",
                   path.text);
        pathname_release(folder);
        return false;
    }
    char* s = folder.path.buffer;
    uint32_t n = folder.path.view.length;
    bool ok = true;
    // Each prefix ending before a '/' (and the whole path), shallowest first.
    for (uint32_t i = 1; i <= n && ok; ++i) {
        // i starts at 1 so the root's leading '/' never yields an empty prefix; for "/w/a/b" the
        // prefixes are "/w", "/w/a" and "/w/a/b".
        if (i < n && s[i] != '/')
            continue;
        char saved = s[i];
        // The text is cut at i and restored after, so each prefix is handed to mkdir from the same
        // buffer.
        s[i] = 0;
        // EEXIST is accepted because the folder may appear between the check and mkdir; the final
        // is_directory check still fails when a non-directory holds the name.
        if (!is_directory(s) && mkdir(s, 0700) != 0 && errno != EEXIST) {
            log_writef(LEVEL_Error, LOG_General, "Failed to create directory '%s': %s", s,
                       strerror(errno));
            ok = false;
        }
        s[i] = saved;
    }
    ok = ok && is_directory(folder.path.view.text);
    pathname_release(folder);
    return ok;
}

bool path_sort_files(const filename_t& a, const filename_t& b) {
    // strcmp compares bytes, so for ASCII names upper-case letters sort before lower-case ones.
    return strcmp(a.full_name.view.text, b.full_name.view.text) < 0;
}

bool path_find_files(std::vector<filename_t>& files, const pathname_t& folder) {
    DIR* dir = folder.path.view.length > 0 ? opendir(folder.path.view.text) : nullptr;
    if (dir == nullptr)
        return false;
    // fstatat relative to the directory's descriptor needs no full path per entry; flag 0 follows
    // links, so a link is judged by its target.
    int fd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        // d_type is only a hint: some filesystems report DT_UNKNOWN, and a link's type says
        // nothing of its target, so those two cases are checked with fstatat.
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A link to a folder is a folder too: opening it as a file only fails.
            struct stat info;
            directory = fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (directory)
            continue;
        filename_t file;
        filename_initialise(file);
        // Accepted records go into the vector for the caller to release; a rejected one is
        // released here.
        if (filename_set_entry(file, folder, string_make(entry->d_name)))
            files.push_back(file);
        else
            filename_release(file);
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), path_sort_files);
    // A readable folder holding only subfolders also gives false when the vector started empty.
    return !files.empty();
}

} // namespace velk
