// The engine against the simulated PTP camera: connection, the property cache and its
// change flags, property writes, capture, download and delete, bulb timing and battery.
#include "mtp_fixture.h"
#include "velk/camera/src/mtp/mtp_names.h"

using namespace velk;
using velk::test_support::fake_clock;
using velk::test_support::fake_now;
using velk::test_support::fake_pauses;
using velk::test_support::MtpEngineFixture;
using velk::test_support::to_std;

// Connecting to the default simulated camera fills each slot's current text and value list from
// the camera's descriptions.
TEST_F(MtpEngineFixture, ConnectReadsTheProfileIntoTheSlots) {
    ASSERT_TRUE(mtp_device_connect(device));
    EXPECT_EQ(device.manufacturer, MTP_MANUFACTURER_Unknown);
    EXPECT_TRUE(log.Contains("Identified camera as: unknown unknown"));
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "5.6");
    // Eighteen aperture texts. The write test later relies on 18 being one past the last index.
    EXPECT_EQ(stringarray_count(device.cameraproperties[MTP_CAMERAPROPERTY_Aperture].values), 18u);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_ShutterSpeed), "1/250");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Iso), "200");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Exposure), "0.0");
    // The Range -3000..3000 step 500 is expanded into 13 texts.
    EXPECT_EQ(stringarray_count(device.cameraproperties[MTP_CAMERAPROPERTY_Exposure].values), 13u);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_MeteringMode), "Matrix");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_FocusMode), "Automatic");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_WhiteBalance), "AUTO");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_ProgramMode), "Manual");
    // The slot is read-only, and the write test expects a write to it to be refused.
    EXPECT_FALSE(device.cameraproperties[MTP_CAMERAPROPERTY_ProgramMode].settable);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Storage), "Both");
    // Three sizes and five compressions: RAW only with the largest size.
    const stringarray_t& quality = device.cameraproperties[MTP_CAMERAPROPERTY_Quality].values;
    // 11 = 5 + 3 + 3. The largest size takes all five compressions, and the other two sizes take
    // the three JPEG ones. Index 4 is the last of the largest size, and index 5 the first of the
    // next.
    ASSERT_EQ(stringarray_count(quality), 11u);
    EXPECT_EQ(to_std(stringarray_get(quality, 4)), "6000x4000 RAW + JPEG Fine");
    EXPECT_EQ(to_std(stringarray_get(quality, 5)), "4496x3000 JPEG Basic");
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Quality), "6000x4000 JPEG Fine");
    // One photo per capture with JPEG only. RAW + JPEG raises it to 2 in the quality test.
    EXPECT_EQ(device.photos_per_capture, 1);
    // Source 1 at level 80 here. A camera without BatteryLevel gets source 2.
    EXPECT_EQ(device.power.source, 1);
    EXPECT_EQ(device.power.level, 80);
}

TEST_F(MtpEngineFixture, TransactionsAreNumberedAndCheckedByTheCamera) {
    ASSERT_TRUE(mtp_device_connect(device));
    // The simulated camera records every operation it answered, in order.
    const std::vector<mtp_simoperation_t>& ops = mtp_simcamera_operations(camera);
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0].code, MTP_COMMAND_OpenSession);
    // OpenSession carries id 0, and each later operation i carries id i, so ids run 1, 2, 3
    // without a gap.
    EXPECT_EQ(ops[0].transaction_id, 0u);
    for (size_t i = 1; i < ops.size(); ++i) {
        SCOPED_TRACE(mtp_command_to_cstr(device.vendor, ops[i].code));
        EXPECT_EQ(ops[i].transaction_id, i);
        EXPECT_EQ(ops[i].response, MTP_RESPONSE_OK);
    }
    // A wrong id is refused by the camera and the framing reports it.
    uint32_t right = framing.transaction_id;
    // An id 5 ahead of the expected one must be refused by the camera.
    framing.transaction_id += 5;
    EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0,
                                      &device.buffer, nullptr),
              MTP_RESPONSE_InvalidTransactionID);
    // The right id is restored so that CloseSession goes through and both sides close the session.
    framing.transaction_id = right;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_CloseSession, nullptr, 0, nullptr, nullptr),
        MTP_RESPONSE_OK);
    EXPECT_FALSE(framing.session_open);
    EXPECT_FALSE(mtp_simcamera_session_open(camera));
    // Outside a session only GetDeviceInfo is answered.
    EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetStorageIDs, nullptr, 0,
                                      &device.buffer, nullptr),
              MTP_RESPONSE_SessionNotOpen);
    // GetDeviceInfo is still answered after the session has closed.
    EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetDeviceInfo, nullptr, 0,
                                      &device.buffer, nullptr),
              MTP_RESPONSE_OK);
}

