// Message hubs: the hub table, the pipes between hubs, delivery and waking.
#include "velk/message/msghub.h"

#include <cstdlib>
#include <cstring>

#include "velk/core/log.h"
#include "velk/core/mutex.h"
#include "velk/core/stringbuffer.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"
#include "velk/message/msgnode.h"

namespace velk {
namespace {

constexpr uint32_t InitialListCapacity = 16;
// A full pipe is given a larger ring, up to this size, rather than failing the send:
// a burst to a hub that pumps every 34 ms costs memory, not messages.
constexpr uint32_t MaxRingSize = 64u << 20;
// How long release waits for threads still pumping or sending before it leaves the
// pipes allocated instead of freeing them under those threads.
constexpr uint64_t ReleaseWaitMicroseconds = 2000000;

struct hub_table_t {
    msghub_t hubs[MSGHUB_MaxHubs];
    std::atomic<int> count{0};
    std::atomic<msghub_t*> main{nullptr};
    global_mutex_t lock; // attach, detach and release
};

hub_table_t& table() {
    static hub_table_t* t = [] {
        hub_table_t* made = new hub_table_t();
        for (int k = 0; k < MSGHUB_MaxHubs; ++k) {
            made->hubs[k].index = k;
            wake_initialise(made->hubs[k].wake);
            pthread_rwlock_init(&made->hubs[k].ids_lock, nullptr);
        }
        return made;
    }();
    return *t;
}

// The hub is attached and has a node with that id (any node for 0). Any thread.
bool is_target(msghub_t& hub, int32_t dst) {
    if (!hub.attached.load(std::memory_order_acquire))
        return false;
    pthread_rwlock_rdlock(&hub.ids_lock);
    bool found = false;
    if (hub.attached.load(std::memory_order_relaxed)) {
        found = dst == 0;
        for (uint32_t i = 0; !found && i < hub.ids.count; ++i)
            found = hub.ids.items[i] == dst;
    }
    pthread_rwlock_unlock(&hub.ids_lock);
    return found;
}

// Copies the message into the pipe. A full pipe gets a larger ring (up to the limit);
// false when it is closed, at the limit, or memory runs out.
bool write_pipe(datapipe_t& pipe, const msg_t* msg) {
    if (!pipe.open.load())
        return false;
    const uint32_t size = uint32_t(msg->num_bytes);
    void* out = nullptr;
    if (datapipe_write_begin(pipe, out, size)) {
        memcpy(out, msg, size);
        datapipe_write_end(pipe);
        return true;
    }
    if (datapipe_ring_size(pipe) >= MaxRingSize)
        return false;
    // Below the limit this grows the ring at its second attempt, so it never waits long.
    return datapipe_commit_growing(pipe, msg, size, 0, MaxRingSize);
}

void compact_nodes(msghub_t& hub) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < hub.nodes.count; ++i)
        if (hub.nodes.items[i] != nullptr)
            hub.nodes.items[kept++] = hub.nodes.items[i];
    hub.nodes.count = kept;
    hub.has_removed = false;
}

// Delivers to the hub's nodes with the destination id (all for 0), in list order. A
// node a callback adds does not get this message; one it removes gets nothing more.
void deliver(msghub_t& hub, const msg_t* msg) {
    if (hub.delivering == 0 && hub.has_removed)
        compact_nodes(hub);
    ++hub.delivering;
    const int32_t dst = msg->dst_id;
    const uint32_t count = hub.nodes.count;
    for (uint32_t i = 0; i < count && i < hub.nodes.count; ++i) {
        msgnode_t* node = hub.nodes.items[i];
        if (node != nullptr && (dst == 0 || node->id.id == dst))
            msgnode_receive(*node, msg);
    }
    --hub.delivering;
}

bool owned_by_caller(const msghub_t& hub) {
    return hub.attached.load(std::memory_order_acquire) &&
           pthread_equal(hub.thread.load(std::memory_order_relaxed), pthread_self());
}

