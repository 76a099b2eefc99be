// The camera datasets on byte tables: DeviceInfo, ObjectInfo and DevicePropDesc as real
// cameras send them (written out by hand from the PTP standard's layouts), cut short at
// every field and corrupted.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/mtp/mtp_datasets.h"

using namespace velk;
using velk::test_support::Buffer;
using velk::test_support::Bytes;

namespace {

// The DeviceInfo a Nikon D800 sends, field by field, with the name of each field.
std::vector<std::pair<const char*, Bytes>> d800_fields() {
    // Fields are listed in the order they sit on the wire, and each name is the text the parser
    // appends to its failure message. d800_deviceinfo joins them in this order, and the truncation
    // test walks them in this order, so reordering the list breaks both tests.
    return {
        {"standard_version", Bytes().u16(100)},
        {"extension_id", Bytes().u32(0x0000000A)},
        {"mtp_version", Bytes().u16(100)},
        {"extensions", Bytes().str("microsoft.com: 1.0")},
        {"functional_mode", Bytes().u16(0)},
        {"supported_operations",
         Bytes().u16s({0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                       0x1009, 0x100A, 0x100B, 0x100E, 0x1014, 0x1015, 0x1016,
                       0x90C0, 0x90C1, 0x90C7, 0x90C8, 0x9201, 0x9202, 0x9203})},
        {"supported_events", Bytes().u16s({0x4001, 0x4002, 0x4004, 0x4005, 0x4006, 0x4008, 0x400C,
                                           0x400D, 0xC101, 0xC102})},
        {"supported_properties",
         Bytes().u16s({0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x500A, 0x500B, 0x500D, 0x500E,
                       0x500F, 0x5010, 0xD10B, 0xD1A2})},
        {"capture_formats", Bytes().u16s({0x3801, 0x3000})},
        {"playback_formats", Bytes().u16s({0x3000, 0x3001, 0x3801, 0x300D})},
        {"manufacturer", Bytes().str("Nikon Corporation")},
        {"model", Bytes().str("D800")},
        {"device_version", Bytes().str("V1.10")},
        {"serial_number", Bytes().str("3012345")},
    };
}

// Joins every field's bytes into one stream, so the parse test and the truncation test read
// exactly the same dataset.
Bytes d800_deviceinfo() {
    Bytes all;
    for (const auto& field : d800_fields())
        all.append(field.second);
    return all;
}

} // namespace

// A full parse must use up every byte, raise the version once, and write back byte for byte what
// was read.
TEST(MtpDeviceInfo, ParsesACameraDataset) {
    test_support::LogCapture log;
    Buffer buffer(d800_deviceinfo());
    mtp_deviceinfo_t info;
    ASSERT_TRUE(mtp_deviceinfo_initialise(info));
    // The version is read before parsing so that the check below shows one successful parse raises
    // it by exactly one.
    int32_t version = info.version.version;
    // The parse advances the cursor. Ending at buffer.b.len shows that no trailing byte was left
    // unread.
    unsigned long cursor = 0;
    ASSERT_TRUE(mtp_deviceinfo_parse(info, buffer.b, cursor));
    EXPECT_EQ(cursor, buffer.b.len);
    EXPECT_EQ(info.version.version, version + 1);
    EXPECT_EQ(info.standard_version, 100);
    EXPECT_EQ(info.extension_id, 10u);
    EXPECT_STREQ(info.extensions.view.text, "microsoft.com: 1.0");
    // 21 and 13 are the lengths of the supported_operations and supported_properties lists in
    // d800_fields.
    EXPECT_EQ(info.supported_operations.count, 21u);
    EXPECT_EQ(info.supported_properties.count, 13u);
    EXPECT_STREQ(info.manufacturer.view.text, "Nikon Corporation");
    EXPECT_STREQ(info.model.view.text, "D800");
    EXPECT_STREQ(info.serial_number.view.text, "3012345");
    // The same lookup answers for a command, an event and a property code, so it searches the list
    // that belongs to the kind of code. Undefined appears in none of them.
    EXPECT_TRUE(mtp_deviceinfo_is_supported(info, MTP_COMMAND_InitiateCapture));
    EXPECT_TRUE(mtp_deviceinfo_is_supported(info, MTP_EVENT_CaptureComplete));
    EXPECT_TRUE(mtp_deviceinfo_is_supported(info, MTP_PROPERTY_FNumber));
    EXPECT_FALSE(mtp_deviceinfo_is_supported(info, MTP_PROPERTY_Undefined));

    // Writing it back gives the camera's bytes.
    Buffer written;
    // The cursor is reset because the write starts at the front of the fresh buffer and advances
    // it just as the parse did.
    cursor = 0;
    ASSERT_TRUE(mtp_deviceinfo_write(info, written.b, cursor));
    EXPECT_EQ(written.bytes(), buffer.bytes());
    mtp_deviceinfo_release(info);
}

