// The message builder. Messages and items are addressed by offsets into the buffer, so
// growing it (which moves it) never leaves a stale link.
#include "velk/message/msgbuilder.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/core/memory.h"

namespace velk {
namespace {

constexpr int32_t HeaderSize = int32_t(sizeof(msg_t));
constexpr int32_t ItemSize = int32_t(sizeof(msgdata_t));

// Pointers made from offsets stay valid only until the next grow moves the buffer, which is why
// the builder keeps offsets between adds.
msg_t* header_at(msgbuilder_t& builder, int32_t offset) {
    return reinterpret_cast<msg_t*>(builder.buffer + offset);
}

msgdata_t* item_at(msgbuilder_t& builder, int32_t offset) {
    return reinterpret_cast<msgdata_t*>(builder.buffer + offset);
}

int64_t round_up(int64_t value, int64_t alignment) {
    // round_up(29, 4) is 32; round_up(32, 4) stays 32.
    return (value + alignment - 1) / alignment * alignment;
}

// A top-level message is open: begun and not yet ended.
bool is_open(const msgbuilder_t& builder) {
    // The top-level header always sits at offset 0, and its size stays 0 until msgbuilder_end
    // closes that message. Ending a nested message leaves it 0, so the top-level message stays
    // open.
    return builder.used >= HeaderSize &&
           reinterpret_cast<const msg_t*>(builder.buffer)->num_bytes == 0;
}

// Grows the buffer to `capacity` bytes (at least `needed`), keeping what was written.
bool grow(msgbuilder_t& builder, int64_t capacity, int64_t needed) {
    if (capacity < needed)
        capacity = needed;
    // Offsets are int32, so capacity is capped at 0x7fffffff; growth fails only when even the
    // needed size exceeds that.
    if (capacity > 0x7fffffff) {
        if (needed > 0x7fffffff)
            return false;
        capacity = 0x7fffffff;
    }
    // The new block is filled before the old one is freed, so a failed allocation leaves the
    // builder as it was.
    char* buffer = static_cast<char*>(memory_alloc(size_t(capacity), 8, VELK_TAG));
    if (buffer == nullptr)
        return false;
    if (builder.used > 0)
        memcpy(buffer, builder.buffer, size_t(builder.used));
    memory_free(builder.buffer, VELK_TAG);
    builder.buffer = buffer;
    builder.capacity = int32_t(capacity);
    return true;
}

// Appends an item of the field with room for `size` bytes aligned to `alignment`, links
// it into the open message and returns the value's offset (zeroed), or -1 when memory
// runs out (nothing changed).
int64_t allocate(msgbuilder_t& builder, int32_t field, int64_t size, int64_t alignment) {
    // Items start on 4-byte boundaries, as readers require. With used 30, alignment 4 and size 4,
    // the item goes at 32, the value at 48, and used ends at 52.
    const int64_t item = round_up(builder.used, 4);
    if (item + ItemSize > builder.capacity &&
        !grow(builder, 2 * int64_t(builder.capacity) + 1040, item + ItemSize))
        return -1;
    const int64_t value = round_up(item + ItemSize, alignment);
    // The value is checked separately, because its alignment can add padding after the item
    // header.
    if (value + size > builder.capacity &&
        !grow(builder, 2 * int64_t(builder.capacity) + size + 1024, value + size))
        return -1;
    // Zeroes everything from the old end, padding included, so gaps and array values start out as
    // zero.
    memset(builder.buffer + builder.used, 0, size_t(value + size - builder.used));
    msgdata_t* data = item_at(builder, int32_t(item));
    data->num_bytes = int32_t(size);
    data->field = field;
    data->next = 0;
    data->data = int32_t(value - item);
    // last is 0 only while the current message has no items, since no item can sit at offset 0.
    // The first item is linked from the header, relative to the current message's start; each
    // later one is linked from the previous item.
    if (builder.last != 0)
        item_at(builder, builder.last)->next = int32_t(item - builder.last);
    else
        header_at(builder, builder.current)->first = int32_t(item - builder.current);
    builder.used = int32_t(value + size);
    builder.last = int32_t(item);
    return value;
}

// The open message accepts a value of that type under the field.
bool check_field(const msgbuilder_t& builder, const msgfield_t& field, int32_t type) {
    if (!is_open(builder)) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add field %s: no message is open", field.name);
        return false;
    }
    // The id must lie in 1 to MSGFIELD_MaxFields - 1, and the registered type must match the type
    // of the value being added.
    if (field.id <= 0 || field.id >= MSGFIELD_MaxFields || field.type != type) {
        log_writef(LEVEL_Error, LOG_Message,
                   "Cannot add field %s (id %d, type %d) as a value of type %d", field.name,
                   field.id, field.type, type);
        return false;
    }
    return true;
}

bool add_value(msgbuilder_t& builder, const msgfield_t& field, int32_t type, const void* data,
               int64_t size, int64_t alignment) {
    if (!check_field(builder, field, type))
        return false;
    if (size < 0 || size > 0x7fffffff) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add field %s: %lld bytes", field.name,
                   (long long)size);
        return false;
    }
    const int64_t value = allocate(builder, field.id, size, alignment);
    if (value < 0) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add field %s: out of memory", field.name);
        return false;
    }
    // With null data, the zeroed value is left for the caller to fill, as the array adds do.
    if (data != nullptr && size > 0)
        memcpy(builder.buffer + value, data, size_t(size));
    return true;
}