// Forgets the hub's lists and closes its pipes both ways. Under the table lock.
void detach_locked(hub_table_t& t, msghub_t& hub) {
    if (!hub.attached.load())
        return;
    const int count = t.count.load();
    for (int j = 0; j < count; ++j) {
        datapipe_close(hub.pipes[j]);
        datapipe_close(t.hubs[j].pipes[hub.index]);
    }
    pthread_rwlock_wrlock(&hub.ids_lock);
    hub.attached.store(false, std::memory_order_release);
    vector_release(hub.ids);
    pthread_rwlock_unlock(&hub.ids_lock);
    if (t.main.load() == &hub)
        t.main.store(nullptr);
    wake_signal(hub.wake); // a thread waiting on it notices
}

// Waits, at most the time given, until no thread pumps or sends through a hub.
bool wait_until_idle(hub_table_t& t, int count, uint64_t microseconds) {
    const uint64_t start = timer_now();
    for (;;) {
        bool busy = false;
        for (int k = 0; k < count; ++k)
            busy = busy || t.hubs[k].pumping.load() || t.hubs[k].sending.load() > 0;
        if (!busy)
            return true;
        if (timer_now() - start > microseconds)
            return false;
        thread_yield();
    }
}

} // namespace

bool distributor_initialise() {
    log_register_module(LOG_Message);
    msgfield_register_standard();
    hub_table_t& t = table();
    if (t.main.load() != nullptr) {
        log_writef(LEVEL_Error, LOG_Message,
                   "Failed to initialise message distributor (already initialised)");
        return false;
    }
    msghub_t* main = distributor_attach_hub(string_make("MAIN"));
    if (main == nullptr) {
        log_writef(LEVEL_Error, LOG_Message, "Failed to initialise message distributor");
        return false;
    }
    t.main.store(main);
    log_writef(LEVEL_Info, LOG_Message, "Initialised message distributor");
    return true;
}

void distributor_release() {
    hub_table_t& t = table();
    CancelGuard no_cancel;
    mutex_lock(t.lock);
    const int count = t.count.load();
    for (int k = 0; k < count; ++k)
        detach_locked(t, t.hubs[k]);
    const bool idle = wait_until_idle(t, count, ReleaseWaitMicroseconds);
    if (!idle)
        log_writef(LEVEL_Error, LOG_Message,
                   "Message hubs are still in use by a thread that did not stop; left allocated");
    for (int k = 0; k < count; ++k) {
        msghub_t& hub = t.hubs[k];
        for (int j = 0; j < MSGHUB_MaxHubs; ++j) {
            datapipe_t& pipe = hub.pipes[j];
            if (pipe.write_ring == nullptr && pipe.read_ring.load() == nullptr)
                continue;
            if (!idle || !datapipe_release_bounded(pipe, ReleaseWaitMicroseconds)) {
                pipe.write_ring = nullptr;
                pipe.read_ring.store(nullptr);
            }
        }
        if (idle) {
            for (uint32_t i = 0; i < hub.nodes.count; ++i)
                if (hub.nodes.items[i] != nullptr)
                    hub.nodes.items[i]->hub = nullptr;
            vector_release(hub.nodes);
        } else
            hub.nodes = vector_t<msgnode_t*>{};
        hub.delivering = 0;
        hub.has_removed = false;
    }
    t.count.store(0, std::memory_order_release);
    t.main.store(nullptr);
    mutex_unlock(t.lock);
    log_writef(LEVEL_Info, LOG_Message, "Closed message distributor");
}

msghub_t* distributor_attach_hub(const string_t& name) {
    hub_table_t& t = table();
    CancelGuard no_cancel;
    mutex_lock(t.lock);
    const int n = t.count.load();
    if (n >= MSGHUB_MaxHubs) {
        mutex_unlock(t.lock);
        log_writef(LEVEL_Error, LOG_Message, "Failed to attach message hub: %s", name.text);
        return nullptr;
    }
    msghub_t& hub = t.hubs[n];
    const uint32_t length = name.length < MSGHUB_MaxName ? name.length : MSGHUB_MaxName - 1;
    memcpy(hub.name_text, name.text, length);
    hub.name_text[length] = 0;
    hub.name = string_make(hub.name_text, length);
    hub.thread.store(pthread_self(), std::memory_order_relaxed);
    hub.delivering = 0;
    hub.has_removed = false;
    hub.pumping.store(false);
    hub.sending.store(0);
    bool ok = vector_initialise(hub.ids, InitialListCapacity) &&
              vector_initialise(hub.nodes, InitialListCapacity);
    for (int j = 0; j <= n; ++j)
        ok = datapipe_initialise(hub.pipes[j]) && ok;
    for (int k = 0; k < n; ++k)
        ok = datapipe_initialise(t.hubs[k].pipes[n]) && ok;
    if (!ok) {
        for (int j = 0; j <= n; ++j)
            datapipe_release(hub.pipes[j]);
        for (int k = 0; k < n; ++k)
            datapipe_release(t.hubs[k].pipes[n]);
        vector_release(hub.ids);
        vector_release(hub.nodes);
        mutex_unlock(t.lock);
        log_writef(LEVEL_Error, LOG_Message, "Failed to attach message hub: %s", hub.name_text);
        return nullptr;
    }
    wake_clear(hub.wake); // a wake left from the record's last owner is not this hub's
    hub.attached.store(true, std::memory_order_release);
    t.count.store(n + 1, std::memory_order_release);
    mutex_unlock(t.lock);
    log_writef(LEVEL_Info, LOG_Message, "Attached message hub: %s", hub.name_text);
    return &hub;
}