// For each field, a prefix of all earlier fields whole plus half of this one must fail and name
// this field.
TEST(MtpDeviceInfo, TruncatedAtEveryFieldNamesTheField) {
    std::vector<std::pair<const char*, Bytes>> fields = d800_fields();
    Bytes prefix;
    for (const auto& field : fields) {
        SCOPED_TRACE(field.first);
        // Cut in the middle of the field (or right before a one-byte field).
        Bytes cut = prefix;
        // Integer halving keeps 1 byte of a u16 and 2 of a u32. A one-byte field gives 1 / 2 = 0,
        // so the cut falls just before it.
        cut.append(field.second.first(field.second.size() / 2));
        // Each cut gets its own capture, so a message is only looked for in the log of its own
        // parse.
        test_support::LogCapture log;
        Buffer buffer(cut);
        mtp_deviceinfo_t info;
        mtp_deviceinfo_initialise(info);
        unsigned long cursor = 0;
        EXPECT_FALSE(mtp_deviceinfo_parse(info, buffer.b, cursor));
        // On failure the whole log is printed, which shows which field the parser named instead.
        EXPECT_TRUE(log.Contains(std::string("Failed to extract MTP DeviceInfo: ") + field.first))
            << log.Text();
        mtp_deviceinfo_release(info);
        // The whole field is added only after the check, so the next pass cuts inside the next
        // field rather than this one.
        prefix.append(field.second);
    }
}

// A count far beyond the bytes left must fail without reserving room for that many elements.
TEST(MtpDeviceInfo, CorruptCountsFailWithoutAllocating) {
    test_support::LogCapture log;
    // An operations count of 0x7FFFFFFF with a handful of bytes behind it.
    Bytes bytes = Bytes().u16(100).u32(0).u16(0).str("").u16(0).u32(0x7FFFFFFF).u16(0x1001);
    Buffer buffer(bytes);
    mtp_deviceinfo_t info;
    mtp_deviceinfo_initialise(info);
    unsigned long cursor = 0;
    EXPECT_FALSE(mtp_deviceinfo_parse(info, buffer.b, cursor));
    EXPECT_TRUE(log.Contains("Failed to extract MTP DeviceInfo: supported_operations"));
    // A capacity of 8 or fewer shows the parser did not reserve for the claimed count before
    // checking the bytes left.
    EXPECT_LE(info.supported_operations.capacity, 8u);
    mtp_deviceinfo_release(info);
}

// Override edits the supported lists in place and logs each change by property name.
TEST(MtpDeviceInfo, OverrideAddsAndRemovesKeepingOrder) {
    test_support::LogCapture log;
    mtp_deviceinfo_t info;
    mtp_deviceinfo_initialise(info);
    for (uint16_t code : {0x5001, 0x5007, 0x500D})
        vector_append(info.supported_properties, code);
    // FNumber is already among the three codes, so marking it supported must not append a
    // duplicate; the count stays 3.
    mtp_deviceinfo_override(info, MTP_PROPERTY_FNumber, true);
    EXPECT_EQ(info.supported_properties.count, 3u);
    EXPECT_TRUE(log.Contains("Overriding FNumber to: supported"));
    // Removing FNumber leaves two codes, with 0x500D moved up to index 1.
    mtp_deviceinfo_override(info, MTP_PROPERTY_FNumber, false);
    ASSERT_EQ(info.supported_properties.count, 2u);
    EXPECT_EQ(info.supported_properties.items[1], 0x500D);
    // A command code is routed to the operations list, so is_supported then finds it.
    mtp_deviceinfo_override(info, MTP_COMMAND_InitiateCapture, true);
    EXPECT_TRUE(mtp_deviceinfo_is_supported(info, MTP_COMMAND_InitiateCapture));
    mtp_deviceinfo_release(info);
}

