// The EOS camera interface end to end against the simulated EOS camera, through the real
// PTP framing: the camera list, the session and its properties, property changes and the
// events that report them, releases, downloads, live view, and a camera that misbehaves
// (busy, a damaged event record, gone in the middle of a transfer).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "log_capture.h"
#include "velk/camera/src/eos/eds.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"

using namespace velk;
using velk::test_support::LogCapture;

namespace {

// The resource root sits one folder above the PTP profiles folder given at build time; the EOS
// profile folders and the test camera's image folder are found below it.
const std::string resources = std::string(FENNICK_PTP_PROFILES_DIR) + "/..";
// Two profile folders the simulator plays as camera bodies; body_5d3 is what Open uses unless a
// test names another body.
const std::string body_5d3 = resources + "/eos-profiles/eos-5d-mark-iii";
const std::string body_5d = resources + "/eos-profiles/eos-5d";

// What the three event handlers gathered, kept in arrival order; tests clear parts of it between
// cases and search it with PropertyEvent or by counting entries.
struct Recorded {
    std::vector<std::pair<EdsStateEvent, EdsUInt32>> states;
    std::vector<std::pair<EdsPropertyEvent, EdsPropertyID>> properties;
    // Each recorded item is released in TearDown; the damaged-record test resets this struct only
    // after its own TearDown call has released them, so no item is released twice.
    std::vector<std::pair<EdsObjectEvent, EdsBaseRef>> objects; // owned
};

// All three handlers get their Recorded back through the context pointer, which Open passes as
// &recorded, and always answer OK.
EdsError on_state(EdsStateEvent event, EdsUInt32 parameter, EdsVoid* context) {
    static_cast<Recorded*>(context)->states.push_back({event, parameter});
    return EDS_ERR_OK;
}
// The third argument is ignored: only the event kind and the property id are kept.
EdsError on_property(EdsPropertyEvent event, EdsPropertyID id, EdsUInt32, EdsVoid* context) {
    static_cast<Recorded*>(context)->properties.push_back({event, id});
    return EDS_ERR_OK;
}
EdsError on_object(EdsObjectEvent event, EdsBaseRef item, EdsVoid* context) {
    static_cast<Recorded*>(context)->objects.push_back({event, item});
    return EDS_ERR_OK;
}

// Reads a four-byte property; the call's result goes to `error` only when one is given. The value
// starts as a marker, so a read that writes nothing returns that marker rather than a plausible
// zero.
uint32_t get_u32(EdsBaseRef ref, EdsPropertyID id, EdsError* error = nullptr) {
    uint32_t value = 0xDEADBEEF;
    EdsError e = EdsGetPropertyData(ref, id, 0, sizeof(value), &value);
    if (error != nullptr)
        *error = e;
    return value;
}
// The buffer starts zero-filled, so text shorter than 256 bytes always ends with a zero; a failed
// read fails the test but still returns what is in the buffer.
std::string get_text(EdsBaseRef ref, EdsPropertyID id) {
    char text[256] = {};
    EXPECT_EQ(EdsGetPropertyData(ref, id, 0, sizeof(text), text), EDS_ERR_OK);
    return text;
}

// Start configures and initialises the interface, Open adds a session on the first camera, and
// TearDown undoes both; tests that only list cameras call Start alone and leave camera null.
class EdsLayer : public ::testing::Test {
  protected:
    // USB is switched off, so only the simulated bodies given here are listed, in the order given.
    // The configuration is set before EdsInitializeSDK, and TearDown sets an empty configuration
    // again after terminating so the next test starts blank.
    void Start(const std::vector<std::string>& simulated) {
        eds_options_t options;
        options.usb = false;
        options.simulated = simulated;
        options.image_folder = resources + "/testcamera";
        eds_configure(options);
        ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
    }
    // Opens the first camera with every handler installed.
    void Open(const std::string& body = body_5d3) {
        Start({body});
        // The list is released as soon as the child is taken; the camera reference stays with
        // `camera` until TearDown.
        EdsCameraListRef list = nullptr;
        ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
        ASSERT_EQ(EdsGetChildAtIndex(list, 0, &camera), EDS_ERR_OK);
        EdsRelease(list);
        // The simulator behind camera 0, used to read the operations it was sent and to inject
        // faults.
        sim = eds_simulated_camera(0);
        ASSERT_NE(sim, nullptr);
        // The handlers are installed before the session opens, so events from the opening poll are
        // recorded as well.
        EdsSetCameraStateEventHandler(camera, kEdsStateEvent_All, on_state, &recorded);
        EdsSetPropertyEventHandler(camera, kEdsPropertyEvent_All, on_property, &recorded);
        EdsSetObjectEventHandler(camera, kEdsObjectEvent_All, on_object, &recorded);
        ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
    }
    // Order matters: recorded items are released before the session closes, and the camera before
    // the interface terminates. With camera null (Start only, or the damaged-record loop) only the
    // termination and the reset run.
    void TearDown() override {
        for (auto& object : recorded.objects)
            EdsRelease(object.second);
        if (camera != nullptr) {
            EdsCloseSession(camera);
            EdsRelease(camera);
        }
        EdsTerminateSDK();
        eds_configure(eds_options_t{});
    }
    // Pumps until `done` holds, at most about ten seconds.
    bool PumpUntil(const std::function<bool()>& done) {
        const uint64_t start = timer_now();
        while (!done()) {
            if (timer_now() - start > 10000000)
                return false;
            EdsPumpEvents();
            thread_sleep(2, TIMER_Milliseconds);
        }
        return true;
    }
    // A linear search over everything recorded since the last clear, so an event from an earlier
    // case counts unless the test cleared the list.
    bool PropertyEvent(EdsPropertyEvent event, EdsPropertyID id) {
        for (auto& p : recorded.properties)
            if (p.first == event && p.second == id)
                return true;
        return false;
    }
    // Pointers into the simulator's operation log; they stay valid only until the log is cleared
    // or grows.
    std::vector<const mtp_simoperation_t*> Operations(uint16_t code) {
        std::vector<const mtp_simoperation_t*> found;
        for (const mtp_simoperation_t& op : mtp_simcamera_operations(sim))
            if (op.code == code)
                found.push_back(&op);
        return found;
    }
    // Captures to the host and waits for the transfer requests of one release.
    void CaptureToHost(size_t files) {
        // SaveTo host plus a capacity report make the body hand each file to the host as a
        // transfer request instead of keeping it on the card.
        uint32_t host = kEdsSaveTo_Host;
        ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_SaveTo, 0, 4, &host), EDS_ERR_OK);
        ASSERT_EQ(EdsSetCapacity(camera, EdsCapacity{0x7FFFFFFF, 0x1000, 1}), EDS_ERR_OK);
        ASSERT_EQ(EdsSendCommand(camera, kEdsCameraCommand_TakePicture, 0), EDS_ERR_OK);
        // `files` counts object events: a RAW + JPEG setting gives two for one release.
        ASSERT_TRUE(PumpUntil([&] { return recorded.objects.size() >= files; }));
    }

    // Captures one RAW file to the host: its item, and the bytes the camera holds of it.
    EdsBaseRef CaptureRaw(std::shared_ptr<const std::vector<uint8_t>>& bytes) {
        // The file is matched to the camera's held copy by file name, and `bytes` shares that
        // copy. A size over 3 MiB guarantees downloads of at least four one-mebibyte pieces.
        uint32_t raw = 0x0064FF0F;
        EXPECT_EQ(EdsSetPropertyData(camera, kEdsPropID_ImageQuality, 0, 4, &raw), EDS_ERR_OK);
        CaptureToHost(1);
        if (recorded.objects.empty())
            return nullptr;
        EdsBaseRef item = recorded.objects[0].second;
        EdsDirectoryItemInfo info;
        EXPECT_EQ(EdsGetDirectoryItemInfo(item, &info), EDS_ERR_OK);
        for (const mtp_simeos_object_t& held : mtp_simcamera_eos(sim)->held)
            if (held.name == info.fileName)
                bytes = held.data;
        EXPECT_NE(bytes, nullptr);
        EXPECT_GT(info.size, 3u << 20);
        return item;
    }
    // Downloads the first `size` bytes of the item in pieces of one mebibyte into a new
    // stream over `buffer`.
    EdsError DownloadInto(EdsBaseRef item, uint64_t size, std::vector<uint8_t>& buffer) {
        // The buffer is filled with 0xA5 so unwritten bytes show. Example: size 3.5 MiB gives
        // pieces of 1, 1, 1 and 0.5 MiB; the loop stops at the first failing piece, and a size of
        // zero downloads nothing.
        buffer.assign(size, 0xA5);
        EdsStreamRef stream = nullptr;
        EdsError error = EdsCreateMemoryStreamFromPointer(buffer.data(), size, &stream);
        for (uint64_t done = 0; error == EDS_ERR_OK && done < size;) {
            const uint64_t piece = std::min<uint64_t>(size - done, 1u << 20);
            error = EdsDownload(item, piece, stream);
            done += piece;
        }
        // The stream is released on every path, including after a failed creation that left it
        // null.
        EdsRelease(stream);
        return error;
    }

    // Null until Open succeeds; TearDown closes a session only when it is set.
    EdsCameraRef camera = nullptr;
    mtp_simcamera_t* sim = nullptr;
    Recorded recorded;
};

} // namespace

