// Camera profiles: the built-in ones load from their folders, a bare DeviceInfo is enough,
// a truncated or corrupt one is refused, and a saved profile loads back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_helpers.h"
#include "log_capture.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"

using namespace velk;
using namespace velk::test_support;

namespace {

struct ProfileTest : ::testing::Test {
    LogCapture log;
    mtp_profile_t profile;
    std::filesystem::path folder;
    std::string builtin = std::string(FENNICK_PTP_PROFILES_DIR) + "/generic";

    void SetUp() override {
        mtp_profile_initialise(profile);
        folder = std::filesystem::temp_directory_path() /
                 ("fennick_profile_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        mtp_profile_release(profile);
        std::filesystem::remove_all(folder);
    }
    bool Load(const std::filesystem::path& path) {
        return mtp_profile_load(profile, string_make(path.c_str()));
    }
};

} // namespace

TEST_F(ProfileTest, BuiltInProfileLoadsWhole) {
    ASSERT_TRUE(Load(builtin));
    EXPECT_STREQ(profile.deviceinfo.model.view.text, "Simulated PTP camera");
    EXPECT_EQ(profile.properties.count, 11u);
    EXPECT_STREQ(profile.storage_description.view.text, "Simulated SD card");
    const mtp_propertyinfo_t* exposure = mtp_profile_find_property(profile, 0x5010);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->dataset.form, MTP_FORM_Range);
    EXPECT_EQ(mtp_datavalue_num_elements(exposure->dataset.values), 13u);
}

TEST_F(ProfileTest, ADeviceInfoAloneIsAProfile) {
    std::filesystem::copy_file(builtin + "/deviceinfo.bin", folder / "deviceinfo.bin");
    ASSERT_TRUE(Load(folder));
    EXPECT_EQ(profile.deviceinfo.supported_properties.count, 11u);
    EXPECT_EQ(profile.properties.count, 0u); // every listed property answered as unsupported
    EXPECT_EQ(profile.storage_id, 0x00010001u);
    EXPECT_EQ(profile.busy_after_capture_ms, 0u);
    ASSERT_EQ(profile.capture_operations.count, 1u);
    EXPECT_EQ(profile.capture_operations.items[0], 0x100E);
}

TEST_F(ProfileTest, TruncatedOrCorruptDeviceInfoIsRefused) {
    std::string whole = read_text(builtin + "/deviceinfo.bin");
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string corrupt = whole;
    corrupt[15] = '\xFF'; // operations count far beyond the file
    corrupt[16] = '\x7F';
    const Case cases[] = {
        {"truncated", whole.substr(0, whole.size() - 5)},
        {"corrupt count", corrupt},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        write_text((folder / "deviceinfo.bin").string(), c.bytes);
        EXPECT_FALSE(Load(folder));
        EXPECT_TRUE(log.Contains("PTP profile refused: " + folder.string())) << log.Text();
        EXPECT_EQ(profile.deviceinfo.supported_operations.count, 0u);
    }
    std::filesystem::remove(folder / "deviceinfo.bin");
    EXPECT_FALSE(Load(folder));
    EXPECT_TRUE(log.Contains("deviceinfo.bin cannot be read"));
}

TEST_F(ProfileTest, UnreadablePropertyIsLeftOut) {
    std::filesystem::copy(builtin, folder, std::filesystem::copy_options::recursive);
    write_text((folder / "props" / "5007.bin").string(), std::string("\x07\x50\x04", 3));
    write_text((folder / "profile.json").string(), "{ not json");
    ASSERT_TRUE(Load(folder));
    EXPECT_EQ(profile.properties.count, 10u);
    EXPECT_EQ(mtp_profile_find_property(profile, 0x5007), nullptr);
    EXPECT_TRUE(log.Contains("props/5007.bin is unreadable"));
    EXPECT_TRUE(log.Contains("profile.json ignored"));
}

TEST_F(ProfileTest, SavedProfileLoadsBackTheSame) {
    ASSERT_TRUE(Load(builtin));
    ASSERT_TRUE(mtp_profile_save(profile, string_make((folder / "copy").c_str())));
    for (const char* file : {"deviceinfo.bin", "props/5003.bin", "props/5010.bin", "profile.json"})
        EXPECT_EQ(read_text((folder / "copy" / file).string()), read_text(builtin + "/" + file))
            << file;
}

TEST_F(ProfileTest, MalformedDefinitionsAreRefused) {
    const char* definitions[] = {
        "{ }",
        "{ \"deviceinfo\": { \"operations\": [\"zz\"] } }",
        "{ \"deviceinfo\": { \"operations\": [], \"events\": [], \"properties\": [], "
        "\"capture_formats\": [], \"playback_formats\": [] }, \"descriptions\": [ { \"code\": "
        "\"5007\", \"type\": \"FLOAT\", \"default\": 1, \"current\": 1 } ] }",
    };
    for (const char* definition : definitions) {
        SCOPED_TRACE(definition);
        EXPECT_FALSE(mtp_profile_define(profile, string_make(definition)));
        EXPECT_EQ(profile.properties.count, 0u);
    }
}
