// image_t: a decoded file with its histogram.
#include "velk/image/image.h"

#include <sys/stat.h>

namespace velk {

// Returns false without touching the stamp when the path is null, stat fails, or the path names
// something other than a regular file, such as a directory.
bool image_file_stamp(const char* path, image_file_stamp_t& stamp) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Seconds and nanoseconds fold into one count: 2 s and 500 ns give 2000000500.
    stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = uint64_t(info.st_size);
    return true;
}

void image_initialise(image_t& image) {
    image.name = stringid_t{};
    image.path = stringid_t{};
    image.stamp = image_file_stamp_t{};
    image.full_width = 0;
    image.full_height = 0;
    image.references = 0;
    // The grid is released and the histogram cleared, so a reused image starts with no pixels and
    // a fresh histogram id.
    image.grid.Release();
    histogram_clear(image.histogram);
}

void image_release(image_t& image) {
    stringid_remove_reference(image.name);
    stringid_remove_reference(image.path);
    // The names are emptied after their references are dropped, so a second call passes only empty
    // names.
    image.name = stringid_t{};
    image.path = stringid_t{};
    image.grid.Release();
}

} // namespace velk
