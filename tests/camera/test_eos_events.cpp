// The EOS event-stream parser on byte tables: good polls, counts that disagree with their
// records, damaged and truncated records, and the image-format values.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "mtp/mtp_bytes.h"
#include "velk/camera/src/eos/eos_events.h"
#include "velk/camera/src/eos/eos_ptp.h"

using namespace velk;
using velk::test_support::Bytes;
using velk::test_support::LogCapture;

namespace {

// A record: its size (header included), its type, the payload.
Bytes record(uint32_t type, const Bytes& payload) {
    // The size field counts the 8-byte header too, so a property record with its 8-byte payload
    // declares 16.
    return Bytes().u32(uint32_t(8 + payload.size())).u32(type).append(payload);
}
// A bare header of type 0 ends the poll; a record placed after it is never read.
Bytes terminator() { return Bytes().u32(8).u32(0); }

Bytes property(uint16_t code, uint32_t value) {
    // The value goes in as four little-endian bytes, so 0x30 arrives in the event as {0x30, 0, 0,
    // 0}.
    return record(EOS_EVENT_PropValueChanged, Bytes().u32(code).u32(value));
}
Bytes allowed(uint16_t code, uint32_t count, std::initializer_list<uint32_t> values) {
    Bytes payload;
    // The count is written as given and is not taken from `values`, so a case can make the two
    // disagree.
    payload.u32(code).u32(EOS_TYPE_UInt32).u32(count);
    for (uint32_t v : values)
        payload.u32(v);
    return record(EOS_EVENT_AvailListChanged, payload);
}
Bytes object_payload(uint32_t handle, uint16_t format, uint32_t size, const std::string& name) {
    Bytes b;
    // The name starts after 28 fixed bytes. The test reads 7 back as the group id.
    b.u32(handle).u32(0x00010001).u16(format).u16(0).u32(7).u32(size).u32(0x90000000).u32(0);
    for (char c : name)
        b.u8(uint8_t(c));
    // The name ends with a NUL byte. Cutting the payload at 28 + 12 keeps "IMG_0001.JPG" but drops
    // its NUL.
    return b.u8(0);
}
// One image of an image-format value: kind, size, compression.
Bytes image(uint32_t kind, uint32_t size, uint32_t compression) {
    // Each image block starts with its own length, 16, and then holds three words.
    return Bytes().u32(16).u32(kind).u32(size).u32(compression);
}

std::vector<eos_event_t> parse(const Bytes& bytes, bool& complete) {
    std::vector<eos_event_t> out;
    // `complete` is false only when the parser met damage. An empty poll, or one without a
    // terminator, still counts as complete.
    complete = eos_events_parse(bytes.data.data(), bytes.size(), out);
    return out;
}

} // namespace

TEST(EosEvents, PropertyChangesAndObjectsOfAGoodPoll) {
    Bytes poll;
    poll.append(property(EOS_PROP_Aperture, 0x30))
        .append(record(EOS_EVENT_PropValueChanged, Bytes().u32(EOS_PROP_Owner).raw({'A', 'n', 0})))
        .append(record(EOS_EVENT_RequestObjectTransfer,
                       object_payload(0x9000001, EOS_FORMAT_CR2, 25000000, "IMG_0001.CR2")))
        .append(record(EOS_EVENT_ObjectRemoved, Bytes().u32(0x9000002)))
        .append(record(0xC1FF, Bytes().u32(1).u32(2))) // unknown: skipped
        .append(record(EOS_EVENT_WillSoonShutdown, Bytes()))
        .append(record(EOS_EVENT_BulbExposureTime, Bytes().u32(12)))
        .append(terminator())
        .append(property(EOS_PROP_ShutterSpeed, 0x68)); // after the terminator: not read
    // The capture collects log lines while parsing, so the test can check that no damage was
    // reported.
    LogCapture log;
    bool complete = false;
    std::vector<eos_event_t> events = parse(poll, complete);
    EXPECT_TRUE(complete);
    // Seven records come before the terminator. The unknown type 0xC1FF is skipped, which leaves
    // six events.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].type, EOS_EVENT_PropValueChanged);
    EXPECT_EQ(events[0].code, EOS_PROP_Aperture);
    EXPECT_EQ(events[0].value, (std::vector<uint8_t>{0x30, 0, 0, 0}));
    // A value keeps the length its record gives it: 15 bytes minus the header and code leaves 3
    // bytes.
    EXPECT_EQ(events[1].value, (std::vector<uint8_t>{'A', 'n', 0}));
    EXPECT_EQ(events[2].type, EOS_EVENT_RequestObjectTransfer);
    EXPECT_EQ(events[2].object.handle, 0x9000001u);
    EXPECT_EQ(events[2].object.format, EOS_FORMAT_CR2);
    EXPECT_EQ(events[2].object.group_id, 7u);
    EXPECT_EQ(events[2].object.size, 25000000u);
    EXPECT_EQ(events[2].object.name, "IMG_0001.CR2");
    // The handle of a removed object is delivered in `code`.
    EXPECT_EQ(events[3].code, 0x9000002u);
    EXPECT_EQ(events[4].type, EOS_EVENT_WillSoonShutdown);
    // The bulb exposure time is delivered in `code` as well.
    EXPECT_EQ(events[5].code, 12u);
    EXPECT_FALSE(log.Contains("damaged"));
}