TEST_F(MtpEngineFixture, ThreePropChangedEventsGiveOneDescriptionRead) {
    ASSERT_TRUE(mtp_device_connect(device));
    // Cleared after connecting, so the counts below see only this test's traffic.
    transactions.clear();
    // The user turns the aperture dial three times before the next tick.
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_FNumber, 7));
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_FNumber, 8));
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_FNumber, 9));
    // Pumping delivers the three events as three queued entries. The duplicates are only merged
    // when the update runs.
    mtp_framing_pump_events(framing, device);
    EXPECT_EQ(device.changed_properties.count, 3u);
    // Restarting the countdown pushes the poll 3000 ms away, so the only reads are the ones the
    // events cause.
    countdown_start(device.poll_countdown, 3000, TIMER_Milliseconds); // no poll this tick
    int changed = mtp_device_update(device);
    EXPECT_TRUE(changed & MTP_CHANGED_Properties);
    // One description read for FNumber and none for any other property: the three entries collapse
    // into one read.
    EXPECT_EQ(Count(MTP_COMMAND_GetDevicePropDesc, MTP_PROPERTY_FNumber), 1);
    EXPECT_EQ(Count(MTP_COMMAND_GetDevicePropDesc), 1);
    // The single read takes the camera's last value, 9.
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "9");
    // Nothing changed: the next tick reads nothing.
    transactions.clear();
    // With the queue empty and the poll not due, the update sends nothing.
    mtp_device_update(device);
    EXPECT_TRUE(transactions.empty());
}

TEST_F(MtpEngineFixture, SettingAValueWritesItsBytesAndReadsItBack) {
    ASSERT_TRUE(mtp_device_connect(device));
    transactions.clear();
    // Looks up the position of the text 8 in the Aperture slot's list.
    int index = SlotIndexOf(MTP_CAMERAPROPERTY_Aperture, "8");
    ASSERT_GE(index, 0);
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Aperture, index));
    // The write is a single SetDevicePropValue. The slot does not change until the camera's change
    // is read back.
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].code, MTP_COMMAND_SetDevicePropValue);
    EXPECT_EQ(transactions[0].params, std::vector<uint32_t>{MTP_PROPERTY_FNumber});
    // 800 is 0x0320, sent low byte first.
    EXPECT_EQ(transactions[0].data_out, (std::vector<uint8_t>{0x20, 0x03})); // 800
    // The slot shows 8 only after the pump, once the camera's change is read back.
    Pump();
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "8");
    EXPECT_EQ(
        mtp_datavalue_to_int(mtp_simcamera_property(camera, MTP_PROPERTY_FNumber)->current_value),
        800);

    // Exposure compensation (INT16 range): -1000 goes out as two's complement.
    transactions.clear();
    // -1.0 is the text of -1000, since bias is divided by 1000.
    index = SlotIndexOf(MTP_CAMERAPROPERTY_Exposure, "-1.0");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Exposure, index));
    // 0xFC18 is 65536 - 1000, sent low byte first.
    EXPECT_EQ(transactions[0].data_out, (std::vector<uint8_t>{0x18, 0xFC}));

    // Refused without a transaction: an index outside the list, a read-only slot.
    transactions.clear();
    // Index 18 is one past the last of the 18 values, and -1 is below the first. A raw FNumber of
    // 1000 and code 0xD100 are refused as well.
    EXPECT_FALSE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Aperture, 18));
    EXPECT_FALSE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Aperture, -1));
    EXPECT_FALSE(mtp_device_set_propertyvalue(device, MTP_PROPERTY_FNumber, 1000));
    EXPECT_FALSE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_ProgramMode, 1));
    EXPECT_FALSE(mtp_device_set_propertyvalue(device, static_cast<mtp_property_t>(0xD100), 0));
    // Each refusal happens before any transaction is sent.
    EXPECT_TRUE(transactions.empty());
    EXPECT_TRUE(log.Contains("Property value index out of range: FNumber - 18"));
}

TEST_F(MtpEngineFixture, QualityChangesWriteSizeAndCompressionInOrder) {
    ASSERT_TRUE(mtp_device_connect(device));
    transactions.clear();
    // To RAW from JPEG: size first, then compression.
    int raw = SlotIndexOf(MTP_CAMERAPROPERTY_Quality, "6000x4000 RAW + JPEG Fine");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Quality, raw));
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_EQ(transactions[0].params[0], uint32_t(MTP_PROPERTY_ImageSize));
    EXPECT_EQ(transactions[1].params[0], uint32_t(MTP_PROPERTY_CompressionSetting));
    // 7 is the compression shown as RAW + JPEG Fine.
    EXPECT_EQ(transactions[1].data_out, std::vector<uint8_t>{7});
    Pump();
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Quality), "6000x4000 RAW + JPEG Fine");
    // RAW + JPEG gives two photos per capture.
    EXPECT_EQ(device.photos_per_capture, 2);
    // Leaving RAW: compression first.
    transactions.clear();
    // Leaving RAW writes the compression first, for the same reason: RAW is never left standing
    // with the smaller size.
    int small = SlotIndexOf(MTP_CAMERAPROPERTY_Quality, "2992x2000 JPEG Normal");
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Quality, small));
    EXPECT_EQ(transactions[0].params[0], uint32_t(MTP_PROPERTY_CompressionSetting));
    EXPECT_EQ(transactions[1].params[0], uint32_t(MTP_PROPERTY_ImageSize));
}

