// Node messages: building them item by item (nested ones included), reading them back,
// reading damaged ones, and their printed form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "message/node_fixture.h"
#include "velk/core/stringbuffer.h"
#include "velk/message/msg.h"
#include "velk/message/msgbuilder.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Each test gets a builder that starts with no message open; the standard fields and the test
// fields are registered before the builder is initialised, and TearDown releases the builder after
// every test, including those that leave a message unfinished.
class MsgBuilder : public ::testing::Test {
  protected:
    void SetUp() override {
        msgfield_register_standard();
        register_test_fields();
        msgbuilder_initialise(builder);
    }
    void TearDown() override { msgbuilder_release(builder); }

    // Counts the items by following msg_next from the start. The cap of 100000 keeps the count
    // finite if the links of a damaged message lead round in a circle, so such a message fails its
    // expectation instead of hanging the test.
    int count_items(const msg_t* msg) {
        int n = 0;
        for (const msgdata_t* item = msg_next(msg, nullptr); item != nullptr && n < 100000;
             item = msg_next(msg, item))
            ++n;
        return n;
    }

    LogCapture log;
    msgbuilder_t builder;
};

using MsgPrint = MsgBuilder;

std::string format(const msg_t* msg) {
    stringbuffer_t text;
    stringbuffer_initialise(text);
    msg_format(msg, text);
    std::string out = text.view.text;
    stringbuffer_release(text);
    return out;
}

// Measures a position from the start of the message rather than from address zero, so the
// alignment checks below hold for the message's own layout wherever its buffer happens to be.
size_t offset_of(const msg_t* msg, const void* p) {
    return size_t(static_cast<const char*>(p) - reinterpret_cast<const char*>(msg));
}

} // namespace

