// The simulated EOS camera through the real framing, as a strict EOS body: its profiles
// (the built-in ones are what their definitions make; a damaged events.bin is refused),
// session and modes, the first poll and the changes after it, property writes, releases
// to card and to the host's memory, RAW + JPEG pairs, the UI lock of older bodies, bulb,
// autofocus, movies, live view, and each way it misbehaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"

namespace velk::test_support {
namespace {

// The EOS profiles sit in a folder beside the PTP profiles.
const std::string EosProfiles = std::string(FENNICK_PTP_PROFILES_DIR) + "/../eos-profiles";

// The fake clock every camera in this file reads. PollLater moves it forward, and nothing resets
// it between tests.
uint64_t eos_now = 1000000;
uint64_t eos_clock() { return eos_now; }

// One record of a poll, read by hand: the test's own reading of the layout.
struct Record {
    // A record as Records cuts it: size counts the 8-byte header, and payload holds the size - 8
    // bytes after it.
    uint32_t size = 0, type = 0;
    std::vector<uint8_t> payload;
    // Little-endian 32-bit word i of the payload. A word reaching past the payload gives a fixed
    // marker value instead of reading beyond it, so a short record fails the comparisons.
    uint32_t word(size_t i) const {
        return 4 * i + 4 <= payload.size()
                   ? payload[4 * i] | (payload[4 * i + 1] << 8) | (payload[4 * i + 2] << 16) |
                         (uint32_t(payload[4 * i + 3]) << 24)
                   : 0xDEADBEEF;
    }
    // The NUL-terminated name at offset EOS_ObjectRecordName in the payload.
    std::string name() const { // of an object record
        return std::string(reinterpret_cast<const char*>(payload.data()) + EOS_ObjectRecordName);
    }
};

// The records before the terminator; `whole` tells whether a terminator ended them.
std::vector<Record> Records(const std::vector<uint8_t>& data, bool* whole = nullptr) {
    // Walks little-endian size/type headers. It stops at the terminator (an 8-byte record of type
    // 0), at a size below 8 or past the remaining data, or when fewer than 8 bytes are left. whole
    // is true only when the terminator is exactly the last 8 bytes. Example: a 16-byte record
    // followed by 8 and 0, 24 bytes in all, gives one record and whole true.
    std::vector<Record> records;
    size_t at = 0;
    if (whole != nullptr)
        *whole = false;
    while (at + 8 <= data.size()) {
        uint32_t size =
            data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (uint32_t(data[at + 3]) << 24);
        uint32_t type = data[at + 4] | (data[at + 5] << 8) | (data[at + 6] << 16) |
                        (uint32_t(data[at + 7]) << 24);
        if (size == 8 && type == 0) {
            if (whole != nullptr)
                *whole = at + 8 == data.size();
            break;
        }
        // Written as size > data.size() - at; the loop condition keeps at at most data.size() - 8,
        // so the subtraction cannot wrap.
        if (size < 8 || size > data.size() - at)
            break;
        records.push_back(
            Record{size, type,
                   std::vector<uint8_t>(data.begin() + static_cast<long>(at + 8),
                                        data.begin() + static_cast<long>(at + size))});
        at += size;
    }
    return records;
}

// The first record of the given type whose first word is code; a code of 0 matches any record of
// that type.
const Record* Find(const std::vector<Record>& records, uint32_t type, uint32_t code = 0) {
    for (const Record& r : records)
        if (r.type == type && (code == 0 || r.word(0) == code))
            return &r;
    return nullptr;
}

// A camera exists only once a test calls Start; TearDown removes the folder only if Start set it.
class EosSimCamera : public ::testing::Test {
  protected:
    // Plays a built-in EOS body (changed by `adjust` first) and opens a session.
    void Start(const std::string& name, const std::function<void(mtp_profile_t&)>& adjust = {}) {
        mtp_profile_initialise(profile);
        ASSERT_TRUE(mtp_profile_load(profile, view(EosProfiles + "/" + name)));
        // Every test here needs the loaded body to be an EOS profile.
        ASSERT_TRUE(mtp_profile_is_eos(profile));
        // adjust runs before the camera is created, so the camera plays the changed profile.
        if (adjust)
            adjust(profile);
        folder = std::filesystem::temp_directory_path() /
                 ("fennick_eos_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder the camera plays holds photo_0 and photo_1, of 3000 and 4000 bytes, and
        // live-view frames of 700 bytes of 0x40 and 710 bytes of 0x41.
        std::filesystem::create_directories(folder / "liveview");
        for (size_t i = 0; i < 2; ++i) {
            write_text((folder / ("photo_" + std::to_string(i) + ".jpg")).string(), Photo(i));
            write_text((folder / "liveview" / ("frame_" + std::to_string(i) + ".jpg")).string(),
                       std::string(700 + 10 * i, static_cast<char>(0x40 + i)));
        }
        camera = mtp_simcamera_create(profile, view(folder.string()));
        ASSERT_NE(camera, nullptr);
        mtp_simcamera_set_clock(camera, eos_clock);
        mtp_framing_initialise(framing, mtp_simcamera_pipe(camera));
        framing.timeout_ms = 50;
        // Session 1 is opened last; remote and event modes are left for each test to set through
        // Modes.
        uint32_t session = 1;
        ASSERT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr,
                                          nullptr),
                  MTP_RESPONSE_OK);
    }
    void TearDown() override {
        mtp_simcamera_destroy(camera);
        mtp_profile_release(profile);
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    // Deterministic contents: byte b of photo i is (29b + 5i) mod 256, so Photo(1) starts 5, 34,
    // 63.
    static std::string Photo(size_t i) {
        std::string bytes(3000 + 1000 * i, '\0');
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<char>((b * 29 + i * 5) & 0xFF);
        return bytes;
    }

    mtp_response_t Send(uint16_t code, std::vector<uint32_t> params = {},
                        std::vector<uint8_t>* in = nullptr, const Bytes* out = nullptr) {
        // Both buffers are made either way but passed only when asked for: in receives what the
        // camera sends, out is what the host sends.
        Buffer data, sent(out != nullptr ? *out : Bytes());
        mtp_response_t response = mtp_framing_transaction(
            framing, code, params.data(), static_cast<int>(params.size()),
            in != nullptr ? &data.b : nullptr, out != nullptr ? &sent.b : nullptr);
        if (in != nullptr)
            *in = data.bytes();
        return response;
    }
    // Remote mode and event mode, both 1. Until both are on, a poll returns only the terminator.
    void Modes() {
        ASSERT_EQ(Send(EOS_OP_SetRemoteMode, {1}), MTP_RESPONSE_OK);
        ASSERT_EQ(Send(EOS_OP_SetEventMode, {1}), MTP_RESPONSE_OK);
    }
    // One GetEvent, expected to return OK, returning its raw bytes.
    std::vector<uint8_t> Poll() {
        std::vector<uint8_t> data;
        EXPECT_EQ(Send(EOS_OP_GetEvent, {}, &data), MTP_RESPONSE_OK);
        return data;
    }
    mtp_response_t Set(uint32_t code, const Bytes& value) {
        // SetDevicePropValueEx data is total size, property code, then value. A 4-byte value gives
        // size 12, as in the hand-built cases of RefusesValuesItDoesNotAllow.
        Bytes out = Bytes().u32(static_cast<uint32_t>(8 + value.size())).u32(code).append(value);
        return Send(EOS_OP_SetDevicePropValueEx, {}, nullptr, &out);
    }
    // The events.bin bytes the profile loaded, which the first poll after Modes returns unchanged.
    std::vector<uint8_t> ProfileEvents() const {
        return std::vector<uint8_t>(profile.events_bytes.data,
                                    profile.events_bytes.data + profile.events_bytes.len);
    }
    // After the body has written its files.
    std::vector<Record> PollLater() {
        // Moves the clock 10,000,000 ticks, enough here for the body's pending files, autofocus
        // and records to come due.
        eos_now += 10u * 1000 * 1000;
        return Records(Poll());
    }
    // Reads size bytes in chunks of at most chunk, expecting each GetPartialObject to return
    // exactly what was asked. Size 3000 with chunk 1000 takes three reads.
    std::vector<uint8_t> Read(uint32_t handle, uint32_t size, uint32_t chunk) {
        std::vector<uint8_t> all, part;
        for (uint32_t offset = 0; offset < size; offset += chunk) {
            uint32_t n = std::min(chunk, size - offset);
            EXPECT_EQ(Send(EOS_OP_GetPartialObject, {handle, offset, n}, &part), MTP_RESPONSE_OK);
            EXPECT_EQ(part.size(), n);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    LogCapture log;
    std::filesystem::path folder;
    mtp_profile_t profile;
    mtp_simcamera_t* camera = nullptr;
    mtp_framing_t framing;
};

// A small RAW keeps the tests quick; its size is still the profile's to choose.
void small_raw(mtp_profile_t& profile) { profile.eos_raw_kb = 40; }

// A leading 2 then two four-word groups. DropsOffTheBusInTheMiddleOfAFile sets a leading 1 with
// the first group only.
const Bytes RawPlusLargeFine =
    Bytes().u32(2).u32(16).u32(6).u32(0).u32(4).u32(16).u32(1).u32(0).u32(3);

TEST(EosProfile, BuiltInBodiesAreWhatTheirDefinitionsMake) {
    LogCapture log;
    std::filesystem::path out = std::filesystem::temp_directory_path() /
                                ("fennick_eos_profiles_" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    int bodies = 0;
    // Each definition file names a body by its stem. The body is defined and saved to a scratch
    // folder, and its three saved files must match the checked-in folder of that name.
    for (const auto& entry : std::filesystem::directory_iterator(EosProfiles + "/definitions")) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        const std::string definition = read_text(entry.path().string());
        ASSERT_TRUE(mtp_profile_define(profile, view(definition))) << log.Text();
        ASSERT_TRUE(mtp_profile_save(profile, view((out / name).string())));
        for (const char* file : {"deviceinfo.bin", "events.bin", "profile.json"})
            EXPECT_EQ(read_text((out / name / file).string()),
                      read_text(EosProfiles + "/" + name + "/" + file))
                << file << ": run scripts/make-eos-profiles";
        EXPECT_EQ(profile.deviceinfo.extension_id, EOS_VendorExtension);
        mtp_profile_release(profile);
        ++bodies;
    }
    std::filesystem::remove_all(out);
    // An empty definitions folder fails here rather than passing with nothing checked.
    EXPECT_GE(bodies, 2);
}

TEST(EosProfile, DamagedEventsAreRefused) {
    LogCapture log;
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("fennick_eos_damaged_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::copy(EosProfiles + "/eos-5d", folder);
    // Three events.bin files: one whose first record claims 4 bytes, under the 8-byte header; one
    // claiming 64 bytes in 20; and one whole record with nothing after it.
    struct Case {
        const char* name;
        Bytes events;
        const char* reason;
    } cases[] = {
        {"size below 8", Bytes().u32(4).u32(0xC189).u32(8).u32(0), "has the size 4"},
        {"size past the data", Bytes().u32(64).u32(0xC189).u32(0xD101).u32(8).u32(0),
         "has the size 64"},
        {"no terminator", Bytes().u32(16).u32(0xC189).u32(0xD101).u32(0x30), "no terminator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        std::string bytes(c.events.data.begin(), c.events.data.end());
        write_text((folder / "events.bin").string(), bytes);
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        // Each damaged events.bin refuses the load, and the log names the file and the reason.
        EXPECT_FALSE(mtp_profile_load(profile, view(folder.string())));
        EXPECT_TRUE(log.Contains("PTP profile refused: " + folder.string() + ": events.bin"))
            << log.Text();
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        mtp_profile_release(profile);
    }
    std::filesystem::remove_all(folder);
}

// Before Modes, a strict body refuses each of these with its own response code, even with the
// session open.
TEST_F(EosSimCamera, RefusesWhatAStrictBodyRefuses) {
    Start("eos-5d-mark-iii");
    struct Case {
        const char* name;
        uint16_t code;
        std::vector<uint32_t> params;
        uint16_t response;
    } cases[] = {
        {"a command before remote mode", EOS_OP_DoAf, {}, 0x200F},
        {"remote mode without its parameter", EOS_OP_SetRemoteMode, {}, 0x201D},
        {"a poll with a parameter", EOS_OP_GetEvent, {7}, 0x2006},
        {"an operation the body does not list", EOS_OP_RemoteRelease, {}, 0x2005},
        {"an operation nobody knows", 0x91FE, {}, 0x2005},
        {"a file that is not there", EOS_OP_GetPartialObject, {42, 0, 10}, 0x2009},
        {"a transfer of nothing", EOS_OP_TransferComplete, {42}, 0x2009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(c.code, c.params), c.response);
    }
    // With both modes on, a release with first parameter 3 is refused, where 2 is accepted in
    // later tests.
    Modes();
    EXPECT_EQ(Send(EOS_OP_RemoteReleaseOn, {3, 0}), MTP_RESPONSE_InvalidParameter);
    EXPECT_EQ(Send(EOS_OP_Zoom, {5}), EOS_RESPONSE_NotReady); // live view is off
    ASSERT_EQ(Send(MTP_COMMAND_CloseSession), MTP_RESPONSE_OK);
    // After CloseSession even a poll is refused.
    EXPECT_EQ(Send(EOS_OP_GetEvent), MTP_RESPONSE_SessionNotOpen);
}

TEST_F(EosSimCamera, FirstPollIsTheProfilesThenWhatChanged) {
    Start("eos-5d-mark-iii");
    EXPECT_EQ(Poll(), Bytes().u32(8).u32(0).data); // nothing before both modes are on
    Modes();
    // The first poll after both modes is exactly the profile's events.bin; the next has only the
    // terminator.
    EXPECT_EQ(Poll(), ProfileEvents());
    EXPECT_EQ(Poll(), Bytes().u32(8).u32(0).data);

    ASSERT_EQ(Set(EOS_PROP_Aperture, Bytes().u32(0x38)), MTP_RESPONSE_OK);
    // One property change gives one PropValueChanged record, with word 0 the property and word 1
    // its new value.
    std::vector<Record> records = Records(Poll());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EOS_EVENT_PropValueChanged);
    EXPECT_EQ(records[0].word(0), EOS_PROP_Aperture);
    EXPECT_EQ(records[0].word(1), 0x38u);

    // A new session starts from the profile's poll, with what changed after it.
    ASSERT_EQ(Send(MTP_COMMAND_CloseSession), MTP_RESPONSE_OK);
    uint32_t session = 2;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr),
        MTP_RESPONSE_OK);
    Modes();
    std::vector<uint8_t> first = Poll();
    std::vector<uint8_t> events = ProfileEvents();
    ASSERT_GT(first.size(), events.size());
    // The new session's first poll is events.bin without its 8-byte terminator, followed by
    // records for what changed since. The last of those is an AvailListChanged for Aperture.
    EXPECT_TRUE(std::equal(events.begin(), events.end() - 8, first.begin()));
    records = Records(first);
    EXPECT_EQ(records.back().word(0), EOS_PROP_Aperture);
    EXPECT_EQ(records.back().type, EOS_EVENT_AvailListChanged);
}

TEST_F(EosSimCamera, RefusesValuesItDoesNotAllow) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    struct Case {
        const char* name;
        Bytes data;
        uint16_t response;
    } cases[] = {
        {"a value off the list", Bytes().u32(12).u32(EOS_PROP_Aperture).u32(0x31), 0x201C},
        {"a destination no body has", Bytes().u32(12).u32(EOS_PROP_CaptureDestination).u32(2),
         0x201C},
        {"a size that is not the data's", Bytes().u32(16).u32(EOS_PROP_Aperture).u32(0x38), 0x201B},
        {"a property the body lacks", Bytes().u32(12).u32(0xD1FF).u32(1), 0x200A},
        {"the mode dial", Bytes().u32(12).u32(EOS_PROP_AutoExposureMode).u32(2), 0x200F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(EOS_OP_SetDevicePropValueEx, {}, nullptr, &c.data), c.response);
    }
    // None of the refused writes left anything to report, and Aperture still holds 0x30.
    EXPECT_EQ(Poll(), Bytes().u32(8).u32(0).data);
    EXPECT_EQ(mtp_simcamera_eos_value(camera, EOS_PROP_Aperture), 0x30u);
}

TEST_F(EosSimCamera, TheModeDialDecidesWhatAvAndTvAllow) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    // The full sizes of the Aperture and ShutterSpeed lists before the dial is turned.
    const size_t av = mtp_simcamera_eos_property(camera, EOS_PROP_Aperture)->allowed.size();
    const size_t tv = mtp_simcamera_eos_property(camera, EOS_PROP_ShutterSpeed)->allowed.size();
    struct Case {
        uint32_t mode;
        size_t av, tv;
        uint32_t shutter;
    } cases[] = {{2, av, 0, 0x68}, {1, 0, tv, 0x68}, {4, av, 0, 0x0C}, {3, av, tv, 0x68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(mtp_simcamera_eos_turn_dial(camera, EOS_PROP_AutoExposureMode, c.mode));
        std::vector<Record> records = Records(Poll());
        ASSERT_NE(Find(records, EOS_EVENT_PropValueChanged, EOS_PROP_AutoExposureMode), nullptr);
        // Word 2 of an AvailListChanged record is the number of values offered.
        EXPECT_EQ(Find(records, EOS_EVENT_AvailListChanged, EOS_PROP_Aperture)->word(2), c.av);
        EXPECT_EQ(Find(records, EOS_EVENT_AvailListChanged, EOS_PROP_ShutterSpeed)->word(2), c.tv);
        EXPECT_EQ(mtp_simcamera_eos_value(camera, EOS_PROP_ShutterSpeed), c.shutter);
    }
    // A dial position the body lacks is refused.
    EXPECT_FALSE(mtp_simcamera_eos_turn_dial(camera, EOS_PROP_AutoExposureMode, 99));
}

TEST_F(EosSimCamera, CaptureToHostWaitsInMemoryUntilTransferComplete) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    // Destination 4 sends releases to the host's memory; destination 2 is refused in
    // RefusesValuesItDoesNotAllow.
    ASSERT_EQ(Set(EOS_PROP_CaptureDestination, Bytes().u32(4)), MTP_RESPONSE_OK);
    Poll();
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOn, {2, 0}), MTP_RESPONSE_OK);
    EXPECT_EQ(Send(EOS_OP_RemoteReleaseOff, {2}), MTP_RESPONSE_OK);
    // Writing the file: busy, and nothing to report yet.
    EXPECT_EQ(Send(EOS_OP_DoAf), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Find(Records(Poll()), EOS_EVENT_RequestObjectTransfer), nullptr);

    std::vector<Record> records = PollLater();
    const Record* request = Find(records, EOS_EVENT_RequestObjectTransfer);
    ASSERT_NE(request, nullptr);
    // Word 0 of the request is the handle and word 4 the size.
    const uint32_t handle = request->word(0), size = request->word(4);
    EXPECT_EQ(request->name(), "IMG_0001.JPG");
    EXPECT_EQ(request->word(2) & 0xFFFF, EOS_FORMAT_JPEG);
    // The size is that of photo_0, the first photo in the folder.
    ASSERT_EQ(size, Photo(0).size());
    const std::string photo = Photo(0);
    EXPECT_EQ(Read(handle, size, 1000), std::vector<uint8_t>(photo.begin(), photo.end()));
    // Eleven bytes from size - 10 reach one byte past the end, so the read is refused rather than
    // cut short.
    EXPECT_EQ(Send(EOS_OP_GetPartialObject, {handle, size - 10, 11}),
              MTP_RESPONSE_InvalidParameter);
    // Zero: the photo waits in memory, not on the card.
    EXPECT_EQ(mtp_simcamera_num_objects(camera), 0u); // not on the card
    EXPECT_EQ(Send(EOS_OP_TransferComplete, {handle}), MTP_RESPONSE_OK);
    // TransferComplete frees the photo: its data is gone and its handle is refused.
    EXPECT_EQ(mtp_simcamera_object_data(camera, handle), nullptr);
    EXPECT_EQ(Send(EOS_OP_GetPartialObject, {handle, 0, 10}), MTP_RESPONSE_InvalidObjectHandle);
}