TEST_F(MtpEngineFixture, CaptureDownloadsEveryByteAndDeletesOnlyAfterSaving) {
    ASSERT_TRUE(mtp_device_connect(device));
    // Storage "Disk": download, then remove from the camera.
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    EXPECT_TRUE(device.delete_after_download);
    for (size_t photo = 0; photo < 3; ++photo) {
        SCOPED_TRACE(photo);
        added.clear();
        transactions.clear();
        ASSERT_TRUE(mtp_device_capture(device));
        // The capture returns with the device busy. The pump handles the completion and clears the
        // flag.
        EXPECT_TRUE(device.capture_busy);
        int changed = Pump();
        EXPECT_TRUE(changed & MTP_CHANGED_Capture);
        EXPECT_FALSE(device.capture_busy);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].data, PhotoBytes(photo));
        EXPECT_EQ(added[0].num_bytes, PhotoSizes[photo]);
        // The delete has no data phase, comes after the download and leaves the
        // downloaded bytes alone.
        ASSERT_EQ(Count(MTP_COMMAND_DeleteObject, added[0].handle), 1);
        EXPECT_EQ(transactions.back().code, MTP_COMMAND_DeleteObject);
        EXPECT_EQ(device.buffer.len, PhotoSizes[photo]);
        // Every photo is removed from the camera after its download.
        EXPECT_EQ(mtp_simcamera_num_objects(camera), 0u);
    }
    EXPECT_TRUE(log.Contains("Camera download complete:"));
    EXPECT_TRUE(log.Contains("Photo removed from camera: DSC_0001.JPG"));
}

TEST_F(MtpEngineFixture, AnUnsavedPhotoStaysOnTheCamera) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    // With owner_saves off, the photo is handed over but reported unsaved, so no delete may
    // follow.
    owner_saves = false;
    ASSERT_TRUE(mtp_device_capture(device));
    Pump();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 0);
    // The camera still holds the photo's original bytes.
    EXPECT_EQ(CameraBytes(added[0].handle), PhotoBytes(0));
    EXPECT_TRUE(log.Contains("Photo kept on camera, it was not saved: DSC_0001.JPG"));
}

TEST_F(MtpEngineFixture, StorageCardHandsOverNoBytesAndKeepsThePhoto) {
    ASSERT_TRUE(mtp_device_connect(device));
    // Storage index 0 is Card. The object is announced without a GetObject, and it stays on the
    // camera.
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 0));
    ASSERT_TRUE(mtp_device_capture(device));
    Pump();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].data.empty());
    EXPECT_EQ(Count(MTP_COMMAND_GetObject), 0);
    EXPECT_EQ(mtp_simcamera_num_objects(camera), 1u);
    // A later download fetches it whole.
    mtp_objectinfo_t info;
    mtp_objectinfo_initialise(info, added[0].handle);
    info.num_bytes = added[0].num_bytes;
    ASSERT_TRUE(mtp_device_download(device, info));
    EXPECT_EQ(std::vector<uint8_t>(device.buffer.data, device.buffer.data + device.buffer.len),
              PhotoBytes(0));
    mtp_objectinfo_release(info);
}

TEST_F(MtpEngineFixture, CaptureFailureIsClearedByTheNextCapture) {
    ASSERT_TRUE(mtp_device_connect(device));
    // DeviceBusy for MTP_DeviceBusyTries commands uses up every retry, so the capture fails.
    mtp_simcamera_faults(camera).busy_commands = MTP_DeviceBusyTries;
    EXPECT_FALSE(mtp_device_capture(device));
    EXPECT_TRUE(device.capture_failed);
    EXPECT_FALSE(device.capture_busy);
    EXPECT_TRUE(log.Contains("MTP command failed: InitiateCapture - Device_Busy"));
    // The next successful capture clears capture_failed.
    ASSERT_TRUE(mtp_device_capture(device));
    EXPECT_FALSE(device.capture_failed);
}

