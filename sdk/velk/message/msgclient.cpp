// Message clients.
#include "velk/message/msgclient.h"

#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/message/msghub.h"

namespace velk {

// Copies the id so the client's own kind is forced to client, and forces the server address to
// server kind. Both registrations and the builder set-up run even after a failure, so a failed
// client can still be released; only a fully registered client is added to the calling thread's
// hub.
bool msgclient_initialise(msgclient_t& client, const msgnode_id_t& id,
                          const msgnode_id_t& server_id, void* user, msgnode_receive_t receive) {
    msgnode_id_t as_client = id;
    as_client.kind = NODE_Client;
    bool ok = msgnode_initialise(client.node, as_client, user, receive);
    client.server_id = server_id;
    client.server_id.kind = NODE_Server;
    ok = msgnode_id_register(client.server_id) && ok;
    msgbuilder_initialise(client.builder);
    if (!ok)
        return false;
    return distributor_add_node(nullptr, &client.node);
}

int msgclient_send(msgclient_t& client, msg_t* msg) {
    // The reference number is read before sending, so the caller gets the value next_ref_num held
    // when this request went out.
    const int32_t ref_num = client.node.next_ref_num;
    return msgnode_send_request(client.node, client.server_id, msg) ? ref_num : -1;
}

bool msgclient_pending(const msgclient_t& client) { return client.node.pending > 0; }

void msgclient_release(msgclient_t& client) {
    msghub_t* hub = client.node.hub;
    // The wait loop runs only for a client still in a hub with unanswered requests. It stops when
    // pending drops to zero, or when the hub is taken away, as distributor_release does. It also
    // stops after 5 s.
    if (hub != nullptr && client.node.pending > 0) {
        const uint64_t start = timer_now();
        for (;;) {
            distributor_pump(hub);
            if (client.node.pending <= 0 || client.node.hub == nullptr)
                break;
            const uint64_t elapsed = timer_now() - start;
            if (elapsed >= MSGCLIENT_ReleaseWaitMicroseconds) {
                log_writef(LEVEL_Error, LOG_Message, "Forcing client termination: %s",
                           client.node.id.name);
                break;
            }
            // The last wait is cut to the time that is left. For example, at 4,990,000 µs elapsed
            // only 10,000 µs remain, which is below 16,000, so the loop never waits past the
            // limit.
            const uint64_t left = MSGCLIENT_ReleaseWaitMicroseconds - elapsed;
            distributor_wait(hub, left < MSGCLIENT_ReleaseCheckMicroseconds
                                      ? left
                                      : MSGCLIENT_ReleaseCheckMicroseconds);
        }
    }
    // The client leaves its hub before its node is released, so no later pump hands a message to a
    // released node.
    msgbuilder_release(client.builder);
    distributor_remove_node(&client.node);
    msgnode_release(client.node);
}

} // namespace velk