TEST_F(EosSimCamera, RawPlusJpegMakesTwoFilesOfOneGroup) {
    // small_raw makes the RAW 40 × 1024 = 40960 bytes, the size checked in word 4 below.
    Start("eos-5d-mark-iii", small_raw);
    Modes();
    Poll();
    ASSERT_EQ(Set(EOS_PROP_ImageFormat, RawPlusLargeFine), MTP_RESPONSE_OK);
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOn, {2, 0}), MTP_RESPONSE_OK);
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOff, {2}), MTP_RESPONSE_OK);
    std::vector<Record> added;
    for (const Record& r : PollLater())
        if (r.type == EOS_EVENT_ObjectAddedEx)
            added.push_back(r);
    ASSERT_EQ(added.size(), 2u);
    // The RAW comes first, then the JPEG, and word 3 is the same for both.
    EXPECT_EQ(added[0].name(), "IMG_0001.CR2");
    EXPECT_EQ(added[0].word(2) & 0xFFFF, EOS_FORMAT_CR2);
    EXPECT_EQ(added[0].word(4), 40u * 1024);
    EXPECT_EQ(added[1].name(), "IMG_0001.JPG");
    EXPECT_EQ(added[0].word(3), added[1].word(3)); // one group
    std::vector<uint8_t> raw;
    ASSERT_EQ(Send(EOS_OP_GetObject, {added[0].word(0)}, &raw), MTP_RESPONSE_OK);
    EXPECT_EQ(raw, *mtp_simcamera_object_data(camera, added[0].word(0)));
    // The RAW begins with the TIFF little-endian signature "II*".
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 3), "II*");
}

