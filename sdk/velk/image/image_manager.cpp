// image_manager_t: codecs tried in order, and a cache of reference-counted images.
#include "velk/image/image_manager.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "velk/core/filename.h"
#include "velk/core/log.h"
#include "velk/core/memory.h"
#include "velk/core/timer.h"

namespace velk {

namespace {

// The bucket count given to hashtable_initialise for the cache.
constexpr uint32_t IMAGE_CacheBuckets = 100;
// The largest file read whole; far beyond any camera's RAW file.
constexpr uint64_t IMAGE_MaxFileBytes = uint64_t(1) << 30;

// The hashtable reaches an entry's key through this address of its path, which stringid_hash and
// stringid_compare_key then read.
const void* entry_key(const void* entry) {
    return &static_cast<const image_manager_entry_t*>(entry)->path;
}

// A file's bytes, read through one descriptor so that the stamp belongs to the bytes.
struct image_file_bytes_t {
    // The buffer comes from memory_alloc under VELK_TAG and holds `size` bytes. The stamp comes
    // from the same fstat as the bytes.
    unsigned char* data = nullptr;
    uint64_t size = 0;
    image_file_stamp_t stamp;
};

void image_file_bytes_release(image_file_bytes_t& file) {
    memory_free(file.data, VELK_TAG);
    // The record is reset after freeing, so no pointer to freed memory remains in it.
    file = image_file_bytes_t{};
}

bool image_file_bytes_load(image_file_bytes_t& file, const char* path) {
    // O_CLOEXEC keeps the descriptor from being inherited across exec.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_writef(LEVEL_Error, LOG_Image, "Cannot open image file (errno %d): %s", errno, path);
        return false;
    }
    struct stat info;
    // Empty files, non-regular files and files over 2^30 bytes are refused before any allocation,
    // which bounds both the buffer and the read loop.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        uint64_t(info.st_size) > IMAGE_MaxFileBytes) {
        log_writef(LEVEL_Error, LOG_Image, "Not a readable image file of 1 to %llu bytes: %s",
                   static_cast<unsigned long long>(IMAGE_MaxFileBytes), path);
        close(fd);
        return false;
    }
    uint64_t size = uint64_t(info.st_size);
    // If allocation fails, the loop is skipped and the failure is logged below as a read of 0
    // bytes.
    unsigned char* data = static_cast<unsigned char*>(memory_alloc(size_t(size), 16, VELK_TAG));
    uint64_t done = 0;
    // Bounded: every pass reads at least one byte or ends the loop.
    while (data != nullptr && done < size) {
        ssize_t got = read(fd, data + done, size_t(size - done));
        // A read interrupted by a signal is retried. End of file before `size` bytes, or any other
        // error, stops the loop.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += uint64_t(got);
    }
    close(fd);
    // A file that shrank between fstat and read leaves done below size, so the load fails.
    if (data == nullptr || done != size) {
        log_writef(LEVEL_Error, LOG_Image, "Cannot read image file (%llu of %llu bytes): %s",
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(size),
                   path);
        memory_free(data, VELK_TAG);
        return false;
    }
    file.data = data;
    file.size = size;
    // The same nanosecond formula as image_file_stamp is used, so a later stamp of the unchanged
    // file compares equal to this one in image_manager_load.
    file.stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    file.stamp.size = size;
    return true;
}

// The image takes its own reference to the path, and the caller keeps its own. The name is the
// file part that filename_set extracts; if that fails, the name stays empty.
image_t* image_create(stringid_t path) {
    image_t* image = new (std::nothrow) image_t();
    if (image == nullptr)
        return nullptr;
    image_initialise(*image);
    image->path = path;
    stringid_add_reference(path);
    filename_t file;
    filename_initialise(file);
    if (filename_set(file, stringid_string(path)))
        stringid_resolve(image->name, file.name.view);
    filename_release(file);
    return image;
}

void image_destroy(image_t* image) {
    if (image == nullptr)
        return;
    image_release(*image);
    delete image;
}