// Checks each item's id, value size and placement: every item header starts at a multiple of 4
// from the message start, and each value is aligned for its type and ends inside num_bytes.
TEST_F(MsgBuilder, ItemsAreLinkedAlignedAndReadBack) {
    const unsigned char blob[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestFlag, true));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, -42));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestName, string_make("abc")));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestRatio, 0.25f));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestBlob, blob, sizeof(blob)));
    int anchor = 7;
    ASSERT_TRUE(msgbuilder_add_pointer(builder, MSGFIELD_MemoryPtr, &anchor));
    const msg_t* msg = msgbuilder_end(builder);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->num_bytes, builder.used);
    EXPECT_EQ(msg->field, FIELD_TestMsg.id);
    EXPECT_EQ(msg->type, MSGTYPE_Unknown);
    EXPECT_EQ(msg->flags, 0);

    // The size is the value's byte count: the string "abc" takes 4 bytes with its terminator, the
    // 5-byte blob is not padded in its size but starts on a 4-byte boundary, and the pointer takes
    // 8 bytes aligned to 4.
    struct expected_t {
        const msgfield_t* field;
        int32_t size;
        size_t alignment;
    } expected[] = {
        {&FIELD_TestFlag, 1, 1},  {&FIELD_TestValue, 4, 4}, {&FIELD_TestName, 4, 1},
        {&FIELD_TestRatio, 4, 4}, {&FIELD_TestBlob, 5, 4},  {&MSGFIELD_MemoryPtr, 8, 4},
    };
    const msgdata_t* item = nullptr;
    for (const expected_t& e : expected) {
        SCOPED_TRACE(e.field->name);
        // Starting from nullptr, msg_next yields the first item; after the loop item holds the
        // last one, which the next check requires to have no successor.
        item = msg_next(msg, item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->field, e.field->id);
        EXPECT_EQ(item->num_bytes, e.size);
        EXPECT_EQ(offset_of(msg, item) % 4, 0u);
        EXPECT_EQ(offset_of(msg, msgdata_value(item)) % e.alignment, 0u);
        EXPECT_LE(offset_of(msg, msgdata_value(item)) + size_t(e.size), size_t(msg->num_bytes));
    }
    EXPECT_EQ(msg_next(msg, item), nullptr);

    bool flag = false;
    int value = 0;
    float ratio = 0;
    const char* name = nullptr;
    void* pointer = nullptr;
    EXPECT_TRUE(msg_get_bool(msg, FIELD_TestFlag, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(msg_get_int(msg, FIELD_TestValue, value));
    EXPECT_EQ(value, -42);
    EXPECT_TRUE(msg_get_float(msg, FIELD_TestRatio, ratio));
    EXPECT_EQ(ratio, 0.25f);
    ASSERT_TRUE(msg_get_string(msg, FIELD_TestName, name));
    EXPECT_STREQ(name, "abc");
    ASSERT_TRUE(msg_get_pointer(msg, MSGFIELD_MemoryPtr, pointer));
    EXPECT_EQ(pointer, &anchor);
    const msgdata_t* data = msg_find(msg, FIELD_TestBlob, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(memcmp(msgdata_value(data), blob, sizeof(blob)), 0);
    // A reader of the wrong type finds nothing and leaves its output alone.
    value = 99;
    // The field holds a float, so the int reader finds no match and must leave the 99 in place.
    EXPECT_FALSE(msg_get_int(msg, FIELD_TestRatio, value));
    EXPECT_EQ(value, 99);
}

// Flags are interleaved with the values so that each msg_find has to skip an item of another field
// and resume after the one it was given; the values must come back as 1, 2, 3 in the order they
// were added.
TEST_F(MsgBuilder, FindContinuesAfterTheItemGiven) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    for (int v : {1, 2, 3}) {
        ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, v));
        ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestFlag, v == 2));
    }
    const msg_t* msg = msgbuilder_end(builder);
    std::vector<int> values;
    for (const msgdata_t* item = msg_find(msg, FIELD_TestValue, nullptr); item != nullptr;
         item = msg_find(msg, FIELD_TestValue, item)) {
        int v;
        // Copies the 4 value bytes out instead of reading them through a cast pointer.
        memcpy(&v, msgdata_value(item), 4);
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

// A begin while a message is open starts a message nested inside it, and each end returns to the
// message that holds it, so later adds go to that outer message.
TEST_F(MsgBuilder, NestedMessagesEndBackInTheMessageThatHoldsThem) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 1));
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestName, string_make("inner text")));
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 3));
    const msg_t* deepest = msgbuilder_end(builder);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->num_bytes, 28 + 16 + 4);
    ASSERT_NE(msgbuilder_end(builder), nullptr);
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestFlag, true));
    const msg_t* msg = msgbuilder_end(builder);
    ASSERT_NE(msg, nullptr);
    // The outermost message starts the builder's buffer and spans all of builder.used, so the
    // nested messages are stored within it.
    EXPECT_EQ(reinterpret_cast<const char*>(msg), builder.buffer);
    EXPECT_EQ(msg->num_bytes, builder.used);
    EXPECT_EQ(msgbuilder_end(builder), nullptr); // nothing open any more

    // Outer: value, inner message, flag (added after the inner one ended).
    EXPECT_EQ(count_items(msg), 3);
    bool flag = false;
    EXPECT_TRUE(msg_get_bool(msg, FIELD_TestFlag, flag));
    EXPECT_TRUE(flag);
    const msg_t* inner = nullptr;
    ASSERT_TRUE(msg_get_message(msg, FIELD_TestInner, inner));
    const msgdata_t* holder = msg_find(msg, FIELD_TestInner, nullptr);
    // The holder item's value is the whole inner message, so both report the same byte count.
    EXPECT_EQ(holder->num_bytes, inner->num_bytes);
    EXPECT_EQ(inner->field, FIELD_TestInner.id);
    // The slots that kept the enclosing message's place are cleared.
    EXPECT_EQ(inner->src_id, 0);
    EXPECT_EQ(inner->dst_id, 0);
    EXPECT_EQ(count_items(inner), 2);
    const char* name = nullptr;
    ASSERT_TRUE(msg_get_string(inner, FIELD_TestName, name));
    EXPECT_STREQ(name, "inner text");
    const msg_t* innermost = nullptr;
    ASSERT_TRUE(msg_get_message(inner, FIELD_TestInner, innermost));
    int value = 0;
    EXPECT_TRUE(msg_get_int(innermost, FIELD_TestValue, value));
    EXPECT_EQ(value, 3);
}

