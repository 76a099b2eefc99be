// Message nodes: setting the header for each kind of send.
#include "velk/message/msgnode.h"

#include "velk/core/log.h"
#include "velk/message/msghub.h"

namespace velk {
namespace {

// Stamps the header on a caller-built message and hands it to the node's hub. It returns false for
// a null message, for an unregistered or failed node, or when the hub does not take the message.
bool send(msgnode_t& node, int32_t dst, msg_type_t type, int32_t ref_num, msg_t* msg) {
    if (msg == nullptr)
        return false;
    // Catches both an unregistered node (id 0, which as a destination means every node) and one
    // whose registration failed (MSGNODE_InvalidId, -1).
    if (node.id.id <= 0) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot send from node %s: it has no valid id",
                   node.id.name);
        return false;
    }
    msg->ref_num = ref_num;
    msg->src_id = node.id.id;
    msg->dst_id = dst;
    // Flags and padding are zeroed on every send, so nothing from an earlier use of the buffer
    // travels with the message.
    msg->flags = 0;
    msg->type = type;
    msg->padding = 0;
    return distributor_send(node.hub, msg);
}

} // namespace

bool msgnode_initialise(msgnode_t& node, const msgnode_id_t& id, void* user,
                        msgnode_receive_t receive) {
    node.id = id;
    node.next_ref_num = 0;
    node.pending = 0;
    node.hub = nullptr;
    node.user = user;
    node.receive = receive;
    return msgnode_id_register(node.id);
}

void msgnode_release(msgnode_t& node) { (void)node; }

bool msgnode_send_request(msgnode_t& node, const msgnode_id_t& dst, msg_t* msg) {
    // The number is used up even when the send fails, so a node's reference numbers never repeat
    // but may have gaps.
    const int32_t ref_num = node.next_ref_num++;
    // Counted before the send: a server in the same hub answers inside it.
    ++node.pending;
    if (send(node, dst.id, MSGTYPE_Request, ref_num, msg))
        return true;
    // Undoes the increment above; the check keeps the count from dropping below 0.
    if (node.pending > 0)
        --node.pending;
    return false;
}

bool msgnode_send_response(msgnode_t& node, const msg_t* request, msg_t* response) {
    if (request == nullptr)
        return false;
    // Goes back to the request's sender with the request's own reference number, which is how the
    // requester pairs the two.
    return send(node, request->src_id, MSGTYPE_Response, request->ref_num, response);
}

bool msgnode_send_event(msgnode_t& node, const msgnode_id_t& dst, msg_t* msg) {
    const int32_t ref_num = node.next_ref_num++;
    return send(node, dst.id, MSGTYPE_Event, ref_num, msg);
}

void msgnode_receive(msgnode_t& node, const msg_t* msg) {
    if (msg == nullptr)
        return;
    // Only responses lower the count; requests and events go straight to the callback.
    if (msg->type == MSGTYPE_Response && node.pending > 0)
        --node.pending;
    if (node.receive != nullptr)
        node.receive(node.user, msg);
}

} // namespace velk