TEST(EosEvents, AllowedValuesAreWhatTheRecordHolds) {
    struct Case {
        const char* name;
        Bytes poll;
        std::vector<uint32_t> values;
        bool mismatch; // the disagreeing count is logged
    } cases[] = {
        {"count agrees",
         allowed(EOS_PROP_ISOSpeed, 3, {0x48, 0x50, 0x58}),
         {0x48, 0x50, 0x58},
         false},
        {"count too large",
         allowed(EOS_PROP_ISOSpeed, 5, {0x48, 0x50, 0x58}).append(terminator()),
         {0x48, 0x50, 0x58},
         true},
        {"count too small", allowed(EOS_PROP_ISOSpeed, 1, {0x48, 0x50}), {0x48, 0x50}, true},
        {"no values", allowed(EOS_PROP_ISOSpeed, 0, {}), {}, false},
        // Two bytes beyond the last whole value: the size is odd, the values stay whole.
        {"a ragged tail",
         record(EOS_EVENT_AvailListChanged, Bytes()
                                                .u32(EOS_PROP_ISOSpeed)
                                                .u32(EOS_TYPE_UInt16)
                                                .u32(2)
                                                .u32(0x48)
                                                .u32(0x50)
                                                .u16(0xFFFF)),
         {0x48, 0x50},
         false},
    };
    // The values come from the bytes the record actually holds. With a count of 5 but three
    // values, or a count of 1 but two values, the values present are kept. In the ragged tail, the
    // two stray bytes after the second value are dropped even though the declared type is UInt16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool complete = false;
        std::vector<eos_event_t> events = parse(c.poll, complete);
        EXPECT_TRUE(complete);
        // In "count too large" the terminator after the record still ends the poll normally, so
        // there is one event and it counts as complete.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, EOS_EVENT_AvailListChanged);
        EXPECT_EQ(events[0].code, EOS_PROP_ISOSpeed);
        EXPECT_EQ(events[0].allowed, c.values);
        // The word "count" shows up in the log only when the count disagrees with the record. An
        // agreeing count and an empty list log nothing.
        EXPECT_EQ(log.Contains("count"), c.mismatch);
    }
}

TEST(EosEvents, DamageEndsThePollKeepingTheRecordsBefore) {
    const Bytes good = property(EOS_PROP_Aperture, 0x30);
    struct Case {
        const char* name;
        Bytes bad;
        const char* why;
        bool at_end = false; // only the poll's last bytes can be cut short
    } cases[] = {
        {"size below 8", Bytes().u32(4).u32(EOS_EVENT_PropValueChanged), "size below 8"},
        {"size zero", Bytes().u32(0).u32(0).u32(0), "size below 8"},
        {"size past the data", Bytes().u32(0x1000).u32(EOS_EVENT_PropValueChanged).u32(1),
         "cut at the end"},
        {"a record cut at the end of the poll", property(EOS_PROP_ISOSpeed, 0x48).first(10),
         "cut at the end", true},
        {"a header cut", Bytes().u32(16).u16(1), "cut within its header", true},
        {"a count no poll could hold", allowed(EOS_PROP_ISOSpeed, 0x40000000, {0x48}),
         "count beyond the data"},
        {"an allowed-value record without its header",
         record(EOS_EVENT_AvailListChanged, Bytes().u32(EOS_PROP_ISOSpeed)), "shorter than"},
        {"a property record without its code", record(EOS_EVENT_PropValueChanged, Bytes().u16(1)),
         "without its code"},
        {"an object record too short",
         record(EOS_EVENT_ObjectAddedEx, Bytes().u32(1).u32(2).u32(3)), "shorter than"},
        {"a file name not ended",
         record(EOS_EVENT_ObjectAddedEx,
                object_payload(1, EOS_FORMAT_JPEG, 10, "IMG_0001.JPG").first(28 + 12)),
         "not ended"},
    };
    // Each bad record follows one 16-byte good record, so damage is always reported at byte 16. A
    // count of 0x40000000 times four values of four bytes is 2^32, which would be 0 in 32-bit
    // arithmetic. The expected message is "count beyond the data".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool complete = true;
        Bytes poll = Bytes().append(good).append(c.bad);
        // When the bad record is not at the end, a good record and a terminator follow it. These
        // must not be read, because damage stops the poll.
        if (!c.at_end)
            poll.append(good).append(terminator());
        std::vector<eos_event_t> events = parse(poll, complete);
        EXPECT_FALSE(complete);
        // Only the record before the damage survives.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EOS_PROP_Aperture);
        EXPECT_TRUE(log.Contains("EOS event poll damaged at byte 16: ")) << log.Text();
        EXPECT_TRUE(log.Contains(c.why)) << log.Text();
    }
}

