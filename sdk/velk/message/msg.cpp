// Reading and printing node messages.
#include "velk/message/msg.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/core/stringbuffer.h"
#include "velk/message/msgnode_id.h"

namespace velk {
namespace {

// Nested messages deeper than this are not printed: a crafted message could otherwise
// nest thousands of levels and exhaust the stack.
constexpr int MaxPrintDepth = 32;
// Indentation grows two blanks per nesting level up to this cap, so depth 8 and deeper all print
// with 16 blanks. Blanks holds exactly this many blanks plus the terminator, so a suffix of it can
// serve as the indent string.
constexpr int MaxIndent = 16;
constexpr char Blanks[MaxIndent + 1] = "                ";

const unsigned char* bytes_of(const void* p) { return static_cast<const unsigned char*>(p); }

// The item at `offset` from the message start, or null when its header or value does
// not lie wholly inside the message.
const msgdata_t* item_at(const msg_t* msg, int64_t offset) {
    // Bounds are checked in 64 bits so that an offset plus a size near the int32 limit cannot wrap
    // around and pass. The item must start past the header, on a 4-byte boundary, with its own
    // 16-byte header inside the message.
    const int64_t size = msg->num_bytes;
    if (offset < int64_t(sizeof(msg_t)) || offset % 4 != 0 ||
        offset + int64_t(sizeof(msgdata_t)) > size)
        return nullptr;
    const msgdata_t* item = reinterpret_cast<const msgdata_t*>(bytes_of(msg) + offset);
    // The value must begin past the item header and end inside the message: an item at 28 with
    // data 16 and num_bytes 16 ends at 60, which a 60-byte message just holds.
    if (item->data < int32_t(sizeof(msgdata_t)) || item->num_bytes < 0 ||
        offset + int64_t(item->data) + int64_t(item->num_bytes) > size)
        return nullptr;
    return item;
}

bool valid_header(const msg_t* msg) {
    // A message is readable only when its size covers at least the 28-byte header; walks through
    // msg_next and all printing check this first.
    return msg != nullptr && msg->num_bytes >= int32_t(sizeof(msg_t));
}

const msgdata_t* find_typed(const msg_t* msg, const msgfield_t& field, int32_t type, int32_t size) {
    // Ids of zero or below never match, and the registered type must be the one asked for before
    // any item is searched. A size of -1 accepts a value of any length.
    if (field.id <= 0 || field.type != type)
        return nullptr;
    const msgdata_t* item = msg_find(msg, field, nullptr);
    if (item == nullptr || (size >= 0 && item->num_bytes != size))
        return nullptr;
    return item;
}

void append_hex(stringbuffer_t& out, const unsigned char* bytes, int32_t count) {
    // Dumps 16 bytes per line: an 8-digit hex offset, the bytes in hex with an extra blank after
    // the eighth, then between bars the bytes in the printable range 32 to 126, with dots for the
    // others.
    stringbuffer_appendf(out, "%d bytes\n", int(count));
    for (int32_t offset = 0; offset < count; offset += 16) {
        // The last line may be short: with 20 bytes the second line has a run of 4, and each of
        // the 12 missing bytes is padded with three blanks so that the text column still lines up.
        const int32_t run = count - offset < 16 ? count - offset : 16;
        stringbuffer_appendf(out, "%08x ", unsigned(offset));
        for (int32_t i = 0; i < 16; ++i) {
            if (i == 8)
                stringbuffer_append(out, ' ');
            if (i < run)
                stringbuffer_appendf(out, " %02X", bytes[offset + i]);
            else
                stringbuffer_append(out, string_make("   "));
        }
        stringbuffer_append(out, string_make("  |"));
        for (int32_t i = 0; i < run; ++i) {
            unsigned char c = bytes[offset + i];
            stringbuffer_append(out, (c >= 32 && c <= 126) ? char(c) : '.');
        }
        stringbuffer_append(out, string_make("|\n"));
    }
}

void format_message(const msg_t* msg, stringbuffer_t& out, int depth) {
    const int blanks = depth * 2 < MaxIndent ? depth * 2 : MaxIndent;
    // Depth 3 gives 6 blanks, starting at Blanks + 10.
    const char* in = Blanks + (MaxIndent - blanks); // the last `blanks` of them
    const msgnode_id_t& src = msgnode_id_find(msg->src_id);
    const msgnode_id_t& dst = msgnode_id_find(msg->dst_id);
    stringbuffer_appendf(out, "%snum_bytes: %d\n", in, msg->num_bytes);
    stringbuffer_appendf(out, "%sfield:     %s\n", in, msgfield_find(msg->field).name);
    stringbuffer_appendf(out, "%sref_num:   %d\n", in, msg->ref_num);
    stringbuffer_appendf(out, "%ssrc_id:    %d - %s %s\n", in, msg->src_id, src.name,
                         msgnode_kind_name(src.kind));
    stringbuffer_appendf(out, "%sdst_id:    %d - %s %s\n", in, msg->dst_id, dst.name,
                         msgnode_kind_name(dst.kind));
    stringbuffer_appendf(out, "%sflags:     0x%08x\n", in, unsigned(msg->flags));
    stringbuffer_appendf(out, "%stype:      %s\n", in, msg_type_name(msg->type));
    int n = 0;
    // The walk goes through msg_next, so a damaged chain prints only the items before the first
    // one that does not lie inside the message.
    for (const msgdata_t* item = msg_next(msg, nullptr); item != nullptr;
         item = msg_next(msg, item), ++n) {
        const msgfield_t& field = msgfield_find(item->field);
        const unsigned char* value = bytes_of(msgdata_value(item));
        stringbuffer_appendf(out, "%sfield %d: %s = ", in, n, field.name);
        switch (field.type) {
        case FIELDTYPE_Boolean:
            stringbuffer_appendf(out, "%s\n",
                                 item->num_bytes >= 1 && value[0] != 0 ? "true" : "false");
            break;
        case FIELDTYPE_Integer:
        case FIELDTYPE_Float: {
            // The four bytes are copied out with memcpy because a value's offset from its item is
            // not required to be a multiple of 4.
            if (item->num_bytes < 4) {
                stringbuffer_append(out, string_make("(too short)\n"));
                break;
            }
            if (field.type == FIELDTYPE_Integer) {
                int32_t v;
                memcpy(&v, value, 4);
                stringbuffer_appendf(out, "%d\n", v);
            } else {
                float v;
                memcpy(&v, value, 4);
                stringbuffer_appendf(out, "%f\n", double(v));
            }
            break;
        }
        case FIELDTYPE_String:
            // Only as far as the value reaches, terminated or not.
            stringbuffer_appendf(
                out, "'%.*s'\n",
                int(strnlen(reinterpret_cast<const char*>(value), size_t(item->num_bytes))),
                reinterpret_cast<const char*>(value));
            break;
        case FIELDTYPE_Data:
            stringbuffer_append(out, '\n');
            append_hex(out, value, item->num_bytes);
            break;
        case FIELDTYPE_Message: {
            stringbuffer_append(out, '\n');
            const msg_t* nested = reinterpret_cast<const msg_t*>(value);
            // A nested message is printed only when the item can hold a whole header and the
            // nested size is at least a header and fits in the item. Recursion stops at
            // MaxPrintDepth, so depth 31 is the deepest message whose header is printed.
            if (item->num_bytes < int32_t(sizeof(msg_t)) || nested->num_bytes > item->num_bytes ||
                !valid_header(nested))
                stringbuffer_appendf(out, "%s  (damaged message)\n", in);
            else if (depth + 1 >= MaxPrintDepth)
                stringbuffer_appendf(out, "%s  (nested too deep)\n", in);
            else
                format_message(nested, out, depth + 1);
            break;
        }
        default: stringbuffer_append(out, string_make("unknown type\n")); break;
        }
    }
}

} // namespace

const msgdata_t* msg_next(const msg_t* msg, const msgdata_t* item) {
    if (!valid_header(msg))
        return nullptr;
    if (item == nullptr)
        return msg->first > 0 ? item_at(msg, msg->first) : nullptr;
    // Links only ever point forwards past the item's header.
    if (item->next < int32_t(sizeof(msgdata_t)))
        return nullptr;
    // The item's offset is recovered from the pointers, so item_at checks the next item against
    // the same message bounds.
    const int64_t offset = bytes_of(item) - bytes_of(msg);
    return item_at(msg, offset + item->next);
}

const msgdata_t* msg_find(const msg_t* msg, const msgfield_t& field, const msgdata_t* after) {
    // The search starts after `after`, so passing in the previous hit walks through repeated items
    // of the same field.
    for (const msgdata_t* item = msg_next(msg, after); item != nullptr; item = msg_next(msg, item))
        if (item->field == field.id)
            return item;
    return nullptr;
}

// There is no bounds check here. The item has to come from msg_next or msg_find, which have
// already confirmed that the value lies inside the message.
const void* msgdata_value(const msgdata_t* item) { return bytes_of(item) + item->data; }

bool msg_get_bool(const msg_t* msg, const msgfield_t& field, bool& out) {
    // Exactly one byte: a Boolean value of any other size is refused.
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_Boolean, 1);
    if (item == nullptr)
        return false;
    out = *bytes_of(msgdata_value(item)) != 0;
    return true;
}

