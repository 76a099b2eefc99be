// Message nodes: the participants of node messaging. A node has an address, counts the
// requests it sent that are not answered yet, and receives through a callback on the
// thread of the hub it belongs to.
#pragma once

#include <cstdint>

#include "velk/message/msg.h"
#include "velk/message/msgnode_id.h"

namespace velk {

struct msghub_t;

typedef void (*msgnode_receive_t)(void* user, const msg_t* msg);

struct msgnode_t {
    msgnode_id_t id;
    int32_t next_ref_num = 0;
    int32_t pending = 0;     // requests sent and not yet answered
    msghub_t* hub = nullptr; // null when detached
    void* user = nullptr;
    msgnode_receive_t receive = nullptr;
};

// Copies the address and registers the copy (a server shares the id of its name);
// counters 0, no hub. False (logged) when the registry is full: the id is then
// MSGNODE_InvalidId, to which nothing can be sent and from which nothing is sent.
bool msgnode_initialise(msgnode_t& node, const msgnode_id_t& id, void* user,
                        msgnode_receive_t receive);
// Nothing to free; the owner removes the node from its hub first.
void msgnode_release(msgnode_t& node);

// Sends the message as a request to `dst` with the node's next reference number. The
// pending count goes up only when the send succeeds. The node's hub's thread calls it.
bool msgnode_send_request(msgnode_t& node, const msgnode_id_t& dst, msg_t* msg);
// Sends the message as the response to `request` (to its sender, with its reference
// number).
bool msgnode_send_response(msgnode_t& node, const msg_t* request, msg_t* response);
// Sends the message as an event to `dst`; the pending count is not touched.
bool msgnode_send_event(msgnode_t& node, const msgnode_id_t& dst, msg_t* msg);
// Delivers a message to the node: a response lowers the pending count (never below
// 0), then the receive callback, if any, gets it.
void msgnode_receive(msgnode_t& node, const msg_t* msg);

} // namespace velk