TEST_F(EosSimCamera, OlderBodyTakesCommandsOnlyWithTheUiLocked) {
    // eos-5d is the older body: without SetUILock it answers busy to releases and property writes
    // alike.
    Start("eos-5d");
    Modes();
    Poll();
    EXPECT_EQ(Send(EOS_OP_RemoteRelease), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Set(EOS_PROP_Aperture, Bytes().u32(0x40)), MTP_RESPONSE_DeviceBusy);
    ASSERT_EQ(Send(EOS_OP_SetUILock), MTP_RESPONSE_OK);
    EXPECT_EQ(Set(EOS_PROP_Aperture, Bytes().u32(0x40)), MTP_RESPONSE_OK);
    EXPECT_EQ(Send(EOS_OP_RemoteRelease), MTP_RESPONSE_OK);
    EXPECT_NE(Find(PollLater(), EOS_EVENT_ObjectAddedEx), nullptr);
    // This body does not list these operations, so each is unsupported whatever its parameter.
    for (uint16_t code : {EOS_OP_RemoteReleaseOn, EOS_OP_GetViewFinderData, EOS_OP_DoAf})
        EXPECT_EQ(Send(code, {2}), MTP_RESPONSE_OperationNotSupported) << code;
}

TEST_F(EosSimCamera, BulbKeepsTheShutterOpenUntilLetGo) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    // BulbStart is refused while the dial is not at bulb; the dial is then turned to 4.
    EXPECT_EQ(Send(EOS_OP_BulbStart), MTP_RESPONSE_GeneralError); // Manual, not Bulb
    ASSERT_TRUE(mtp_simcamera_eos_turn_dial(camera, EOS_PROP_AutoExposureMode, 4));
    Poll();
    struct Case {
        const char* name;
        uint16_t open, close;
        std::vector<uint32_t> open_params, close_params;
    } cases[] = {
        {"shutter button", EOS_OP_RemoteReleaseOn, EOS_OP_RemoteReleaseOff, {2, 0}, {2}},
        {"bulb operations", EOS_OP_BulbStart, EOS_OP_BulbEnd, {}, {}},
    };
    // Either way of opening holds the shutter: even a later poll has no file until the close,
    // after which one appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Send(c.open, c.open_params), MTP_RESPONSE_OK);
        EXPECT_EQ(Find(PollLater(), EOS_EVENT_ObjectAddedEx), nullptr);
        ASSERT_EQ(Send(c.close, c.close_params), MTP_RESPONSE_OK);
        EXPECT_NE(Find(PollLater(), EOS_EVENT_ObjectAddedEx), nullptr);
    }
}