TEST_F(EdsLayer, ListsSimulatedCamerasWithWhatTheySay) {
    // Two bodies are listed in the order given; port names count from 1, and index 2 is past the
    // end.
    Start({body_5d3, body_5d});
    EdsCameraListRef list = nullptr;
    ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    EdsUInt32 count = 0;
    ASSERT_EQ(EdsGetChildCount(list, &count), EDS_ERR_OK);
    ASSERT_EQ(count, 2u);
    const char* models[] = {"Canon EOS 5D Mark III", "Canon EOS 5D"};
    for (EdsInt32 i = 0; i < 2; ++i) {
        EdsCameraRef child = nullptr;
        ASSERT_EQ(EdsGetChildAtIndex(list, i, &child), EDS_ERR_OK);
        EdsDeviceInfo info;
        ASSERT_EQ(EdsGetDeviceInfo(child, &info), EDS_ERR_OK);
        EXPECT_EQ(std::string(info.portName), "Simulated EOS " + std::to_string(i + 1));
        EXPECT_EQ(std::string(info.description), models[i]);
        EXPECT_EQ(info.subType, 1u);
        EXPECT_EQ(info.reserved >> 16, 0x04A9u);
        EXPECT_EQ(EdsRelease(child), 2u); // the list and the interface still hold it
    }
    EdsBaseRef none = nullptr;
    // An index one past the last child is refused with INVALID_INDEX and no reference is returned.
    EXPECT_EQ(EdsGetChildAtIndex(list, 2, &none), EDS_ERR_INVALID_INDEX);
    EXPECT_EQ(EdsRelease(list), 0u);
    EXPECT_EQ(EdsRelease(list), 0xFFFFFFFFu); // released: no longer a reference
}

