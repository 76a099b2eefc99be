// Message threads.
#include "velk/message/msgthread.h"

#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/message/msghub.h"
#include "velk/message/msgserver.h"

namespace velk {
namespace {

constexpr uint32_t InitialServerCapacity = 8;

void open_servers(msgthread_t& thread, msghub_t* hub) {
    for (uint32_t i = 0; i < thread.servers.count; ++i) {
        thread.opening.store(int(i));
        msgserver_open(*thread.servers.items[i], hub);
    }
    thread.opening.store(-1);
}

void update_servers(msgthread_t& thread) {
    for (uint32_t i = 0; i < thread.servers.count; ++i)
        msgserver_update(*thread.servers.items[i]);
}

// Pumps and updates every cycle; between the work it waits on the hub, so a message that
// arrives is pumped at once and the periodic work keeps its cycle.
void run(msgthread_t& thread, msghub_t* hub) {
    while (thread.keep_running.load()) {
        const uint64_t start = timer_now();
        distributor_pump(hub);
        update_servers(thread);
        uint64_t elapsed = timer_now() - start;
        if (elapsed >= MSGTHREAD_CycleMicroseconds) {
            thread_yield();
            continue;
        }
        while (thread.keep_running.load() && elapsed < MSGTHREAD_CycleMicroseconds) {
            if (distributor_wait(hub, MSGTHREAD_CycleMicroseconds - elapsed))
                distributor_pump(hub);
            elapsed = timer_now() - start;
        }
    }
}

} // namespace

bool msgthread_initialise(msgthread_t& thread, const string_t& name) {
    thread.running.store(false);
    thread.keep_running.store(false);
    thread.hub.store(nullptr);
    thread.opening.store(-1);
    thread.start_milliseconds = MSGTHREAD_StartMilliseconds;
    stringbuffer_initialise(thread.name);
    stringbuffer_set(thread.name, name);
    thread_initialise(thread.thread);
    vector_initialise(thread.servers, 0);
    return true;
}

bool msgthread_add_server(msgthread_t& thread, msgserver_t* server) {
    if (server == nullptr)
        return true;
    if (thread.servers.capacity == 0 && !vector_reserve(thread.servers, InitialServerCapacity))
        return false;
    return vector_append(thread.servers, server);
}

bool msgthread_start(msgthread_t& thread) {
    thread.running.store(false);
    thread.keep_running.store(true);
    thread_set(thread.thread, &msgthread_entry, &thread, thread.name.view);
    if (!thread_run(thread.thread)) {
        log_writef(LEVEL_Error, LOG_Message, "Failed to start message thread: %s",
                   thread.name.view.text);
        return false;
    }
    const uint64_t began = timer_now();
    const uint64_t bound = timer_to_microseconds(thread.start_milliseconds, TIMER_Milliseconds);
    while (!thread.running.load() && thread_is_running(thread.thread)) {
        if (timer_now() - began > bound) {
            const int index = thread.opening.load();
            const char* server = index >= 0 && uint32_t(index) < thread.servers.count
                                     ? thread.servers.items[index]->node.id.name
                                     : "its hub";
            const uint64_t bound_ms = thread.start_milliseconds;
            const bool seconds = bound_ms % 1000 == 0;
            log_writef(LEVEL_Error, LOG_Message,
                       "Message thread %s did not start within %llu %s: %s is still opening",
                       thread.name.view.text,
                       static_cast<unsigned long long>(seconds ? bound_ms / 1000 : bound_ms),
                       seconds ? "s" : "ms", server);
            // Stopped here, not left to the caller: a caller whose start failed may free
            // the servers, which the thread would still be opening.
            msgthread_stop(thread, nullptr, nullptr);
            return false;
        }
        // Not a spin: a start that takes long must not hold a core meanwhile.
        thread_sleep(200, TIMER_Microseconds);
    }
    return thread.running.load();
}

bool msgthread_stop(msgthread_t& thread, void (*callback)(void*), void* user) {
    // Sequentially consistent with the thread's publishing of its hub: either this sees
    // the hub and wakes it, or the thread sees the flag before it first waits.
    thread.keep_running.store(false);
    distributor_wake(thread.hub.load());
    return thread_wait(thread.thread, callback, user, MSGTHREAD_StopMilliseconds,
                       TIMER_Milliseconds);
}

void msgthread_release(msgthread_t& thread) {
    if (thread_is_running(thread.thread))
        msgthread_stop(thread, nullptr, nullptr);
    if (thread_is_abandoned(thread.thread)) {
        // It may still use its servers and its name: they are left as they are.
        log_writef(LEVEL_Error, LOG_Message, "Message thread %s did not stop; left allocated",
                   thread.name.view.text);
        return;
    }
    for (uint32_t i = 0; i < thread.servers.count; ++i)
        msgserver_destroy(*thread.servers.items[i]);
    vector_release(thread.servers);
    thread_release(thread.thread);
    stringbuffer_release(thread.name);
}

void msgthread_entry(void* argument) {
    msgthread_t& thread = *static_cast<msgthread_t*>(argument);
    const char* name = thread.name.view.text;
    log_writef(LEVEL_Info, LOG_Message, "Started message thread: %s", name);
    msghub_t* hub = distributor_attach_hub(thread.name.view);
    if (hub == nullptr)
        return;
    thread.hub.store(hub);
    open_servers(thread, hub);
    thread.running.store(true);
    run(thread, hub);
    for (uint32_t i = 0; i < thread.servers.count; ++i)
        msgserver_close(*thread.servers.items[i]);
    thread.hub.store(nullptr);
    distributor_detach_hub(hub);
    for (uint32_t i = 0; i < thread.servers.count; ++i)
        msgserver_destroy(*thread.servers.items[i]);
    vector_clear(thread.servers);
    log_writef(LEVEL_Info, LOG_Message, "Stopped message thread: %s", name);
}

} // namespace velk
