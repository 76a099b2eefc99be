// The message builder: writes node messages item by item into one growing buffer that
// is reused from message to message. A builder holds one top-level message at a time;
// a message can be nested in the open one as an item of a field of type message.
#pragma once

#include <cstdint>

#include "velk/container/vector.h"
#include "velk/core/string.h"
#include "velk/message/msg.h"

namespace velk {

struct msgbuilder_t {
    char* buffer = nullptr;
    int32_t capacity = 0;
    int32_t used = 0;    // bytes written
    int32_t current = 0; // offset of the message being built
    int32_t last = 0;    // offset of that message's last item; 0 for none
};

// An empty builder without a buffer. Never fails.
bool msgbuilder_initialise(msgbuilder_t& builder);
// Frees the buffer; safe to call twice.
void msgbuilder_release(msgbuilder_t& builder);
// Forgets the message (used, current and last to 0), keeping the buffer.
void msgbuilder_reset(msgbuilder_t& builder);

// Starts a message of that kind (a registered field of type message). With a message
// open it starts a message nested in it; otherwise a new top-level message, which
// replaces a finished one. False (logged) for a kind that is not a registered message
// field, or when memory runs out; the builder is then as it was.
bool msgbuilder_begin(msgbuilder_t& builder, const msgfield_t& kind);

// Appends an item to the open message. False (logged once) when nothing is open, the
// field is not registered or not of the value's type, or memory runs out; the message
// is then as it was, without the item. Growing the buffer moves every message built
// in it: pointers from msgbuilder_end are valid until the next add or begin.
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, bool value);
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, int value);
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, float value);
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, string_t value);
// Raw data (a field of type data), copied.
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, const void* data,
                    uint32_t size);
// A pointer, as 8 raw bytes of a data field. Only for objects that outlive the message
// and may be used from the receiving thread.
bool msgbuilder_add_pointer(msgbuilder_t& builder, const msgfield_t& field, const void* pointer);
// Reserves room for `count` values (zeroed) and hands out a view of them in the buffer to
// be filled in place; the view is valid until the next add, begin or end.
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<bool>& out);
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<int>& out);
bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<float>& out);

// Finishes the open message (the nested one, when one is open, returning to the one
// that holds it) and returns it; null when nothing is open.
msg_t* msgbuilder_end(msgbuilder_t& builder);

} // namespace velk
