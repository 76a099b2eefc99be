// The EOS driver's tables: display texts of property values and log names of the EOS camera
// interface's codes (with the warning and fallback for what they do not hold), the image
// quality codes, ISO numbers, and the recognition of camera models from descriptions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "log_capture.h"
#include "velk/camera/src/eos/eos_sdk.h"

using namespace velk;

namespace {

// The form every text lookup below shares, so that one case list can mix all the tables.
typedef const char* (*name_t)(EdsUInt32 code);

// One case: a name for the failure trace, the lookup, the code and the text expected back.
struct text_case_t {
    const char* name;
    name_t lookup;
    EdsUInt32 code;
    const char* text;
};

} // namespace

TEST(EosNames, CodesGiveTheirTexts) {
    const text_case_t cases[] = {
        {"aperture", EosSdk::GetApertureString, 0x08, "1"},
        {"aperture, second code", EosSdk::GetApertureString, 0x0D, "1.2"},
        {"aperture 5.0", EosSdk::GetApertureString, 0x2D, "5.0"},
        {"aperture, last", EosSdk::GetApertureString, 0x70, "91"},
        {"aperture none", EosSdk::GetApertureString, 0x00, "unknown"},
        {"shutter bulb", EosSdk::GetShutterSpeedString, 0x0C, "Bulb"},
        {"shutter seconds", EosSdk::GetShutterSpeedString, 0x2B, "3.2"},
        {"shutter, second code", EosSdk::GetShutterSpeedString, 0x45, "0.3"},
        {"shutter fraction", EosSdk::GetShutterSpeedString, 0x6D, "1/100"},
        {"shutter, last", EosSdk::GetShutterSpeedString, 0xA0, "1/8000"},
        {"iso lowest", EosSdk::GetIsoString, 0x28, "6"},
        {"iso 100", EosSdk::GetIsoString, 0x48, "100"},
        {"iso highest", EosSdk::GetIsoString, 0x98, "102400"},
        {"exposure zero", EosSdk::GetExposureString, 0x00, "0"},
        {"exposure third", EosSdk::GetExposureString, 0x03, "+0.3"},
        {"exposure half", EosSdk::GetExposureString, 0x0C, "+1.5"},
        {"exposure +4.7", EosSdk::GetExposureString, 0x25, "+4.7"},
        {"exposure +5", EosSdk::GetExposureString, 0x28, "+5"},
        {"exposure -0.3", EosSdk::GetExposureString, 0xFD, "-0.3"},
        {"exposure -1.5", EosSdk::GetExposureString, 0xF4, "-1.5"},
        {"exposure -4.7", EosSdk::GetExposureString, 0xDB, "-4.7"},
        {"exposure -5", EosSdk::GetExposureString, 0xD8, "-5"},
        {"mode manual", EosSdk::GetAEModeString, 3, "Manual"},
        {"mode bulb", EosSdk::GetAEModeString, 4, "Bulb"},
        {"mode, after the gap", EosSdk::GetAEModeString, 19, "CreativeAuto"},
        {"mode, last", EosSdk::GetAEModeString, 22, "SceneIntelligentAuto"},
        {"mode unknown", EosSdk::GetAEModeString, 0xFFFFFFFF, "Unknown"},
        {"metering", EosSdk::GetMeteringModeString, 5, "Center-weighted"},
        {"drive single", EosSdk::GetDriveModeString, 0, "Single Frame"},
        {"drive timer", EosSdk::GetDriveModeString, 0x11, "2s Timer"},
        {"focus", EosSdk::GetAFModeString, 2, "AI Focus"},
        {"white balance auto", EosSdk::GetWhiteBalanceString, 0, "AUTO"},
        {"white balance kelvin", EosSdk::GetWhiteBalanceString, 9, "Color Temperature"},
        {"white balance, last", EosSdk::GetWhiteBalanceString, 21, "Custom PC5"},
        {"storage camera", EosSdk::GetSaveToString, 1, "Card"},
        {"storage host", EosSdk::GetSaveToString, 2, "Disk"},
        {"storage both", EosSdk::GetSaveToString, 3, "Both"},
        {"image jpeg", EosSdk::GetImageTypeString, 1, "jpg"},
        {"image cr2", EosSdk::GetImageTypeString, 6, "cr2"},
        {"image movie", EosSdk::GetImageTypeString, 7, "mov"},
        {"error ok", EosSdk::GetErrorString, 0x00, "EDS_ERR_OK"},
        {"error not supported", EosSdk::GetErrorString, 0x07, "EDS_ERR_NOT_SUPPORTED"},
        {"error busy", EosSdk::GetErrorString, 0x81, "EDS_ERR_DEVICE_BUSY"},
        {"error disconnected", EosSdk::GetErrorString, 0xC1, "EDS_ERR_COMM_DISCONNECTED"},
        {"error ptp", EosSdk::GetErrorString, 0x2003, "EDS_ERR_SESSION_NOT_OPEN"},
        {"error ptp busy", EosSdk::GetErrorString, 0x2019, "EDS_ERR_PTP_DEVICE_BUSY"},
        {"error capture", EosSdk::GetErrorString, 0x8D01, "EDS_ERR_TAKE_PICTURE_AF_NG"},
        {"error vendor", EosSdk::GetErrorString, 0xA102, "EDS_ERR_OBJECT_NOTREADY"},
        {"error stream", EosSdk::GetErrorString, EDS_ERR_STREAM_WRITE_ERROR,
         "EDS_ERR_STREAM_WRITE_ERROR"},
        {"error mask", EosSdk::GetErrorString, 0x80000000, "EDS_ISSPECIFIC_MASK"},
        {"property first", EosSdk::GetPropertyIdString, 0x0002, "kEdsPropID_ProductName"},
        {"property capture", EosSdk::GetPropertyIdString, 0x040A, "kEdsPropID_AvailableShots"},
        {"property live view", EosSdk::GetPropertyIdString, 0x0545, "kEdsPropID_Evf_ImageClipRect"},
        {"property gps", EosSdk::GetPropertyIdString, 0x0800, "kEdsPropID_GPSVersionID"},
        {"property unknown", EosSdk::GetPropertyIdString, 0xFFFF, "kEdsPropID_Unknown"},
        {"property flag", EosSdk::GetPropertyIdString, 0x80000000, "kEdsPropID_AtCapture_Flag"},
        {"state all", EosSdk::GetStateString, 0x300, "kEdsStateEvent_All"},
        {"state bulb", EosSdk::GetStateString, 0x310, "kEdsStateEvent_BulbExposureTime"},
        {"object created", EosSdk::GetObjectString, 0x204, "kEdsObjectEvent_DirItemCreated"},
        {"object, last", EosSdk::GetObjectString, 0x20D, "kEdsObjectEvent_VolumeRemoved"},
        {"property event", EosSdk::GetPropertyString, 0x102,
         "kEdsPropertyEvent_PropertyDescChanged"},
    };
    for (const text_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.lookup(c.code), c.text);
    }
}

