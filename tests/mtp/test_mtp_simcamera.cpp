// The simulated PTP camera on its own, through the framing: storage, object listing,
// thumbnails, property writes it refuses, sessions, its busy time after a capture, and its
// silence.
#include "mtp_bytes.h"
#include "mtp_fixture.h"

using namespace velk;
using velk::test_support::fake_clock;
using velk::test_support::fake_now;
using velk::test_support::MtpEngineFixture;

namespace {

// Reads a 32-bit value at byte offset at. Since at is passed by value, the caller's offset is not
// advanced, and the result of mtp_buffer_extract is not checked here.
uint32_t u32_at(const mtp_buffer_t& b, unsigned long at) {
    uint32_t v = 0;
    mtp_buffer_extract(b, at, v);
    return v;
}

} // namespace

TEST_F(MtpEngineFixture, SimulatedCameraListsStorageAndObjects) {
    // The fixture's device buffer receives each data phase in turn, so every reply overwrites the
    // last.
    mtp_buffer_t& data = device.buffer;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0, &data, nullptr),
        MTP_RESPONSE_OK);
    // Eight bytes: a 32-bit count at offset 0 and the one storage id at offset 4.
    ASSERT_EQ(data.len, 8u);
    uint32_t storage = u32_at(data, 4);
    EXPECT_EQ(storage, 0x00010001u);
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageInfo, &storage, 1, &data, nullptr),
        MTP_RESPONSE_OK);
    // In PTP's StorageInfo dataset the description follows three 16-bit fields, two 64-bit sizes
    // and a 32-bit count: 2+2+2+8+8+4 = 26 bytes. extract moves cursor past the string.
    unsigned long cursor = 26;
    stringbuffer_t description;
    stringbuffer_initialise(description);
    ASSERT_TRUE(mtp_buffer_extract(data, cursor, description));
    EXPECT_STREQ(description.view.text, "Simulated SD card");
    stringbuffer_release(description);
    // 7 is not the camera's storage id, so StorageInfo for it is refused.
    uint32_t wrong = 7;
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageInfo, &wrong, 1, &data, nullptr),
        MTP_RESPONSE_InvalidStorageID);

    // The capture puts the first photo on the card, which the handle listing below then finds.
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_InitiateCapture, nullptr, 0, nullptr, nullptr),
        MTP_RESPONSE_OK);
    // All storages and no format filter, so every object is listed; offset 0 of the reply is the
    // count.
    uint32_t all[3] = {0xFFFFFFFF, 0, 0};
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetObjectHandles, all, 3, &data, nullptr),
        MTP_RESPONSE_OK);
    ASSERT_EQ(u32_at(data, 0), 1u);
    uint32_t handle = u32_at(data, 4);
    // The thumbnail is the first photo's own bytes, PhotoBytes(0).
    ASSERT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetThumb, &handle, 1, &data, nullptr),
              MTP_RESPONSE_OK);
    EXPECT_EQ(std::vector<uint8_t>(data.data, data.data + data.len), PhotoBytes(0));
    // Handle 99 was never issued, so both the read and the delete refuse it.
    uint32_t missing = 99;
    EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetObject, &missing, 1, &data, nullptr),
              MTP_RESPONSE_InvalidObjectHandle);
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_DeleteObject, &missing, 1, nullptr, nullptr),
        MTP_RESPONSE_InvalidObjectHandle);
    EXPECT_EQ(mtp_framing_transaction(framing, 0x9999, nullptr, 0, nullptr, nullptr),
              MTP_RESPONSE_OperationNotSupported);
}

