// The transfer buffer: integer, array and string readers and writers on byte tables.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/mtp/mtp_buffer.h"

using namespace velk;
using velk::test_support::Buffer;
using velk::test_support::Bytes;

TEST(MtpBuffer, IntegersAreLittleEndianAndBoundsChecked) {
    Buffer buffer(Bytes().raw({0xFE, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A,
                               0x78, 0x56, 0x34, 0x12}));
    unsigned long cursor = 0;
    // The one cursor is shared by every read below, so each read must start where the previous one
    // stopped; by the end it reaches 1 + 2 + 4 + 8 = 15, the whole table.
    int8_t i8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    // The first byte is read into an int8_t and comes out as -2, so the reader fills the signed
    // target type as signed.
    ASSERT_TRUE(mtp_buffer_extract(buffer.b, cursor, i8));
    EXPECT_EQ(i8, -2);
    ASSERT_TRUE(mtp_buffer_extract(buffer.b, cursor, u16));
    EXPECT_EQ(u16, 0x1234);
    ASSERT_TRUE(mtp_buffer_extract(buffer.b, cursor, u32));
    EXPECT_EQ(u32, 0x12345678u);
    ASSERT_TRUE(mtp_buffer_extract(buffer.b, cursor, u64));
    EXPECT_EQ(u64, 0x123456789ABCDEF0ull);
    EXPECT_EQ(cursor, 15u);

    // Nothing left: every width fails and leaves cursor and output alone.
    int16_t i16 = 7;
    // This read starts at cursor 15 in a 15-byte buffer. The output keeps its sentinel 7, so a
    // failed read cannot be mistaken for a zero value.
    EXPECT_FALSE(mtp_buffer_extract(buffer.b, cursor, i16));
    EXPECT_EQ(i16, 7);
    EXPECT_EQ(cursor, 15u);
}

// In each case fewer bytes remain past the cursor than the width needs. A failure must copy
// nothing into the value and must not advance the cursor.
TEST(MtpBuffer, ShortReadLeavesCursorAndValue) {
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned long cursor;
        int width;
    };
    // In the last case the cursor starts at 9, beyond a 4-byte buffer, and must fail the same way
    // as a short read.
    const Case cases[] = {
        {"one byte for 16 bits", Bytes().raw({0x01}), 0, 16},
        {"three bytes for 32 bits", Bytes().raw({1, 2, 3}), 0, 32},
        {"seven bytes for 64 bits", Bytes().raw({1, 2, 3, 4, 5, 6, 7}), 0, 64},
        {"cursor past the end", Bytes().raw({1, 2, 3, 4}), 9, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(c.bytes);
        unsigned long cursor = c.cursor;
        // Each width has its own sentinel, so the test can show that a failing read changes
        // neither its own output nor the other two.
        uint16_t u16 = 0xAAAA;
        uint32_t u32 = 0xBBBB;
        uint64_t u64 = 0xCCCC;
        bool ok = c.width == 16   ? mtp_buffer_extract(buffer.b, cursor, u16)
                  : c.width == 32 ? mtp_buffer_extract(buffer.b, cursor, u32)
                                  : mtp_buffer_extract(buffer.b, cursor, u64);
        EXPECT_FALSE(ok);
        EXPECT_EQ(cursor, c.cursor);
        EXPECT_EQ(u16, 0xAAAA);
        EXPECT_EQ(u32, 0xBBBBu);
        EXPECT_EQ(u64, 0xCCCCu);
    }
}

TEST(MtpBuffer, ArrayCountIsCheckedBeforeAllocating) {
    // A count of 0x40000000 UINT32 elements with two elements really there: a camera must
    // not make the engine allocate 4 GiB.
    Buffer buffer(Bytes().u32(0x40000000).u32(1).u32(2));
    vector_t<uint32_t> items;
    vector_initialise(items, 8);
    unsigned long cursor = 0;
    // On failure the vector stays as it was initialised, with count 0 and the capacity of 8 it was
    // given. So the declared count never made it grow.
    EXPECT_FALSE(mtp_buffer_extract(buffer.b, cursor, items));
    EXPECT_EQ(items.count, 0u);
    EXPECT_EQ(items.capacity, 8u);

    Buffer good(Bytes().u32(3).u16(0x1001).u16(0x1002).u16(0x1003));
    vector_t<uint16_t> codes;
    vector_initialise(codes, 0);
    cursor = 0;
    ASSERT_TRUE(mtp_buffer_extract(good.b, cursor, codes));
    ASSERT_EQ(codes.count, 3u);
    EXPECT_EQ(codes.items[2], 0x1003);
    // Four bytes of count plus three 2-byte codes bring the cursor to 10.
    EXPECT_EQ(cursor, 10u);
    vector_release(items);
    vector_release(codes);
}

