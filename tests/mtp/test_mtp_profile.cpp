// Camera profiles: the built-in ones load from their folders, a bare DeviceInfo is enough,
// a truncated or corrupt one is refused, a size beyond the bounds is refused, a saved
// profile loads back the same, a camera saved through the engine is the camera it was,
// and a save that fails leaves the old profile whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "file_helpers.h"
#include "log_capture.h"
#include "mtp_nikon_fixture.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/core/file.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Fixture for loading and saving. Each test gets an initialised profile, its own empty scratch
// folder, and a LogCapture whose text the tests search for the reasons the loader and saver give.
struct ProfileTest : ::testing::Test {
    LogCapture log;
    mtp_profile_t profile;
    std::filesystem::path folder;
    // The generic built-in profile. Tests that damage files copy it into folder first, so this
    // folder is only read.
    std::string builtin = std::string(FENNICK_PTP_PROFILES_DIR) + "/generic";

    void SetUp() override {
        // The profile is initialised before any test body runs, so TearDown has a profile to
        // release even when a test stops at its first assertion.
        mtp_profile_initialise(profile);
        // The process id and the test's name keep concurrent runs and separate tests out of each
        // other's folders. remove_all first clears whatever an earlier run left behind under the
        // same name.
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
    // Wraps mtp_profile_load for a filesystem path. The result lands in the fixture's profile,
    // which the loops below reuse across cases.
    bool Load(const std::filesystem::path& path) {
        return mtp_profile_load(profile, string_make(path.c_str()));
    }
};

} // namespace

TEST_F(ProfileTest, BuiltInProfileLoadsWhole) {
    ASSERT_TRUE(Load(builtin));
    EXPECT_STREQ(profile.deviceinfo.model.view.text, "Simulated PTP camera");
    // Eleven descriptions, the same number of supported properties the DeviceInfo lists in the
    // next test, so generic describes each property it lists.
    EXPECT_EQ(profile.properties.count, 11u);
    EXPECT_STREQ(profile.storage_description.view.text, "Simulated SD card");
    const mtp_propertyinfo_t* exposure = mtp_profile_find_property(profile, 0x5010);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->dataset.form, MTP_FORM_Range);
    // Property 0x5010, the one held as exposure, has a Range form, and its value list holds 13
    // elements.
    EXPECT_EQ(mtp_datavalue_num_elements(exposure->dataset.values), 13u);
}

TEST_F(ProfileTest, ADeviceInfoAloneIsAProfile) {
    // Only deviceinfo.bin is copied, with no props folder and no profile.json, so every value
    // checked below is what the loader supplies on its own.
    std::filesystem::copy_file(builtin + "/deviceinfo.bin", folder / "deviceinfo.bin");
    ASSERT_TRUE(Load(folder));
    EXPECT_EQ(profile.deviceinfo.supported_properties.count, 11u);
    EXPECT_EQ(profile.properties.count, 0u); // every listed property answered as unsupported
    // With no profile.json the profile gets storage id 0x00010001, no busy time after a capture,
    // and the single capture operation 0x100E.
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
    // Three damaged files are tried in turn: the last five bytes cut off, a count rewritten past
    // the file's end, and an empty file.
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
        // The log is cleared for each case, so each Contains check sees only the messages of this
        // load.
        log.Clear();
        write_text((folder / "deviceinfo.bin").string(), c.bytes);
        EXPECT_FALSE(Load(folder));
        EXPECT_TRUE(log.Contains("PTP profile refused: " + folder.string())) << log.Text();
        // The same profile object is reused for every case, so a zero operation count shows that a
        // refused load keeps nothing it had read.
        EXPECT_EQ(profile.deviceinfo.supported_operations.count, 0u);
    }
    // With no deviceinfo.bin at all the load still fails, but the log gives a reason different
    // from the parse failures above.
    std::filesystem::remove(folder / "deviceinfo.bin");
    EXPECT_FALSE(Load(folder));
    EXPECT_TRUE(log.Contains("deviceinfo.bin cannot be read"));
}

