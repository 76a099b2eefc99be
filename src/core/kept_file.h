// The files the application keeps in its data folder: a stamp that tells when a file
// changed on disk, and keeping a damaged file aside so that writing fresh contents never
// destroys what the user had.
#pragma once

#include <cstdint>

#include "velk/core/file.h"
#include "velk/core/json.h"
#include "velk/core/stringbuffer.h"

namespace velk::fennick {

// What a file looked like on disk. Modification times have nanoseconds, and the size is
// part of the stamp too, so a file rewritten within the same second is still noticed.
struct file_stamp_t {
    bool exists = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    uint64_t size = 0;
};

// The stamp of the file now; `exists` false when it cannot be read.
file_stamp_t file_stamp_read(string_t path);
// True when both stamps describe an existing file in the same state.
bool file_stamp_equal(const file_stamp_t& a, const file_stamp_t& b);

// Moves a file that could not be read or understood out of the way: renamed to
// "<path>.bad", or "<path>.bad2" ... "<path>.bad99" when those are taken, so no earlier
// kept file is replaced. `kept` receives the new name. False, with the file left where
// it was, when nothing exists at `path` or no name is free or the rename fails (logged).
bool file_keep_aside(string_t path, stringbuffer_t& kept);

// Reads a file that must hold one JSON object into `reader`, with its bytes in `contents`
// (both initialised by the caller and released by it, after the root is used). Returns the
// root object; null with `damage` saying what is wrong ("cannot be read", "is not valid
// JSON", "does not hold an object") for a file that exists but is of no use.
const json_object_t* kept_file_load_json(string_t path, filecontents_t& contents,
                                         json_reader_t& reader, const char*& damage);

} // namespace velk::fennick