template <typename T>
bool add_array(msgbuilder_t& builder, const msgfield_t& field, int32_t type, uint32_t count,
               int64_t alignment, array_t<T>& out) {
    // The size is multiplied in 64 bits, so a huge count fails add_value's size check instead of
    // wrapping.
    if (!add_value(builder, field, type, nullptr, int64_t(count) * int64_t(sizeof(T)), alignment))
        return false;
    // out.items points at the value just allocated (builder.last is its item). It goes stale as
    // soon as a later add grows the buffer, so fill it before adding more.
    out.items =
        reinterpret_cast<T*>(builder.buffer + builder.last + item_at(builder, builder.last)->data);
    out.count = count;
    return true;
}

} // namespace

bool msgbuilder_initialise(msgbuilder_t& builder) {
    builder = msgbuilder_t{};
    return true;
}

void msgbuilder_release(msgbuilder_t& builder) {
    memory_free(builder.buffer, VELK_TAG);
    builder = msgbuilder_t{};
}

// The buffer and capacity are kept for reuse; the next top-level begin overwrites any message that
// end returned.
void msgbuilder_reset(msgbuilder_t& builder) {
    builder.used = 0;
    builder.current = 0;
    builder.last = 0;
}

bool msgbuilder_begin(msgbuilder_t& builder, const msgfield_t& kind) {
    if (kind.id <= 0 || kind.id >= MSGFIELD_MaxFields || kind.type != FIELDTYPE_Message) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot begin a message of kind %s (id %d, type %d)",
                   kind.name, kind.id, kind.type);
        return false;
    }
    int32_t offset = 0;
    const int32_t enclosing = builder.current;
    // Beginning while a message is open nests the new one as an item of the open message.
    // Otherwise a fresh top-level message replaces whatever the buffer held.
    if (is_open(builder)) {
        // The item keeps the nested message's header; end gives it the full size.
        const int64_t value = allocate(builder, kind.id, HeaderSize, 4);
        if (value < 0) {
            log_writef(LEVEL_Error, LOG_Message, "Cannot begin message %s: out of memory",
                       kind.name);
            return false;
        }
        offset = int32_t(value);
    } else {
        if (builder.capacity <= HeaderSize &&
            !grow(builder, 2 * int64_t(builder.capacity) + 1052, HeaderSize)) {
            log_writef(LEVEL_Error, LOG_Message, "Cannot begin message %s: out of memory",
                       kind.name);
            return false;
        }
        msgbuilder_reset(builder);
        builder.used = HeaderSize;
    }
    msg_t* header = header_at(builder, offset);
    memset(header, 0, sizeof(msg_t));
    header->field = kind.id;
    if (offset != 0) {
        // While it is open, the nested message keeps where its enclosing one stood.
        header->src_id = enclosing;
        header->dst_id = builder.last;
    }
    builder.current = offset;
    builder.last = 0;
    return true;
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, bool value) {
    const unsigned char byte = value ? 1 : 0;
    return add_value(builder, field, FIELDTYPE_Boolean, &byte, 1, 1);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, int value) {
    const int32_t v = value;
    return add_value(builder, field, FIELDTYPE_Integer, &v, 4, 4);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, float value) {
    return add_value(builder, field, FIELDTYPE_Float, &value, 4, 4);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, string_t value) {
    // The view may point into the buffer, which the add may move: copy the text first
    // when it does.
    if (builder.buffer != nullptr && value.text >= builder.buffer &&
        value.text < builder.buffer + builder.capacity) {
        // A text inside the buffer is refused and logged, not copied: the add returns false and
        // nothing is added.
        log_writef(LEVEL_Error, LOG_Message, "Cannot add field %s from the builder's own buffer",
                   field.name);
        return false;
    }
    // Stores length + 1 bytes read from the text, one byte past the view, so a terminated text
    // keeps the terminator that msg_get_string requires.
    return add_value(builder, field, FIELDTYPE_String, value.text, int64_t(value.length) + 1, 1);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, const void* data,
                    uint32_t size) {
    // Null data with a nonzero size is refused without a log; null data with size 0 adds an empty
    // value.
    if (data == nullptr && size > 0)
        return false;
    if (builder.buffer != nullptr && data != nullptr &&
        static_cast<const char*>(data) >= builder.buffer &&
        static_cast<const char*>(data) < builder.buffer + builder.capacity) {
        log_writef(LEVEL_Error, LOG_Message, "Cannot add field %s from the builder's own buffer",
                   field.name);
        return false;
    }
    return add_value(builder, field, FIELDTYPE_Data, data, size, 4);
}