// True when the image's decode is at least as large as the request asks for.
bool image_covers(const image_t& image, const image_request_t& request) {
    // With no request size, only a full-size decode covers. A 1000x750 grid of a 4000x3000 picture
    // does not, but it does cover 800x600. min caps the request, so 8000x6000 on that picture
    // needs 4000x3000.
    if (request.max_width == 0 || request.max_height == 0)
        return image.grid.width == image.full_width && image.grid.height == image.full_height;
    return image.grid.width >= std::min(request.max_width, image.full_width) &&
           image.grid.height >= std::min(request.max_height, image.full_height);
}

image_manager_entry_t* find_entry(image_manager_t& manager, stringid_t path) {
    return hashtable_find(manager.cache, path);
}

// Moves the cached image of an entry to the retired list, or frees it when nobody holds
// it any more.
bool retire(image_manager_t& manager, image_t* image) {
    // An image with no holders is freed at once. Otherwise this returns false only when the
    // retired list cannot grow.
    if (image->references <= 0) {
        image_destroy(image);
        return true;
    }
    return vector_append(manager.retired, image);
}

} // namespace

bool image_manager_initialise(image_manager_t& manager) {
    log_register_module(LOG_Image);
    // The retired list is reset before anything can fail, so the release below walks an empty
    // list.
    manager.retired = vector_t<image_t*>{};
    if (!vector_initialise(manager.codecs, 4) ||
        !hashtable_initialise(manager.cache, IMAGE_CacheBuckets, stringid_hash, entry_key,
                              stringid_compare_key)) {
        log_writef(LEVEL_Error, LOG_Image, "Image manager: out of memory");
        image_manager_release(manager);
        return false;
    }
    return true;
}

void image_manager_release(image_manager_t& manager) {
    // Each cached image is destroyed whatever its count, and each entry's path reference is
    // dropped.
    hashtable_for_each(manager.cache, [](image_manager_entry_t& entry) {
        image_destroy(entry.image);
        stringid_remove_reference(entry.path);
    });
    hashtable_release(manager.cache);
    for (uint32_t i = 0; i < manager.retired.count; ++i)
        image_destroy(manager.retired.items[i]);
    vector_release(manager.retired);
    // Each codec is closed and then destroyed, in list order.
    for (uint32_t i = 0; i < manager.codecs.count; ++i) {
        image_codec_close(*manager.codecs.items[i].codec);
        image_codec_destroy(*manager.codecs.items[i].codec);
    }
    vector_release(manager.codecs);
}

bool image_manager_register(image_manager_t& manager, image_codec_create_t create) {
    if (create == nullptr)
        return false;
    // A repeat registration only raises the count, and create is not called again.
    for (uint32_t i = 0; i < manager.codecs.count; ++i) {
        image_manager_codec_t& entry = manager.codecs.items[i];
        if (entry.create == create) {
            ++entry.count;
            log_writef(LEVEL_Verbose, LOG_Image, "Image codec already registered: %.*s",
                       int(entry.codec->name.length), entry.codec->name.text);
            return true;
        }
    }
    image_codec_t* codec = create();
    if (codec == nullptr) {
        log_writef(LEVEL_Error, LOG_Image, "Failed to create image codec");
        return false;
    }
    image_manager_codec_t entry;
    entry.count = 1;
    entry.codec = codec;
    entry.create = create;
    // On either failure the codec is closed and destroyed before returning false, leaving the list
    // as it was.
    if (!image_codec_open(*codec) || !vector_append(manager.codecs, entry)) {
        log_writef(LEVEL_Error, LOG_Image, "Failed to register image codec: %.*s",
                   int(codec->name.length), codec->name.text);
        image_codec_close(*codec);
        image_codec_destroy(*codec);
        return false;
    }
    log_writef(LEVEL_Info, LOG_Image, "Registered image codec: %.*s", int(codec->name.length),
               codec->name.text);
    return true;
}

