// Uniform scope: shader inputs by name. Drawing code writes a variable (its version
// increases); the device uploads it to the program in use only when the version differs
// from what it last uploaded. Fixed-function drivers read the matrices from here too.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "velk/container/vector.h"
#include "velk/core/stringid.h"

namespace velk {

struct scope_variable_t {
    stringid_t name;
    uint32_t size = 0;      // bytes
    uint32_t alignment = 0; // of the value memory
    uint8_t* value = nullptr;
    uint32_t version = 0;
};

struct scope_t {
    pthread_mutex_t lock;
    vector_t<scope_variable_t*> variables;
    bool initialised = false;
};

bool scope_initialise(scope_t& scope);
// Frees every variable; pointers handed out become invalid. Safe twice.
void scope_release(scope_t& scope);
// The variable called `name`, created with zeroed memory of `size` bytes when missing.
// Null (logged) when the name exists with another size, or when memory runs out. The
// pointer stays valid until the scope is released. Any thread.
scope_variable_t* scope_resolve(scope_t& scope, const string_t& name, uint32_t size,
                                uint32_t alignment);
// Stores `size` bytes (at most the variable's size) and increments the version.
void scope_write(scope_variable_t& variable, const void* value, uint32_t size);

} // namespace velk
