// Formatting wrappers and atomic counters.
#include "velk/core/memory.h"

#include <cstdarg>
#include <cstdio>

namespace velk {

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vprintf(format, args);
    va_end(args);
    return result;
}

// Both counters use sequentially consistent add-and-fetch, so each call returns the value its own
// change produced: two threads decrementing from 2 get 1 and 0, never both 0.
int atomic_increment(int* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

int atomic_decrement(int* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

} // namespace velk