TEST(MtpBuffer, StringReader) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        const char* text;
        unsigned long cursor;
    };
    // A string is a count byte that includes the terminator, followed by that many 16-bit
    // little-endian units. The empty string is the single zero byte. Units that are dropped from
    // the text are still consumed, so the cursor lands after the terminator at 11 and at 7.
    const Case cases[] = {
        {"empty, no terminator", Bytes().u8(0), true, "", 1},
        {"abc", Bytes().raw({4, 'a', 0, 'b', 0, 'c', 0, 0, 0}), true, "abc", 9},
        {"tab and non-ASCII dropped", Bytes().raw({5, 'a', 0, '\t', 0, 0xE9, 0x00, 'z', 0, 0, 0}),
         true, "az", 11},
        {"unit above one byte dropped", Bytes().raw({3, 0x3A, 0x04, 'x', 0, 0, 0}), true, "x", 7},
        {"no length byte", Bytes(), false, "", 0},
        {"units cut short", Bytes().raw({4, 'a', 0, 'b', 0}), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(c.bytes);
        stringbuffer_t text;
        stringbuffer_initialise(text);
        unsigned long cursor = 0;
        EXPECT_EQ(mtp_buffer_extract(buffer.b, cursor, text), c.ok);
        EXPECT_STREQ(text.view.text, c.text);
        // The cursor is checked only after a successful read; its position after a failure is not
        // part of what is tested.
        if (c.ok) {
            EXPECT_EQ(cursor, c.cursor);
        }
        stringbuffer_release(text);
    }
}

TEST(MtpBuffer, StringArrayCountBeyondTheBytesFails) {
    Buffer buffer(Bytes().u32(1000000).str("a"));
    stringarray_t strings;
    stringarray_initialise(strings);
    unsigned long cursor = 0;
    // The count of one million has only one string behind it. The same array is reused for the
    // good read below, so this failed read must also leave it empty.
    EXPECT_FALSE(mtp_buffer_extract(buffer.b, cursor, strings));
    EXPECT_EQ(stringarray_count(strings), 0u);

    Buffer good(Bytes().u32(2).str("Fine").str(""));
    cursor = 0;
    ASSERT_TRUE(mtp_buffer_extract(good.b, cursor, strings));
    ASSERT_EQ(stringarray_count(strings), 2u);
    EXPECT_STREQ(stringarray_get(strings, 0).text, "Fine");
    EXPECT_STREQ(stringarray_get(strings, 1).text, "");
    stringarray_release(strings);
}

// Integers take 2 + 4 + 8 = 14 bytes and "abc" takes 9 (count 4, then four units). The empty
// string is written as count 1 plus a zero unit, which is three bytes, so the total is 26.
TEST(MtpBuffer, WritersAppendLittleEndian) {
    Buffer buffer;
    unsigned long cursor = 0;
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, uint16_t(0x5007)));
    // Minus 2 as an int32_t goes out as the two's complement bytes FE FF FF FF.
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, int32_t(-2)));
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, uint64_t(0x0102030405060708ull)));
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, string_make("abc")));
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, string_make("")));
    std::vector<uint8_t> expected = {0x07, 0x50, 0xFE, 0xFF, 0xFF, 0xFF, 8,   7, 6, 5, 4, 3, 2,
                                     1,    4,    'a',  0,    'b',  0,    'c', 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(buffer.bytes(), expected);
    EXPECT_EQ(cursor, expected.size());
}

TEST(MtpBuffer, WritersRefuseWhatTheWireCannotHold) {
    test_support::LogCapture log;
    Buffer buffer;
    unsigned long cursor = 0;
    // 254 characters fit (255 units with the terminator); 255 would wrap the length byte.
    std::string longest(254, 'x'), too_long(255, 'x');
    ASSERT_TRUE(mtp_buffer_write(buffer.b, cursor, string_make(longest.c_str())));
    // The length byte is 255, made of 254 characters plus the terminator. Each unit is 2 bytes, so
    // the buffer holds 1 + 510 bytes.
    EXPECT_EQ(buffer.b.data[0], 255);
    EXPECT_EQ(buffer.b.len, 1u + 255u * 2u);
    uint32_t len = buffer.b.len;
    // The refused string leaves len unchanged, so a failed write appends nothing.
    EXPECT_FALSE(mtp_buffer_write(buffer.b, cursor, string_make(too_long.c_str())));
    EXPECT_EQ(buffer.b.len, len);
    EXPECT_TRUE(log.Contains("MTP string too long to write"));

    // A cursor that is not the end of the buffer would store bytes that `len` does not
    // count (or overwrite sent ones): refused.
    unsigned long stale = 3;
    // The cursor is 3 while len is 511. The write is refused, and both the buffer and the cursor
    // stay where they were.
    EXPECT_FALSE(mtp_buffer_write(buffer.b, stale, uint32_t(1)));
    EXPECT_EQ(buffer.b.len, len);
    EXPECT_EQ(stale, 3u);
}

TEST(MtpBuffer, AllocateKeepsCapacityAndRefusesTheImpossible) {
    test_support::LogCapture log;
    Buffer buffer;
    ASSERT_TRUE(mtp_buffer_allocate(buffer.b, 1000));
    EXPECT_EQ(buffer.b.len, 1000u);
    // Shrinking to 10 sets len but keeps the capacity of 1000 already held.
    ASSERT_TRUE(mtp_buffer_allocate(buffer.b, 10));
    EXPECT_EQ(buffer.b.len, 10u);
    EXPECT_EQ(buffer.b.capacity, 1000u);
    // A request of 1 << 33 bytes, 8589934592 as the log reports, fails and leaves len at its
    // previous 10.
    EXPECT_FALSE(mtp_buffer_allocate(buffer.b, 1ull << 33));
    EXPECT_TRUE(log.Contains("Failed to allocate MTP transfer buffer (8589934592 bytes)"));
    EXPECT_EQ(buffer.b.len, 10u);
}