void image_manager_unregister(image_manager_t& manager, image_codec_create_t create) {
    for (uint32_t i = 0; i < manager.codecs.count; ++i) {
        image_manager_codec_t& entry = manager.codecs.items[i];
        if (entry.create != create)
            continue;
        // Other registrations remain, so the codec stays.
        if (--entry.count > 0)
            return;
        image_codec_t* codec = entry.codec;
        log_writef(LEVEL_Verbose, LOG_Image, "Unregistering image codec: %.*s",
                   int(codec->name.length), codec->name.text);
        // The codec is taken out of the list before it is closed and destroyed.
        vector_remove(manager.codecs, i);
        image_codec_close(*codec);
        image_codec_destroy(*codec);
        return;
    }
}

bool image_manager_decode(image_manager_t& manager, image_t& image,
                          const image_request_t& request) {
    timer_t timer;
    timer_start(timer);
    const char* path = image.path.text;
    image_file_bytes_t file;
    bool decoded = false;
    image_codec_t* used = nullptr;
    // With no codecs the file is not read at all. The loop stops at the first codec whose decode
    // succeeds.
    if (manager.codecs.count > 0 && image_file_bytes_load(file, path)) {
        for (uint32_t i = 0; i < manager.codecs.count && !decoded; ++i) {
            image_codec_t& codec = *manager.codecs.items[i].codec;
            image_surface_t surface;
            // A codec that rejects the header, or whose surface cannot be allocated, is skipped. A
            // failed decode also moves on, and the next codec reinitialises the grid.
            if (!image_codec_read_header(codec, file.data, file.size, &request, surface))
                continue;
            if (!image.grid.Initialise(surface.format, surface.width, surface.height))
                continue;
            decoded = image_codec_decode(codec, image.grid.pixels, image.grid.BufferBytes(),
                                         image.grid.RowBytes());
            if (decoded) {
                image.full_width = surface.full_width;
                image.full_height = surface.full_height;
                used = &codec;
            }
        }
    }
    // On failure the grid is released. Releasing the file is harmless when it was never read.
    if (!decoded) {
        image_file_bytes_release(file);
        image.grid.Release();
        log_writef(LEVEL_Error, LOG_Image, "Failed to decode image: %s", path);
        return false;
    }
    image.grid.Touch();
    // The stamp comes from the bytes actually decoded, not from a later stat.
    image.stamp = file.stamp;
    // The result is not checked. For a format other than R8G8B8 or R8G8B8A8, the histogram keeps
    // its cleared state.
    histogram_compute(image.histogram, image.grid);
    image_file_bytes_release(file);
    // used is set whenever decoded is true, so it is non-null here.
    log_writef(LEVEL_Info, LOG_Image, "Decoded %.*s %ux%u image in %.2fms: %s",
               int(used->name.length), used->name.text, image.grid.width, image.grid.height,
               double(timer_elapsed(timer, TIMER_Microseconds)) / 1000.0, path);
    return true;
}

