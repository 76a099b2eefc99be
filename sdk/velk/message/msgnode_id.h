// Node addresses: the ids of the clients and servers of node messaging, registered by
// name in one process-wide table of 1024 entries (entry 0 stands for "none").
#pragma once

#include <cstdint>

namespace velk {

enum msgnode_kind_t : int32_t {
    NODE_Client = 1, // printed "CLIENT"
    NODE_Server = 2, // printed "SERVER"
};

constexpr int MSGNODE_MaxIds = 1024;
// The id of a node whose registration failed: never a destination, never a sender.
// (0 would mean "every node" as a destination.)
constexpr int32_t MSGNODE_InvalidId = -1;

// A node address. The name must stay alive as long as the process (it is not copied).
struct msgnode_id_t {
    int32_t id = 0; // 1 to 1023 once registered; 0 none (every node as a destination)
    int32_t kind = NODE_Client;
    const char* name = "";
};

// A server whose name is registered already receives that id, so every server of one
// name shares an address; a client always receives a new id. Logs "Registered new node
// id" for a new entry. False (logged) when the table is full: the id becomes
// MSGNODE_InvalidId. Any thread.
bool msgnode_id_register(msgnode_id_t& id);
// The registered address with that id, or entry 0 (empty name) for any other id.
// Any thread.
const msgnode_id_t& msgnode_id_find(int id);
// "SERVER" or "CLIENT".
const char* msgnode_kind_name(int32_t kind);

} // namespace velk