// A camera still busy with the last shot answers DeviceBusy for a moment: the capture is
// asked again within a bound, and the photo of a capture that got through is not lost to
// a busy ObjectInfo.
TEST_F(MtpEngineFixture, ABusyCameraIsAskedAgainWithinABound) {
    // Each case makes one operation answer DeviceBusy a given number of times, then checks the
    // sends, the pauses between them, and whether a photo was handed over.
    ASSERT_TRUE(mtp_device_connect(device));
    struct Case {
        const char* name;
        uint16_t busy_operation;
        int busy;
        bool captured;
        size_t handed_over;
    } cases[] = {
        {"capture busy twice", MTP_COMMAND_InitiateCapture, 2, true, 1},
        {"capture busy throughout", MTP_COMMAND_InitiateCapture, MTP_DeviceBusyTries, false, 0},
        {"description busy twice", MTP_COMMAND_GetObjectInfo, 2, true, 1},
        {"object busy twice", MTP_COMMAND_GetObject, 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        added.clear();
        log.Clear();
        // Pauses are counted per case, so the check below sees only this case's waits.
        fake_pauses = 0;
        transactions.clear();
        mtp_simcamera_faults(camera).busy_operation = c.busy_operation;
        mtp_simcamera_faults(camera).busy_commands = c.busy;
        EXPECT_EQ(mtp_device_capture(device), c.captured);
        // Up to five pumps are allowed for the capture to finish.
        for (int i = 0; i < 5 && device.capture_busy; ++i)
            Pump();
        EXPECT_FALSE(device.capture_busy);
        EXPECT_EQ(device.capture_failed, !c.captured);
        // Below the bound, the busy answers plus one success give busy + 1 sends. At the bound
        // every send fails, so there are busy sends. There is one pause between each pair of
        // sends, so busy twice gives 3 sends and 2 pauses.
        EXPECT_EQ(Count(c.busy_operation), c.busy < MTP_DeviceBusyTries ? c.busy + 1 : c.busy);
        EXPECT_EQ(fake_pauses, c.busy < MTP_DeviceBusyTries ? c.busy : c.busy - 1);
        EXPECT_TRUE(log.Contains("Camera busy for")) << log.Text();
        ASSERT_EQ(added.size(), c.handed_over);
        if (c.handed_over > 0) {
            // The handed-over bytes are the camera's, so a busy GetObjectInfo or GetObject still
            // delivers the photo.
            EXPECT_EQ(added[0].data, CameraBytes(added[0].handle));
        }
        // Faults are cleared so the next case starts from a camera that answers.
        mtp_simcamera_faults(camera).busy_commands = 0;
    }
}

TEST_F(MtpEngineFixture, DeleteRefusesTheAllObjectsHandle) {
    ASSERT_TRUE(mtp_device_connect(device));
    transactions.clear();
    mtp_objectinfo_t info;
    // 0xFFFFFFFF is the handle the test treats as all objects. It is refused before any
    // transaction, and the failure names the file.
    mtp_objectinfo_initialise(info, 0xFFFFFFFF);
    stringbuffer_set(info.filename, string_make("ALL.JPG"));
    EXPECT_FALSE(mtp_device_delete(device, info));
    EXPECT_TRUE(transactions.empty());
    EXPECT_TRUE(log.Contains("Failed to remove photo from camera: ALL.JPG"));
    mtp_objectinfo_release(info);
}

namespace {
// Each hook counts its call and always reports success. The counters are reset before use.
int bulb_starts = 0, bulb_stops = 0;
bool bulb_start(mtp_device_t&) { return ++bulb_starts > 0; }
bool bulb_stop(mtp_device_t&) { return ++bulb_stops > 0; }
} // namespace

TEST_F(MtpEngineFixture, BulbExposureEndsOnTheFirstUpdatePastItsTime) {
    // The countdown counts microseconds: 30 ms sets a target of 30000.
    fake_now = 1000000;
    device.clock = fake_clock;
    ASSERT_TRUE(mtp_device_connect(device));
    // Without bulb hooks, bulb is not supported, and the request fails without starting the
    // countdown.
    EXPECT_FALSE(device.bulb.supported);
    EXPECT_FALSE(mtp_device_bulb_capture(device, 30, TIMER_Milliseconds));
    EXPECT_FALSE(countdown_is_running(device.bulb_countdown));

    bulb_starts = bulb_stops = 0;
    device.hooks.bulb_start = bulb_start;
    device.hooks.bulb_stop = bulb_stop;
    ASSERT_TRUE(mtp_device_bulb_capture(device, 30, TIMER_Milliseconds));
    EXPECT_EQ(device.bulb_countdown.target, 30000u);
    EXPECT_EQ(bulb_starts, 1);
    mtp_device_update(device);
    EXPECT_EQ(bulb_stops, 0);
    // Exactly 30000 µs later the stop is not yet due; it needs one more microsecond.
    fake_now += 30000; // its time exactly: not past it yet
    mtp_device_update(device);
    EXPECT_EQ(bulb_stops, 0);
    fake_now += 1;
    int changed = mtp_device_update(device);
    EXPECT_EQ(bulb_stops, 1);
    EXPECT_TRUE(changed & MTP_CHANGED_Bulb);
    // Once stopped, timed is cleared, so even a much later update does not stop it again.
    EXPECT_FALSE(device.bulb.timed);
    fake_now += 1000000;
    mtp_device_update(device);
    EXPECT_EQ(bulb_stops, 1);
}

TEST_F(MtpEngineFixture, BatteryFollowsTheCamera) {
    ASSERT_TRUE(mtp_device_connect(device));
    // This camera reports a battery, so a check hook is installed. The small camera below has
    // none.
    EXPECT_NE(device.hooks.check_battery, nullptr);
    EXPECT_EQ(device.power.level, 80);
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_BatteryLevel, 35));
    // The change is seen on the same tick, not at the next 60 s battery check.
    int changed = Pump();
    EXPECT_TRUE(changed & MTP_CHANGED_Battery);
    EXPECT_EQ(device.power.level, 35);
    EXPECT_EQ(device.power.source, 1);
}

