// The heap allocation primitive the containers and the rest of the library rest on, with
// the tag that names the allocating source line.
#pragma once

#include <cstddef>

#define VELK_STRINGIFY_(x) #x
#define VELK_STRINGIFY(x) VELK_STRINGIFY_(x)
// Allocation tag naming the calling source file and line.
#define VELK_TAG __FILE__ ":" VELK_STRINGIFY(__LINE__)

namespace velk {

// Returns a heap block of `size` bytes, or null when memory runs out. The alignment
// and tag are kept for tracking; blocks are always aligned for any fundamental type.
void* memory_alloc(size_t size, size_t alignment, const char* tag);

// Frees a block from memory_alloc; a null pointer is ignored.
void memory_free(void* pointer, const char* tag);

// Shut-down checks; no leak tracking is active, so they report a clean state.
bool memory_check();
size_t memory_usage();

} // namespace velk