// Two hundred blobs of 3000 bytes, 600000 bytes of values in all, force the buffer to grow well
// past its start. Each blob is filled with its own index, so an item lost or moved during growth
// shows up as a wrong byte.
TEST_F(MsgBuilder, GrowingKeepsEveryItemAndArraysFillInPlace) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    std::vector<unsigned char> blob(3000);
    for (int i = 0; i < 200; ++i) {
        memset(blob.data(), i, blob.size());
        ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestBlob, blob.data(), uint32_t(blob.size())));
    }
    array_t<int> ints;
    // Adding with a count and an array_t reserves the values inside the message and hands back
    // items to be written afterwards; 1000 ints become one item of 4000 bytes, and 3 bools one of
    // 3 bytes.
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 1000, ints));
    ASSERT_EQ(ints.count, 1000u);
    for (uint32_t i = 0; i < ints.count; ++i)
        ints.items[i] = int(i * 7);
    array_t<bool> flags;
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestFlag, 3, flags));
    flags.items[1] = true;
    array_t<float> ratios;
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestRatio, 2, ratios));
    ratios.items[0] = 1.5f;
    const msg_t* msg = msgbuilder_end(builder);
    ASSERT_NE(msg, nullptr);
    EXPECT_GT(builder.capacity, 600000);
    // 200 blobs plus the int, bool and float arrays make 203 items.
    EXPECT_EQ(count_items(msg), 203);
    int i = 0;
    for (const msgdata_t* item = msg_find(msg, FIELD_TestBlob, nullptr); item != nullptr;
         item = msg_find(msg, FIELD_TestBlob, item), ++i) {
        const unsigned char* value = static_cast<const unsigned char*>(msgdata_value(item));
        ASSERT_EQ(item->num_bytes, 3000);
        ASSERT_EQ(value[0], (unsigned char)i);
        ASSERT_EQ(value[2999], (unsigned char)i);
    }
    EXPECT_EQ(i, 200);
    const msgdata_t* item = msg_find(msg, FIELD_TestValue, nullptr);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->num_bytes, 4000);
    const int* stored = static_cast<const int*>(msgdata_value(item));
    // Reading the 999th int back as 999 * 7 shows that the writes through ints.items landed in the
    // finished message.
    EXPECT_EQ(stored[999], 999 * 7);
    item = msg_find(msg, FIELD_TestFlag, nullptr);
    ASSERT_EQ(item->num_bytes, 3);
    const unsigned char* bools = static_cast<const unsigned char*>(msgdata_value(item));
    EXPECT_EQ(bools[0], 0);
    EXPECT_EQ(bools[1], 1);
    EXPECT_EQ(bools[2], 0);
}

// A rejected call must change nothing: with no message open, add fails and end gives null, and
// begin accepts only a field of message type with a nonzero id.
TEST_F(MsgBuilder, RejectsWhatItCannotCarryAndKeepsTheMessage) {
    // Id 0 and no registration, so the builder has no entry that matches it.
    msgfield_t unregistered = {0, FIELDTYPE_Integer, "NeverRegistered"};
    // Nothing open.
    EXPECT_FALSE(msgbuilder_add(builder, FIELD_TestValue, 1));
    EXPECT_EQ(msgbuilder_end(builder), nullptr);
    // A kind that is not a registered message field.
    EXPECT_FALSE(msgbuilder_begin(builder, FIELD_TestValue));
    EXPECT_FALSE(msgbuilder_begin(builder, msgfield_t{0, FIELDTYPE_Message, "NoId"}));
    EXPECT_EQ(msgbuilder_end(builder), nullptr);

    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 5));
    const int32_t used = builder.used;
    struct case_t {
        const char* name;
        bool (*add)(msgbuilder_t&, const msgfield_t&);
        const msgfield_t* field;
    } cases[] = {
        {"unregistered field",
         [](msgbuilder_t& b, const msgfield_t& f) { return msgbuilder_add(b, f, 1); },
         &unregistered},
        {"int into a float field",
         [](msgbuilder_t& b, const msgfield_t& f) { return msgbuilder_add(b, f, 1); },
         &FIELD_TestRatio},
        {"bool into an int field",
         [](msgbuilder_t& b, const msgfield_t& f) { return msgbuilder_add(b, f, true); },
         &FIELD_TestValue},
        {"string into a data field",
         [](msgbuilder_t& b, const msgfield_t& f) {
             return msgbuilder_add(b, f, string_make("x"));
         },
         &FIELD_TestBlob},
        {"data from nowhere",
         [](msgbuilder_t& b, const msgfield_t& f) { return msgbuilder_add(b, f, nullptr, 4); },
         &FIELD_TestBlob},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad add must fail before taking any space, so builder.used stays where the single
        // value left it.
        EXPECT_FALSE(c.add(builder, *c.field));
        EXPECT_EQ(builder.used, used);
    }
    const msg_t* msg = msgbuilder_end(builder);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(count_items(msg), 1);
    int value = 0;
    EXPECT_TRUE(msg_get_int(msg, FIELD_TestValue, value));
    EXPECT_EQ(value, 5);
}

// Once the outermost message has ended, a begin starts a fresh message at the start of the buffer
// instead of nesting in the old one, so nothing of the first message remains.
TEST_F(MsgBuilder, BeginAfterAFinishedMessageStartsANewOne) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 1));
    ASSERT_NE(msgbuilder_end(builder), nullptr);
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestFlag, true));
    const msg_t* msg = msgbuilder_end(builder);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(msg), builder.buffer);
    EXPECT_EQ(msg->field, FIELD_TestInner.id);
    EXPECT_EQ(count_items(msg), 1);
    EXPECT_EQ(msg_find(msg, FIELD_TestValue, nullptr), nullptr);
}

