// Typed values and value sets: Range expansion (with the ranges that never end under a
// naive rule), Enumerations, element access and the value texts.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/mtp/mtp_cameraproperty.h"
#include "velk/camera/src/mtp/mtp_datavalue.h"

using namespace velk;
using velk::test_support::Buffer;
using velk::test_support::Bytes;

namespace {

// Formats the set into a temporary stringbuffer, copies the text out, and releases the buffer
// before returning.
std::string values_text(const mtp_datavalue_t& v) {
    stringbuffer_t text;
    stringbuffer_initialise(text);
    mtp_datavalue_format(text, v);
    std::string out = text.view.text;
    stringbuffer_release(text);
    return out;
}

} // namespace

// Each case names the min, max and step of a Range, or the list of an Enumeration, with the count
// and printed start it should yield.
TEST(MtpDataset, RangeExpansion) {
    struct Case {
        const char* name;
        int32_t type;
        int form;
        Bytes bytes;
        bool ok;
        uint32_t count;
        const char* text; // start of the printed list
    };
    // 100..400 by 100 gives 4 values. Min above max gives none but still succeeds. A step of zero
    // or below yields only the minimum. 250 by 5 stops at 255 instead of wrapping to 4, and the
    // UINT64 pair stops at the top instead of wrapping to 0. -3000..3000 by 1000 gives 7 values. A
    // whole UINT32 range stops at MTP_MaxRangeValues. Form 3 is refused.
    const Case cases[] = {
        {"UINT16 100..400 step 100", MTP_TYPE_UINT16, MTP_FORM_Range,
         Bytes().u16(100).u16(400).u16(100), true, 4, "100, 200, 300, 400, "},
        {"min above max", MTP_TYPE_UINT16, MTP_FORM_Range, Bytes().u16(500).u16(400).u16(100), true,
         0, ""},
        {"step zero gives the minimum alone", MTP_TYPE_UINT16, MTP_FORM_Range,
         Bytes().u16(5).u16(9).u16(0), true, 1, "5, "},
        {"negative step gives the minimum alone", MTP_TYPE_INT16, MTP_FORM_Range,
         Bytes().u16(static_cast<uint16_t>(-3000)).u16(3000).u16(static_cast<uint16_t>(-1)), true,
         1, "-3000, "},
        {"UINT8 up to 255 stops instead of wrapping", MTP_TYPE_UINT8, MTP_FORM_Range,
         Bytes().u8(250).u8(255).u8(5), true, 2, "250, 255, "},
        {"INT8 up to 127 stops", MTP_TYPE_INT8, MTP_FORM_Range, Bytes().u8(120).u8(127).u8(7), true,
         2, "120, 127, "},
        {"UINT64 at the top", MTP_TYPE_UINT64, MTP_FORM_Range,
         Bytes().u64(~0ull - 1).u64(~0ull).u64(1), true, 2, "18446744073709551614, "},
        {"exposure bias INT16 -3000..3000 step 1000", MTP_TYPE_INT16, MTP_FORM_Range,
         Bytes().u16(static_cast<uint16_t>(-3000)).u16(3000).u16(1000), true, 7,
         "-3000, -2000, -1000, 0, 1000, 2000, 3000, "},
        {"whole UINT32 range by 1 is capped", MTP_TYPE_UINT32, MTP_FORM_Range,
         Bytes().u32(0).u32(0xFFFFFFFF).u32(1), true, MTP_MaxRangeValues, "0, 1, 2, "},
        {"range cut after min", MTP_TYPE_UINT16, MTP_FORM_Range, Bytes().u16(1), false, 0, ""},
        {"enumeration", MTP_TYPE_UINT16, MTP_FORM_Enumeration,
         Bytes().u16(3).u16(280).u16(560).u16(800), true, 3, "280, 560, 800, "},
        {"enumeration count beyond the bytes", MTP_TYPE_UINT16, MTP_FORM_Enumeration,
         Bytes().u16(60000).u16(280), false, 0, ""},
        {"enumeration without count", MTP_TYPE_UINT16, MTP_FORM_Enumeration, Bytes().u8(1), false,
         0, ""},
        {"form DateTime is not parsed", MTP_TYPE_UINT16, 3, Bytes(), false, 0, ""},
    };
    // One capture serves every case, so the cap message checked after the loop may come from any
    // of them.
    test_support::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(c.bytes);
        mtp_dataset_t set;
        // Initialising succeeds for every case, including form 3, so each failure comes from the
        // parse alone.
        ASSERT_TRUE(mtp_dataset_initialise(set, c.form, c.type));
        unsigned long cursor = 0;
        EXPECT_EQ(mtp_dataset_parse(set, buffer.b, cursor), c.ok);
        if (c.ok) {
            // A successful parse stores the values as the array counterpart of the element type.
            EXPECT_EQ(set.values.type, mtp_datatype_to_array(c.type));
            EXPECT_EQ(mtp_datavalue_num_elements(set.values), c.count);
            // rfind with position 0 is a prefix test. The capped case compares only its first
            // three values, and an empty text matches anything, so the zero-count cases rest on
            // the count check alone.
            EXPECT_EQ(values_text(set.values).rfind(c.text, 0), 0u)
                << values_text(set.values).substr(0, 80);
        }
        mtp_dataset_release(set);
    }
    // The cap is reported in the log as 65535 values.
    EXPECT_TRUE(log.Contains("MTP dataset range cut at 65535 values"));
}