void distributor_detach_hub(msghub_t* hub) {
    if (hub == nullptr)
        return;
    hub_table_t& t = table();
    CancelGuard no_cancel;
    mutex_lock(t.lock);
    if (hub->attached.load()) {
        // Nodes still listed are told they have no hub any more.
        for (uint32_t i = 0; i < hub->nodes.count; ++i)
            if (hub->nodes.items[i] != nullptr)
                hub->nodes.items[i]->hub = nullptr;
        if (hub->delivering == 0)
            vector_release(hub->nodes);
        else
            for (uint32_t i = 0; i < hub->nodes.count; ++i)
                hub->nodes.items[i] = nullptr; // a delivery is walking it; freed on release
        detach_locked(t, *hub);
    }
    mutex_unlock(t.lock);
}

msghub_t* distributor_get_hub() {
    hub_table_t& t = table();
    const int count = t.count.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k)
        if (owned_by_caller(t.hubs[k]))
            return &t.hubs[k];
    return nullptr;
}

msghub_t* distributor_get_main_hub() { return table().main.load(); }

bool distributor_add_node(msghub_t* hub, msgnode_t* node) {
    if (node == nullptr)
        return false;
    if (hub == nullptr)
        hub = distributor_get_hub();
    if (hub == nullptr || !hub->attached.load()) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add node %s: no message hub", node->id.name);
        return false;
    }
    if (!owned_by_caller(*hub)) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add node %s to hub %s: another thread owns it",
                   node->id.name, hub->name_text);
        return false;
    }
    if (node->hub != nullptr) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add node %s to hub %s: it is in hub %s",
                   node->id.name, hub->name_text, node->hub->name_text);
        return false;
    }
    if (!vector_append(hub->nodes, node)) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add node %s: out of memory", node->id.name);
        return false;
    }
    if (node->id.id > 0) {
        pthread_rwlock_wrlock(&hub->ids_lock);
        const bool listed = vector_append(hub->ids, node->id.id);
        pthread_rwlock_unlock(&hub->ids_lock);
        if (!listed) {
            --hub->nodes.count;
            log_writef(LEVEL_Error, LOG_Message, "Cannot add node %s: out of memory",
                       node->id.name);
            return false;
        }
    }
    node->hub = hub;
    return true;
}

void distributor_remove_node(msgnode_t* node) {
    if (node == nullptr || node->hub == nullptr)
        return;
    msghub_t* hub = node->hub;
    node->hub = nullptr;
    int removed = 0;
    for (uint32_t i = 0; i < hub->nodes.count; ++i) {
        if (hub->nodes.items[i] == node) {
            hub->nodes.items[i] = nullptr;
            hub->has_removed = true;
            ++removed;
        }
    }
    if (removed == 0 || node->id.id <= 0)
        return;
    // One entry per node: a second node of the same id (servers of one name share it)
    // stays a destination.
    pthread_rwlock_wrlock(&hub->ids_lock);
    for (uint32_t i = hub->ids.count; i-- > 0 && removed > 0;) {
        if (hub->ids.items[i] == node->id.id) {
            vector_remove(hub->ids, i);
            --removed;
        }
    }
    pthread_rwlock_unlock(&hub->ids_lock);
}