TEST_F(EosSimCamera, FocusAndMoviesAreReportedWhenTheyEnd) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    ASSERT_EQ(Send(EOS_OP_DoAf), MTP_RESPONSE_OK);
    // Autofocus reports FocusInfoEx only once it ends: not in the immediate poll, but in one after
    // the clock moves.
    EXPECT_EQ(Find(Records(Poll()), EOS_EVENT_PropValueChanged, EOS_PROP_FocusInfoEx), nullptr);
    EXPECT_NE(Find(PollLater(), EOS_EVENT_PropValueChanged, EOS_PROP_FocusInfoEx), nullptr);

    // Output device 2 turns live view on, record status 4 starts a movie and 0 ends it. The movie
    // object appears in the very next poll, with no clock moved.
    ASSERT_EQ(Set(EOS_PROP_EVFOutputDevice, Bytes().u32(2)), MTP_RESPONSE_OK);
    ASSERT_EQ(Set(EOS_PROP_EVFRecordStatus, Bytes().u32(4)), MTP_RESPONSE_OK);
    EXPECT_EQ(Find(Records(Poll()), EOS_EVENT_ObjectAddedEx), nullptr);
    ASSERT_EQ(Set(EOS_PROP_EVFRecordStatus, Bytes().u32(0)), MTP_RESPONSE_OK);
    const std::vector<Record> records = Records(Poll());
    const Record* movie = Find(records, EOS_EVENT_ObjectAddedEx);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->word(2) & 0xFFFF, EOS_FORMAT_MOV);
    EXPECT_EQ(movie->name().substr(movie->name().size() - 4), ".MOV");
}