// The values are those of the 5D Mark III profile as read once the session is open.
TEST_F(EdsLayer, TheSessionBringsPropertiesAndTheirAllowedValues) {
    Open();
    struct Case {
        EdsPropertyID id;
        uint32_t value;
    } cases[] = {
        {kEdsPropID_Av, 0x30},
        {kEdsPropID_Tv, 0x68},
        {kEdsPropID_ISOSpeed, 0x48},
        {kEdsPropID_AEMode, 3},
        {kEdsPropID_BatteryLevel, 80},
        {kEdsPropID_SaveTo, kEdsSaveTo_Camera},
        {kEdsPropID_AvailableShots, 1500},
        {kEdsPropID_ImageQuality, 0x0013FF0F}, // large fine JPEG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EdsError error = EDS_ERR_OK;
        // Each read must both succeed and return the profile's value; the marker in get_u32 makes
        // a silent non-write visible.
        EXPECT_EQ(get_u32(camera, c.id, &error), c.value);
        EXPECT_EQ(error, EDS_ERR_OK);
    }
    EXPECT_EQ(get_text(camera, kEdsPropID_ProductName), "Canon EOS 5D Mark III");
    EXPECT_EQ(get_text(camera, kEdsPropID_BodyIDEx), "012345678901");
    EXPECT_EQ(get_text(camera, kEdsPropID_FirmwareVersion), "3-1.2.3");
    // 1700000000 seconds: 2023-11-14 22:13:20 UTC.
    EdsUInt32 time[7] = {};
    ASSERT_EQ(EdsGetPropertyData(camera, kEdsPropID_DateTime, 0, sizeof(time), time), EDS_ERR_OK);
    // Seven fields: year, month, day, hour, minute, second, and a last field that is zero.
    EXPECT_EQ(std::vector<EdsUInt32>(time, time + 7),
              (std::vector<EdsUInt32>{2023, 11, 14, 22, 13, 20, 0}));
    EdsDataType type = 0;
    EdsUInt32 size = 0;
    ASSERT_EQ(EdsGetPropertySize(camera, kEdsPropID_ProductName, 0, &type, &size), EDS_ERR_OK);
    EXPECT_EQ(type, kEdsDataType_String);
    // 22 bytes: the 21 characters of "Canon EOS 5D Mark III" plus the ending zero.
    EXPECT_EQ(size, 22u);
    char small[4];
    // A four-byte buffer is too small for the name: the read is refused with INVALID_LENGTH rather
    // than truncated.
    EXPECT_EQ(EdsGetPropertyData(camera, kEdsPropID_ProductName, 0, sizeof(small), small),
              EDS_ERR_INVALID_LENGTH);

    EdsPropertyDesc desc;
    ASSERT_EQ(EdsGetPropertyDesc(camera, kEdsPropID_Av, &desc), EDS_ERR_OK);
    // The aperture property allows 19 values, from 0x20 first to 0x50 last.
    ASSERT_EQ(desc.numElements, 19);
    EXPECT_EQ(desc.propDesc[0], 0x20);
    EXPECT_EQ(desc.propDesc[18], 0x50);
    ASSERT_EQ(EdsGetPropertyDesc(camera, kEdsPropID_ImageQuality, &desc), EDS_ERR_OK);
    ASSERT_EQ(desc.numElements, 17);
    EXPECT_EQ(uint32_t(desc.propDesc[0]), 0x0013FF0Fu);
    EXPECT_EQ(uint32_t(desc.propDesc[11]), 0x00640013u); // RAW + large fine JPEG
    // The opening poll fills the store without reporting each property as a change.
    EdsPumpEvents();
    EXPECT_FALSE(PropertyEvent(kEdsPropertyEvent_PropertyChanged, kEdsPropID_Av));
}

// The older body never reported these live-view and recording properties, so they are unavailable;
// an id the interface does not know at all gives NOT_SUPPORTED instead.
TEST_F(EdsLayer, PropertiesTheBodyNeverReportedAreUnavailable) {
    Open(body_5d);
    EdsError error = EDS_ERR_OK;
    get_u32(camera, kEdsPropID_Evf_OutputDevice, &error);
    EXPECT_EQ(error, EDS_ERR_PROPERTIES_UNAVAILABLE);
    EdsPropertyDesc desc;
    EXPECT_EQ(EdsGetPropertyDesc(camera, kEdsPropID_Record, &desc), EDS_ERR_PROPERTIES_UNAVAILABLE);
    get_u32(camera, 0x12345, &error);
    EXPECT_EQ(error, EDS_ERR_NOT_SUPPORTED);
}