bool distributor_send(msghub_t* hub, msg_t* msg) {
    if (hub == nullptr)
        hub = distributor_get_hub();
    if (hub == nullptr || !hub->attached.load()) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot send: the calling thread has no message hub");
        return false;
    }
    // Each pipe has one writer, the sending hub's thread, and only that thread may
    // deliver to the hub's nodes.
    if (!owned_by_caller(*hub)) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot send from hub %s: another thread owns it",
                   hub->name_text);
        return false;
    }
    if (msg == nullptr || msg->num_bytes < int32_t(sizeof(msg_t))) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot send a message of %d bytes",
                   msg != nullptr ? msg->num_bytes : 0);
        return false;
    }
    msg_log(LEVEL_Verbose, "Sending message:", msg);
    hub_table_t& t = table();
    const int32_t dst = msg->dst_id;
    int sent = 0;
    int failed = 0;
    bool to_self = false;
    if (dst >= 0) {
        hub->sending.fetch_add(1);
        const int count = t.count.load(std::memory_order_acquire);
        for (int k = 0; k < count; ++k) {
            msghub_t& target = t.hubs[k];
            if (!is_target(target, dst))
                continue;
            if (&target == hub) {
                to_self = true;
                continue;
            }
            if (write_pipe(target.pipes[hub->index], msg)) {
                ++sent;
                wake_signal(target.wake);
            } else {
                ++failed;
            }
        }
        hub->sending.fetch_sub(1);
    }
    if (to_self) {
        // The own hub last, and from a copy: a node may build its next message in the
        // builder that holds this one while the others have yet to receive it.
        void* copy = malloc(size_t(msg->num_bytes));
        if (copy != nullptr) {
            memcpy(copy, msg, size_t(msg->num_bytes));
            deliver(*hub, static_cast<const msg_t*>(copy));
            free(copy);
            ++sent;
        } else {
            ++failed;
        }
    }
    if (failed > 0) {
        log_writef(LEVEL_Error, LOG_Message, "Message send not complete: %d sent, %d failed", sent,
                   failed);
        msg_log(LEVEL_Error, "Failed to send message:", msg);
        return false;
    }
    if (sent == 0) {
        const msgnode_id_t& id = msgnode_id_find(dst);
        log_writef(LEVEL_Error, LOG_Message, "Message destination invalid: %d - %s %s", dst,
                   id.name, msgnode_kind_name(id.kind));
        msg_log(LEVEL_Error, "Failed to send message:", msg);
        return false;
    }
    log_writef(LEVEL_Verbose, LOG_Message, "Message send complete: %d sent", sent);
    return true;
}

void distributor_pump(msghub_t* hub) {
    if (hub == nullptr)
        hub = distributor_get_hub();
    if (hub == nullptr || !owned_by_caller(*hub))
        return;
    // A node that pumps from inside a delivery must not be handed the message that is
    // being delivered a second time.
    if (hub->pumping.load())
        return;
    hub->pumping.store(true);
    const int count = table().count.load(std::memory_order_acquire);
    for (int j = 0; j < count && hub->attached.load(); ++j) {
        datapipe_t& pipe = hub->pipes[j];
        void* data = nullptr;
        unsigned long size = 0;
        while (hub->attached.load() && datapipe_read_begin(pipe, data, size)) {
            const msg_t* msg = static_cast<const msg_t*>(data);
            if (size >= sizeof(msg_t) && uint64_t(msg->num_bytes) == size)
                deliver(*hub, msg);
            else
                log_writef(LEVEL_Error, LOG_Message, "Dropped a damaged message of %lu bytes",
                           size);
            datapipe_read_end(pipe);
        }
        datapipe_read_detach(pipe);
    }
    hub->pumping.store(false);
}

bool distributor_wait(msghub_t* hub, uint64_t microseconds) {
    if (hub == nullptr) {
        thread_sleep(microseconds, TIMER_Microseconds);
        return false;
    }
    return wake_wait(hub->wake, microseconds);
}

void distributor_wake(msghub_t* hub) {
    if (hub != nullptr)
        wake_signal(hub->wake);
}

int distributor_get_wake_descriptor(const msghub_t* hub) {
    return hub != nullptr ? wake_get_descriptor(hub->wake) : -1;
}

} // namespace velk