TEST_F(MtpEngineFixture, DeviceInfoChangedReidentifiesInPlace) {
    ASSERT_TRUE(mtp_device_connect(device));
    transactions.clear();
    mtp_simcamera_raise_event(camera, MTP_EVENT_DeviceInfoChanged, 0);
    int changed = Pump();
    EXPECT_EQ(Count(MTP_COMMAND_GetDeviceInfo), 1);
    // All the Refresh bits are reported, and the slots are filled again in place.
    EXPECT_EQ(changed & MTP_CHANGED_Refresh, MTP_CHANGED_Refresh);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "5.6");
}

TEST_F(MtpEngineFixture, DeviceInfoChangedDuringACaptureKeepsItPending) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_capture(device));
    // The camera reports new capabilities before the capture's own events arrive.
    mtp_device_handle(device, MTP_EVENT_DeviceInfoChanged, nullptr, 0);
    // Refresh is reported, but capture_busy survives, so the capture's own events can still end
    // it.
    int changed = mtp_device_update(device);
    EXPECT_EQ(changed & MTP_CHANGED_Refresh, MTP_CHANGED_Refresh);
    EXPECT_TRUE(device.capture_busy);
    changed = Pump();
    EXPECT_TRUE(changed & MTP_CHANGED_Capture);
    EXPECT_FALSE(device.capture_busy);
    EXPECT_EQ(added.size(), 1u);
}

namespace {
// The hooks count calls, and enable sets active the way a camera would.
int liveview_updates = 0, liveview_enables = 0;
void update_liveview(mtp_device_t&) { ++liveview_updates; }
bool enable_liveview(mtp_device_t& device, bool enable) {
    ++liveview_enables;
    device.liveview.active = enable;
    return true;
}
} // namespace

TEST_F(MtpEngineFixture, LiveViewIsReenabledUnlessACaptureIsPending) {
    ASSERT_TRUE(mtp_device_connect(device));
    liveview_updates = liveview_enables = 0;
    device.hooks.update_liveview = update_liveview;
    device.hooks.enable_liveview = enable_liveview;
    // Switched on by request, then dropped by the camera (a capture ends it).
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // The camera is shown dropping live view while a capture is pending.
    device.liveview.active = false;
    device.capture_busy = true;
    mtp_device_update(device);
    EXPECT_EQ(liveview_updates, 1);
    // The liveview countdown is pushed 1000000 µs, 1 s, out while the capture is pending.
    EXPECT_EQ(liveview_enables, 1); // not again while the capture is pending
    EXPECT_EQ(device.liveview_countdown.target, 1000000u);
    device.capture_busy = false;
    // Clearing the countdown makes the next update act at once.
    countdown_clear(device.liveview_countdown);
    mtp_device_update(device);
    EXPECT_EQ(liveview_enables, 2);
    EXPECT_TRUE(device.liveview.active);
    // With live view active, the next update is 50 ms away.
    EXPECT_EQ(device.liveview_countdown.target, 50000u);
    // Switched off by request: probed every 5 s only.
    ASSERT_TRUE(mtp_device_enable_liveview(device, false));
    countdown_clear(device.liveview_countdown);
    mtp_device_update(device);
    EXPECT_EQ(liveview_enables, 3);
    EXPECT_EQ(device.liveview_countdown.target, 5000000u);
}

TEST_F(MtpEngineFixture, FirstUpdateAfterConnectPolls) {
    ASSERT_TRUE(mtp_device_connect(device));
    // Connect ran one update: the poll marked every mapped property, each read once.
    EXPECT_EQ(Count(MTP_COMMAND_GetDevicePropDesc, MTP_PROPERTY_FNumber), 1);
    EXPECT_TRUE(countdown_is_running(device.poll_countdown));
}

class MtpProfileFixture : public MtpEngineFixture {
  protected:
    // SetUp does nothing, so each test chooses its own camera through Start or StartDefined.
    void SetUp() override {}
};

