// Message servers.
#include "velk/message/msgserver.h"

#include "velk/core/log.h"
#include "velk/core/stringbuffer.h"
#include "velk/message/msghub.h"

namespace velk {

bool msgserver_initialise(msgserver_t& server, const msgnode_id_t& id, void* user,
                          msgserver_open_t open, msgserver_call_t close, msgserver_call_t destroy,
                          msgnode_receive_t receive, msgserver_call_t update) {
    // Registers a copy forced to server kind, so the caller's id is left unchanged and need not
    // have its kind set.
    msgnode_id_t as_server = id;
    as_server.kind = NODE_Server;
    msgbuilder_initialise(server.builder);
    server.open = open;
    server.close = close;
    server.destroy = destroy;
    server.update = update;
    return msgnode_initialise(server.node, as_server, user, receive);
}

void msgserver_release(msgserver_t& server) { msgnode_release(server.node); }

bool msgserver_open(msgserver_t& server, msghub_t* hub) {
    // A server that cannot join the hub could never be reached: that is a failed open.
    const bool added = distributor_add_node(hub, &server.node);
    // The builder is emptied whether or not the node joined. Because of the short-circuit below,
    // open is called only when it did join.
    msgbuilder_reset(server.builder);
    if (added && (server.open == nullptr || server.open(server.node.user))) {
        log_writef(LEVEL_Info, LOG_Message, "Server opened: %s", server.node.id.name);
        return true;
    }
    log_writef(LEVEL_Error, LOG_Message, "Server failed to open: %s", server.node.id.name);
    return false;
}

void msgserver_close(msgserver_t& server) {
    // The close callback runs while the node is still in its hub, before the builder is freed and
    // the node removed.
    if (server.close != nullptr)
        server.close(server.node.user);
    msgbuilder_release(server.builder);
    distributor_remove_node(&server.node);
    log_writef(LEVEL_Info, LOG_Message, "Server closed: %s", server.node.id.name);
}

void msgserver_destroy(msgserver_t& server) {
    if (server.destroy != nullptr)
        server.destroy(server.node.user);
}

void msgserver_update(msgserver_t& server) {
    if (server.update != nullptr)
        server.update(server.node.user);
}

bool msgserver_send_response(msgserver_t& server, const msg_t* request, msg_t* response) {
    if (request == nullptr)
        return false;
    // A response supplied by the caller is sent unchanged; the generic failure is built only when
    // none is given.
    if (response != nullptr)
        return msgnode_send_response(server.node, request, response);
    // Events and responses need no answer, so this returns true with nothing sent.
    if (request->type != MSGTYPE_Request)
        return true;
    int request_type = 0;
    if (!msg_get_int(request, MSGFIELD_RequestType, request_type)) {
        msg_log(LEVEL_Error, "Failed to handle request msg:", request);
        return false;
    }
    // Requests are delivered from a pipe or from a copy, never from this builder, so
    // building the answer leaves the request intact.
    msgbuilder_reset(server.builder);
    // Example: a request carrying RequestType 7 gets back an ErrorMsg holding RequestType 7 and
    // Result false, addressed to its sender with its reference number.
    if (!msgbuilder_begin(server.builder, MSGFIELD_ErrorMsg) ||
        !msgbuilder_add(server.builder, MSGFIELD_RequestType, request_type) ||
        !msgbuilder_add(server.builder, MSGFIELD_Result, false))
        return false;
    // Sends the message msgbuilder_end returns; a failed send returns false.
    return msgnode_send_response(server.node, request, msgbuilder_end(server.builder));
}

} // namespace velk