// A code a table lacks gives a fallback text and a warning naming the table and the code in
// lowercase hex without leading zeros: 0x0013FF0E shows as 0x13ff0e, and 17 as 0x11.
TEST(EosNames, CodesOutsideATableWarnAndFallBack) {
    struct unknown_case_t {
        const char* name;
        name_t lookup;
        EdsUInt32 code;
        const char* text;
        const char* warning;
    };
    // The ISO table falls back to AUTO rather than unknown, whatever the code. The exposure code
    // 0xFFFFFFFD, which is -3 as a signed 32-bit value, is refused; only its one-byte form 0xFD
    // maps to -0.3.
    const unknown_case_t cases[] = {
        {"aperture", EosSdk::GetApertureString, 0x09, "unknown",
         "Failed to map EOS Aperture value: 0x9"},
        {"shutter", EosSdk::GetShutterSpeedString, 0x11, "unknown",
         "Failed to map EOS ShutterSpeed value: 0x11"},
        // The camera's automatic ISO shows as such, with the same warning.
        {"iso auto", EosSdk::GetIsoString, 0x00, "AUTO", "Failed to map EOS ISO value: 0x0"},
        {"iso", EosSdk::GetIsoString, 0x49, "AUTO", "Failed to map EOS ISO value: 0x49"},
        {"exposure", EosSdk::GetExposureString, 0x29, "unknown",
         "Failed to map EOS Exposure value: 0x29"},
        {"exposure, sign-extended", EosSdk::GetExposureString, 0xFFFFFFFD, "unknown",
         "Failed to map EOS Exposure value: 0xfffffffd"},
        {"mode", EosSdk::GetAEModeString, 16, "unknown", "Failed to map EOS AE Mode value: 0x10"},
        {"metering", EosSdk::GetMeteringModeString, 2, "unknown",
         "Failed to map EOS Metering Mode value: 0x2"},
        {"drive", EosSdk::GetDriveModeString, 3, "unknown",
         "Failed to map EOS Drive Mode value: 0x3"},
        {"focus", EosSdk::GetAFModeString, 4, "unknown", "Failed to map EOS AF Mode value: 0x4"},
        {"white balance", EosSdk::GetWhiteBalanceString, 7, "unknown",
         "Failed to map EOS White Balance value: 0x7"},
        {"storage", EosSdk::GetSaveToString, 4, "unknown",
         "Failed to map EOS Storage Mode value: 0x4"},
        {"image", EosSdk::GetImageTypeString, 3, "unknown",
         "Failed to map EOS Image Type value: 0x3"},
        {"quality", EosSdk::GetQualityString, 0x0013FF0E, "unknown",
         "Failed to map EOS Quality value: 0x13ff0e"},
        {"error", EosSdk::GetErrorString, 0x9999, "unknown", "Failed to map EOS Error: 0x9999"},
        {"property id", EosSdk::GetPropertyIdString, 0x999, "unknown",
         "Failed to map EOS Property ID: 0x999"},
        {"state event", EosSdk::GetStateString, 0x30A, "unknown",
         "Failed to map EOS State event: 0x30a"},
        {"object event", EosSdk::GetObjectString, 0x20B, "unknown",
         "Failed to map EOS Object event: 0x20b"},
        {"property event", EosSdk::GetPropertyString, 0x103, "unknown",
         "Failed to map EOS Property event: 0x103"},
    };
    // One capture serves all cases and is cleared before each, so a warning left by an earlier
    // case cannot satisfy a later one.
    test_support::LogCapture log;
    for (const unknown_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_STREQ(c.lookup(c.code), c.text);
        // The WARNING] prefix pins the level and the newline closes the match, so a warning for
        // 0x10 would not pass for an expected 0x1.
        EXPECT_TRUE(log.Contains(std::string("WARNING] ") + c.warning + "\n")) << log.Text();
    }
}