TEST_F(EdsLayer, ASetPropertyComesBackAsItsEvent) {
    Open();
    struct Case {
        EdsPropertyID id;
        uint32_t value;
        EdsError result;
    } cases[] = {
        {kEdsPropID_Av, 0x38, EDS_ERR_OK},
        {kEdsPropID_ImageQuality, 0x00640013, EDS_ERR_OK}, // RAW + large fine JPEG
        {kEdsPropID_SaveTo, kEdsSaveTo_Both, EDS_ERR_OK},
        {kEdsPropID_Av, 0x99, EDS_ERR_INVALID_DEVICEPROP_VALUE}, // not allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared per case, so the event checked belongs to this case's set.
        recorded.properties.clear();
        const uint32_t before = get_u32(camera, c.id);
        ASSERT_EQ(EdsSetPropertyData(camera, c.id, 0, sizeof(c.value), &c.value), c.result);
        // A refused value leaves the stored value unchanged, checked without pumping.
        if (c.result != EDS_ERR_OK) {
            EXPECT_EQ(get_u32(camera, c.id), before);
            continue;
        }
        ASSERT_TRUE(
            PumpUntil([&] { return PropertyEvent(kEdsPropertyEvent_PropertyChanged, c.id); }));
        EXPECT_EQ(get_u32(camera, c.id), c.value);
    }
    // On the wire: size of the whole, the code, the value (host 4 | card 1 = both 6).
    const mtp_simoperation_t* set = Operations(EOS_OP_SetDevicePropValueEx)[2];
    EXPECT_EQ(set->data, (std::vector<uint8_t>{12, 0, 0, 0, 0x1C, 0xD1, 0, 0, 6, 0, 0, 0}));
}

TEST_F(EdsLayer, ReleaseAndShutterButtonsSendTheirOperations) {
    Open();
    struct Op {
        uint16_t code;
        std::vector<uint32_t> params;
    };
    struct Case {
        const char* name;
        EdsCameraCommand command;
        EdsInt32 parameter;
        std::vector<Op> ops;
    } cases[] = {
        {"take picture",
         kEdsCameraCommand_TakePicture,
         0,
         {{EOS_OP_RemoteReleaseOn, {2, 0}}, {EOS_OP_RemoteReleaseOff, {2}}}},
        {"half", kEdsCameraCommand_PressShutterButton, 1, {{EOS_OP_RemoteReleaseOn, {1, 0}}}},
        {"off",
         kEdsCameraCommand_PressShutterButton,
         0,
         {{EOS_OP_RemoteReleaseOff, {2}}, {EOS_OP_RemoteReleaseOff, {1}}}},
        {"full without AF",
         kEdsCameraCommand_PressShutterButton,
         0x10003,
         {{EOS_OP_RemoteReleaseOn, {2, 1}}}},
        {"half without AF",
         kEdsCameraCommand_PressShutterButton,
         0x10001,
         {{EOS_OP_RemoteReleaseOn, {1, 1}}}},
        {"bulb start", kEdsCameraCommand_BulbStart, 0, {{EOS_OP_BulbStart, {}}}},
        {"bulb end", kEdsCameraCommand_BulbEnd, 0, {{EOS_OP_BulbEnd, {}}}},
        {"live-view AF", kEdsCameraCommand_DoEvfAf, 1, {{EOS_OP_DoAf, {}}}},
        {"live-view AF off", kEdsCameraCommand_DoEvfAf, 0, {{EOS_OP_AfCancel, {}}}},
        {"lens far", kEdsCameraCommand_DriveLensEvf, 0x8002, {{EOS_OP_DriveLens, {0x8002}}}},
        {"keep on", kEdsCameraCommand_ExtendShutDownTimer, 0, {{EOS_OP_KeepDeviceOn, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case so only this command's operations are compared.
        mtp_simcamera_clear_operations(sim);
        EdsSendCommand(camera, c.command, c.parameter);
        std::vector<const mtp_simoperation_t*> sent;
        // Operations answered busy (the body writing the last photo) were asked again.
        for (const mtp_simoperation_t& op : mtp_simcamera_operations(sim))
            if (op.code != EOS_OP_GetEvent && op.response != MTP_RESPONSE_DeviceBusy)
                sent.push_back(&op);
        ASSERT_EQ(sent.size(), c.ops.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]->code, c.ops[i].code);
            EXPECT_EQ(std::vector<uint32_t>(sent[i]->params, sent[i]->params + sent[i]->nparams),
                      c.ops[i].params);
        }
        // Pumping between cases keeps events of one command from waiting into the next.
        EdsPumpEvents();
    }
    // A shutter parameter of 2 is not one the interface accepts; it is refused before anything is
    // sent.
    EXPECT_EQ(EdsSendCommand(camera, kEdsCameraCommand_PressShutterButton, 2),
              EDS_ERR_INVALID_PARAMETER);
}

// With the UI locked, the older body takes a picture with a single RemoteRelease and never a
// RemoteReleaseOn.
TEST_F(EdsLayer, AnOlderBodyReleasesWithOneOperationUnderTheUILock) {
    Open(body_5d);
    ASSERT_EQ(EdsSendStatusCommand(camera, kEdsCameraStatusCommand_UILock, 0), EDS_ERR_OK);
    mtp_simcamera_clear_operations(sim);
    EXPECT_EQ(EdsSendCommand(camera, kEdsCameraCommand_TakePicture, 0), EDS_ERR_OK);
    EXPECT_EQ(Operations(EOS_OP_RemoteRelease).size(), 1u);
    EXPECT_TRUE(Operations(EOS_OP_RemoteReleaseOn).empty());
    EXPECT_EQ(EdsSendStatusCommand(camera, kEdsCameraStatusCommand_UIUnLock, 0), EDS_ERR_OK);
}

TEST_F(EdsLayer, ACaptureToTheHostDownloadsByteExactInPiecesOfOneMebibyte) {
    Open();
    uint32_t raw_jpeg = 0x00640013;
    ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_ImageQuality, 0, 4, &raw_jpeg), EDS_ERR_OK);
    // RAW + JPEG gives two transfer requests for one release, which share a group id.
    CaptureToHost(2);
    ASSERT_EQ(recorded.objects.size(), 2u);
    mtp_simeos_t* eos = mtp_simcamera_eos(sim);
    ASSERT_EQ(eos->held.size(), 2u);
    EdsDirectoryItemInfo infos[2];
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recorded.objects[i].first, kEdsObjectEvent_DirItemRequestTransfer);
        ASSERT_EQ(EdsGetDirectoryItemInfo(recorded.objects[i].second, &infos[i]), EDS_ERR_OK);
    }
    EXPECT_EQ(infos[0].groupID, infos[1].groupID);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(infos[i].fileName);
        EdsBaseRef item = recorded.objects[i].second;
        const mtp_simeos_object_t* held = nullptr;
        for (const mtp_simeos_object_t& h : eos->held)
            if (h.name == infos[i].fileName)
                held = &h;
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(infos[i].size, held->data->size());
        EXPECT_EQ(infos[i].format,
                  held->format == EOS_FORMAT_CR2 ? kEdsImageType_CR2 : kEdsImageType_Jpeg);
        // The buffer is 16 bytes longer than the stream, so a write past the stream's end would
        // show in the 0xA5 byte at `size`.
        std::vector<uint8_t> buffer(infos[i].size + 16, 0xA5);
        EdsStreamRef stream = nullptr;
        ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), infos[i].size, &stream),
                  EDS_ERR_OK);
        mtp_simcamera_clear_operations(sim);
        for (uint64_t done = 0; done < infos[i].size;) {
            const uint64_t piece = std::min<uint64_t>(infos[i].size - done, 1u << 20);
            ASSERT_EQ(EdsDownload(item, piece, stream), EDS_ERR_OK);
            done += piece;
        }
        // One byte more: the download starts over, but the stream is full.
        EXPECT_EQ(EdsDownload(item, 1, stream), EDS_ERR_STREAM_WRITE_ERROR);
        EdsUInt64 position = 0;
        EdsGetPosition(stream, &position);
        EXPECT_EQ(position, infos[i].size);
        EXPECT_TRUE(std::equal(held->data->begin(), held->data->end(), buffer.begin()));
        EXPECT_EQ(buffer[infos[i].size], 0xA5);
        // The third parameter of each partial read is its length, never above one mebibyte.
        for (const mtp_simoperation_t* op : Operations(EOS_OP_GetPartialObject))
            EXPECT_LE(op->params[2], 1u << 20);
        EXPECT_EQ(EdsRelease(stream), 0u);
        // Completing removes the file from the camera's held list, so after both files none
        // remain.
        EXPECT_EQ(EdsDownloadComplete(item), EDS_ERR_OK);
    }
    EXPECT_TRUE(eos->held.empty());
    EXPECT_GT(infos[0].size + infos[1].size, 2u << 20);
}