bool msg_get_int(const msg_t* msg, const msgfield_t& field, int& out) {
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_Integer, 4);
    if (item == nullptr)
        return false;
    int32_t v;
    memcpy(&v, msgdata_value(item), 4);
    out = v;
    return true;
}

bool msg_get_float(const msg_t* msg, const msgfield_t& field, float& out) {
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_Float, 4);
    if (item == nullptr)
        return false;
    memcpy(&out, msgdata_value(item), 4);
    return true;
}

bool msg_get_string(const msg_t* msg, const msgfield_t& field, const char*& out) {
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_String, -1);
    // An empty string value is refused, since no terminator could sit inside it.
    if (item == nullptr || item->num_bytes < 1)
        return false;
    const char* text = static_cast<const char*>(msgdata_value(item));
    if (text[item->num_bytes - 1] != 0)
        return false; // not terminated inside its value
    out = text;
    return true;
}

bool msg_get_pointer(const msg_t* msg, const msgfield_t& field, void*& out) {
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_Data, int32_t(sizeof(uint64_t)));
    if (item == nullptr)
        return false;
    uint64_t value;
    memcpy(&value, msgdata_value(item), sizeof(value));
    out = reinterpret_cast<void*>(uintptr_t(value));
    return true;
}

bool msg_get_message(const msg_t* msg, const msgfield_t& field, const msg_t*& out) {
    const msgdata_t* item = find_typed(msg, field, FIELDTYPE_Message, -1);
    // The item must hold a full header before the nested size is read, and the nested message must
    // then fit inside the item's value.
    if (item == nullptr || item->num_bytes < int32_t(sizeof(msg_t)))
        return false;
    const msg_t* nested = static_cast<const msg_t*>(msgdata_value(item));
    if (nested->num_bytes < int32_t(sizeof(msg_t)) || nested->num_bytes > item->num_bytes)
        return false;
    out = nested;
    return true;
}

const char* msg_type_name(int type) {
    switch (type) {
    case MSGTYPE_Request: return "Request";
    case MSGTYPE_Response: return "Response";
    case MSGTYPE_Event: return "Event";
    default: return "Unknown";
    }
}

void msg_format(const msg_t* msg, stringbuffer_t& out) {
    if (valid_header(msg))
        format_message(msg, out, 0);
}

void msg_log(unsigned level, const char* heading, const msg_t* msg) {
    // The level is checked before formatting, so a disabled level costs no text building.
    if (msg == nullptr || !log_is_enabled(level, LOG_Message))
        return;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    msg_format(msg, text);
    if (text.view.length > 0) // the entry ends the last line itself
        stringbuffer_unlock(text, text.view.length - 1);
    log_writef(level, LOG_Message, "%s\n%s", heading, text.view.text);
    stringbuffer_release(text);
}

void msg_print(const msg_t* msg) {
    // The header is checked here as well, so an invalid message writes no entry at all, not even
    // the heading.
    if (valid_header(msg))
        msg_log(LEVEL_Info, "Message:", msg);
}

} // namespace velk