TEST_F(MtpProfileFixture, ListedPropertiesWithoutDatasetsAreUnsupported) {
    Start("nikon-d800");
    ASSERT_TRUE(started);
    ASSERT_TRUE(mtp_device_connect(device));
    EXPECT_EQ(device.manufacturer, MTP_MANUFACTURER_Nikon);
    EXPECT_EQ(device.model, 0x20011);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "8");
    // Its description read failed with DeviceProp_Not_Supported, so the property stays dirty
    // rather than being given a dataset.
    EXPECT_EQ(mtp_device_get_propertyinfo(device, static_cast<mtp_property_t>(0xD1A4))->desc_dirty,
              true);
    EXPECT_TRUE(log.Contains(
        "Failed to execute read command: GetDevicePropDesc - DeviceProp_Not_Supported"));
}

// Missing properties leave slots unmapped, and a current value outside its own list leaves the
// slot with no index.
TEST_F(MtpProfileFixture, ACameraWithFewPropertiesGetsFewSlots) {
    // ImageSize without CompressionSetting, no BatteryLevel, and an FNumber whose current
    // value is not in its own list.
    StartDefined(R"({
      "deviceinfo": {"standard_version": 100, "extension_id": 0, "mtp_version": 0,
        "extensions": "", "functional_mode": 0,
        "operations": ["1001", "1002", "1014", "1015", "1016"], "events": ["4006"],
        "properties": ["5003", "5007"], "capture_formats": [], "playback_formats": [],
        "manufacturer": "Maker", "model": "Small", "device_version": "1", "serial_number": "2"},
      "descriptions": [
        {"code": "5003", "type": "STR", "getset": 1, "default": "640x480", "current": "640x480",
         "enumeration": ["640x480"]},
        {"code": "5007", "type": "UINT16", "getset": 1, "default": 123, "current": 123,
         "enumeration": [280, 400]}]})");
    ASSERT_TRUE(started);
    ASSERT_TRUE(mtp_device_connect(device));
    // Without BatteryLevel there is no battery hook, and the power source is 2.
    EXPECT_EQ(device.hooks.check_battery, nullptr);
    EXPECT_EQ(device.power.source, 2);
    // Quality is unmapped because CompressionSetting is missing, and ShutterSpeed has no property
    // to map.
    EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_Quality].get, nullptr);
    EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_ShutterSpeed].get, nullptr);
    const mtp_cameraproperty_t& aperture = device.cameraproperties[MTP_CAMERAPROPERTY_Aperture];
    // 123 matches no value, so the index is -1 and the text is empty, while both list values are
    // still offered.
    EXPECT_EQ(aperture.index, -1);
    EXPECT_EQ(to_std(aperture.current), "");
    EXPECT_EQ(stringarray_count(aperture.values), 2u);
    std::string warning = "Property value out of sync: FNumber - -1";
    // Counts every occurrence of the warning, searching again from one past each match.
    auto warnings = [&]() {
        std::string text = log.Text();
        int n = 0;
        for (size_t at = text.find(warning); at != std::string::npos;
             at = text.find(warning, at + 1))
            ++n;
        return n;
    };
    // Connecting warns once.
    EXPECT_EQ(warnings(), 1);
    // A tick without a change reads nothing and warns no more.
    countdown_start(device.poll_countdown, 3000, TIMER_Milliseconds);
    Pump();
    EXPECT_EQ(warnings(), 1);
}

TEST_F(MtpEngineFixture, ACameraSavedAsAProfileIsTheProfileItPlays) {
    ASSERT_TRUE(mtp_device_connect(device));
    mtp_profile_t taken;
    mtp_profile_initialise(taken);
    // A profile is taken from the connected device and saved. Every file under the built-in
    // generic profile's props, and its deviceinfo.bin, must match the saved file of the same name.
    ASSERT_TRUE(mtp_profile_from_device(taken, device));
    std::filesystem::path saved = folder / "saved";
    ASSERT_TRUE(mtp_profile_save(taken, string_make(saved.c_str())));
    std::string builtin = std::string(FENNICK_PTP_PROFILES_DIR) + "/generic";
    for (const auto& entry : std::filesystem::directory_iterator(builtin + "/props")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(test_support::read_text((saved / "props" / entry.path().filename()).string()),
                  test_support::read_text(entry.path().string()));
    }
    EXPECT_EQ(test_support::read_text((saved / "deviceinfo.bin").string()),
              test_support::read_text(builtin + "/deviceinfo.bin"));
    mtp_profile_release(taken);
}