// Each case leaves the item part-way (or fully) downloaded, then checks that a full download
// starts again at offset 0 and matches the camera's bytes.
TEST_F(EdsLayer, ADownloadAskedForAgainStartsAtTheFileStart) {
    Open();
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    EdsBaseRef item = CaptureRaw(bytes);
    ASSERT_NE(bytes, nullptr);
    struct Case {
        const char* name;
        uint64_t before;  // bytes an earlier download took
        bool then_failed; // and then a piece of it failed
    } cases[] = {
        {"after the whole file", bytes->size(), false},
        {"after a part that then failed", (1u << 20) + 1000, true},
        {"after a piece of nothing", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer;
        ASSERT_EQ(DownloadInto(item, c.before, buffer), EDS_ERR_OK);
        // After 1 MiB + 1000 bytes a request for the whole file size would run past its end: it is
        // refused, and the next download starts over.
        if (c.then_failed) {
            // A piece past the file's end is refused, and the download is over.
            std::vector<uint8_t> rest(bytes->size());
            EdsStreamRef stream = nullptr;
            ASSERT_EQ(EdsCreateMemoryStreamFromPointer(rest.data(), rest.size(), &stream),
                      EDS_ERR_OK);
            EXPECT_EQ(EdsDownload(item, bytes->size(), stream), EDS_ERR_INVALID_LENGTH);
            EdsRelease(stream);
        }
        mtp_simcamera_clear_operations(sim);
        ASSERT_EQ(DownloadInto(item, bytes->size(), buffer), EDS_ERR_OK);
        // The buffer is reused: DownloadInto assigns it afresh at the full size before
        // downloading.
        EXPECT_TRUE(buffer == *bytes);
        std::vector<const mtp_simoperation_t*> reads = Operations(EOS_OP_GetPartialObject);
        ASSERT_FALSE(reads.empty());
        // The second parameter of a partial read is its offset in the file.
        EXPECT_EQ(reads[0]->params[1], 0u);
    }
    EXPECT_EQ(EdsDownloadComplete(item), EDS_ERR_OK);
}

TEST_F(EdsLayer, PiecesOfOneDownloadGoOnInStreamsOfTheirOwn) {
    // A host that grows its buffer as the bytes arrive gives each piece a stream over its
    // own place.
    Open();
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    EdsBaseRef item = CaptureRaw(bytes);
    ASSERT_NE(bytes, nullptr);
    std::vector<uint8_t> buffer(bytes->size(), 0xA5);
    // Each stream covers only its own piece of the buffer: a stream of 1 MiB at offset `done`, so
    // the download's position is kept by the item, not by the stream.
    for (uint64_t done = 0; done < buffer.size();) {
        const uint64_t piece = std::min<uint64_t>(buffer.size() - done, 1u << 20);
        EdsStreamRef stream = nullptr;
        ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data() + done, piece, &stream),
                  EDS_ERR_OK);
        ASSERT_EQ(EdsDownload(item, piece, stream), EDS_ERR_OK);
        EdsRelease(stream);
        done += piece;
    }
    EXPECT_TRUE(buffer == *bytes);
}