// A quality code carries its first image in the upper 16 bits and a second image, or none, in the
// lower 16. For instance, 0x00640013 is a RAW with a Jpeg Large Fine: the text joins both, each
// followed by a space, and a capture gives 2 files. Lower halves of 0xFF0F and 0x0000 mean one
// image and 1 file.
TEST(EosQuality, CodesNameTheirImagesAndCountTheirFiles) {
    struct quality_case_t {
        const char* name;
        EdsUInt32 code;
        const char* text;
        int photos;
    };
    const quality_case_t cases[] = {
        {"jpeg large fine", 0x0013FF0F, "Jpeg Large Fine ", 1},
        {"jpeg large normal", 0x0012FF0F, "Jpeg Large Normal ", 1},
        {"jpeg large", 0x0010FF0F, "Jpeg Large ", 1},
        {"jpeg middle1", 0x0510FF0F, "Jpeg Middle1 ", 1},
        {"jpeg small1 normal", 0x0E12FF0F, "Jpeg Small1 Normal ", 1},
        {"jpeg small2", 0x0F13FF0F, "Jpeg Small2 ", 1},
        {"jpeg small3", 0x1013FF0F, "Jpeg Small3 ", 1},
        {"raw", 0x0064FF0F, "RAW ", 1},
        {"medium raw", 0x0164FF0F, "MRAW(SRAW1) ", 1},
        {"small raw", 0x0264FF0F, "SRAW(SRAW2) ", 1},
        {"raw and jpeg", 0x00640013, "RAW + Jpeg Large Fine ", 2},
        {"raw and plain jpeg", 0x00640010, "RAW + Jpeg Large ", 2},
        {"medium raw and jpeg", 0x01641013, "MRAW(SRAW1) + Jpeg Small3 ", 2},
        {"small raw and jpeg", 0x02640610, "SRAW(SRAW2) + Jpeg Middle2 ", 2},
        // Older bodies: no second image is 0x0000, and a RAW is of the CRW kind.
        {"older raw", 0x00240000, "RAW ", 1},
        {"older jpeg", 0x01130000, "Jpeg Middle Fine ", 1},
        {"older small jpeg", 0x02120000, "Jpeg Small Normal ", 1},
    };
    for (const quality_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(EosSdk::GetQualityString(c.code), c.text);
        EXPECT_EQ(EosSdk::GetPhotosPerCaptureQuality(c.code), c.photos);
    }
}