namespace {

// An ObjectInfo as a camera sends it for DSC_0001.JPG.
Bytes objectinfo_bytes(const std::string& name) {
    // The fixed fields take 4+2+2+4+2+4+4+4+4+4+4+4+2+4+4 = 52 bytes, so the name's string starts
    // at byte 52. Only the name varies between callers.
    return Bytes()
        .u32(0x00010001) // storage
        .u16(0x3801)     // EXIF/JPEG
        .u16(0)          // protection
        .u32(5242880)    // compressed size
        .u16(0x3808)     // thumb format
        .u32(8192)       // thumb size
        .u32(160)
        .u32(120)  // thumb width, height
        .u32(7360) // image width
        .u32(4912) // image height
        .u32(24)   // bit depth
        .u32(0)    // parent
        .u16(0)    // association type
        .u32(0)    // association description
        .u32(0)    // sequence number
        .str(name) // at byte 52
        .str("20261212T173000")
        .str("20261212T173000")
        .str("");
}

} // namespace

// The parse starts from byte 0 whatever the cursor held, and leaves the cursor just past the
// filename.
TEST(MtpObjectInfo, ParsesFromByteZeroWithTheNameAt52) {
    Buffer buffer(objectinfo_bytes("DSC_0001.JPG"));
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, 0x1234);
    // If the parse began at 40, the name would not be found where expected. The final cursor of 79
    // rather than 40+79 shows it restarted at 0.
    unsigned long cursor = 40; // wherever the caller's cursor was
    ASSERT_TRUE(mtp_objectinfo_parse(info, buffer.b, cursor));
    // The handle is not in the dataset. It comes from the value given to initialise and survives
    // the parse.
    EXPECT_EQ(info.handle, 0x1234u);
    EXPECT_EQ(info.storage_id, 0x00010001u);
    EXPECT_EQ(info.format, 0x3801);
    EXPECT_EQ(info.num_bytes, 5242880u);
    EXPECT_STREQ(info.filename.view.text, "DSC_0001.JPG");
    // 52 fixed bytes, 1 count byte, then 13 two-byte units: the 12 characters of the name plus the
    // terminator. The dates after the name are not consumed.
    EXPECT_EQ(cursor, 52u + 1 + 13 * 2);
    mtp_objectinfo_release(info);
}

TEST(MtpObjectInfo, TruncatedNamesTheField) {
    // Offsets 2, 5, 7 and 10 fall inside storage_id (0-3), format (4-5), protection (6-7) and
    // num_bytes (8-11). Offset 30 falls among the later fixed fields and is still expected to name
    // filename, as is 55, inside the name itself.
    const std::pair<size_t, const char*> cuts[] = {
        {2, "storage_id"}, {5, "format"},    {7, "protection"},
        {10, "num_bytes"}, {30, "filename"}, {55, "filename"},
    };
    // first(n) keeps the leading n bytes of the dataset.
    Bytes whole = objectinfo_bytes("DSC_0001.JPG");
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.second);
        test_support::LogCapture log;
        Buffer buffer(whole.first(cut.first));
        mtp_objectinfo_t info;
        mtp_objectinfo_initialise(info, 1);
        unsigned long cursor = 0;
        EXPECT_FALSE(mtp_objectinfo_parse(info, buffer.b, cursor));
        EXPECT_TRUE(log.Contains(std::string("Failed to extract MTP objectinfo: ") + cut.second));
        mtp_objectinfo_release(info);
    }
}

namespace {

// DevicePropDesc of FNumber (UINT16, settable, Enumeration) as a camera sends it.
Bytes fnumber_desc(uint16_t code = 0x5007) {
    // The layout puts code at bytes 0-1, datatype at 2-3, getset at 4, default 560 at 5-6, current
    // 800 at 7-8, the form flag at 9, the count at 10-11 and five values at 12-21. That is 22
    // bytes in all.
    return Bytes()
        .u16(code)
        .u16(0x0004)
        .u8(1)
        .u16(560)
        .u16(800)
        .u8(2)
        .u16(5)
        .u16(280)
        .u16(400)
        .u16(560)
        .u16(800)
        .u16(1100);
}

} // namespace