TEST_F(EdsLayer, ABusyAnswerInTheMiddleOfADownloadIsAskedAgain) {
    Open();
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    EdsBaseRef item = CaptureRaw(bytes);
    ASSERT_NE(bytes, nullptr);
    std::vector<uint8_t> buffer(bytes->size(), 0xA5);
    EdsStreamRef stream = nullptr;
    ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream), EDS_ERR_OK);
    // The first mebibyte goes through before the fault is set, so the busy answers come in the
    // middle of the file.
    ASSERT_EQ(EdsDownload(item, 1u << 20, stream), EDS_ERR_OK);
    mtp_simcamera_clear_operations(sim);
    // The next two GetPartialObject requests are answered busy; the simulator counts busy_commands
    // down to 0 as it answers.
    mtp_simcamera_faults(sim).busy_commands = 2;
    mtp_simcamera_faults(sim).busy_operation = EOS_OP_GetPartialObject;
    EXPECT_EQ(EdsDownload(item, bytes->size() - (1u << 20), stream), EDS_ERR_OK);
    EdsRelease(stream);
    EXPECT_EQ(mtp_simcamera_faults(sim).busy_commands, 0);
    EXPECT_TRUE(buffer == *bytes);
    int busy = 0;
    for (const mtp_simoperation_t* op : Operations(EOS_OP_GetPartialObject)) {
        busy += op->response == MTP_RESPONSE_DeviceBusy;
        EXPECT_GE(op->params[1], 1u << 20); // went on where the first piece ended
    }
    // Exactly the two busy answers appear in the log, each followed by a retry of the same read.
    EXPECT_EQ(busy, 2);
}

TEST_F(EdsLayer, AnItemOfAnEarlierSessionIsRefusedWithoutAskingTheCamera) {
    Open();
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    EdsBaseRef item = CaptureRaw(bytes);
    ASSERT_NE(item, nullptr);
    // Closing and opening the session again makes the item one of the earlier session.
    ASSERT_EQ(EdsCloseSession(camera), EDS_ERR_OK);
    ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
    mtp_simcamera_clear_operations(sim);
    std::vector<uint8_t> buffer(1 << 10);
    EdsStreamRef stream = nullptr;
    ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream), EDS_ERR_OK);
    struct Case {
        const char* name;
        std::function<EdsError()> call;
    } cases[] = {
        {"download", [&] { return EdsDownload(item, buffer.size(), stream); }},
        {"complete", [&] { return EdsDownloadComplete(item); }},
        {"cancel", [&] { return EdsDownloadCancel(item); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), EDS_ERR_INVALID_HANDLE);
    }
    EdsRelease(stream);
    // Only event polls reached the camera: all three refusals were decided in the interface.
    for (const mtp_simoperation_t& op : mtp_simcamera_operations(sim))
        EXPECT_EQ(op.code, EOS_OP_GetEvent);
    // Its facts stay readable.
    EdsDirectoryItemInfo info;
    EXPECT_EQ(EdsGetDirectoryItemInfo(item, &info), EDS_ERR_OK);
}

