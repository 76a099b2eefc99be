// The node-id registry: entries are written once under the registry lock and published
// by the count, so readers need no lock.
#include "velk/message/msgnode_id.h"

#include <atomic>
#include <cstring>

#include "velk/core/log.h"
#include "velk/core/mutex.h"
#include "velk/core/thread.h"

namespace velk {
namespace {

// The process-wide table. count is the number of published entries and starts at 1, because entry
// 0 is the empty "none" id.
struct node_registry_t {
    msgnode_id_t entries[MSGNODE_MaxIds];
    std::atomic<int> count{1}; // entry 0 is "none"
    global_mutex_t lock;
};

node_registry_t& registry() {
    // Built once on first use (a function-local static is initialised once, even with concurrent
    // callers), with entry 0 set before any caller sees the table.
    static node_registry_t* r = [] {
        node_registry_t* table = new node_registry_t();
        table->entries[0] = msgnode_id_t{0, NODE_Client, ""};
        return table;
    }();
    return *r;
}

} // namespace

const char* msgnode_kind_name(int32_t kind) { return kind == NODE_Server ? "SERVER" : "CLIENT"; }

bool msgnode_id_register(msgnode_id_t& id) {
    node_registry_t& r = registry();
    const char* name = id.name != nullptr ? id.name : "";
    CancelGuard no_cancel;
    mutex_lock(r.lock);
    const int count = r.count.load(std::memory_order_relaxed);
    // Servers are matched by name first, so a server name already present still resolves when the
    // table is full. Clients always take a new entry.
    if (id.kind == NODE_Server) {
        for (int k = 1; k < count; ++k) {
            if (r.entries[k].kind == NODE_Server && strcmp(r.entries[k].name, name) == 0) {
                mutex_unlock(r.lock);
                id.id = k;
                return true;
            }
        }
    }
    // Example: once 1024 entries are used (ids 0 to 1023), the next new name fails.
    if (count >= MSGNODE_MaxIds) {
        mutex_unlock(r.lock);
        id.id = MSGNODE_InvalidId;
        log_writef(LEVEL_Error, LOG_Message, "Failed to register node id (table full): %s %s", name,
                   msgnode_kind_name(id.kind));
        return false;
    }
    // The entry is written before the release store of the count, so a reader that loads the count
    // with acquire sees the entry complete.
    r.entries[count] = msgnode_id_t{count, id.kind, name};
    r.count.store(count + 1, std::memory_order_release);
    mutex_unlock(r.lock);
    id.id = count;
    log_writef(LEVEL_Info, LOG_Message, "Registered new node id: %d - %s %s", count, name,
               msgnode_kind_name(id.kind));
    return true;
}

const msgnode_id_t& msgnode_id_find(int id) {
    node_registry_t& r = registry();
    // Any id outside 1 to count-1, including 0 and -1, gets the empty entry 0.
    if (id <= 0 || id >= r.count.load(std::memory_order_acquire))
        return r.entries[0];
    return r.entries[id];
}

} // namespace velk