// Parsing the description sets type, access, current value and value list, and clears both dirty
// flags. A value-only reply then updates just the current value.
TEST(MtpPropertyInfo, ParsesAnEnumerationAndUpdatesTheValue) {
    Buffer buffer(fnumber_desc());
    mtp_propertyinfo_t info;
    mtp_propertyinfo_initialise(info, MTP_PROPERTY_FNumber);
    // Both versions are kept so the test can check that a full parse raises each of them by one.
    version_t desc = info.desc_version, value = info.value_version;
    unsigned long cursor = 0;
    ASSERT_TRUE(mtp_propertyinfo_parse(info, buffer.b, cursor));
    EXPECT_EQ(cursor, buffer.b.len);
    EXPECT_FALSE(info.desc_dirty);
    EXPECT_FALSE(info.value_dirty);
    EXPECT_EQ(info.desc_version.version, desc.version + 1);
    EXPECT_EQ(info.value_version.version, value.version + 1);
    EXPECT_EQ(info.datatype, MTP_TYPE_UINT16);
    EXPECT_EQ(info.getset, 1);
    EXPECT_EQ(mtp_datavalue_to_int(info.current_value), 800);
    EXPECT_EQ(mtp_datavalue_num_elements(info.dataset.values), 5u);
    // In the list 280, 400, 560, 800, 1100, the current value 800 sits at index 3.
    EXPECT_EQ(mtp_datavalue_find_index(info.dataset.values, info.current_value), 3);

    // A GetDevicePropValue reply: the value alone.
    Buffer reply(Bytes().u16(1100));
    cursor = 0;
    // The flag is set by hand so the next check shows that a successful update clears it.
    info.value_dirty = true;
    ASSERT_TRUE(mtp_propertyinfo_update(info, reply.b, cursor));
    EXPECT_EQ(mtp_datavalue_to_int(info.current_value), 1100);
    EXPECT_FALSE(info.value_dirty);
    Buffer empty;
    cursor = 0;
    info.value_dirty = true;
    // An empty reply fails, and leaves both the value of 1100 and the dirty flag as they were.
    EXPECT_FALSE(mtp_propertyinfo_update(info, empty.b, cursor));
    EXPECT_EQ(mtp_datavalue_to_int(info.current_value), 1100);
    EXPECT_TRUE(info.value_dirty);

    // Written back, it is the camera's bytes.
    Buffer written;
    cursor = 0;
    ASSERT_TRUE(mtp_propertyinfo_write(info, written.b, cursor));
    // Only the current value changed, and it sits at bytes 7-8. 1100 is 0x044C, stored low byte
    // first as 0x4C, 0x04. The default of 560 stays.
    Bytes expected = fnumber_desc();
    expected.data[7] = 1100 & 0xFF;
    expected.data[8] = 1100 >> 8;
    EXPECT_EQ(written.bytes(), expected.data);
    mtp_propertyinfo_release(info);
}

// Every malformed description must fail, leave both flags dirty, and log which field was missing.
TEST(MtpPropertyInfo, BadDescriptionsFailAndStayDirty) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Each case stops one field further in. The default case gives 1 of its 2 bytes. The 128-bit
    // case fails at default_value even though 16 bytes follow. The enumeration is cut at 18 bytes,
    // after three of its five values. The string case declares a Range (form 1) over a string
    // type.
    const Case cases[] = {
        {"code mismatch", fnumber_desc(0x500D), "MTP propertyinfo code mismatch"},
        {"no datatype", Bytes().u16(0x5007), "Failed to extract MTP propertyinfo: datatype"},
        {"no getset", Bytes().u16(0x5007).u16(4), "Failed to extract MTP propertyinfo: getset"},
        {"no default", Bytes().u16(0x5007).u16(4).u8(1).u8(1),
         "Failed to extract MTP propertyinfo: default_value"},
        {"128-bit type", Bytes().u16(0x5007).u16(0x0009).u8(1).u64(0).u64(0),
         "Failed to extract MTP propertyinfo: default_value"},
        {"no form", Bytes().u16(0x5007).u16(4).u8(1).u16(1).u16(1),
         "Failed to extract MTP propertyinfo: formflag"},
        {"enumeration cut", fnumber_desc().first(18),
         "Failed to extract MTP propertyinfo: dataset"},
        {"string range",
         Bytes().u16(0x5007).u16(0xFFFF).u8(0).str("a").str("a").u8(1).str("a").str("b").str("c"),
         "Invalid type for dataset range: STR: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        Buffer buffer(c.bytes);
        mtp_propertyinfo_t info;
        // Every case expects FNumber, so the first case's 0x500D is refused as a mismatch before
        // anything else is read.
        mtp_propertyinfo_initialise(info, MTP_PROPERTY_FNumber);
        unsigned long cursor = 0;
        EXPECT_FALSE(mtp_propertyinfo_parse(info, buffer.b, cursor));
        EXPECT_TRUE(info.desc_dirty);
        EXPECT_TRUE(info.value_dirty);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        mtp_propertyinfo_release(info);
    }
}