bool msgbuilder_add_pointer(msgbuilder_t& builder, const msgfield_t& field, const void* pointer) {
    // Always 8 bytes, whatever the pointer size, so readers can check the width.
    const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(pointer));
    return add_value(builder, field, FIELDTYPE_Data, &value, sizeof(value), 4);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<bool>& out) {
    return add_array(builder, field, FIELDTYPE_Boolean, count, 1, out);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<int>& out) {
    return add_array(builder, field, FIELDTYPE_Integer, count, 4, out);
}

bool msgbuilder_add(msgbuilder_t& builder, const msgfield_t& field, uint32_t count,
                    array_t<float>& out) {
    return add_array(builder, field, FIELDTYPE_Float, count, 4, out);
}

msg_t* msgbuilder_end(msgbuilder_t& builder) {
    if (!is_open(builder))
        return nullptr;
    msg_t* header = header_at(builder, builder.current);
    // The size counts from this message's own header to the buffer's end, so it includes every
    // nested message ended inside it.
    header->num_bytes = builder.used - builder.current;
    if (builder.current == 0)
        return header;
    const int32_t enclosing = header->src_id;
    const int32_t item = header->dst_id;
    header->src_id = 0;
    header->dst_id = 0;
    // The enclosing item takes the full nested size, so readers see the whole nested message as
    // its value. A nested message at 44 holding one int item ends with used 92, which gives both
    // 48 bytes.
    item_at(builder, item)->num_bytes = header->num_bytes;
    builder.current = enclosing;
    // Later adds go into the enclosing message and link after the nested message's item.
    builder.last = item;
    return header;
}

} // namespace velk