// Unlike a bad DeviceInfo, a bad property file or profile.json does not refuse the profile. The
// property is dropped, leaving 10 of 11, the JSON is ignored, and each gets its own log line.
TEST_F(ProfileTest, UnreadablePropertyIsLeftOut) {
    std::filesystem::copy(builtin, folder, std::filesystem::copy_options::recursive);
    // A three-byte 5007.bin, which the loader cannot read as a whole property description.
    write_text((folder / "props" / "5007.bin").string(), std::string("\x07\x50\x04", 3));
    write_text((folder / "profile.json").string(), "{ not json");
    ASSERT_TRUE(Load(folder));
    EXPECT_EQ(profile.properties.count, 10u);
    EXPECT_EQ(mtp_profile_find_property(profile, 0x5007), nullptr);
    EXPECT_TRUE(log.Contains("props/5007.bin is unreadable"));
    EXPECT_TRUE(log.Contains("profile.json ignored"));
}

// A round trip: for the four files checked, what save writes must equal byte for byte the built-in
// files the profile was loaded from.
TEST_F(ProfileTest, SavedProfileLoadsBackTheSame) {
    ASSERT_TRUE(Load(builtin));
    // folder/copy does not exist yet, since folder was just made empty, so a passing save makes
    // its target folder itself.
    ASSERT_TRUE(mtp_profile_save(profile, string_make((folder / "copy").c_str())));
    for (const char* file : {"deviceinfo.bin", "props/5003.bin", "props/5010.bin", "profile.json"})
        EXPECT_EQ(read_text((folder / "copy" / file).string()), read_text(builtin + "/" + file))
            << file;
}

// mtp_profile_define builds a profile from JSON text. Each of these must fail: an empty object, an
// operation code "zz", and a description of type FLOAT.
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
        // All cases share one profile, so a count still at zero shows a failed definition keeps no
        // descriptions.
        EXPECT_EQ(profile.properties.count, 0u);
    }
}

TEST_F(ProfileTest, SizesBeyondTheBoundsAreRefused) {
    std::filesystem::copy(builtin, folder, std::filesystem::copy_options::recursive);
    struct Case {
        const char* name;
        std::string json;
    };
    // Worked numbers: 4294967680 is 2^32 + 384. 17592186044417 is 2^44 + 1, which shifted left 20
    // bits into bytes is 2^64 + 2^20 and wraps to 1048576. The last case pads a valid file with 2
    // << 20 spaces, so the file's own size has a bound.
    const Case cases[] = {
        {"liveview_header_offset", "{ \"liveview_header_offset\": 4294967295 }"},
        {"liveview_jpeg_offset", "{ \"liveview_jpeg_offset\": 4294967295 }"},
        // Would be 384 once cut to 32 bits.
        {"liveview_jpeg_offset", "{ \"liveview_jpeg_offset\": 4294967680 }"},
        {"busy_after_capture_ms", "{ \"busy_after_capture_ms\": 4294967295 }"},
        {"ready_busy_polls", "{ \"ready_busy_polls\": 4294967295 }"},
        // Would wrap to a small capacity once shifted into bytes.
        {"storage_capacity_mb", "{ \"storage_capacity_mb\": 17592186044417 }"},
        {"storage_id", "{ \"storage_id\": -1 }"},
        {"vendor_properties", "{ \"vendor_properties\": [ \"1D100\" ] }"},
        {"profile.json has", "{ \"capture\": [ \"100E\" ] }" + std::string(2 << 20, ' ')},
    };
    // A profile.json value beyond its bound refuses the whole profile, whereas an unparseable
    // profile.json is only ignored. The log names the field that broke it.
    for (const Case& c : cases) {
        // Only the first 60 characters are traced, which keeps the padded case from filling the
        // output.
        SCOPED_TRACE(c.json.substr(0, 60));
        log.Clear();
        write_text((folder / "profile.json").string(), c.json);
        EXPECT_FALSE(Load(folder));
        EXPECT_TRUE(log.Contains("PTP profile refused: " + folder.string() + ": " + c.name))
            << log.Text();
        // deviceinfo.bin in folder is intact, yet the refused load leaves no DeviceInfo bytes in
        // the profile.
        EXPECT_EQ(profile.deviceinfo_bytes.len, 0u);
    }

    // A profile made in code meets the same bounds when a camera is made to play it.
    ASSERT_TRUE(Load(builtin));
    // Set in code, bypassing the loader's checks. mtp_simcamera_create checks the same bound,
    // returns null, and names the limit 65536.
    profile.liveview_jpeg_offset = 0xFFFFFFFFu;
    log.Clear();
    EXPECT_EQ(mtp_simcamera_create(profile, string_make(folder.c_str())), nullptr);
    EXPECT_TRUE(log.Contains("liveview_jpeg_offset 4294967295 is beyond 65536")) << log.Text();
}

