// Message servers: nodes that answer requests. A server runs in a hub (usually that of
// a message thread); its callbacks all run on that hub's thread.
#pragma once

#include "velk/message/msgbuilder.h"
#include "velk/message/msgnode.h"

namespace velk {

struct msghub_t;

typedef bool (*msgserver_open_t)(void* user);
typedef void (*msgserver_call_t)(void* user);

struct msgserver_t {
    msgnode_t node;       // kind server; its receive callback handles requests
    msgbuilder_t builder; // for responses
    msgserver_open_t open = nullptr;
    msgserver_call_t close = nullptr;
    msgserver_call_t destroy = nullptr;
    msgserver_call_t update = nullptr;
};

// Initialises the node (its id registered as a server: servers of one name share an
// address), an empty builder and the callbacks (each may be null). False (logged) when
// the id cannot be registered; safe to release.
bool msgserver_initialise(msgserver_t& server, const msgnode_id_t& id, void* user,
                          msgserver_open_t open, msgserver_call_t close, msgserver_call_t destroy,
                          msgnode_receive_t receive, msgserver_call_t update);
// Nothing to free (msgserver_close frees the builder).
void msgserver_release(msgserver_t& server);
// Adds the node to the hub (null: the calling thread's), empties the builder and calls
// open. True when open succeeded or is absent (logged either way); the node stays in
// the hub, receiving messages, when open fails. False without calling open when the
// node cannot be added (no hub, or it is in a hub already).
bool msgserver_open(msgserver_t& server, msghub_t* hub);
// Calls close, frees the builder and removes the node from its hub.
void msgserver_close(msgserver_t& server);
void msgserver_destroy(msgserver_t& server);
void msgserver_update(msgserver_t& server);
// Answers the request: with the response when one is given; with nothing (true) for a
// message that is not a request; otherwise with a generic failure, an "ErrorMsg" with
// the request's "RequestType" and "Result" false. False (logged) when the send fails,
// or when a request without "RequestType" gets no response.
bool msgserver_send_response(msgserver_t& server, const msg_t* request, msg_t* response);

} // namespace velk