// The odd record is 8 + 4 + 1 = 13 bytes, so the next record starts at byte 13.
TEST(EosEvents, UnalignedSizesMissingTerminatorAndEmptyPolls) {
    // A record of 13 bytes (a one-byte value), then one that starts off the 4-byte grid.
    Bytes odd = record(EOS_EVENT_PropValueChanged, Bytes().u32(EOS_PROP_DriveMode).u8(1));
    struct Case {
        const char* name;
        Bytes poll;
        size_t records;
    } cases[] = {
        {"empty", Bytes(), 0},
        {"only the terminator", terminator(), 0},
        {"no terminator", property(EOS_PROP_Aperture, 0x30), 1},
        {"odd sizes",
         Bytes().append(odd).append(property(EOS_PROP_Aperture, 0x30)).append(terminator()), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool complete = false;
        std::vector<eos_event_t> events = parse(c.poll, complete);
        // Neither an empty poll nor a missing terminator makes a poll incomplete.
        EXPECT_TRUE(complete);
        ASSERT_EQ(events.size(), c.records);
    }
    // Without a terminator, both records are still read to the end of the data.
    bool complete = false;
    std::vector<eos_event_t> events =
        parse(Bytes().append(odd).append(property(EOS_PROP_Aperture, 0x30)), complete);
    ASSERT_EQ(events.size(), 2u);
    // A one-byte value stays one byte and is not padded to four.
    EXPECT_EQ(events[0].value, std::vector<uint8_t>{1});
    EXPECT_EQ(events[1].code, EOS_PROP_Aperture);
    EXPECT_EQ(events[1].value, (std::vector<uint8_t>{0x30, 0, 0, 0}));
}

// A single image fills the low half of its quality code with 0xFF0F: JPEG gives 0x0013FF0F and RAW
// gives 0x0064FF0F. With two images, the second one's code takes the low half instead: RAW + JPEG
// gives 0x00640013.
TEST(EosEvents, ImageFormatsBecomeQualityCodesAndBack) {
    struct Case {
        const char* name;
        Bytes value;
        uint32_t quality;
    } cases[] = {
        {"large fine JPEG", Bytes().u32(1).append(image(1, 0, 3)), 0x0013FF0F},
        {"small2 normal JPEG", Bytes().u32(1).append(image(1, 15, 2)), 0x0F12FF0F},
        {"RAW", Bytes().u32(1).append(image(6, 0, 4)), 0x0064FF0F},
        {"RAW and large fine JPEG", Bytes().u32(2).append(image(6, 0, 4)).append(image(1, 0, 3)),
         0x00640013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t quality = 0;
        size_t used = 0;
        ASSERT_TRUE(eos_quality_from_format(c.value.data.data(), c.value.size(), quality, used));
        EXPECT_EQ(quality, c.quality);
        // `used` covers the whole value: 4 + 16 = 20 bytes for one image and 36 bytes for two.
        EXPECT_EQ(used, c.value.size());
        std::vector<uint8_t> back;
        // Converting back must give byte-for-byte the value that was parsed.
        eos_format_from_quality(c.quality, back);
        EXPECT_EQ(back, c.value.data);
    }
    // The allowed list of the image format is a run of such values.
    Bytes list = Bytes().u32(EOS_PROP_ImageFormat).u32(EOS_TYPE_UInt32).u32(2);
    // The list holds two values of different lengths, 20 and 36 bytes, laid one after the other.
    // The event reports their quality codes rather than raw words.
    list.u32(1).append(image(1, 0, 3)).u32(2).append(image(6, 0, 4)).append(image(1, 0, 3));
    bool complete = false;
    std::vector<eos_event_t> events =
        parse(record(EOS_EVENT_AvailListChanged, list).append(terminator()), complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].allowed, (std::vector<uint32_t>{0x0013FF0F, 0x00640013}));
    // Values that are not image-format values.
    const Bytes bad[] = {Bytes().u32(0), Bytes().u32(3).append(image(1, 0, 3)),
                         Bytes().u32(1).append(image(1, 0, 3)).first(12),
                         Bytes().u32(1).u32(8).u32(1).u32(0).u32(3)};
    // The bad values are: a count of 0; a count of 3 with only one image; a value cut to 12 bytes;
    // and an image block whose length field says 8.
    for (const Bytes& b : bad) {
        uint32_t quality = 7;
        size_t used = 0;
        EXPECT_FALSE(eos_quality_from_format(b.data.data(), b.size(), quality, used));
        // When conversion fails, `quality` keeps its earlier value, 7.
        EXPECT_EQ(quality, 7u);
    }
}