namespace {

// A Nikon body played from its built-in profile, connected through the engine, to be
// saved as a profile.
struct ProfileSaveTest : test_support::MtpNikonFixture {
    // The built-in folder the fixture's camera plays; the saved files are compared with it.
    std::string d800 = std::string(FENNICK_PTP_PROFILES_DIR) + "/nikon-d800";

    // The connected camera's profile as the runner saves it.
    bool Take(mtp_profile_t& taken) {
        // Builds a profile from what the connected device reported. On success it copies onto it
        // the behaviour of the profile the simulator is playing. Returns false only when the
        // device's description cannot be taken.
        if (!mtp_profile_from_device(taken, device))
            return false;
        mtp_profile_copy_behaviour(taken, mtp_simcamera_profile(camera));
        return true;
    }
    // Names of the direct children of path, sorted so that comparisons do not depend on the order
    // the directory iterator yields.
    std::vector<std::string> Entries(const std::filesystem::path& path) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Fails the `fail_at`th file with "no space left", as a full disk does.
struct FailingWriter {
    // written counts every call, the failing one included. With fail_at at 0 no call fails,
    // because written is at least 1 after its increment.
    int written = 0, fail_at = 0;
    // Matches the writer callback, with user carrying the FailingWriter. The fail_at-th call
    // writes nothing, sets errno to ENOSPC and returns false, which is where the saver's "No space
    // left on device" comes from. Every other call goes to file_write_atomic.
    static bool Write(string_t path, const void* data, uint64_t length, void* user) {
        FailingWriter& self = *static_cast<FailingWriter*>(user);
        if (++self.written == self.fail_at) {
            errno = ENOSPC;
            return false;
        }
        return file_write_atomic(path, data, length);
    }
};

} // namespace

TEST_F(ProfileSaveTest, ASavedCameraReplaysAsTheCameraItWas) {
    StartNikon("nikon-d800");
    // Connecting put the body in application mode: the profile must not keep that.
    const mtp_propertyinfo_t* mode = mtp_simcamera_property(camera, 0xD1F0);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mtp_datavalue_to_int(mode->current_value), 1);
    // A profile already under the name, with a file the new one does not have.
    const std::filesystem::path saved = folder / "saved";
    std::filesystem::copy(std::string(FENNICK_PTP_PROFILES_DIR) + "/generic", saved,
                          std::filesystem::copy_options::recursive);
    write_text((saved / "props" / "5555.bin").string(), "left over");

    mtp_profile_t taken;
    mtp_profile_initialise(taken);
    ASSERT_TRUE(Take(taken));
    ASSERT_TRUE(mtp_profile_save(taken, string_make(saved.c_str())));
    mtp_profile_release(taken);

