// Message clients: nodes that send requests to one server address and receive the
// responses on their own thread.
#pragma once

#include <cstdint>

#include "velk/message/msgbuilder.h"
#include "velk/message/msgnode.h"

namespace velk {

struct msgclient_t {
    msgnode_t node; // kind client
    msgnode_id_t server_id;
    msgbuilder_t builder; // for the requests it sends
};

// How long msgclient_release waits for answers, and how long it waits between checks
// (it wakes at once when a message arrives).
constexpr uint64_t MSGCLIENT_ReleaseWaitMicroseconds = 5000000;
constexpr uint64_t MSGCLIENT_ReleaseCheckMicroseconds = 16000;

// Initialises the node (its id registered as a client), registers the server address,
// empties the builder and adds the node to the calling thread's hub. False (logged)
// when an id cannot be registered or the thread has no hub; safe to release.
bool msgclient_initialise(msgclient_t& client, const msgnode_id_t& id,
                          const msgnode_id_t& server_id, void* user, msgnode_receive_t receive);
// Sends the message as a request to the server; returns its reference number, or -1
// when the send failed. The client's thread calls it.
int msgclient_send(msgclient_t& client, msg_t* msg);
// True while a request is unanswered.
bool msgclient_pending(const msgclient_t& client);
// Waits until every request is answered (pumping the hub, at most 5 s, then logs
// "Forcing client termination"), frees the builder and removes the node from its hub.
// The client's thread calls it; safe to call twice.
void msgclient_release(msgclient_t& client);

} // namespace velk