TEST_F(EdsLayer, LiveViewFramesWithTheirCoordinatesAndZoom) {
    Open();
    uint32_t pc = kEdsEvfOutputDevice_PC;
    // Live view goes to the PC; the test waits for the body to report the change before asking for
    // frames.
    ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_Evf_OutputDevice, 0, 4, &pc), EDS_ERR_OK);
    ASSERT_TRUE(PumpUntil([&] {
        return PropertyEvent(kEdsPropertyEvent_PropertyChanged, kEdsPropID_Evf_OutputDevice);
    }));
    std::vector<uint8_t> buffer(8 << 20);
    // Takes one frame into a new stream over the 8 MiB buffer and returns how many bytes it wrote,
    // or 0 on any error, which counts as not ready.
    auto frame = [&](EdsEvfImageRef& image) {
        EdsStreamRef stream = nullptr;
        EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream);
        EdsCreateEvfImageRef(stream, &image);
        EdsRelease(stream); // the image holds it
        EdsError error = EdsDownloadEvfImage(camera, image);
        EdsUInt64 size = 0;
        // The stream is still usable after its release because the image holds it.
        EdsGetPosition(stream, &size);
        return error == EDS_ERR_OK ? size : 0;
    };
    // A body that has just switched live view on is not ready for a frame or two.
    EdsEvfImageRef image = nullptr;
    uint64_t size = 0;
    int not_ready = 0;
    // At most ten tries; each drops the previous image first (release of a null image on the first
    // round).
    for (int i = 0; i < 10 && size == 0; ++i) {
        EdsRelease(image);
        size = frame(image);
        not_ready += size == 0;
    }
    ASSERT_GT(size, 4u);
    EXPECT_GE(not_ready, 1);
    // Every frame is a JPEG: it begins with the FF D8 start marker.
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    EdsSize coordinates;
    EdsRect rect;
    ASSERT_EQ(EdsGetPropertyData(image, kEdsPropID_Evf_CoordinateSystem, 0, sizeof(coordinates),
                                 &coordinates),
              EDS_ERR_OK);
    // Coordinates are in sensor pixels, 5760 by 3840; at no zoom the zoom rectangle spans the full
    // width from x = 0.
    EXPECT_EQ(coordinates.width, 5760);
    EXPECT_EQ(coordinates.height, 3840);
    ASSERT_EQ(EdsGetPropertyData(image, kEdsPropID_Evf_ZoomRect, 0, sizeof(rect), &rect),
              EDS_ERR_OK);
    EXPECT_EQ(rect.size.width, 5760);
    EXPECT_EQ(rect.point.x, 0);
    EdsRelease(image);

    struct Case {
        const char* name;
        EdsPoint position;
        EdsPoint origin;
    } cases[] = {
        {"inside", {100, 200}, {100, 200}},
        {"kept inside", {5000, 3500}, {5760 - 1152, 3840 - 768}},
    };
    // Live-view zoom is not reported by the camera: the interface reports it itself, in the
    // pump as every event.
    recorded.properties.clear();
    // The change is not reported during the set itself, only at the next pump.
    uint32_t zoom = 5;
    ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_Evf_Zoom, 0, 4, &zoom), EDS_ERR_OK);
    EXPECT_TRUE(recorded.properties.empty());
    EdsPumpEvents();
    EXPECT_TRUE(PropertyEvent(kEdsPropertyEvent_PropertyChanged, kEdsPropID_Evf_Zoom));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_Evf_ZoomPosition, 0, sizeof(c.position),
                                     &c.position),
                  EDS_ERR_OK);
        ASSERT_GT(frame(image), 0u);
        ASSERT_EQ(EdsGetPropertyData(image, kEdsPropID_Evf_ZoomRect, 0, sizeof(rect), &rect),
                  EDS_ERR_OK);
        // At zoom 5 the rectangle is 5760 / 5 = 1152 by 3840 / 5 = 768.
        EXPECT_EQ(rect.size.width, 1152);
        EXPECT_EQ(rect.size.height, 768);
        EXPECT_EQ(rect.point.x, c.origin.x);
        // A position of (5000, 3500) would run past the frame, so the origin is moved in to (5760
        // - 1152, 3840 - 768) = (4608, 3072).
        EXPECT_EQ(rect.point.y, c.origin.y);
        EdsRelease(image);
    }
}

TEST_F(EdsLayer, ACameraGoneInTheMiddleOfATransferFailsCleanlyAndShutsDownOnce) {
    Open();
    uint32_t raw = 0x0064FF0F;
    ASSERT_EQ(EdsSetPropertyData(camera, kEdsPropID_ImageQuality, 0, 4, &raw), EDS_ERR_OK);
    CaptureToHost(1);
    EdsBaseRef item = recorded.objects[0].second;
    EdsDirectoryItemInfo info;
    ASSERT_EQ(EdsGetDirectoryItemInfo(item, &info), EDS_ERR_OK);
    ASSERT_GT(info.size, 3u << 20);
    // The link drops after 1.5 MiB: the first one-mebibyte piece completes and the second fails
    // half-way.
    mtp_simcamera_faults(sim).drop_after_bytes = (1 << 20) + (1 << 19);
    const uint64_t capacity = 2u << 20;
    std::vector<uint8_t> buffer(capacity + 64, 0xA5);
    EdsStreamRef stream = nullptr;
    // The stream covers only 2 MiB of the buffer; the 64 bytes after it must stay 0xA5.
    ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), capacity, &stream), EDS_ERR_OK);
    EXPECT_EQ(EdsDownload(item, 1u << 20, stream), EDS_ERR_OK);
    EXPECT_NE(EdsDownload(item, 1u << 20, stream), EDS_ERR_OK);
    EdsUInt64 position = 0;
    EdsGetPosition(stream, &position);
    // The failed piece leaves the position at the end of the first piece.
    EXPECT_EQ(position, 1u << 20);
    EXPECT_TRUE(std::all_of(buffer.begin() + long(capacity), buffer.end(),
                            [](uint8_t b) { return b == 0xA5; }));
    // From here every call on the gone camera gives COMM_DISCONNECTED.
    EXPECT_EQ(EdsDownload(item, 1u << 20, stream), EDS_ERR_COMM_DISCONNECTED);
    EXPECT_EQ(EdsSendCommand(camera, kEdsCameraCommand_TakePicture, 0), EDS_ERR_COMM_DISCONNECTED);
    EXPECT_EQ(EdsDownloadComplete(item), EDS_ERR_COMM_DISCONNECTED);
    // Several pumps, so a repeated shutdown report would be counted.
    for (int i = 0; i < 5; ++i)
        EdsPumpEvents();
    int shutdowns = 0;
    for (auto& s : recorded.states)
        shutdowns += s.first == kEdsStateEvent_Shutdown;
    EXPECT_EQ(shutdowns, 1);
    EdsRelease(stream);
    // Gone from the list too.
    EdsCameraListRef list = nullptr;
    ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    // The count starts at 9 so a call that writes nothing cannot pass as zero.
    EdsUInt32 count = 9;
    EdsGetChildCount(list, &count);
    EXPECT_EQ(count, 0u);
    EdsRelease(list);
}