    // The folder is the built-in one the camera played, byte for byte, with the storage
    // as the camera described it beside.
    std::vector<std::string> files;
    // Every regular file under the d800 folder, as paths relative to it. There are 22, and each
    // must come out identical in saved.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d800))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), d800).string());
    EXPECT_EQ(files.size(), 22u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_text((saved / file).string()), read_text(d800 + "/" + file));
    }
    // The leftover file is gone: nothing of the generic profile survives the save.
    EXPECT_FALSE(std::filesystem::exists(saved / "props" / "5555.bin"));
    EXPECT_TRUE(std::filesystem::exists(saved / "storageinfo.bin"));
    // Besides the fixture's files only saved remains, so the save leaves no working or backup
    // folder beside its target.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"lv", "photo_0.jpg", "photo_1.jpg",
                                                         "photo_2.jpg", "saved"}));

    // Replayed, it plays the same camera: DeviceInfo, properties, storage, behaviour.
    mtp_profile_t replayed;
    mtp_profile_initialise(replayed);
    ASSERT_TRUE(mtp_profile_load(replayed, string_make(saved.c_str())));
    // The fixture's profile is the one the camera was started from. DeviceInfo bytes are compared
    // as strings so that a mismatch prints.
    const mtp_profile_t& original = profile;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(replayed.deviceinfo_bytes.data),
                          replayed.deviceinfo_bytes.len),
              std::string(reinterpret_cast<char*>(original.deviceinfo_bytes.data),
                          original.deviceinfo_bytes.len));
    EXPECT_EQ(replayed.properties.count, original.properties.count);
    // Zero, not the 1 the connection set, so the saved profile kept the body's value from before
    // it was connected.
    EXPECT_EQ(mtp_datavalue_to_int(mtp_profile_find_property(replayed, 0xD1F0)->current_value), 0);
    EXPECT_EQ(replayed.storage_id, original.storage_id);
    EXPECT_STREQ(replayed.storage_description.view.text, original.storage_description.view.text);
    EXPECT_EQ(replayed.storage_capacity, original.storage_capacity);
    EXPECT_EQ(replayed.ready_busy_polls, original.ready_busy_polls);
    EXPECT_EQ(replayed.liveview_jpeg_offset, original.liveview_jpeg_offset);
    EXPECT_EQ(replayed.vendor_properties.count, original.vendor_properties.count);
    EXPECT_EQ(replayed.capture_operations.count, original.capture_operations.count);
    mtp_profile_release(replayed);
}

TEST_F(ProfileSaveTest, AFailedSaveLeavesTheOldProfileWhole) {
    StartNikon("nikon-d800");
    const std::string generic = std::string(FENNICK_PTP_PROFILES_DIR) + "/generic";
    const std::filesystem::path saved = folder / "saved";
    std::filesystem::copy(generic, saved, std::filesystem::copy_options::recursive);
    mtp_profile_t taken;
    mtp_profile_initialise(taken);
    ASSERT_TRUE(Take(taken));

    // The disk fills up at the first file, in the middle, and at the last.
    for (int fail_at : {1, 5, 23}) {
        SCOPED_TRACE(fail_at);
        log.Clear();
        FailingWriter failing;
        failing.fail_at = fail_at;
        mtp_profile_writer_t writer;
        writer.write = FailingWriter::Write;
        writer.user = &failing;
        EXPECT_FALSE(mtp_profile_save(taken, string_make(saved.c_str()), &writer));
        // written equal to fail_at shows the save stops at the first failed write and attempts no
        // further file.
        EXPECT_EQ(failing.written, fail_at);
        EXPECT_TRUE(log.Contains("PTP profile not saved: " + saved.string())) << log.Text();
        EXPECT_TRUE(log.Contains("No space left on device")) << log.Text();
        // After each failure, saved still holds exactly generic's entries and its deviceinfo.bin,
        // and no leftover sits beside it in folder.
        EXPECT_EQ(Entries(saved), Entries(generic));
        EXPECT_EQ(read_text((saved / "deviceinfo.bin").string()),
                  read_text(generic + "/deviceinfo.bin"));
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"lv", "photo_0.jpg", "photo_1.jpg",
                                                             "photo_2.jpg", "saved"}));
    }

    // A folder that cannot be made: nothing is left behind and the reason is given.
    write_text((folder / "file").string(), "not a folder");
    log.Clear();
    EXPECT_FALSE(mtp_profile_save(taken, string_make((folder / "file" / "p").c_str())));
    EXPECT_TRUE(log.Contains("no folder can be made beside it: Not a directory")) << log.Text();
    EXPECT_FALSE(mtp_profile_save(taken, string_make((folder / "file").c_str())));
    EXPECT_TRUE(log.Contains("it is not a folder")) << log.Text();
    mtp_profile_release(taken);
}
