// The heap allocation primitive.
#include "velk/container/allocation.h"

#include <cstdlib>

namespace velk {

void* memory_alloc(size_t size, size_t alignment, const char* tag) {
    (void)alignment;
    (void)tag;
    // A zero size still asks for one byte, so size 0 yields a real block that memory_free accepts.
    return malloc(size == 0 ? 1 : size);
}

void memory_free(void* pointer, const char* tag) {
    (void)tag;
    free(pointer);
}

bool memory_check() { return true; }

size_t memory_usage() { return 0; }

} // namespace velk