// Every combination of the listed parts is tried: 4 kinds by 8 sizes by 4 compressions by 34
// second halves makes 4352 codes. The lookup knows 66 of them, and those share 59 distinct texts.
TEST(EosQuality, SixtySixCodesShareFiftyNineTexts) {
    // Every code composed of plausible image parts: kinds, sizes and compressions of a first
    // image, with no second image or with a JPEG one.
    const EdsUInt32 kinds[] = {1, 2, 4, 6};
    const EdsUInt32 sizes[] = {0, 1, 2, 5, 6, 14, 15, 16};
    const EdsUInt32 compressions[] = {0, 2, 3, 4};
    // The two forms of no second image: 0xFF0F, and 0x0000 as older bodies give it.
    std::set<EdsUInt32> seconds = {0xFF0F, 0x0000};
    for (EdsUInt32 size : sizes)
        for (EdsUInt32 compression : compressions)
            seconds.insert(size << 8 | 1 << 4 | compression);
    std::set<EdsUInt32> codes;
    std::set<std::string> texts;
    for (EdsUInt32 kind : kinds)
        for (EdsUInt32 size : sizes)
            for (EdsUInt32 compression : compressions)
                for (EdsUInt32 second : seconds) {
                    // The first image is packed the same way into the upper half. Kind 1, size 0
                    // and compression 3 give 0x13, shifted to 0x00130000, and with 0xFF0F the code
                    // 0x0013FF0F, Jpeg Large Fine alone.
                    EdsUInt32 code = (size << 8 | kind << 4 | compression) << 16 | second;
                    std::string text = EosSdk::GetQualityString(code);
                    // Most combinations are unknown; they are neither counted nor checked for the
                    // trailing space.
                    if (text == "unknown")
                        continue;
                    codes.insert(code);
                    texts.insert(text);
                    // Each known text ends in a space so another can follow; a failure prints the
                    // code in hex.
                    EXPECT_EQ(text.back(), ' ') << std::hex << code;
                }
    EXPECT_EQ(codes.size(), 66u);
    // 66 - 59 = 7 codes repeat a text that another code already gives. RAW, for one, comes both
    // from 0x0064FF0F and from the older 0x00240000.
    EXPECT_EQ(texts.size(), 59u);
}

// The three-part form writes the kind in capitals with no trailing space, and RAW texts carry no
// compression. An unknown kind is written as unknown before the size, while an unknown size or
// compression is left out, so 1, 99, 99 gives JPEG alone. Size 1 reads Medium here but Middle in
// the quality text of 0x01130000.
TEST(EosQuality, TextFromParts) {
    struct parts_case_t {
        EdsUInt32 type, size, compression;
        const char* text;
    };
    const parts_case_t cases[] = {
        {1, 0, 3, "JPEG Large Fine"},
        {1, 1, 2, "JPEG Medium Normal"},
        {1, 16, 5, "JPEG Small3 SuperFine"},
        {1, 6, 4, "JPEG Medium2 Lossless"},
        {6, 1, 4, "RAW Medium"},
        {2, 14, 3, "RAW Small1"},
        {4, 0, 0, "RAW Large"},
        {3, 2, 3, "unknown Small"},
        {1, 99, 99, "JPEG"},
    };
    for (const parts_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(EosSdk::GetQualityString(c.type, c.size, c.compression), c.text);
    }
}

