// The display texts of the EOS camera interface's property values (aperture, shutter
// speed, ISO, exposure compensation, modes, white balance, storage, image types and image
// quality) and the ISO numbers.
#include <cstdio>
#include <string>
#include <vector>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eos_names.h"
#include "velk/camera/src/eos/eos_sdk.h"
#include "velk/core/log.h"

namespace velk {

// The scan is linear and returns the first row whose code matches, so if a code were listed twice,
// the earlier row would win. An empty table (count 0) or an unlisted code gives nullptr.
const char* eos_name_find(const eos_name_t* table, size_t count, uint32_t code) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

namespace {

// Lookup is by exact code. Several codes share one text (0x0C and 0x0D both give "1.2"). A code
// that is not listed goes through value_text's warning and comes back as "unknown".
const eos_name_t aperture_names[] = {
    {0x00, "unknown"}, {0x08, "1"},   {0x0B, "1.1"}, {0x0C, "1.2"}, {0x0D, "1.2"}, {0x10, "1.4"},
    {0x13, "1.6"},     {0x14, "1.8"}, {0x15, "1.8"}, {0x18, "2"},   {0x1B, "2.2"}, {0x1C, "2.5"},
    {0x1D, "2.5"},     {0x20, "2.8"}, {0x23, "3.2"}, {0x24, "3.5"}, {0x25, "3.5"}, {0x28, "4"},
    {0x2B, "4.5"},     {0x2C, "4.5"}, {0x2D, "5.0"}, {0x30, "5.6"}, {0x33, "6.3"}, {0x34, "6.7"},
    {0x35, "7.1"},     {0x38, "8"},   {0x3B, "9"},   {0x3C, "9.5"}, {0x3D, "10"},  {0x40, "11"},
    {0x43, "13"},      {0x44, "13"},  {0x45, "14"},  {0x48, "16"},  {0x4B, "18"},  {0x4C, "19"},
    {0x4D, "20"},      {0x50, "22"},  {0x53, "25"},  {0x54, "27"},  {0x55, "29"},  {0x58, "32"},
    {0x5B, "36"},      {0x5C, "38"},  {0x5D, "40"},  {0x60, "45"},  {0x63, "51"},  {0x64, "54"},
    {0x65, "57"},      {0x68, "64"},  {0x6B, "72"},  {0x6C, "76"},  {0x6D, "80"},  {0x70, "91"},
};

// As with the aperture table, several codes share one text and matching is exact. An unlisted code
// is logged and shown as "unknown".
const eos_name_t shutter_speed_names[] = {
    {0x00, "unknown"}, {0x0C, "Bulb"},   {0x10, "30"},     {0x13, "25"},     {0x14, "20"},
    {0x15, "20"},      {0x18, "15"},     {0x1B, "13"},     {0x1C, "10"},     {0x1D, "10"},
    {0x20, "8"},       {0x23, "6"},      {0x24, "6"},      {0x25, "5"},      {0x28, "4"},
    {0x2B, "3.2"},     {0x2C, "3"},      {0x2D, "2.5"},    {0x30, "2"},      {0x33, "1.6"},
    {0x34, "1.5"},     {0x35, "1.3"},    {0x38, "1"},      {0x3B, "0.8"},    {0x3C, "0.7"},
    {0x3D, "0.6"},     {0x40, "0.5"},    {0x43, "0.4"},    {0x44, "0.3"},    {0x45, "0.3"},
    {0x48, "1/4"},     {0x4B, "1/5"},    {0x4C, "1/6"},    {0x4D, "1/6"},    {0x50, "1/8"},
    {0x53, "1/10"},    {0x54, "1/10"},   {0x55, "1/13"},   {0x58, "1/15"},   {0x5B, "1/20"},
    {0x5C, "1/20"},    {0x5D, "1/25"},   {0x60, "1/30"},   {0x63, "1/40"},   {0x64, "1/45"},
    {0x65, "1/50"},    {0x68, "1/60"},   {0x6B, "1/80"},   {0x6C, "1/90"},   {0x6D, "1/100"},
    {0x70, "1/125"},   {0x73, "1/160"},  {0x74, "1/180"},  {0x75, "1/200"},  {0x78, "1/250"},
    {0x7B, "1/320"},   {0x7C, "1/350"},  {0x7D, "1/400"},  {0x80, "1/500"},  {0x83, "1/640"},
    {0x84, "1/750"},   {0x85, "1/800"},  {0x88, "1/1000"}, {0x8B, "1/1250"}, {0x8C, "1/1500"},
    {0x8D, "1/1600"},  {0x90, "1/2000"}, {0x93, "1/2500"}, {0x94, "1/3000"}, {0x95, "1/3200"},
    {0x98, "1/4000"},  {0x9B, "1/5000"}, {0x9C, "1/6000"}, {0x9D, "1/6400"}, {0xA0, "1/8000"},
};

// One row serves three lookups: code to text (GetIsoString), code to number (ConvertToIso) and
// number to code (ConvertFromIso).
struct iso_t {
    uint32_t code;
    uint32_t number;
    const char* text;
};
// Codes must stay unique, and so must numbers. Each lookup stops at the first match, so a
// duplicate would hide the later row in one direction.
const iso_t iso_speeds[] = {
    {0x28, 6, "6"},         {0x30, 12, "12"},       {0x38, 25, "25"},
    {0x40, 50, "50"},       {0x48, 100, "100"},     {0x4B, 125, "125"},
    {0x4D, 160, "160"},     {0x50, 200, "200"},     {0x53, 250, "250"},
    {0x55, 320, "320"},     {0x58, 400, "400"},     {0x5B, 500, "500"},
    {0x5D, 640, "640"},     {0x60, 800, "800"},     {0x63, 1000, "1000"},
    {0x65, 1250, "1250"},   {0x68, 1600, "1600"},   {0x6B, 2000, "2000"},
    {0x6D, 2500, "2500"},   {0x70, 3200, "3200"},   {0x73, 4000, "4000"},
    {0x75, 5000, "5000"},   {0x78, 6400, "6400"},   {0x80, 12800, "12800"},
    {0x88, 25600, "25600"}, {0x90, 51200, "51200"}, {0x98, 102400, "102400"},
};

// Thirds and halves of a stop; below zero the codes are the two's complement bytes.
const eos_name_t exposure_names[] = {
    {0x00, "0"},    {0x03, "+0.3"}, {0x04, "+0.5"}, {0x05, "+0.7"}, {0x08, "+1"},   {0x0B, "+1.3"},
    {0x0C, "+1.5"}, {0x0D, "+1.7"}, {0x10, "+2"},   {0x13, "+2.3"}, {0x14, "+2.5"}, {0x15, "+2.7"},
    {0x18, "+3"},   {0x1B, "+3.3"}, {0x1C, "+3.5"}, {0x1D, "+3.7"}, {0x20, "+4"},   {0x23, "+4.3"},
    {0x24, "+4.5"}, {0x25, "+4.7"}, {0x28, "+5"},   {0xFD, "-0.3"}, {0xFC, "-0.5"}, {0xFB, "-0.7"},
    {0xF8, "-1"},   {0xF5, "-1.3"}, {0xF4, "-1.5"}, {0xF3, "-1.7"}, {0xF0, "-2"},   {0xED, "-2.3"},
    {0xEC, "-2.5"}, {0xEB, "-2.7"}, {0xE8, "-3"},   {0xE5, "-3.3"}, {0xE4, "-3.5"}, {0xE3, "-3.7"},
    {0xE0, "-4"},   {0xDD, "-4.3"}, {0xDC, "-4.5"}, {0xDB, "-4.7"}, {0xD8, "-5"},
};

// 0xFFFFFFFF has its own row, so that code maps to "Unknown" without a warning. Codes 16 to 18 are
// absent, so they warn and show "unknown".
const eos_name_t ae_mode_names[] = {
    {0, "Program"},
    {1, "Tv"},
    {2, "Av"},
    {3, "Manual"},
    {4, "Bulb"},
    {5, "A_DEP"},
    {6, "DEP"},
    {7, "Custom"},
    {8, "Lock"},
    {9, "Green"},
    {10, "NightPortrait"},
    {11, "Sports"},
    {12, "Portrait"},
    {13, "Landscape"},
    {14, "Closeup"},
    {15, "FlashOff"},
    {19, "CreativeAuto"},
    {20, "Movie"},
    {21, "PhotoInMovie"},
    {22, "SceneIntelligentAuto"},
    {0xFFFFFFFF, "Unknown"},
};

// Codes 0 and 2 are absent from this table; they are logged and shown as "unknown".
const eos_name_t metering_mode_names[] = {
    {1, "Spot"},
    {3, "Evaluative"},
    {4, "Partial"},
    {5, "Center-weighted"},
};

const eos_name_t drive_mode_names[] = {
    {0, "Single Frame"},          {1, "Continuous"},           {2, "Video"},
    {4, "High Speed Continuous"}, {5, "Low Speed Continuous"}, {6, "Silent"},
    {7, "10s Timer Continuous"},  {0x10, "10s Timer"},         {0x11, "2s Timer"},
};

const eos_name_t af_mode_names[] = {
    {0, "One Shot"},
    {1, "AI Servo"},
    {2, "AI Focus"},
    {3, "Manual"},
};

const eos_name_t white_balance_names[] = {
    {0, "AUTO"},        {1, "Daylight"},    {2, "Cloudy"},
    {3, "Tungsten"},    {4, "Fluorescent"}, {5, "Flash"},
    {6, "Manual"},      {8, "Shade"},       {9, "Color Temperature"},
    {10, "Custom PC1"}, {11, "Custom PC2"}, {12, "Custom PC3"},
    {15, "Manual 2"},   {16, "Manual 3"},   {18, "Manual 4"},
    {19, "Manual 5"},   {20, "Custom PC4"}, {21, "Custom PC5"},
};

// These rows are keyed by the interface's own constants rather than literal numbers.
const eos_name_t save_to_names[] = {
    {kEdsSaveTo_Camera, "Card"},
    {kEdsSaveTo_Host, "Disk"},
    {kEdsSaveTo_Both, "Both"},
};

const eos_name_t image_type_names[] = {
    {kEdsImageType_Jpeg, "jpg"}, {kEdsImageType_CRW, "crw"},   {kEdsImageType_RAW, "raw"},
    {kEdsImageType_CR2, "cr2"},  {kEdsImageType_Movie, "mov"},
};

// The text of a value, or `fallback` after the warning every value table gives.
const char* value_text(const eos_name_t* table, size_t count, EdsUInt32 value, const char* what,
                       const char* fallback = "unknown") {
    // A missing text is always logged with the name given in `what` before the fallback is
    // returned. The call sites here never pass a fallback, so they get "unknown".
    const char* text = eos_name_find(table, count, value);
    if (text != nullptr)
        return text;
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS %s value: 0x%x", what, value);
    return fallback;
}
// N is deduced from the array, so the count can never drift from the table it describes.
template <size_t N>
const char* value_text(const eos_name_t (&table)[N], EdsUInt32 value, const char* what) {
    return value_text(table, N, value, what);
}

// Image quality. A code describes up to two images of one capture, each as kind (an image
// type), size and compression: the first in bits 20-23, 24-31 and 16-19, the second in
// bits 4-7, 8-15 and 0-3, with 0xFF0F for "no second image".
constexpr uint32_t NoSecondImage = 0xFF0F;
// Each of these values sits in the low nibble of an image's half-word, which is bits 16-19 for the
// first image and bits 0-3 for the second.
constexpr uint32_t CompressionNormal = 2, CompressionFine = 3, CompressionLossless = 4;

// This builds one 16-bit half: size in bits 8-15, kind in bits 4-7, compression in bits 0-3. For
// example, a middle fine JPEG (size 1, compression 3) gives 0x0103 | kEdsImageType_Jpeg << 4.
// Callers shift the first image left by 16.
constexpr uint32_t image_word(uint32_t kind, uint32_t size, uint32_t compression) {
    return size << 8 | kind << 4 | compression;
}

// Each text ends in a space, which the combined names rely on when they are joined.
struct quality_part_t {
    uint32_t size;
    uint32_t compression;
    const char* text;
};

// The JPEG images a body offers, alone or beside a RAW one.
const quality_part_t jpeg_parts[] = {
    {0, 0, "Jpeg Large "},
    {0, CompressionNormal, "Jpeg Large Normal "},
    {0, CompressionFine, "Jpeg Large Fine "},
    {1, CompressionNormal, "Jpeg Middle Normal "},
    {1, CompressionFine, "Jpeg Middle Fine "},
    {2, 0, "Jpeg Small "},
    {2, CompressionNormal, "Jpeg Small Normal "},
    {2, CompressionFine, "Jpeg Small Fine "},
    {5, 0, "Jpeg Middle1 "},
    {6, 0, "Jpeg Middle2 "},
    {14, CompressionNormal, "Jpeg Small1 Normal "},
    {14, CompressionFine, "Jpeg Small1 Fine "},
    {15, CompressionFine, "Jpeg Small2 "},
    {16, CompressionFine, "Jpeg Small3 "},
};

// The RAW images (CR2, lossless) by size.
const quality_part_t raw_parts[] = {
    {0, CompressionLossless, "RAW "},
    {1, CompressionLossless, "MRAW(SRAW1) "},
    {2, CompressionLossless, "SRAW(SRAW2) "},
};

// The text is an owned string because the RAW+JPEG names are built at run time.
struct quality_t {
    uint32_t code;
    std::string text;
};

// Every code the interface may report, with its text: each JPEG and each RAW alone, each
// RAW with each JPEG, and the single images of the older bodies (which write 0x0000 for
// the missing second image and give a RAW the CRW kind), named as their current codes.
std::vector<quality_t> make_quality_table() {
    // Rows are appended in this order: 14 JPEG alone, 3 RAW alone, 3 × 14 = 42 RAW+JPEG pairs, 1
    // older RAW, and 6 older JPEG. That makes 66 rows in all.
    std::vector<quality_t> table;
    for (const quality_part_t& jpeg : jpeg_parts)
        table.push_back(
            {image_word(kEdsImageType_Jpeg, jpeg.size, jpeg.compression) << 16 | NoSecondImage,
             jpeg.text});
    for (const quality_part_t& raw : raw_parts)
        table.push_back(
            {image_word(kEdsImageType_CR2, raw.size, raw.compression) << 16 | NoSecondImage,
             raw.text});
    // The RAW image is the first (high) half and the JPEG image the second. The text joins the two
    // parts, so "RAW " + "+ " + "Jpeg Large Fine " gives "RAW + Jpeg Large Fine ".
    for (const quality_part_t& raw : raw_parts)
        for (const quality_part_t& jpeg : jpeg_parts)
            table.push_back({image_word(kEdsImageType_CR2, raw.size, raw.compression) << 16 |
                                 image_word(kEdsImageType_Jpeg, jpeg.size, jpeg.compression),
                             std::string(raw.text) + "+ " + jpeg.text});
    // The older RAW uses the CRW kind with size 0 and lossless compression. Its low half is
    // 0x0000, so it cannot collide with the current RAW row, whose low half is 0xFF0F.
    table.push_back({image_word(kEdsImageType_CRW, 0, CompressionLossless) << 16, "RAW "});
    // Only sizes 0-2 with Normal or Fine compression exist as older JPEG codes. The inner scan
    // borrows their text from jpeg_parts, which matches 6 rows.
    for (uint32_t size = 0; size <= 2; ++size)
        for (uint32_t compression : {CompressionNormal, CompressionFine})
            for (const quality_part_t& jpeg : jpeg_parts)
                if (jpeg.size == size && jpeg.compression == compression)
                    table.push_back(
                        {image_word(kEdsImageType_Jpeg, size, compression) << 16, jpeg.text});
    return table;
}

const std::vector<quality_t>& quality_table() {
    // The table is built once, on the first call, with thread-safe static initialisation. The
    // c_str() pointers that GetQualityString returns point into this table, so they stay valid for
    // the whole process.
    static const std::vector<quality_t> table = make_quality_table();
    return table;
}

} // namespace

const char* EosSdk::GetApertureString(EdsUInt32 value) {
    return value_text(aperture_names, value, "Aperture");
}

const char* EosSdk::GetShutterSpeedString(EdsUInt32 value) {
    return value_text(shutter_speed_names, value, "ShutterSpeed");
}

// An unlisted code is logged and shown as "AUTO", not "unknown".
const char* EosSdk::GetIsoString(EdsUInt32 value) {
    for (const iso_t& iso : iso_speeds)
        if (iso.code == value)
            return iso.text;
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS ISO value: 0x%x", value);
    return "AUTO";
}

// An unlisted code is logged and treated as 100. So 0x48 and an unknown code both give 100.
EdsUInt32 EosSdk::ConvertToIso(EdsUInt32 code) {
    for (const iso_t& iso : iso_speeds)
        if (iso.code == code)
            return iso.number;
    log_writef(LEVEL_Warning, log_camera, "Failed to convert to EOS ISO value: 0x%x", code);
    return 100;
}

// Only an exact number matches. For example, 100 gives 0x48, while 110 gives 0xFFFFFFFF after a
// warning.
EdsUInt32 EosSdk::ConvertFromIso(EdsUInt32 number) {
    for (const iso_t& iso : iso_speeds)
        if (iso.number == number)
            return iso.code;
    log_writef(LEVEL_Warning, log_camera, "Failed to convert from EOS ISO value: %d", int(number));
    return 0xFFFFFFFF;
}

const char* EosSdk::GetExposureString(EdsUInt32 value) {
    return value_text(exposure_names, value, "Exposure");
}

const char* EosSdk::GetAEModeString(EdsUInt32 value) {
    return value_text(ae_mode_names, value, "AE Mode");
}

const char* EosSdk::GetMeteringModeString(EdsUInt32 value) {
    return value_text(metering_mode_names, value, "Metering Mode");
}

const char* EosSdk::GetDriveModeString(EdsUInt32 value) {
    return value_text(drive_mode_names, value, "Drive Mode");
}

const char* EosSdk::GetAFModeString(EdsUInt32 value) {
    return value_text(af_mode_names, value, "AF Mode");
}

const char* EosSdk::GetWhiteBalanceString(EdsUInt32 value) {
    return value_text(white_balance_names, value, "White Balance");
}

const char* EosSdk::GetSaveToString(EdsUInt32 value) {
    return value_text(save_to_names, value, "Storage Mode");
}

const char* EosSdk::GetImageTypeString(EdsUInt32 value) {
    return value_text(image_type_names, value, "Image Type");
}

// The search is linear over the 66 built codes and requires the whole 32-bit code to match.
const char* EosSdk::GetQualityString(EdsUInt32 code) {
    for (const quality_t& quality : quality_table())
        if (quality.code == code)
            return quality.text.c_str();
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Quality value: 0x%x", code);
    return "unknown";
}

// This builds the text from the parts instead of looking up a full code. Compression is named only
// for JPEG, so (JPEG, 1, 3) gives "JPEG Medium Fine" and (CR2, 0, 4) gives "RAW Large".
const char* EosSdk::GetQualityString(EdsUInt32 type, EdsUInt32 size, EdsUInt32 compression) {
    static const eos_name_t size_suffixes[] = {
        {0, " Large"},   {1, " Medium"},  {2, " Small"},   {5, " Medium1"},
        {6, " Medium2"}, {14, " Small1"}, {15, " Small2"}, {16, " Small3"},
    };
    static const eos_name_t compression_suffixes[] = {
        {CompressionNormal, " Normal"},
        {CompressionFine, " Fine"},
        {CompressionLossless, " Lossless"},
        {5, " SuperFine"},
    };
    // Each thread has its own buffer, and the next call on the same thread overwrites it. A caller
    // that keeps the text must copy it first.
    thread_local char text[64];
    const char* kind = "unknown";
    if (type == kEdsImageType_Jpeg)
        kind = "JPEG";
    else if (type == kEdsImageType_CRW || type == kEdsImageType_RAW || type == kEdsImageType_CR2)
        kind = "RAW";
    // A size with no row adds nothing. An unknown type with such a size yields just "unknown".
    const char* size_text = eos_name_find(size_suffixes, size);
    const char* compression_text =
        type == kEdsImageType_Jpeg ? eos_name_find(compression_suffixes, compression) : nullptr;
    // snprintf truncates to 63 characters plus the terminator. The longest text the tables allow,
    // "unknown Medium2 SuperFine", fits easily.
    snprintf(text, sizeof(text), "%s%s%s", kind, size_text != nullptr ? size_text : "",
             compression_text != nullptr ? compression_text : "");
    return text;
}

int EosSdk::GetPhotosPerCaptureQuality(EdsUInt32 code) { return (code & 0xF0) != 0 ? 2 : 1; }

} // namespace velk