// A slow camera may report the end of the previous capture after the next one started.
// Only the report tied to the pending capture's InitiateCapture ends it; one whose
// transaction is unknown (0, as polled events are) still does.
TEST_F(MtpEngineFixture, ACaptureIsEndedOnlyByItsOwnCompletion) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_capture(device));
    // The id of the first capture, whose completion later arrives late.
    const uint32_t previous = device.capture_transaction_id;
    Pump();
    ASSERT_FALSE(device.capture_busy);
    transactions.clear();
    ASSERT_TRUE(mtp_device_capture(device));
    // Sent with StorageID and ObjectFormat 0 rather than no parameters.
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].code, MTP_COMMAND_InitiateCapture);
    // Both parameters are sent as zeros.
    EXPECT_EQ(transactions[0].params, (std::vector<uint32_t>{0, 0}));
    const uint32_t own = device.capture_transaction_id;
    ASSERT_NE(own, previous);
    // The capture's own id is the last id the framing sent.
    ASSERT_EQ(own, framing.last_id);
    struct Case {
        const char* name;
        uint32_t transaction_id;
        bool ends;
    } cases[] = {
        {"the previous capture's", previous, false},
        {"another transaction's", own + 7, false},
        {"its own", own, true},
        {"an unknown transaction's", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Busy is set again for each case, because the ending cases clear it.
        device.capture_busy = true;
        // The event carries the transaction id both as its one parameter and as the transaction
        // argument.
        mtp_device_handle(device, MTP_EVENT_CaptureComplete, &c.transaction_id, 1,
                          c.transaction_id);
        int changed = mtp_device_update(device);
        EXPECT_EQ(device.capture_busy, !c.ends);
        EXPECT_EQ((changed & MTP_CHANGED_Capture) != 0, c.ends);
    }
}

// A full card ends the pending capture at once, as failed, instead of leaving it to the
// owner's time-out.
TEST_F(MtpEngineFixture, AFullCardFailsThePendingCapture) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_capture(device));
    const uint32_t store = 0x00010001;
    // StoreFull carries the store id as its one parameter.
    mtp_device_handle(device, MTP_EVENT_StoreFull, &store, 1);
    int changed = mtp_device_update(device);
    EXPECT_TRUE(changed & MTP_CHANGED_Capture);
    EXPECT_FALSE(device.capture_busy);
    EXPECT_TRUE(device.capture_failed);
    // The line is logged at error level.
    EXPECT_TRUE(log.Contains("ERROR] Capture failed: the card is full")) << log.Text();
}

// A camera that announces a property again after every read of it cannot keep the engine
// reading: between two polls a property is re-read once, and what it announces after that
// is read at the next poll.
TEST_F(MtpEngineFixture, APropertyAnnouncedAfterEveryReadIsReadOncePerPoll) {
    fake_now = 1000000;
    device.clock = fake_clock;
    ASSERT_TRUE(mtp_device_connect(device));
    transactions.clear();
    const uint32_t code = MTP_PROPERTY_FNumber;
    // Counts description and value reads of FNumber alike.
    auto reads = [&] {
        return Count(MTP_COMMAND_GetDevicePropDesc, code) +
               Count(MTP_COMMAND_GetDevicePropValue, code);
    };
    // Twenty announcements over ten updates yield a single read, because the property already had
    // its re-read since the last poll.
    for (int update = 0; update < 10; ++update) {
        mtp_device_handle(device, MTP_EVENT_DevicePropChanged, &code, 1);
        mtp_device_handle(device, MTP_EVENT_DevicePropChanged, &code, 1);
        mtp_device_update(device);
    }
    EXPECT_EQ(reads(), 1);
    // The next poll takes up what was held back.
    fake_now += device.poll_interval * 1000 + 1;
    mtp_device_update(device);
    // The poll reads what was held back: a second read.
    EXPECT_EQ(reads(), 2);
    // A property announced for the first time since the poll is read at once.
    ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_FNumber, 9));
    Pump();
    EXPECT_EQ(reads(), 3);
    EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "9");
}

namespace {
int stop_refusals = 0;
// Refuses the first stop_refusals calls and accepts every call after. With 2 refusals, calls 1 and
// 2 fail and call 3 succeeds.
bool refusing_bulb_stop(mtp_device_t&) { return ++bulb_stops > stop_refusals; }
} // namespace