// Builds a valid message of three items (a value, a name and an inner message), then damages a
// fresh copy for each case. Counting, the typed readers and formatting must all stay within the
// copy's bytes.
TEST_F(MsgBuilder, DamagedMessagesAreNeverReadPastTheirEnd) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 1));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestName, string_make("name")));
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestValue, 2));
    msgbuilder_end(builder);
    const msg_t* built = msgbuilder_end(builder);
    ASSERT_NE(built, nullptr);
    const std::vector<char> original(reinterpret_cast<const char*>(built),
                                     reinterpret_cast<const char*>(built) + built->num_bytes);
    // Finds the first item through the message's first offset, measured from the start of the
    // message.
    auto first_item = [](msg_t* m) {
        return reinterpret_cast<msgdata_t*>(reinterpret_cast<char*>(m) + m->first);
    };
    struct case_t {
        const char* name;
        void (*damage)(msg_t*, msgdata_t*);
    } cases[] = {
        {"first past the end", [](msg_t* m, msgdata_t*) { m->first = m->num_bytes; }},
        {"first inside the header", [](msg_t* m, msgdata_t*) { m->first = 8; }},
        {"negative first", [](msg_t* m, msgdata_t*) { m->first = -16; }},
        {"next pointing backwards", [](msg_t*, msgdata_t* i) { i->next = -20; }},
        {"next past the end", [](msg_t*, msgdata_t* i) { i->next = 0x7ffffff0; }},
        {"value longer than the message", [](msg_t*, msgdata_t* i) { i->num_bytes = 1 << 30; }},
        {"value inside the item header", [](msg_t*, msgdata_t* i) { i->data = 4; }},
        {"negative value size", [](msg_t*, msgdata_t* i) { i->num_bytes = -1; }},
        {"message shorter than its items", [](msg_t* m, msgdata_t*) { m->num_bytes = 40; }},
        {"message shorter than its header", [](msg_t* m, msgdata_t*) { m->num_bytes = 8; }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // A block exactly the message's size, so a sanitizer sees any read past it.
        std::vector<char> copy(original);
        msg_t* msg = reinterpret_cast<msg_t*>(copy.data());
        c.damage(msg, first_item(msg));
        // The intact copy has three items, so each kind of damage here must end the walk early.
        EXPECT_LT(count_items(msg), 3);
        int value = 0;
        const msg_t* inner = nullptr;
        // The results are ignored; what matters is that the readers stay inside the copy.
        msg_get_int(msg, FIELD_TestValue, value);
        msg_get_message(msg, FIELD_TestInner, inner);
        // The formatter must also walk the damaged copy without a fatal failure.
        EXPECT_NO_FATAL_FAILURE(format(msg));
    }
}

// Each level of nesting indents its header and item lines by two more blanks, and a blob prints
// its byte count followed by its bytes in hex.
TEST_F(MsgPrint, NestedMessagesPrintIndentedTwoBlanksPerLevel) {
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestMsg));
    ASSERT_TRUE(msgbuilder_add(builder, MSGFIELD_RequestType, 2));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestName, string_make("file.jpg")));
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, MSGFIELD_Result, false));
    ASSERT_TRUE(msgbuilder_begin(builder, FIELD_TestInner));
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestRatio, 0.5f));
    msgbuilder_end(builder);
    msgbuilder_end(builder);
    const unsigned char bytes[3] = {0x41, 0x00, 0xff};
    ASSERT_TRUE(msgbuilder_add(builder, FIELD_TestBlob, bytes, 3));
    msg_t* msg = msgbuilder_end(builder);
    // The builder leaves the type as MSGTYPE_Unknown, so the header is set by hand to show a named
    // type in the outer message; the innermost message keeps Unknown.
    msg->type = MSGTYPE_Request;
    const std::string text = format(msg);
    for (const char* line : {
             "num_bytes: ",
             "field:     TestMsg\n",
             "ref_num:   0\n",
             "flags:     0x00000000\n",
             "type:      Request\n",
             "field 0: RequestType = 2\n",
             "field 1: TestName = 'file.jpg'\n",
             "field 2: TestInner = \n  num_bytes: ",
             "  field:     TestInner\n",
             "  field 0: Result = false\n",
             "  field 1: TestInner = \n    num_bytes: ",
             "    field 0: TestRatio = 0.500000\n",
             "field 3: TestBlob = \n3 bytes\n",
             " 41 00 FF ",
         }) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    // Every header line of the innermost message is indented by four blanks.
    EXPECT_NE(text.find("\n    type:      Unknown\n"), std::string::npos) << text;
    // msg_print writes the same to the log; null prints nothing.
    log.Clear();
    // The log gets the same indented text that format returns.
    msg_print(msg);
    EXPECT_TRUE(log.Contains("    field 0: TestRatio = 0.500000"));
    log.Clear();
    // A null message must write nothing at all, so the log stays empty after the Clear.
    msg_print(nullptr);
    EXPECT_EQ(log.Text(), "");
}
