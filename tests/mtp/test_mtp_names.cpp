// The name tables: the engine's names for every vendor, each vendor's own names only for
// its cameras (vendor code ranges overlap), the vendor a DeviceInfo names its codes by,
// and the manufacturer and model recognisers over the registered vendors.
#include <gtest/gtest.h>

#include <cstdint>

#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"

using namespace velk;

namespace {

constexpr uint32_t Fuji = 0x0000000E; // a vendor without tables of its own

// The vendors' tables as the driver registers them. Only the names: the Nikon module's
// set-up would change what the other engine tests drive.
class MtpNames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mtp_names_register(mtp_nikon_names));
        mtp_canon_register_names();
    }
};

typedef const char* (*lookup_t)(uint32_t vendor, int32_t code);

struct name_case_t {
    const char* name;
    lookup_t lookup;
    int32_t code;
    const char* standard; // for a camera without vendor tables, Fuji's and Canon's
    const char* on_nikon; // for a Nikon camera
};

} // namespace

TEST_F(MtpNames, EachVendorsCodesAreNamedOnlyOnItsOwnCameras) {
    const name_case_t cases[] = {
        {"PTP operation", mtp_command_to_cstr, 0x1009, "GetObject", "GetObject"},
        {"last PTP operation", mtp_command_to_cstr, 0x101C, "InitiateOpenCapture",
         "InitiateOpenCapture"},
        {"MTP operation", mtp_command_to_cstr, 0x9801, "GetObjectPropsSupported",
         "GetObjectPropsSupported"},
        {"Nikon operation", mtp_command_to_cstr, 0x940B, "unknown", "Nikon_GetSpecificSizeObject"},
        {"PTP event", mtp_event_to_cstr, 0x400D, "CaptureComplete", "CaptureComplete"},
        {"Nikon event", mtp_event_to_cstr, 0xC101, "unknown", "Nikon_ObjectAddedInSdram"},
        {"PTP response", mtp_response_to_cstr, 0x2019, "Device_Busy", "Device_Busy"},
        {"last PTP response", mtp_response_to_cstr, 0x2020,
         "Specification_of_Destination_Unsupported", "Specification_of_Destination_Unsupported"},
        {"MTP response", mtp_response_to_cstr, 0xA80A, "ObjectProp_Not_Supported",
         "ObjectProp_Not_Supported"},
        {"Nikon response", mtp_response_to_cstr, 0xA001, "unknown", "Nikon_Hardware_Error"},
        {"PTP property", mtp_property_to_cstr, 0x5010, "ExposureBiasCompensation",
         "ExposureBiasCompensation"},
        {"MTP property", mtp_property_to_cstr, 0xD401, "SynchronizationPartner",
         "SynchronizationPartner"},
        // Fuji's bodies use 0xD0xx for properties of their own.
        {"Nikon property in 0xD0xx", mtp_property_to_cstr, 0xD013, "unknown",
         "Nikon_ShootingBankNameC"},
        {"Nikon property in 0xD3xx", mtp_property_to_cstr, 0xD303, "unknown",
         "Nikon_UseDeviceStageFlag"},
        {"no one's property", mtp_property_to_cstr, 0x1234, "unknown", "unknown"},
    };
    for (const name_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.lookup(MTP_VENDOR_Nikon, c.code), c.on_nikon);
        for (uint32_t vendor : {MTP_VENDOR_None, MTP_VENDOR_Microsoft, Fuji, MTP_VENDOR_Canon}) {
            SCOPED_TRACE(vendor);
            EXPECT_STREQ(c.lookup(vendor, c.code), c.standard);
        }
    }
    // Value names: the vendor's own property, and a standard one for every vendor.
    EXPECT_STREQ(mtp_property_to_cstr(MTP_VENDOR_Nikon, MTP_NIKON_RecordingMedia, 1), "Disk");
    EXPECT_STREQ(mtp_property_to_cstr(Fuji, MTP_NIKON_RecordingMedia, 1), "unknown");
    EXPECT_STREQ(mtp_property_to_cstr(MTP_VENDOR_Nikon, MTP_PROPERTY_WhiteBalance, 2), "AUTO");
    EXPECT_STREQ(mtp_property_to_cstr(Fuji, MTP_PROPERTY_WhiteBalance, 2), "AUTO");
    // The engine's own tables.
    EXPECT_STREQ(mtp_format_to_cstr(0x3801), "EXIF_JPEG");
    EXPECT_STREQ(mtp_datatype_to_cstr(0x4FFF), "ASTR");
    EXPECT_STREQ(mtp_datasetform_to_cstr(8), "unknown");
    EXPECT_TRUE(mtp_format_is_video(0x300D));
    EXPECT_FALSE(mtp_format_is_video(0x3801));
}