TEST_F(EdsLayer, ADamagedEventRecordIsLoggedAndTheNextPollWorks) {
    const mtp_simeos_damage_t damages[] = {EOSDAMAGE_SizePastData, EOSDAMAGE_CountPastRecord};
    for (mtp_simeos_damage_t damage : damages) {
        SCOPED_TRACE(int(damage));
        // Each damage kind gets a fresh interface: the fixture is torn down by hand, then camera
        // and recorded are reset so the closing TearDown does not release anything twice.
        TearDown();
        camera = nullptr;
        recorded = Recorded{};
        // The capture is made before Open so the log lines of the first polls are caught.
        LogCapture log;
        Open();
        mtp_simcamera_eos(sim)->faults.damaged_record = damage;
        ASSERT_TRUE(PumpUntil([&] { return log.Contains("EOS event poll damaged"); }));
        // After the damaged poll the next poll must still carry a real change, here the ISO dial
        // turned to 0x50.
        ASSERT_TRUE(mtp_simcamera_eos_turn_dial(sim, EOS_PROP_ISOSpeed, 0x50));
        ASSERT_TRUE(PumpUntil(
            [&] { return PropertyEvent(kEdsPropertyEvent_PropertyChanged, kEdsPropID_ISOSpeed); }));
        EXPECT_EQ(get_u32(camera, kEdsPropID_ISOSpeed), 0x50u);
    }
}

TEST_F(EdsLayer, BusyAnswersAreAskedAgainForAWhile) {
    Open();
    mtp_simcamera_clear_operations(sim);
    // Three busy answers and then success: four KeepDeviceOn operations in all.
    mtp_simcamera_faults(sim).busy_commands = 3;
    mtp_simcamera_faults(sim).busy_operation = EOS_OP_KeepDeviceOn;
    EXPECT_EQ(EdsSendCommand(camera, kEdsCameraCommand_ExtendShutDownTimer, 0), EDS_ERR_OK);
    EXPECT_EQ(Operations(EOS_OP_KeepDeviceOn).size(), 4u);
    // A body that stays busy: the interface gives up and says so.
    mtp_simcamera_faults(sim).busy_commands = 1000000;
    EXPECT_EQ(EdsSendCommand(camera, kEdsCameraCommand_ExtendShutDownTimer, 0),
              EDS_ERR_DEVICE_BUSY);
    // Cleared before the test ends.
    mtp_simcamera_faults(sim).busy_commands = 0;
}

TEST_F(EdsLayer, AProfileSavedFromASessionHoldsWhatTheBodySent) {
    Open();
    // A folder named by the process id, so parallel test processes do not share it.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("eds-profile-" + std::to_string(getpid())))
            .string();
    std::string error;
    ASSERT_TRUE(eds_save_profile(camera, folder, error)) << error;
    EXPECT_TRUE(eds_is_eos_profile(folder));
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    // The saved event and device-info files are byte for byte those of the profile the session
    // played.
    EXPECT_EQ(read(folder + "/events.bin"), read(body_5d3 + "/events.bin"));
    EXPECT_EQ(read(folder + "/deviceinfo.bin"), read(body_5d3 + "/deviceinfo.bin"));
    // Saved again over itself: replaced whole.
    ASSERT_TRUE(eds_save_profile(camera, folder, error)) << error;
    // Saving again replaces the folder whole and leaves no ".saving" folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder + ".saving"));
    std::filesystem::remove_all(folder);
    // The folder holding the profiles is not itself a profile.
    EXPECT_FALSE(eds_is_eos_profile(body_5d3 + "/.."));
}

TEST(EdsBuiltinProfiles, AreTheResourceFoldersInNameOrder) {
    // The resource root is given by this variable for the call only and unset right after.
    setenv("FENNICK_RESOURCES", (std::string(FENNICK_PTP_PROFILES_DIR) + "/..").c_str(), 1);
    std::vector<std::string> folders = eds_builtin_profiles();
    unsetenv("FENNICK_RESOURCES");
    ASSERT_GE(folders.size(), 2u);
    EXPECT_TRUE(std::is_sorted(folders.begin(), folders.end()));
    // The first folder in name order contains "eos-5d"; "eos-5d" sorts before "eos-5d-mark-iii" as
    // its prefix.
    EXPECT_NE(folders[0].find("eos-5d"), std::string::npos);
}

TEST_F(EdsLayer, TwoCamerasOfOneProfileHaveTheirOwnBodyIds) {
    // The driver tells cameras apart by the body id; one profile played twice is two bodies.
    Start({body_5d3, body_5d3});
    EdsCameraListRef list = nullptr;
    ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    std::vector<std::string> ids;
    for (EdsInt32 i = 0; i < 2; ++i) {
        EdsCameraRef child = nullptr;
        ASSERT_EQ(EdsGetChildAtIndex(list, i, &child), EDS_ERR_OK);
        ASSERT_EQ(EdsOpenSession(child), EDS_ERR_OK);
        // Reading at most one byte less than the buffer keeps its last byte zero, so the id text
        // always ends.
        char id[EDS_MAX_NAME] = {};
        EXPECT_EQ(EdsGetPropertyData(child, kEdsPropID_BodyIDEx, 0, sizeof(id) - 1, id),
                  EDS_ERR_OK);
        ids.push_back(id);
        EdsCloseSession(child);
        EdsRelease(child);
    }
    EdsRelease(list);
    EXPECT_FALSE(ids[0].empty());
    // The same profile played twice must still report two different body ids.
    EXPECT_NE(ids[0], ids[1]);
}
