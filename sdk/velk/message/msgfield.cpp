// The field registry: entries are written once under the registry lock and published
// by the count, so readers need no lock.
#include "velk/message/msgfield.h"

#include <atomic>
#include <cstring>

#include "velk/core/log.h"
#include "velk/core/mutex.h"
#include "velk/core/thread.h"

namespace velk {

// The standard fields start with id 0, which no builder accepts, until msgfield_register_standard
// gives them ids.
msgfield_t MSGFIELD_ErrorMsg = {0, FIELDTYPE_Message, "ErrorMsg"};
msgfield_t MSGFIELD_RequestType = {0, FIELDTYPE_Integer, "RequestType"};
msgfield_t MSGFIELD_Result = {0, FIELDTYPE_Boolean, "Result"};
msgfield_t MSGFIELD_MemoryPtr = {0, FIELDTYPE_Data, "MemoryPtr"};
msgfield_t MSGFIELD_FunctionPtr = {0, FIELDTYPE_Data, "FunctionPtr"};
msgfield_t MSGFIELD_Filename = {0, FIELDTYPE_String, "Filename"};

namespace {

struct field_registry_t {
    msgfield_t entries[MSGFIELD_MaxFields];
    std::atomic<int> count{1}; // entry 0 is "unknown"
    global_mutex_t lock;
};

// The table is made once, on first use, and never freed. Entry 0 is filled before any caller can
// see it.
field_registry_t& registry() {
    static field_registry_t* r = [] {
        field_registry_t* table = new field_registry_t();
        table->entries[0] = msgfield_t{0, 0, "unknown"};
        return table;
    }();
    return *r;
}

} // namespace

bool msgfield_register(msgfield_t& field) {
    field_registry_t& r = registry();
    const char* name = field.name != nullptr ? field.name : "";
    CancelGuard no_cancel;
    mutex_lock(r.lock);
    const int count = r.count.load(std::memory_order_relaxed);
    // The search is by name only. A second field with a known name gets the existing id, and its
    // own type is ignored.
    for (int id = 1; id < count; ++id) {
        if (strcmp(r.entries[id].name, name) == 0) {
            mutex_unlock(r.lock);
            field.id = id;
            return true;
        }
    }
    if (count >= MSGFIELD_MaxFields) {
        mutex_unlock(r.lock);
        field.id = 0;
        log_writef(LEVEL_Error, LOG_Message, "Failed to register message field (table full): %s",
                   name);
        return false;
    }
    // The name pointer is stored, not copied. The entry is written in full before the release
    // store of the count publishes it, so a reader that loads the count with acquire sees complete
    // entries.
    r.entries[count] = msgfield_t{count, field.type, name};
    r.count.store(count + 1, std::memory_order_release);
    mutex_unlock(r.lock);
    field.id = count;
    return true;
}

// The ids follow the registration order. On a table where nothing else was registered first,
// ErrorMsg gets 1 and Filename gets 6.
void msgfield_register_standard() {
    msgfield_register(MSGFIELD_ErrorMsg);
    msgfield_register(MSGFIELD_RequestType);
    msgfield_register(MSGFIELD_Result);
    msgfield_register(MSGFIELD_MemoryPtr);
    msgfield_register(MSGFIELD_FunctionPtr);
    msgfield_register(MSGFIELD_Filename);
}

const msgfield_t& msgfield_find(int id) {
    field_registry_t& r = registry();
    // Ids not yet published fall back to entry 0, as do zero and negative ids. With three fields
    // registered the count is 4, so an id of 4 returns "unknown".
    if (id <= 0 || id >= r.count.load(std::memory_order_acquire))
        return r.entries[0];
    return r.entries[id];
}

} // namespace velk