TEST_F(EosSimCamera, LiveViewIsNotReadyAtFirstThenSendsFrames) {
    Start("eos-5d-mark-iii"); // two requests not ready after switching on
    Modes();
    Poll();
    const std::vector<uint32_t> params = {0x00100000, 0, 0};
    EXPECT_EQ(Send(EOS_OP_GetViewFinderData, params), EOS_RESPONSE_NotReady); // not switched on
    ASSERT_EQ(Set(EOS_PROP_EVFOutputDevice, Bytes().u32(2)), MTP_RESPONSE_OK);
    // Two NotReady answers after switching on, as the comment on Start says; the third request
    // gets a frame.
    EXPECT_EQ(Send(EOS_OP_GetViewFinderData, params), EOS_RESPONSE_NotReady);
    EXPECT_EQ(Send(EOS_OP_GetViewFinderData, params), EOS_RESPONSE_NotReady);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> data;
        ASSERT_EQ(Send(EOS_OP_GetViewFinderData, params, &data), MTP_RESPONSE_OK);
        std::vector<Record> blocks = Records(data);
        ASSERT_GE(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].type, EOS_LIVEVIEW_Jpeg);
        // Frames cycle through the folder's two: requests 0 and 2 get the 700 bytes of 0x40,
        // request 1 the 710 bytes of 0x41.
        EXPECT_EQ(blocks[0].payload, std::vector<uint8_t>(700 + 10 * (i % 2), 0x40 + i % 2));
    }
    // Zoom 5, refused while live view was off, is now taken; the zoom position that follows is
    // refused.
    EXPECT_EQ(Send(EOS_OP_Zoom, {5}), MTP_RESPONSE_OK);
    EXPECT_EQ(Send(EOS_OP_ZoomPosition, {5760, 10}), MTP_RESPONSE_InvalidParameter);
    EXPECT_EQ(Send(EOS_OP_DriveLens, {0x8002}), MTP_RESPONSE_OK);
    // DriveLens 0x8002 leaves lens_steps at 2.
    EXPECT_EQ(mtp_simcamera_eos(camera)->lens_steps, 2);
}