// A camera that refuses to end a timed exposure is asked again on later updates; one that
// keeps refusing is reported, and the capture fails, rather than the shutter being left
// open without a word.
TEST_F(MtpEngineFixture, ABulbEndTheCameraRefusesIsRetriedThenReported) {
    struct Case {
        const char* name;
        int refusals;
        bool failed;
    } cases[] = {
        {"refused twice", 2, false},
        {"refused throughout", 1000, true},
    };
    fake_now = 1000000;
    device.clock = fake_clock;
    ASSERT_TRUE(mtp_device_connect(device));
    device.hooks.bulb_start = bulb_start;
    device.hooks.bulb_stop = refusing_bulb_stop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        bulb_stops = 0;
        stop_refusals = c.refusals;
        ASSERT_TRUE(mtp_device_bulb_capture(device, 30, TIMER_Milliseconds));
        device.capture_busy = true; // as a vendor's bulb start leaves it
        // One microsecond past the 30 ms target, so the first stop is attempted on this update.
        fake_now += 30001;
        mtp_device_update(device);
        EXPECT_EQ(bulb_stops, 1);
        EXPECT_TRUE(device.bulb.timed);
        // An update right away is too early for a retry. Advancing just past MTP_BulbStopRetryMs
        // allows the next one. The bound of twice the tries leaves room for both cases.
        for (int i = 0; i < 2 * MTP_BulbStopTries && device.bulb.timed; ++i) {
            mtp_device_update(device); // not yet: the retries are spaced
            fake_now += MTP_BulbStopRetryMs * 1000 + 1;
            mtp_device_update(device);
        }
        EXPECT_FALSE(device.bulb.timed);
        // Refused twice means three calls before success. Refused throughout stops after
        // MTP_BulbStopTries, fails the capture and logs it.
        EXPECT_EQ(bulb_stops, c.failed ? MTP_BulbStopTries : c.refusals + 1);
        EXPECT_EQ(device.capture_failed, c.failed);
        EXPECT_EQ(log.Contains("Camera refused to end the bulb exposure"), c.failed);
        // Cleared by hand, so the next case starts with no capture pending.
        device.capture_busy = false;
    }
}

namespace {

// An owner that takes objects over `threshold` bytes through a sink.
struct Spool {
    // Objects of at most this many bytes are declined and stay in the engine's own buffer.
    uint32_t threshold = 0;
    std::vector<uint8_t> bytes;
    int opened = 0, discarded = 0;
    // The sink callbacks are capture-free lambdas converted to function pointers, so they reach
    // the spool only through this pointer. The void* context is unused.
    static Spool* current;
    static bool Open(const mtp_objectinfo_t& info, mtp_datasink_t& sink, void*) {
        // Declining leaves the bytes in added[0].data, as the small photos show.
        if (info.num_bytes <= current->threshold)
            return false;
        ++current->opened;
        current->bytes.clear();
        // Appends each chunk as it arrives and accepts it.
        sink.write = [](const unsigned char* data, uint32_t count, void*) {
            current->bytes.insert(current->bytes.end(), data, data + count);
            return true;
        };
        // Throws away a partial object and counts the discard.
        sink.discard = [](void*) {
            current->bytes.clear();
            ++current->discarded;
        };
        return true;
    }
};
Spool* Spool::current = nullptr;

} // namespace

TEST_F(MtpEngineFixture, ALargeObjectGoesToTheOwnersSinkAndAFailedOneIsDiscarded) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    Spool spool;
    spool.threshold = 100000; // the third photo only
    Spool::current = &spool;
    device.callbacks.object_sink = Spool::Open;
    for (size_t photo = 0; photo < 3; ++photo) {
        SCOPED_TRACE(photo);
        added.clear();
        ASSERT_TRUE(mtp_device_capture(device));
        Pump();
        ASSERT_EQ(added.size(), 1u);
        // The byte count is the same whether the bytes went to the buffer or to the sink.
        EXPECT_EQ(device.downloaded_bytes, PhotoSizes[photo]);
        if (photo < 2) {
            EXPECT_EQ(added[0].data, PhotoBytes(photo));
        } else {
            EXPECT_TRUE(added[0].data.empty()); // in the sink instead
            EXPECT_EQ(spool.bytes, PhotoBytes(photo));
        }
        EXPECT_EQ(Count(MTP_COMMAND_DeleteObject, added[0].handle), 1); // saved, so deleted
    }
    EXPECT_EQ(spool.opened, 1);
    EXPECT_EQ(spool.discarded, 0);

    // The next large one cannot be fetched: what its sink took is discarded, and the photo
    // stays on the camera.
    for (int photo = 0; photo < 2; ++photo) {
        // These two captures stay under the threshold: opened remains 1 until the large capture
        // after them brings it to 2.
        ASSERT_TRUE(mtp_device_capture(device));
        Pump();
    }
    added.clear();
    // GetObject stays busy through every try, so the large download fails partway.
    mtp_simcamera_faults(camera).busy_commands = MTP_DeviceBusyTries;
    mtp_simcamera_faults(camera).busy_operation = MTP_COMMAND_GetObject;
    ASSERT_TRUE(mtp_device_capture(device));
    Pump();
    EXPECT_EQ(spool.opened, 2);
    // The sink opened for the failed object is discarded once. The photo is still handed over,
    // marked failed, and is not deleted.
    EXPECT_EQ(spool.discarded, 1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].download_failed);
    EXPECT_EQ(Count(MTP_COMMAND_DeleteObject, added[0].handle), 0);
    // Reset so that no later callback reaches this test's spool after it is gone.
    Spool::current = nullptr;
}