// A Range needs arithmetic on its elements, so a string type is refused, and the message names the
// type.
TEST(MtpDataset, RangeOfStringsFailsWithItsTypeName) {
    test_support::LogCapture log;
    Buffer buffer(Bytes().str("a").str("z").str("b"));
    mtp_dataset_t set;
    mtp_dataset_initialise(set, MTP_FORM_Range, MTP_TYPE_STR);
    unsigned long cursor = 0;
    EXPECT_FALSE(mtp_dataset_parse(set, buffer.b, cursor));
    EXPECT_TRUE(log.Contains("Invalid type for dataset range: STR: "));
    mtp_dataset_release(set);
}

TEST(MtpDataset, StringEnumerationFindsByText) {
    Buffer buffer(Bytes().u16(3).str("Card").str("SDRAM").str("Both"));
    mtp_dataset_t set;
    mtp_dataset_initialise(set, MTP_FORM_Enumeration, MTP_TYPE_STR);
    unsigned long cursor = 0;
    ASSERT_TRUE(mtp_dataset_parse(set, buffer.b, cursor));
    // The STR element type is stored as its ASTR array.
    EXPECT_EQ(set.values.type, MTP_TYPE_ASTR);
    mtp_datavalue_t value;
    mtp_datavalue_initialise(value, MTP_TYPE_STR);
    stringbuffer_set(value.text, string_make("SDRAM"));
    // Strings are matched by their text. SDRAM is at position 1, and a text missing from the set
    // gives -1.
    EXPECT_EQ(mtp_datavalue_find_index(set.values, value), 1);
    stringbuffer_set(value.text, string_make("Disk"));
    EXPECT_EQ(mtp_datavalue_find_index(set.values, value), -1);
    // Each element is a value of its own, which the test releases. An index past the end gives an
    // Undefined value rather than a failure.
    mtp_datavalue_t element = mtp_datavalue_get_element(set.values, 2);
    EXPECT_EQ(element.type, MTP_TYPE_STR);
    EXPECT_STREQ(element.text.view.text, "Both");
    mtp_datavalue_release(element);
    element = mtp_datavalue_get_element(set.values, 3);
    EXPECT_EQ(element.type, MTP_TYPE_Undefined);
    mtp_datavalue_release(element);
    mtp_datavalue_release(value);
    mtp_dataset_release(set);
}

TEST(MtpDatavalue, FindIndexNeedsMatchingTypes) {
    // The count is 2, followed by the UINT16 values 0xFFFF and 7.
    Buffer buffer(Bytes().u16(2).u16(0xFFFF).u16(7));
    mtp_dataset_t set;
    mtp_dataset_initialise(set, MTP_FORM_Enumeration, MTP_TYPE_UINT16);
    unsigned long cursor = 0;
    ASSERT_TRUE(mtp_dataset_parse(set, buffer.b, cursor));
    mtp_datavalue_t value;
    mtp_datavalue_initialise(value, MTP_TYPE_UINT16);
    value.scalar.u16 = 7;
    EXPECT_EQ(mtp_datavalue_find_index(set.values, value), 1);
    // The same number 7 held as a UINT32 is not found, so the type must match before values are
    // compared.
    value.type = MTP_TYPE_UINT32;
    value.scalar.u32 = 7;
    EXPECT_EQ(mtp_datavalue_find_index(set.values, value), -1);
    // Element text and sign handling by width.
    EXPECT_EQ(mtp_datavalue_to_int(set.values, 0), 0xFFFF);
    EXPECT_EQ(mtp_datavalue_to_int(set.values, 9), 0);
    mtp_datavalue_t signed_value;
    mtp_datavalue_initialise(signed_value, MTP_TYPE_INT16);
    signed_value.scalar.i16 = -1333;
    // A signed INT16 keeps its sign when widened.
    EXPECT_EQ(mtp_datavalue_to_int(signed_value), -1333);
    mtp_datavalue_release(signed_value);
    mtp_datavalue_release(value);
    mtp_dataset_release(set);
}