TEST_F(EosSimCamera, MisbehavesWhenTold) {
    Start("eos-5d-mark-iii");
    Modes();
    Poll();
    // Busy for the next two operations, whatever they are.
    mtp_simcamera_faults(camera).busy_commands = 2;
    // Any operation, GetEvent included, spends the busy count; the third call gets through.
    EXPECT_EQ(Send(EOS_OP_GetEvent), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Send(EOS_OP_KeepDeviceOn), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Send(EOS_OP_KeepDeviceOn), MTP_RESPONSE_OK);

    // A release taken, no file, and the error on the body's display.
    mtp_simcamera_eos(camera)->faults.capture_error = true;
    // With capture_error set the release is still accepted. The later poll has no added object,
    // only a nonzero ErrorForDisplay.
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOn, {2, 0}), MTP_RESPONSE_OK);
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOff, {2}), MTP_RESPONSE_OK);
    std::vector<Record> records = PollLater();
    EXPECT_EQ(Find(records, EOS_EVENT_ObjectAddedEx), nullptr);
    const Record* error = Find(records, EOS_EVENT_PropValueChanged, EOS_PROP_ErrorForDisplay);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->word(1), 0u);

    // Damaged records: the next poll has one, the poll after it is sound again.
    struct Case {
        mtp_simeos_damage_t damage;
        bool terminated;
    } damages[] = {{EOSDAMAGE_SizePastData, false}, {EOSDAMAGE_CountPastRecord, true}};
    // Each damage spoils only the next poll. SizePastData leaves Records with no record and no
    // terminator, its first size larger than the data. CountPastRecord keeps the terminator, but
    // its one record's word 2, taken as a word count, runs past the payload.
    for (const Case& c : damages) {
        SCOPED_TRACE(c.damage);
        mtp_simcamera_eos(camera)->faults.damaged_record = c.damage;
        std::vector<uint8_t> data = Poll();
        bool whole = false;
        records = Records(data, &whole);
        EXPECT_EQ(whole, c.terminated);
        if (c.damage == EOSDAMAGE_SizePastData) {
            EXPECT_TRUE(records.empty());
            ASSERT_GE(data.size(), 8u);
            // Only the low 16 bits of the size are read, which is enough to exceed this poll's
            // length.
            EXPECT_GT(data[0] | (data[1] << 8), static_cast<int>(data.size()));
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_GT(records[0].word(2) * 4, records[0].payload.size());
        }
        // The poll after the damaged one is only the terminator again.
        EXPECT_EQ(Poll(), Bytes().u32(8).u32(0).data);
    }
}