TEST_F(MtpNames, TheDeviceInfoSaysWhichVendorNamesTheCodes) {
    const struct {
        const char* name;
        uint32_t extension_id;
        const char* manufacturer;
        uint32_t vendor;
    } cases[] = {
        {"Nikon", MTP_VENDOR_Nikon, "Nikon Corporation", MTP_VENDOR_Nikon},
        {"Canon", MTP_VENDOR_Canon, "Canon Inc.", MTP_VENDOR_Canon},
        {"Fuji", Fuji, "FUJIFILM", MTP_VENDOR_None},
        {"Fuji calling itself Nikon", Fuji, "Nikon", MTP_VENDOR_None},
        {"no extension", MTP_VENDOR_None, "Fennick", MTP_VENDOR_None},
        // In MTP mode a camera reports the MTP extension but answers in its maker's codes.
        {"Nikon in MTP mode", MTP_VENDOR_Microsoft, "NIKON CORPORATION", MTP_VENDOR_Nikon},
        {"Fuji in MTP mode", MTP_VENDOR_Microsoft, "FUJIFILM", MTP_VENDOR_None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mtp_names_vendor(c.extension_id, string_make(c.manufacturer)), c.vendor);
    }
}

TEST_F(MtpNames, ManufacturersAndModelsAreRecognisedFromTheirVendorsTables) {
    EXPECT_EQ(mtp_manufacturer_from_cstr(string_make("Nikon Corporation")), MTP_MANUFACTURER_Nikon);
    EXPECT_EQ(mtp_manufacturer_from_cstr(string_make("Canon Inc.")), MTP_MANUFACTURER_Canon);
    EXPECT_EQ(mtp_manufacturer_from_cstr(string_make("FUJIFILM")), MTP_MANUFACTURER_Unknown);
    EXPECT_EQ(mtp_manufacturer_from_cstr(string_make("")), MTP_MANUFACTURER_Unknown);
    EXPECT_STREQ(mtp_manufacturer_to_cstr(MTP_MANUFACTURER_Nikon), "Nikon");
    EXPECT_STREQ(mtp_manufacturer_to_cstr(MTP_MANUFACTURER_Unknown), "unknown");

    const struct {
        int manufacturer;
        const char* text;
        int model;
    } models[] = {
        {MTP_MANUFACTURER_Nikon, "D300S", 0x2000D},
        {MTP_MANUFACTURER_Nikon, "nikon d300s", 0x2000D},
        {MTP_MANUFACTURER_Nikon, "D300", 0x2000C},
        {MTP_MANUFACTURER_Nikon, "D3", 0x20002},
        {MTP_MANUFACTURER_Nikon, "D3000", 0x20013},
        {MTP_MANUFACTURER_Nikon, "D800E", 0x20012},
        {MTP_MANUFACTURER_Nikon, "Df", 0x2001C},
        {MTP_MANUFACTURER_Nikon, "Coolpix", MTP_MODEL_Unknown},
        {MTP_MANUFACTURER_Nikon, "", MTP_MODEL_Unknown},
        {MTP_MANUFACTURER_Canon, "Canon EOS 600D", 0x10001},
        // A model is looked up among its own maker's bodies only.
        {MTP_MANUFACTURER_Nikon, "Canon EOS 600D", MTP_MODEL_Unknown},
        {MTP_MANUFACTURER_Unknown, "D800", MTP_MODEL_Unknown},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(mtp_model_from_cstr(m.manufacturer, string_make(m.text)), m.model);
    }
    EXPECT_STREQ(mtp_model_to_cstr(0x2000D), "D300s");
    EXPECT_STREQ(mtp_model_to_cstr(0x10001), "600D");
    EXPECT_STREQ(mtp_model_to_cstr(MTP_MODEL_Unknown), "unknown");
}

TEST_F(MtpNames, AVendorsTablesAreReplacedByItsNextRegistration) {
    // Another vendor naming a code Nikon names too: each camera gets its own vendor's.
    static const mtp_code_name_t first[] = {{0xD013, "Other_First"}};
    static const mtp_code_name_t second[] = {{0xD013, "Other_Second"}};
    mtp_vendor_names_t other;
    other.extension_id = 0x7777;
    other.properties = mtp_code_names(first);
    static mtp_vendor_names_t registered_first, registered_second;
    registered_first = other;
    ASSERT_TRUE(mtp_names_register(registered_first));
    EXPECT_STREQ(mtp_property_to_cstr(0x7777, 0xD013), "Other_First");
    EXPECT_STREQ(mtp_property_to_cstr(MTP_VENDOR_Nikon, 0xD013), "Nikon_ShootingBankNameC");
    registered_second = other;
    registered_second.properties = mtp_code_names(second);
    ASSERT_TRUE(mtp_names_register(registered_second));
    EXPECT_STREQ(mtp_property_to_cstr(0x7777, 0xD013), "Other_Second");
    EXPECT_EQ(mtp_names_find(0x7777), &registered_second);
}
