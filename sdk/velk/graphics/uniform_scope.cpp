// The uniform scope.
#include "velk/graphics/uniform_scope.h"

#include <cstring>
#include <new>

#include "velk/core/log.h"
#include "velk/core/memory.h"

namespace velk {

bool scope_initialise(scope_t& scope) {
    // A second call returns at once, so the mutex is never initialised twice.
    if (scope.initialised)
        return true;
    pthread_mutex_init(&scope.lock, nullptr);
    scope.variables = vector_t<scope_variable_t*>{};
    scope.initialised = true;
    return true;
}

void scope_release(scope_t& scope) {
    if (!scope.initialised)
        return;
    for (uint32_t i = 0; i < scope.variables.count; ++i) {
        scope_variable_t* variable = scope.variables.items[i];
        // The name goes through `stringid_resolve` again, with an empty string, before the
        // variable is deleted.
        stringid_resolve(variable->name, string_t{});
        memory_free(variable->value, VELK_TAG);
        delete variable;
    }
    vector_release(scope.variables);
    pthread_mutex_destroy(&scope.lock);
    scope.initialised = false;
}

scope_variable_t* scope_resolve(scope_t& scope, const string_t& name, uint32_t size,
                                uint32_t alignment) {
    // Uninitialised scopes, empty names and zero sizes get null without taking the lock.
    if (!scope.initialised || name.length == 0 || size == 0)
        return nullptr;
    pthread_mutex_lock(&scope.lock);
    scope_variable_t* found = nullptr;
    // A linear search matching names byte for byte, comparing lengths first.
    for (uint32_t i = 0; i < scope.variables.count && found == nullptr; ++i) {
        scope_variable_t* variable = scope.variables.items[i];
        if (variable->name.length == name.length &&
            memcmp(variable->name.text, name.text, name.length) == 0)
            found = variable;
    }
    // A size mismatch returns null but keeps the existing variable and its value.
    if (found != nullptr && found->size != size) {
        log_writef(LEVEL_Warning, LOG_Graphics,
                   "Uniform %.*s asked for with %u bytes, but it holds %u", int(name.length),
                   name.text, size, found->size);
        found = nullptr;
    } else if (found == nullptr) {
        found = new (std::nothrow) scope_variable_t;
        uint8_t* value = found != nullptr ? static_cast<uint8_t*>(memory_alloc(
                                                size, alignment < 16 ? 16 : alignment, VELK_TAG))
                                          : nullptr;
        // If either the memory or the append fails, both are dropped, so the list never holds a
        // half-made variable.
        if (value == nullptr || !vector_append(scope.variables, found)) {
            memory_free(value, VELK_TAG);
            delete found;
            found = nullptr;
        } else {
            memset(value, 0, size);
            stringid_resolve(found->name, name);
            found->size = size;
            found->alignment = alignment;
            found->value = value;
            // Versions start at 1, and each `scope_write` adds one.
            found->version = 1;
        }
    }
    pthread_mutex_unlock(&scope.lock);
    return found;
}

void scope_write(scope_variable_t& variable, const void* value, uint32_t size) {
    // Takes no lock. It copies the smaller of the two sizes; for example, 64 bytes written into a
    // 16-byte variable copies 16. The version increases even when 0 bytes are copied.
    memcpy(variable.value, value, size < variable.size ? size : variable.size);
    ++variable.version;
}

} // namespace velk