TEST_F(EosSimCamera, DropsOffTheBusInTheMiddleOfAFile) {
    Start("eos-5d-mark-iii", small_raw);
    Modes();
    Poll();
    ASSERT_EQ(Set(EOS_PROP_CaptureDestination, Bytes().u32(4)), MTP_RESPONSE_OK);
    // Capture to host with the single-group image format, so the release leaves one file waiting
    // for the host.
    ASSERT_EQ(Set(EOS_PROP_ImageFormat, Bytes().u32(1).u32(16).u32(6).u32(0).u32(4)),
              MTP_RESPONSE_OK);
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOn, {2, 0}), MTP_RESPONSE_OK);
    ASSERT_EQ(Send(EOS_OP_RemoteReleaseOff, {2}), MTP_RESPONSE_OK);
    const std::vector<Record> records = PollLater();
    const Record* request = Find(records, EOS_EVENT_RequestObjectTransfer);
    ASSERT_NE(request, nullptr);
    // The link drops once 15000 bytes have gone out. The first 10000-byte read passes, but the
    // second would bring the total to 20000, so it fails and the camera is gone.
    mtp_simcamera_faults(camera).drop_after_bytes = 15000;
    Read(request->word(0), 10000, 10000);
    std::vector<uint8_t> part;
    EXPECT_NE(Send(EOS_OP_GetPartialObject, {request->word(0), 10000, 10000}, &part),
              MTP_RESPONSE_OK);
    EXPECT_TRUE(mtp_simcamera_is_gone(camera));
}

