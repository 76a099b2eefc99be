// Formatting wrappers and 32-bit atomic counters that the rest of the foundation library
// rests on, with the allocation primitive of the containers beneath it.
#pragma once

#include <cstddef>

#include "velk/container/allocation.h"

namespace velk {

// Thin wrappers over vsnprintf and vprintf (standard output).
int snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Atomic add of +1 / -1; returns the new value. Safe from any thread.
int atomic_increment(int* value);
int atomic_decrement(int* value);

} // namespace velk