TEST(MtpDatavalue, WriteOnlyScalarsAndStrings) {
    Buffer buffer;
    unsigned long cursor = 0;
    mtp_datavalue_t value;
    mtp_datavalue_initialise(value, MTP_TYPE_AUINT16);
    // An array value is refused and nothing reaches the buffer.
    EXPECT_FALSE(mtp_datavalue_write(value, buffer.b, cursor));
    EXPECT_EQ(buffer.b.len, 0u);
    mtp_datavalue_release(value);
    mtp_datavalue_initialise(value, MTP_TYPE_INT16);
    value.scalar.i16 = -300;
    ASSERT_TRUE(mtp_datavalue_write(value, buffer.b, cursor));
    // -300 as a 16-bit value is 0xFED4, written low byte first.
    EXPECT_EQ(buffer.bytes(), (std::vector<uint8_t>{0xD4, 0xFE}));
    mtp_datavalue_release(value);
}

TEST(MtpPropertyText, DisplayTexts) {
    struct Case {
        int32_t code;
        int32_t type;
        int64_t value;
        const char* text;
    };
    // The texts follow scaling rules. FNumber is divided by 100. ExposureTime counts
    // ten-thousandths of a second: 40 is 1/250 s, 3 gives 10000/3 = 3333, and 4000 gives 1/2.5.
    // Exposure bias is divided by 1000 and rounded to one decimal, so 667 becomes 0.7. A code with
    // no text gives unknown, and an array value prints 0.
    const Case cases[] = {
        {MTP_PROPERTY_FNumber, MTP_TYPE_UINT16, 800, "8"},
        {MTP_PROPERTY_FNumber, MTP_TYPE_UINT16, 560, "5.6"},
        {MTP_PROPERTY_FNumber, MTP_TYPE_UINT16, 710, "7.1"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 20000, "2"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 40, "1/250"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 3, "1/3333"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 4000, "1/2.5"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 5000, "1/2"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 15000, "1.5"},
        {MTP_PROPERTY_ExposureTime, MTP_TYPE_UINT32, 0, "0"},
        {MTP_PROPERTY_ExposureIndex, MTP_TYPE_UINT16, 6400, "6400"},
        {MTP_PROPERTY_ExposureBiasCompensation, MTP_TYPE_INT16, -1333, "-1.3"},
        {MTP_PROPERTY_ExposureBiasCompensation, MTP_TYPE_INT16, 667, "0.7"},
        {MTP_PROPERTY_ExposureBiasCompensation, MTP_TYPE_INT16, 0, "0.0"},
        {MTP_PROPERTY_CompressionSetting, MTP_TYPE_UINT8, 7, "RAW + JPEG Fine"},
        {MTP_PROPERTY_WhiteBalance, MTP_TYPE_UINT16, 0x8012, "Custom color temp"},
        {MTP_PROPERTY_ExposureProgramMode, MTP_TYPE_UINT16, 0x8051, "USER 2"},
        {MTP_PROPERTY_FocusMode, MTP_TYPE_UINT16, 99, "unknown"},
        {MTP_PROPERTY_FNumber, MTP_TYPE_AUINT16, 0, "0"},
    };
    // One buffer is reused for every case. The whole-text checks show that each call replaces its
    // contents rather than adding to them.
    stringbuffer_t text;
    stringbuffer_initialise(text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mtp_datavalue_t value;
        mtp_datavalue_initialise(value, c.type);
        // The union is zeroed first, so the narrower member written below leaves no stale high
        // bytes. The AUINT16 case, which writes no member, then holds a known value.
        value.scalar.u64 = 0;
        if (c.type == MTP_TYPE_INT16)
            value.scalar.i16 = static_cast<int16_t>(c.value);
        else if (c.type == MTP_TYPE_UINT8)
            value.scalar.u8 = static_cast<uint8_t>(c.value);
        else if (c.type == MTP_TYPE_UINT16)
            value.scalar.u16 = static_cast<uint16_t>(c.value);
        else if (c.type == MTP_TYPE_UINT32)
            value.scalar.u32 = static_cast<uint32_t>(c.value);
        mtp_generic_compute_property_str(text, value, static_cast<mtp_property_t>(c.code));
        EXPECT_STREQ(text.view.text, c.text);
        mtp_datavalue_release(value);
    }
    mtp_datavalue_t value;
    mtp_datavalue_initialise(value, MTP_TYPE_STR);
    stringbuffer_set(value.text, string_make("Large"));
    // A string value is shown as its own text.
    mtp_generic_compute_property_str(text, value, MTP_PROPERTY_ImageSize);
    EXPECT_STREQ(text.view.text, "Large");
    mtp_datavalue_release(value);
    stringbuffer_release(text);
}