TEST_F(EosSimCamera, HabitsOfSomeBodies) {
    // eos-600d sends its first poll in two halves and records of odd sizes afterwards.
    Start("eos-600d");
    Modes();
    // eos-600d splits its first poll over two GetEvents; joined, their records match events.bin
    // record for record.
    std::vector<uint8_t> first = Poll(), second = Poll();
    std::vector<Record> halves = Records(first), rest = Records(second);
    EXPECT_FALSE(halves.empty());
    EXPECT_FALSE(rest.empty());
    halves.insert(halves.end(), rest.begin(), rest.end());
    std::vector<Record> whole = Records(ProfileEvents());
    ASSERT_EQ(halves.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_EQ(halves[i].payload, whole[i].payload) << i;

    ASSERT_EQ(Set(EOS_PROP_Aperture, Bytes().u32(0x38)), MTP_RESPONSE_OK);
    bool terminated = false;
    std::vector<Record> records = Records(Poll(), &terminated);
    ASSERT_EQ(records.size(), 1u);
    // After a write, the record's size is not a multiple of 4, yet its words read correctly and
    // the poll is still terminated.
    EXPECT_NE(records[0].size % 4, 0u);
    EXPECT_EQ(records[0].word(1), 0x38u);
    EXPECT_TRUE(terminated);
}

} // namespace
} // namespace velk::test_support
