// Node messages: one self-describing byte block, a 28-byte header followed by a chain
// of data items (a 16-byte item header and its value) linked by relative offsets.
// Values are in the machine's native byte order.
#pragma once

#include <cstdint>

#include "velk/message/msgfield.h"

namespace velk {

struct stringbuffer_t;

enum msg_type_t : uint8_t {
    MSGTYPE_Unknown = 0,
    MSGTYPE_Request = 1,
    MSGTYPE_Response = 2,
    MSGTYPE_Event = 3,
};

// The message header; offsets are from the start of the message.
struct msg_t {
    int32_t num_bytes; // the whole message, this header and every item included
    int32_t field;     // id of the field kind (type message) that names this message
    int32_t first;     // offset of the first item; 0 when there is none
    int32_t ref_num;   // set by the sender of a request or event, copied into the response
    int32_t src_id;    // node id of the sender
    int32_t dst_id;    // node id of the destination; 0 sends to every node
    uint16_t flags;    // reserved, 0
    uint8_t type;      // msg_type_t
    uint8_t padding;   // 0
};
static_assert(sizeof(msg_t) == 28, "the node message header is 28 bytes");

// One data item; its value starts `data` bytes from the item.
struct msgdata_t {
    int32_t num_bytes; // size of the value
    int32_t field;     // field id; the registered field gives the value's type
    int32_t next;      // offset of the next item from this one; 0 on the last
    int32_t data;      // offset of the value from this item (16 or more)
};
static_assert(sizeof(msgdata_t) == 16, "the node message item header is 16 bytes");

// The first item with the field's id after `after` (from the first item when `after` is
// null), or null. The walk stops at an item that does not lie wholly inside the
// message, so a damaged message is never read past its end.
const msgdata_t* msg_find(const msg_t* msg, const msgfield_t& field, const msgdata_t* after);
// The item after `item` (the first when `item` is null), or null.
const msgdata_t* msg_next(const msg_t* msg, const msgdata_t* item);
// The value of an item (its size is item->num_bytes).
const void* msgdata_value(const msgdata_t* item);

// Typed readers of the first item of a field: false, output unchanged, when there is
// none or its field is of another type or its value of the wrong size (a pointer is 8
// bytes of a data field, as msgbuilder_add_pointer writes it). Strings and nested
// messages point into the message.
bool msg_get_bool(const msg_t* msg, const msgfield_t& field, bool& out);
bool msg_get_int(const msg_t* msg, const msgfield_t& field, int& out);
bool msg_get_float(const msg_t* msg, const msgfield_t& field, float& out);
bool msg_get_string(const msg_t* msg, const msgfield_t& field, const char*& out);
bool msg_get_pointer(const msg_t* msg, const msgfield_t& field, void*& out);
bool msg_get_message(const msg_t* msg, const msgfield_t& field, const msg_t*& out);

// "Unknown", "Request", "Response" or "Event".
const char* msg_type_name(int type);
// Appends the text form of the message (one line per header member and per item,
// nested messages indented two blanks deeper per level). Nothing for null.
void msg_format(const msg_t* msg, stringbuffer_t& out);
// Writes the text form to the log (module "Message", info). Nothing for null.
void msg_print(const msg_t* msg);
// Writes one log entry of module "Message" at the level: the heading, then the text form
// of the message on the lines below (as far as it can be read). Nothing when the level
// is off or the message null.
void msg_log(unsigned level, const char* heading, const msg_t* msg);

} // namespace velk