// Each pair converts both ways, for example code 0x48 to 100 and back. A value either table lacks
// gives a fixed answer and a warning.
TEST(EosIso, NumbersConvertBothWays) {
    const struct {
        EdsUInt32 code, number;
    } cases[] = {{0x28, 6},     {0x48, 100},   {0x4B, 125},   {0x6D, 2500},
                 {0x80, 12800}, {0x90, 51200}, {0x98, 102400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(EosSdk::ConvertToIso(c.code), c.number);
        EXPECT_EQ(EosSdk::ConvertFromIso(c.number), c.code);
    }
    test_support::LogCapture log;
    // Code 0, which GetIsoString shows as AUTO, has no number: ConvertToIso answers 100 and warns.
    EXPECT_EQ(EosSdk::ConvertToIso(0), 100u);
    EXPECT_TRUE(log.Contains("Failed to convert to EOS ISO value: 0x0\n")) << log.Text();
    // An ISO number with no code, 300 here, gives 0xFFFFFFFF and a warning rather than the nearest
    // code.
    EXPECT_EQ(EosSdk::ConvertFromIso(300), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("Failed to convert from EOS ISO value: 300\n")) << log.Text();
}

// Upper or lower case makes no difference, and hyphens and underscores do not block a match, as
// the 650D, 70D and 1DC cases show. Whole names count: Kiss X70 is 1200D rather than the 100D of
// Kiss X7, and 5DS and R5 give Unknown. Kiss X7, Rebel SL1 and 100D all lead to one body.
TEST(EosModel, DescriptionsNameTheirBodies) {
    // Only the first 255 characters count: this one is cut after its "5".
    std::string long_description = std::string(253, 'A') + " 5D";
    // The description is 32 copies of EOS, so the model word comes 33rd; the expected Unknown
    // shows that this word is not reached.
    std::string many_words;
    for (int i = 0; i < 32; ++i)
        many_words += "EOS ";
    many_words += "5D"; // the 33rd word
    struct model_case_t {
        std::string description;
        EosSdk::Model model;
    };
    const model_case_t cases[] = {
        {"Canon EOS 5D Mark III", EosSdk::Model_5DMarkIII},
        {"Canon EOS 5D Mark II", EosSdk::Model_5DMarkII},
        {"Canon EOS 5D", EosSdk::Model_5D},
        {"Canon EOS REBEL T3i", EosSdk::Model_600D},
        {"Canon EOS REBEL T3", EosSdk::Model_1100D},
        {"Canon EOS Kiss X70", EosSdk::Model_1200D},
        {"Canon EOS Kiss X7", EosSdk::Model_100D},
        {"Canon EOS Kiss X7i", EosSdk::Model_700D},
        {"Canon EOS Kiss Digital X", EosSdk::Model_400D},
        {"Canon EOS Kiss Digital N", EosSdk::Model_350D},
        {"Canon EOS DIGITAL REBEL XSi", EosSdk::Model_450D},
        {"Canon EOS DIGITAL REBEL XS", EosSdk::Model_1000D},
        {"Canon EOS Rebel SL1", EosSdk::Model_100D},
        {"EOS 100D", EosSdk::Model_100D},
        {"canon eos 650d", EosSdk::Model_650D},
        {"Canon_EOS_70D", EosSdk::Model_70D},
        {"Canon EOS 1D X", EosSdk::Model_1DX},
        {"Canon EOS-1D X Mark II", EosSdk::Model_1DX},
        {"Canon EOS-1DC", EosSdk::Model_1DC},
        {"Canon EOS-1D C", EosSdk::Model_1DC},
        {"Canon EOS-1D Mark IV", EosSdk::Model_1DMarkIV},
        {"Canon EOS-1D Mark III", EosSdk::Model_Unknown},
        {"Canon PowerShot", EosSdk::Model_Unknown},
        {"Canon EOS R5", EosSdk::Model_Unknown},
        {"Canon EOS 5DS", EosSdk::Model_Unknown},
        {" - _,.\t", EosSdk::Model_Unknown},
        {"", EosSdk::Model_Unknown},
        {long_description, EosSdk::Model_Unknown},
        {many_words, EosSdk::Model_Unknown},
    };
    for (const model_case_t& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(EosSdk::GetModel(c.description.c_str()), c.model);
    }
    // A null description gives Unknown rather than being read.
    EXPECT_EQ(EosSdk::GetModel(nullptr), EosSdk::Model_Unknown);
}

// Both abilities are checked for every model. Type 1 holds only for 5D and 350D, and auto focus is
// missing on exactly the seven listed models, Model_Unknown among them.
TEST(EosModel, NamesAndAbilities) {
    const std::set<int> type1 = {EosSdk::Model_5D, EosSdk::Model_350D};
    const std::set<int> no_autofocus = {
        EosSdk::Model_5D,   EosSdk::Model_40D,   EosSdk::Model_350D,   EosSdk::Model_400D,
        EosSdk::Model_450D, EosSdk::Model_1000D, EosSdk::Model_Unknown};
    // Every integer from 0 to Model_Unknown is cast to a model, so Model_Unknown must be the
    // highest model for all of them to be covered.
    for (int m = 0; m <= EosSdk::Model_Unknown; ++m) {
        EosSdk::Model model = EosSdk::Model(m);
        SCOPED_TRACE(EosSdk::GetCStr(model));
        EXPECT_EQ(EosSdk::IsType1(model), type1.count(m) == 1);
        EXPECT_EQ(EosSdk::SupportsAutoFocus(model), no_autofocus.count(m) == 0);
    }
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model_1DMarkIV), "1D Mark IV");
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model_5DMarkIII), "5D Mark III");
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model_100D), "100D");
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model_1200D), "1200D");
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model_Unknown), "Unknown");
    // A value outside the enumeration, -1, also gives Unknown.
    EXPECT_STREQ(EosSdk::GetCStr(EosSdk::Model(-1)), "Unknown");
}