image_t* image_manager_load(image_manager_t& manager, string_t path,
                            const image_request_t& request) {
    stringid_t key;
    // resolve gives the key a reference. Every return drops it, except a new cache entry, which
    // keeps it.
    stringid_resolve(key, path);
    if (key.length == 0)
        return nullptr;
    image_manager_entry_t* entry = find_entry(manager, key);
    if (entry != nullptr) {
        image_t* cached = entry->image;
        image_file_stamp_t stamp;
        // A hit needs a readable regular file, an equal stamp and enough resolution. A deleted
        // file fails the stat, forces a decode that fails, and falls back to the cached image.
        if (image_file_stamp(key.text, stamp) && stamp == cached->stamp &&
            image_covers(*cached, request)) {
            ++cached->references;
            log_writef(LEVEL_Verbose, LOG_Image, "Image retrieved from cache: %s", key.text);
            stringid_remove_reference(key);
            return cached;
        }
    }

    image_t* image = image_create(key);
    // Destroying a null image is a no-op, so a failed allocation and a failed decode share this
    // path.
    if (image == nullptr || !image_manager_decode(manager, *image, request)) {
        image_destroy(image);
        if (entry != nullptr) {
            ++entry->image->references;
            log_writef(LEVEL_Error, LOG_Image, "Failed to load latest version of image: %s",
                       key.text);
            stringid_remove_reference(key);
            return entry->image;
        }
        stringid_remove_reference(key);
        return nullptr;
    }
    image->references = 1;
    // The old image is retired, or freed if unheld, before the entry points at the new decode.
    if (entry != nullptr) {
        // The cached image may be on screen elsewhere: it is swapped out, not rewritten.
        if (!retire(manager, entry->image)) {
            // If the retired list cannot grow, the fresh decode is discarded and the old image is
            // handed out again.
            image_destroy(image);
            ++entry->image->references;
            stringid_remove_reference(key);
            return entry->image;
        }
        entry->image = image;
        log_writef(LEVEL_Verbose, LOG_Image, "Loaded latest version of image: %s", key.text);
        stringid_remove_reference(key);
        return image;
    }
    image_manager_entry_t added;
    added.path = key; // the entry keeps the reference resolve gave
    added.image = image;
    // If insertion fails, the successful decode is thrown away along with the key's reference, and
    // the caller gets null.
    if (!hashtable_insert(manager.cache, added)) {
        log_writef(LEVEL_Error, LOG_Image, "Image cache full: %s", key.text);
        image_destroy(image);
        stringid_remove_reference(key);
        return nullptr;
    }
    log_writef(LEVEL_Verbose, LOG_Image, "Image added to cache: %s", key.text);
    return image;
}

image_t* image_manager_find(image_manager_t& manager, string_t path) {
    stringid_t key;
    stringid_resolve(key, path);
    // An empty path skips the lookup. Dropping the key right after is fine because the entry holds
    // its own path reference.
    image_manager_entry_t* entry = key.length == 0 ? nullptr : find_entry(manager, key);
    stringid_remove_reference(key);
    if (entry == nullptr)
        return nullptr;
    ++entry->image->references;
    return entry->image;
}

void image_manager_unload(image_manager_t& manager, image_t* image) {
    if (image == nullptr)
        return;
    // The entry is looked up by the image's own path, but only counts if it still points at this
    // image. An image that has been replaced falls through to the retired list.
    image_manager_entry_t* entry = find_entry(manager, image->path);
    if (entry != nullptr && entry->image == image) {
        if (--image->references > 0)
            return;
        // The path is copied before removal, because the entry may be gone once hashtable_remove
        // returns.
        stringid_t path = entry->path;
        hashtable_remove(manager.cache, path);
        log_writef(LEVEL_Verbose, LOG_Image, "Image removed from cache: %s", path.text);
        stringid_remove_reference(path);
        // The entry's path reference is dropped above. image_destroy then drops the image's own
        // one.
        image_destroy(image);
        return;
    }
    // A linear search. A retired image leaves the list only with its last reference.
    for (uint32_t i = 0; i < manager.retired.count; ++i) {
        if (manager.retired.items[i] != image)
            continue;
        if (--image->references <= 0) {
            vector_remove(manager.retired, i);
            image_destroy(image);
        }
        return;
    }
    // An unknown pointer is only logged, and no count changes.
    log_writef(LEVEL_Error, LOG_Image, "Unloaded image does not exist in cache: %p",
               static_cast<void*>(image));
}

bool image_manager_holds(image_manager_t& manager, const image_t* image) {
    if (image == nullptr)
        return false;
    bool found = false;
    // Every cached entry and retired image is scanned, comparing addresses without dereferencing
    // the pointer.
    hashtable_for_each(manager.cache, [&](image_manager_entry_t& entry) {
        if (entry.image == image)
            found = true;
    });
    for (uint32_t i = 0; i < manager.retired.count && !found; ++i)
        found = manager.retired.items[i] == image;
    return found;
}

uint32_t image_manager_cached_count(const image_manager_t& manager) {
    return hashtable_count(manager.cache);
}

} // namespace velk