TEST_F(MtpEngineFixture, SimulatedCameraRefusesBadWritesAndSessions) {
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> value;
        mtp_response_t response;
    };
    // Each value is sent raw. Two bytes make one 16-bit FNumber, and the second case is one higher
    // than the allowed first. A single byte is the wrong size, and the read-only case expects code
    // 0x200F.
    const Case cases[] = {
        {"allowed value", MTP_PROPERTY_FNumber, {0x20, 0x03}, MTP_RESPONSE_OK},
        {"value not in the list",
         MTP_PROPERTY_FNumber,
         {0x21, 0x03},
         MTP_RESPONSE_InvalidDevicePropValue},
        {"wrong size", MTP_PROPERTY_FNumber, {0x20}, MTP_RESPONSE_InvalidDevicePropFormat},
        {"read-only",
         MTP_PROPERTY_ExposureProgramMode,
         {0x02, 0x00},
         static_cast<mtp_response_t>(0x200F)},
        {"not supported", 0xD100, {0x01}, MTP_RESPONSE_DevicePropNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mtp_buffer_t value;
        mtp_buffer_initialise(value);
        mtp_buffer_append(value, c.value.data(), static_cast<uint32_t>(c.value.size()));
        EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_SetDevicePropValue, &c.code, 1,
                                          nullptr, &value),
                  c.response);
        mtp_buffer_release(value);
    }
    // A second OpenSession is refused; the session goes on.
    framing.session_open = false;
    uint32_t session = 2;
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr),
        MTP_RESPONSE_SessionAlreadyOpen);
    EXPECT_TRUE(mtp_simcamera_session_open(camera));
}

TEST_F(MtpEngineFixture, SimulatedCameraStaysBusyAfterACapture) {
    // Replaces the fixture's camera with one built from generic, with a 60 ms busy time and the
    // fake clock.
    TearDown();
    started = false;
    mtp_profile_initialise(profile);
    std::string path = std::string(FENNICK_PTP_PROFILES_DIR) + "/generic";
    ASSERT_TRUE(mtp_profile_load(profile, string_make(path.c_str())));
    profile.busy_after_capture_ms = 60;
    std::filesystem::create_directories(folder);
    test_support::write_text((folder / "photo.jpg").string(), "JPEG");
    camera = mtp_simcamera_create(profile, string_make(folder.c_str()));
    // The test's numbers put 60 ms at 60000 clock ticks: at 1059999 the camera is still busy, and
    // at 1060000 it is free and its events are due.
    fake_now = 1000000;
    mtp_simcamera_set_clock(camera, fake_clock);
    mtp_framing_initialise(framing, mtp_simcamera_pipe(camera));
    uint32_t session = 1;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr),
        MTP_RESPONSE_OK);
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_InitiateCapture, nullptr, 0, nullptr, nullptr),
        MTP_RESPONSE_OK);
    test_support::Buffer buffer;
    int32_t code = 0;
    uint32_t params[3];
    int n = 0;
    // The capture's events are held back for the busy time, just as commands are.
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, n));
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0, &buffer.b, nullptr),
        MTP_RESPONSE_DeviceBusy);
    fake_now += 59999; // still busy, and its events not yet due
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, n));
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0, &buffer.b, nullptr),
        MTP_RESPONSE_DeviceBusy);
    fake_now += 1;
    ASSERT_TRUE(mtp_framing_read_event(framing, 0, code, params, n));
    // Once due, ObjectAdded comes before CaptureComplete.
    EXPECT_EQ(code, MTP_EVENT_ObjectAdded);
    ASSERT_TRUE(mtp_framing_read_event(framing, 0, code, params, n));
    EXPECT_EQ(code, MTP_EVENT_CaptureComplete);
    EXPECT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0, &buffer.b, nullptr),
        MTP_RESPONSE_OK);
}

// A hung body leaves its control endpoint unanswered too: a driver that counted a Cancel
// Request answered by a silent camera as a sign of life would never find it silent.
TEST_F(MtpEngineFixture, ASilentCameraAnswersNoClassRequest) {
    // The pipe is taken once; each request goes through its function pointers with the pipe's
    // user_data.
    const mtp_pipe_t pipe = mtp_simcamera_pipe(camera);
    struct Case {
        const char* name;
        long (*call)(const mtp_pipe_t&);
    } cases[] = {
        {"Cancel Request", [](const mtp_pipe_t& p) { return p.cancel(1, 1, p.user_data); }},
        {"Get Device Status",
         [](const mtp_pipe_t& p) {
             uint16_t code = 0;
             uint8_t endpoints[4];
             int count = 0;
             return p.get_status(code, endpoints, 4, count, 1, p.user_data);
         }},
        {"Device Reset", [](const mtp_pipe_t& p) { return p.reset(1, p.user_data); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each request is tried silent, where it must time out, then audible again, where any
        // non-negative result counts as answered.
        mtp_simcamera_set_silent(camera, true);
        EXPECT_EQ(c.call(pipe), MTP_PIPE_Timeout);
        mtp_simcamera_set_silent(camera, false);
        EXPECT_GE(c.call(pipe), 0);
    }
}
