// Message hubs: the per-thread meeting points of node messaging. Each thread that takes
// part attaches one hub (at most 16 in the process, numbered in attach order); a hub
// holds that thread's nodes and a data pipe from every hub, and the thread pumps it to
// deliver what other threads sent. A message to the sender's own hub is delivered
// inside the send.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "velk/container/vector.h"
#include "velk/core/datapipe.h"
#include "velk/core/string.h"
#include "velk/core/wake.h"
#include "velk/message/msg.h"

namespace velk {

struct msgnode_t;

constexpr int MSGHUB_MaxHubs = 16;
constexpr int MSGHUB_MaxName = 64;

// One record per hub index, made once for the process and never freed: a thread that
// still holds a hub pointer after a release finds it detached, never freed.
struct msghub_t {
    int index = -1; // position in the hub array
    char name_text[MSGHUB_MaxName] = {};
    string_t name;                   // the copy in name_text
    std::atomic<pthread_t> thread{}; // the owner: only it pumps and delivers
    // Pipe j carries what hub j sends to this hub (written only by hub j's thread).
    datapipe_t pipes[MSGHUB_MaxHubs];
    // The ids of the nodes in this hub, read by every sending thread: under the lock,
    // which the owner holds for writing while it changes (and perhaps reallocates) them.
    vector_t<int32_t> ids;
    pthread_rwlock_t ids_lock;
    // The nodes, owner thread only. Removed nodes leave a null entry, compacted when no
    // delivery is walking the list.
    vector_t<msgnode_t*> nodes;
    int delivering = 0; // nesting depth of deliveries, owner thread only
    bool has_removed = false;
    std::atomic<bool> attached{false};
    std::atomic<bool> pumping{false}; // a pump is under way (nested pumps return at once)
    std::atomic<int> sending{0};      // sends from this hub under way
    // Wakes the owner from distributor_wait: made with the record and never released.
    wake_t wake;
};

// Registers the "Message" log module and the standard fields and attaches the hub
// "MAIN" for the calling thread. False (logged) when that fails; safe to release.
bool distributor_initialise();
// Detaches every hub, closes every pipe and frees them, waiting a bounded time for
// threads still pumping or sending (pipes they may use are then left allocated).
void distributor_release();

// Attaches a hub owned by the calling thread (the name is copied, cut at 63 bytes).
// Null (logged) when 16 hubs are attached already or memory runs out.
msghub_t* distributor_attach_hub(const string_t& name);
// Detaches the hub: it is no longer a destination, pipes into it and from it are
// closed, its nodes are told they are detached. The hub's thread calls it.
void distributor_detach_hub(msghub_t* hub);
// The first hub the calling thread owns, or null.
msghub_t* distributor_get_hub();
// The main hub (attached by distributor_initialise), or null.
msghub_t* distributor_get_main_hub();

// Adds the node to the hub (null: the calling thread's hub) and makes its id a
// destination there. The hub's thread calls it. False (logged) when there is no hub,
// another thread owns it, or the node is in a hub already.
bool distributor_add_node(msghub_t* hub, msgnode_t* node);
// Removes the node from its hub (nothing when it has none). The hub's thread calls it,
// also from inside a delivery.
void distributor_remove_node(msgnode_t* node);

// Sends the message from the hub (null: the calling thread's hub) to every hub with a
// node of the destination id (every hub for 0), copying it into their pipes and waking
// their threads; nodes of the own hub receive it before this returns. False (logged)
// when the destination is invalid or unknown, or some hub did not get it. The hub's
// thread calls it (false, logged, from any other).
bool distributor_send(msghub_t* hub, msg_t* msg);
// Delivers everything sent to the hub (null: the calling thread's hub) so far, in
// sending order per sending hub. A pump from inside a delivery returns at once. The
// hub's thread calls it (nothing happens on any other).
void distributor_pump(msghub_t* hub);

// Waits at most `microseconds` until a message arrives for the hub or it is woken;
// returns at once when that happened since the last wait. True when woken (the caller
// then pumps). Without a hub it sleeps the time and returns false. The hub's thread
// calls it.
bool distributor_wait(msghub_t* hub, uint64_t microseconds);
// Wakes the hub's thread from distributor_wait. Any thread; a null hub is ignored.
void distributor_wake(msghub_t* hub);
// A descriptor that becomes readable when the hub is woken, for a thread that waits in
// an event loop of its own (then call distributor_wait(hub, 0) and pump); -1 for none.
int distributor_get_wake_descriptor(const msghub_t* hub);

} // namespace velk
