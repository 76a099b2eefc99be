// The Nikon module's parsers on byte tables: the live-view header, GetEvent replies,
// vendor property codes, and the texts of shutter speeds and focus modes.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"

namespace velk::test_support {
namespace {

// Builds a live-view object whose header starts at byte 0: a four-byte lead, then the six 16-bit
// fields in order, each written high byte first, so the parser must read them big-endian to get
// the values back.
Bytes Header(uint16_t w, uint16_t h, uint16_t aw, uint16_t ah, uint16_t cx, uint16_t cy) {
    Bytes b;
    b.raw({0, 0, 0x10, 0}); // the JPEG size, not used
    // The order here, width, height, area width, area height, centre x, centre y, is the order the
    // cases' expected structs list them in.
    for (uint16_t v : {w, h, aw, ah, cx, cy})
        b.raw({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)});
    // Zero padding brings the object up to the full header length, so a case shortens it only
    // through first().
    while (b.size() < MTP_NikonLiveViewHeader)
        b.u8(0);
    return b;
}

// Each case passes a whole object plus the offset at which the header is to be read, as the frames
// carry it after a prefix.
TEST(NikonLiveViewHeader, FieldsAreReadBigEndianAndBadHeadersRefused) {
    Bytes prefix = Bytes().raw({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        Bytes object;
        uint32_t offset;
        bool ok;
        mtp_nikon_liveview_t expected;
    } cases[] = {
        {"header at 0",
         Header(6000, 4000, 1500, 1000, 3000, 2000),
         0,
         true,
         {6000, 4000, 1500, 1000, 3000, 2000}},
        {"header at 8",
         Bytes(prefix).append(Header(640, 424, 640, 424, 320, 212)),
         8,
         true,
         {640, 424, 640, 424, 320, 212}},
        {"one byte short", Header(6000, 4000, 1, 1, 1, 1).first(41), 0, false, {}},
        {"offset past the end", Header(6000, 4000, 1, 1, 1, 1), 50, false, {}},
        {"header at 8 cut",
         Bytes(prefix).append(Header(6000, 4000, 1, 1, 1, 1)).first(49),
         8,
         false,
         {}},
        {"no width", Header(0, 4000, 1, 1, 1, 1), 0, false, {}},
        {"no height", Header(6000, 0, 1, 1, 1, 1), 0, false, {}},
        {"empty", Bytes(), 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mtp_nikon_liveview_t out;
        // A sentinel width: a refused header must leave the output struct as it was, which the
        // check below relies on.
        out.width = 77;
        bool ok = mtp_nikon_parse_liveview_header(
            c.object.data.data(), static_cast<uint32_t>(c.object.size()), c.offset, out);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(out.width, 77); // untouched
            continue;
        }
        EXPECT_EQ(out.width, c.expected.width);
        EXPECT_EQ(out.height, c.expected.height);
        EXPECT_EQ(out.area_width, c.expected.area_width);
        EXPECT_EQ(out.area_height, c.expected.area_height);
        EXPECT_EQ(out.centre_x, c.expected.centre_x);
        EXPECT_EQ(out.centre_y, c.expected.centre_y);
    }
}

// A GetEvent reply here is a 16-bit count followed by six-byte records, a 16-bit code and a 32-bit
// param each; only records that fit wholly within both the count and the bytes are returned.
TEST(NikonGetEvent, OnlyWholeRecordsWithinTheCountAreTaken) {
    struct Case {
        const char* name;
        Bytes reply;
        std::vector<uint16_t> codes;
        bool mismatch;
    } cases[] = {
        {"empty", Bytes(), {}, false},
        {"count only", Bytes().u16(0), {}, false},
        {"one event", Bytes().u16(1).u16(0x4002).u32(7), {0x4002}, false},
        {"count 3 in 14 bytes",
         Bytes().u16(3).u16(0xC101).u32(1).u16(0xC102).u32(2),
         {0xC101, 0xC102},
         true},
        {"a partial record", Bytes().u16(2).u16(0x4006).u32(0xD100).u16(0x400D), {0x4006}, true},
        {"count 1, two records",
         Bytes().u16(1).u16(0x4002).u32(1).u16(0x400D).u32(2),
         {0x4002},
         true},
        {"count 65535, no records", Bytes().u16(0xFFFF), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Buffer buffer(c.reply);
        mtp_device_event_t events[8];
        // Index 0 reads from the first record; up to 8 events fit in the array.
        int n = mtp_nikon_parse_events(buffer.b, 0, events, 8);
        ASSERT_EQ(n, static_cast<int>(c.codes.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(events[i].code, c.codes[i]);
        EXPECT_EQ(log.Contains("Nikon event size mismatch"), c.mismatch);
    }
    // A count of 3 in 14 bytes: the mismatch is logged with both numbers.
    LogCapture log;
    // Two whole records take 2 + 6 + 6 = 14 bytes, so a count of 3 cannot be met and exactly two
    // are returned.
    Buffer buffer(Bytes().u16(3).u16(0xC101).u32(0xFFFF0001).u16(0xC102).u32(2));
    mtp_device_event_t events[8];
    ASSERT_EQ(mtp_nikon_parse_events(buffer.b, 0, events, 8), 2);
    // A param with its high bits set comes back whole as an unsigned 32-bit value.
    EXPECT_EQ(events[0].param, 0xFFFF0001u);
    EXPECT_TRUE(log.Contains("Nikon event size mismatch: 3 vs 2 event"));
    // Records past the first part are read by their index.
    ASSERT_EQ(mtp_nikon_parse_events(buffer.b, 1, events, 8), 1);
    EXPECT_EQ(events[0].code, 0xC102);
}

// Shutter speeds pack a numerator in the high 16 bits and a denominator in the low 16 bits:
// 0x000A0019 is 10/25, shown as 1/2.5, and 0x000D000A is 13/10, shown as 1.3.
TEST(NikonPropertyText, ShutterSpeedsAndFocusModes) {
    struct Case {
        mtp_property_t code;
        uint32_t value;
        const char* text;
    } cases[] = {
        {MTP_NIKON_ShutterSpeed, 0x00010FA0, "1/4000"},
        {MTP_NIKON_ShutterSpeed, 0x001E0001, "30"},
        {MTP_NIKON_ShutterSpeed, 0x000D000A, "1.3"},
        {MTP_NIKON_ShutterSpeed, 0x0019000A, "2.5"},
        {MTP_NIKON_ShutterSpeed, 0x000A0019, "1/2.5"},
        {MTP_NIKON_ShutterSpeed, 0xFFFFFFFF, "Bulb"},
        {MTP_NIKON_ShutterSpeed, 0xFFFFFFFE, "Flash"},
        {MTP_NIKON_ShutterSpeed, 0xFFFFFFFD, "Time"},
        {MTP_NIKON_ShutterSpeed, 0x00050000, "unknown"}, // a zero denominator
        {MTP_NIKON_ShutterSpeed, 0x00000004, "unknown"}, // a zero numerator
        {MTP_NIKON_AFModeSelect, 0, "AF-S"},
        {MTP_NIKON_AFModeSelect, 1, "AF-C"},
        {MTP_NIKON_AFModeSelect, 2, "AF-A"},
        {MTP_NIKON_AFModeSelect, 3, "MF (fixed)"},
        {MTP_NIKON_AFModeSelect, 4, "MF"},
        {MTP_NIKON_AFModeSelect, 9, "unknown"},
        {MTP_NIKON_RecordingMedia, 1, "Disk"},
        {MTP_PROPERTY_FNumber, 560, "5.6"},
    };
    // One buffer serves every case, so each call must replace its text rather than append to it.
    stringbuffer_t out;
    stringbuffer_initialise(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mtp_datavalue_t value;
        // The focus mode and recording media are byte-sized, the f-number is 16-bit, and every
        // other code here is a 32-bit value.
        const bool byte = c.code == MTP_NIKON_AFModeSelect || c.code == MTP_NIKON_RecordingMedia;
        mtp_datavalue_initialise(value, byte                             ? MTP_TYPE_UINT8
                                        : c.code == MTP_PROPERTY_FNumber ? MTP_TYPE_UINT16
                                                                         : MTP_TYPE_UINT32);
        // The 32-bit member is set first, and the narrower member is written afterwards for the
        // smaller types, so the width the value is read at holds the case's number.
        value.scalar.u32 = c.value;
        if (value.type == MTP_TYPE_UINT8)
            value.scalar.u8 = static_cast<uint8_t>(c.value);
        if (value.type == MTP_TYPE_UINT16)
            value.scalar.u16 = static_cast<uint16_t>(c.value);
        mtp_nikon_compute_property_str(out, value, c.code);
        EXPECT_STREQ(out.view.text, c.text);
        mtp_datavalue_release(value);
    }
    // A string-typed value given no number still has to produce the focus-mode text asserted
    // below, not fail.
    mtp_datavalue_t text;
    mtp_datavalue_initialise(text, MTP_TYPE_STR);
    mtp_nikon_compute_property_str(out, text, MTP_NIKON_AFModeSelect);
    EXPECT_STREQ(out.view.text, "AF-S");
    mtp_datavalue_release(text);
    stringbuffer_release(out);
}

// A camera whose every reply is canned: the D800's DeviceInfo and one vendor property
// code reply.
struct CannedCamera {
    mtp_profile_t profile;
    Bytes vendor_codes;
};

// Every command without a data phase is refused, so only reads can succeed during start-up.
mtp_response_t CannedExecute(mtp_command_t, unsigned int*, int, void*) {
    return MTP_RESPONSE_OperationNotSupported;
}
mtp_response_t CannedRead(mtp_command_t code, unsigned int*, int, mtp_buffer_t& buffer, void* u) {
    CannedCamera& camera = *static_cast<CannedCamera*>(u);
    // Cleared first so that each reply holds only the canned bytes.
    mtp_buffer_clear(buffer);
    if (code == MTP_COMMAND_GetDeviceInfo) {
        mtp_buffer_append(buffer, camera.profile.deviceinfo_bytes.data,
                          camera.profile.deviceinfo_bytes.len);
        return MTP_RESPONSE_OK;
    }
    // The vendor reply is a 32-bit count followed by 16-bit property codes, set per case.
    if (code == MTP_NIKON_GetVendorPropCodes) {
        mtp_buffer_append(buffer, camera.vendor_codes.data.data(),
                          static_cast<uint32_t>(camera.vendor_codes.size()));
        return MTP_RESPONSE_OK;
    }
    return MTP_RESPONSE_OperationNotSupported;
}

// Codes from the vendor reply are appended after those the profile's DeviceInfo lists, in reply
// order; a count the bytes cannot hold is logged, and a repeated code is appended once.
TEST(NikonVendorProperties, TheCountIsCheckedAgainstTheCodesThere) {
    struct Case {
        const char* name;
        Bytes reply;
        std::vector<uint16_t> added;
        bool mismatch;
    } cases[] = {
        {"two codes", Bytes().u32(2).u16(0xD1F0).u16(0xD10C), {0xD1F0, 0xD10C}, false},
        {"a count far past the data",
         Bytes().u32(0x7FFFFFFF).u16(0xD1F0).u16(0xD10C),
         {0xD1F0, 0xD10C},
         true},
        {"half a code", Bytes().u32(2).u16(0xD1F0).u8(0x0C), {0xD1F0}, true},
        {"too short to hold a count", Bytes().raw({2, 0, 0}), {}, false},
        {"a code listed twice",
         Bytes().u32(3).u16(0xD1F0).u16(0xD1F0).u16(0xD100),
         {0xD1F0},
         false},
    };
    // Registers the Nikon module, so that device start-up below queries the vendor codes.
    mtp_nikon_register();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CannedCamera camera;
        mtp_profile_initialise(camera.profile);
        ASSERT_TRUE(
            mtp_profile_load(camera.profile, string_make(FENNICK_PTP_PROFILES_DIR "/nikon-d800")));
        camera.vendor_codes = c.reply;
        // The count before start-up, so each case checks only what the vendor reply appended.
        uint32_t before = camera.profile.deviceinfo.supported_properties.count;
        mtp_device_t device;
        ASSERT_TRUE(
            mtp_device_initialise(device, CannedExecute, CannedRead, nullptr, nullptr, &camera));
        const vector_t<uint16_t>& codes = device.deviceinfo.supported_properties;
        ASSERT_EQ(codes.count, before + c.added.size());
        for (size_t i = 0; i < c.added.size(); ++i)
            EXPECT_EQ(codes.items[before + i], c.added[i]);
        EXPECT_EQ(log.Contains("Nikon vendor property count mismatch"), c.mismatch);
        mtp_device_release(device);
        mtp_profile_release(camera.profile);
    }
    // Removes the Nikon module again, so that later tests do not start devices through it.
    mtp_device_register_vendor(MTP_MANUFACTURER_Nikon, nullptr);
}

} // namespace
} // namespace velk::test_support
