// Message threads: a thread with a hub of its own that hosts servers, pumps the hub as
// soon as a message arrives and updates the servers every 34 ms until stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "velk/container/vector.h"
#include "velk/core/stringbuffer.h"
#include "velk/core/thread.h"

namespace velk {

struct msghub_t;
struct msgserver_t;

constexpr uint64_t MSGTHREAD_CycleMicroseconds = 34000;
constexpr uint64_t MSGTHREAD_StopMilliseconds = 8000;
constexpr uint64_t MSGTHREAD_StartMilliseconds = 30000;

struct msgthread_t {
    std::atomic<bool> running{false};      // set by the thread once its servers are open
    std::atomic<bool> keep_running{false}; // cleared to stop it
    stringbuffer_t name;                   // a copy; also the hub's name
    thread_t thread;
    vector_t<msgserver_t*> servers;      // not owned
    std::atomic<msghub_t*> hub{nullptr}; // while the thread has one: a stop wakes it
    std::atomic<int> opening{-1};        // the server the thread is opening, else -1
    // How long msgthread_start waits for the servers to open.
    uint64_t start_milliseconds = MSGTHREAD_StartMilliseconds;
};

// Copies the name; no servers, not running, the usual start bound. Returns true.
bool msgthread_initialise(msgthread_t& thread, const string_t& name);
// Adds a server (before start; a null server is ignored). False when memory runs out.
bool msgthread_add_server(msgthread_t& thread, msgserver_t* server);
// Starts the thread and waits until it has opened its servers or ended. True when it
// runs (a server that failed to open is logged and stays attached). A thread that has
// not opened its servers within `start_milliseconds` is logged with the server still
// opening and stopped as msgthread_stop does; the start then fails.
bool msgthread_start(msgthread_t& thread);
// Stops the loop, waking the thread, and waits up to 8 s for it to end, calling
// `callback(user)` meanwhile; then it is cancelled. False when it had to be abandoned
// still running.
bool msgthread_stop(msgthread_t& thread, void (*callback)(void*), void* user);
// Stops a thread still running, calls the destroy callback of every server still
// listed (none after a normal run) and frees the list and the name; safe to call twice.
void msgthread_release(msgthread_t& thread);
// The thread body (argument: the msgthread_t).
void msgthread_entry(void* argument);

} // namespace velk
