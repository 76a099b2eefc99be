// A camera that misbehaves: busy, dropping off mid-transfer, truncated, oversized or
// corrupt datasets, slow transfers. Nothing may crash, and no photo may be lost: a photo
// that was not saved is never deleted from the camera.
#include <numeric>

#include "mtp_fixture.h"

using namespace velk;
using velk::test_support::fake_clock;
using velk::test_support::fake_now;
using velk::test_support::MtpEngineFixture;

namespace {

// The dataset faults, one at a time.
struct DatasetFault {
    const char* name;
    void (*apply)(mtp_simfaults_t&);
};
const DatasetFault dataset_faults[] = {
    {"truncated", [](mtp_simfaults_t& f) { f.truncate_datasets = true; }},
    {"oversized", [](mtp_simfaults_t& f) { f.oversize_datasets = true; }},
    {"corrupt counts", [](mtp_simfaults_t& f) { f.corrupt_counts = true; }},
};

} // namespace

TEST_F(MtpEngineFixture, ConnectFailsWhenTheDeviceInfoCannotBeRead) {
    for (const DatasetFault& fault : dataset_faults) {
        SCOPED_TRACE(fault.name);
        log.Clear();
        fault.apply(mtp_simcamera_faults(camera));
        EXPECT_FALSE(mtp_device_connect(device));
        EXPECT_TRUE(log.Contains("Failed to connect to MTP device"));
        mtp_simcamera_faults(camera) = mtp_simfaults_t{};
        // The previous identification is kept, and the camera answers again.
        EXPECT_EQ(device.deviceinfo.supported_properties.count, 11u);
        ASSERT_TRUE(mtp_device_connect(device));
    }
}

TEST_F(MtpEngineFixture, BadPropertyDescriptionsLeaveTheCacheStaleUntilTheyAreGood) {
    ASSERT_TRUE(mtp_device_connect(device));
    for (const DatasetFault& fault : dataset_faults) {
        SCOPED_TRACE(fault.name);
        fault.apply(mtp_simcamera_faults(camera));
        ASSERT_TRUE(mtp_simcamera_set_property(camera, MTP_PROPERTY_FNumber, 2));
        Pump();
        mtp_propertyinfo_t* info = hashtable_find(device.properties, MTP_PROPERTY_FNumber);
        ASSERT_NE(info, nullptr);
        // A corrupt Range or count may still parse into a short list; never a long one.
        EXPECT_LE(mtp_datavalue_num_elements(info->dataset.values), MTP_MaxRangeValues);
        mtp_simcamera_faults(camera) = mtp_simfaults_t{};
        mtp_device_invalid_property(device, MTP_PROPERTY_FNumber);
        countdown_start(device.poll_countdown, 3000, TIMER_Milliseconds);
        Pump();
        EXPECT_FALSE(info->desc_dirty);
        EXPECT_EQ(SlotText(MTP_CAMERAPROPERTY_Aperture), "4");
    }
}

TEST_F(MtpEngineFixture, BadObjectInfoLosesNoPhoto) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    size_t photo = 0;
    for (const DatasetFault& fault : dataset_faults) {
        SCOPED_TRACE(fault.name);
        added.clear();
        transactions.clear();
        fault.apply(mtp_simcamera_faults(camera));
        uint32_t before = mtp_simcamera_num_objects(camera);
        ASSERT_TRUE(mtp_device_capture(device));
        Pump();
        mtp_simcamera_faults(camera) = mtp_simfaults_t{};
        // Either the photo reached the owner whole and only then left the camera, or it
        // is still on the camera.
        if (!added.empty() && !added[0].data.empty()) {
            EXPECT_EQ(added[0].data, PhotoBytes(photo));
            EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 1);
            EXPECT_EQ(mtp_simcamera_num_objects(camera), before);
            // A size the camera made up is not allocated ahead of the bytes.
            EXPECT_LE(device.buffer.capacity, MTP_FramingChunk);
        } else {
            EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 0);
            EXPECT_EQ(mtp_simcamera_num_objects(camera), before + 1);
        }
        ++photo;
    }
    EXPECT_TRUE(log.Contains("its object info said 4294967280"));
}

TEST_F(MtpEngineFixture, BusyCameraKeepsThePhoto) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    struct Case {
        const char* name;
        uint16_t busy_operation;
        size_t handed_over;
        bool failed; // by the engine; a capture that made no photo is the owner's to fail
        const char* logged;
    };
    // Busy for the ObjectInfo past the retries: nothing to hand over, said so. Busy for the
    // object itself: handed over without bytes, marked as a failed download, and the
    // capture fails. Either way nothing is deleted.
    const Case cases[] = {
        {"busy on GetObjectInfo", MTP_COMMAND_GetObjectInfo, 0, false,
         "ERROR] New camera object 1 could not be described: it is left on the camera"},
        {"busy on GetObject", MTP_COMMAND_GetObject, 1, true,
         "ERROR] Failed to download DSC_0002.JPG: it is left on the camera"}};
    uint32_t on_camera = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        added.clear();
        log.Clear();
        ASSERT_TRUE(mtp_device_capture(device));
        mtp_simcamera_faults(camera).busy_commands = MTP_DeviceBusyTries;
        mtp_simcamera_faults(camera).busy_operation = c.busy_operation;
        int changed = Pump();
        ASSERT_EQ(added.size(), c.handed_over);
        if (c.handed_over > 0) {
            EXPECT_TRUE(added[0].data.empty());
            EXPECT_TRUE(added[0].download_failed);
        }
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_TRUE(changed & MTP_CHANGED_Capture);
        EXPECT_EQ(device.capture_failed, c.failed);
        EXPECT_FALSE(device.capture_busy);
        EXPECT_FALSE(device.download_failed);
        EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 0);
        EXPECT_EQ(mtp_simcamera_num_objects(camera), ++on_camera);
    }
}

TEST_F(MtpEngineFixture, CameraGoneMidTransferLosesNoPhoto) {
    ASSERT_TRUE(mtp_device_connect(device));
    ASSERT_TRUE(mtp_device_set_property(device, MTP_CAMERAPROPERTY_Storage, 1));
    mtp_simcamera_faults(camera).drop_after_bytes = 2000;
    ASSERT_TRUE(mtp_device_capture(device));
    Pump();
    // The photo reaches the owner without bytes (not downloaded), and no delete went out.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].data.empty());
    EXPECT_EQ(Count(MTP_COMMAND_DeleteObject), 0);
    EXPECT_EQ(mtp_simcamera_num_objects(camera), 1u);
    EXPECT_TRUE(log.Contains("PTP data of GetObject cut short"));
    // Everything after fails cleanly.
    EXPECT_FALSE(mtp_device_capture(device));
    EXPECT_FALSE(mtp_device_connect(device));
    Pump();
}

TEST_F(MtpEngineFixture, SlowTransferArrivesWhole) {
    ASSERT_TRUE(mtp_device_connect(device));
    mtp_simcamera_faults(camera).slow_chunk = 777;
    for (size_t photo = 0; photo < 3; ++photo) {
        SCOPED_TRACE(photo);
        added.clear();
        ASSERT_TRUE(mtp_device_capture(device));
        Pump();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].data, PhotoBytes(photo));
    }
}

// A camera that answers every transaction with another event (delivered while the
// transaction runs, as the engine allows) cannot keep one update handling events for
// ever, and the camera thread with it: an update takes a bounded share, in arrival order,
// and leaves the rest queued for the next. None is lost.
TEST_F(MtpEngineFixture, AFloodOfEventsIsHandledAShareAnUpdateInOrder) {
    // The clock stands still: after the connect only the flood makes transactions.
    fake_now = 1000000;
    device.clock = fake_clock;
    ASSERT_TRUE(mtp_device_connect(device));
    events_during_transactions = true;
    constexpr uint32_t Flood = 200;
    mtp_simcamera_faults(camera).flood_events = Flood;
    // The answer to this transaction brings the first event; each event's GetObjectInfo
    // brings the next.
    ASSERT_TRUE(mtp_device_read(device, MTP_COMMAND_GetStorageIDs, nullptr, 0));
    ASSERT_EQ(device.pending_events.count, 1u);
    transactions.clear();
    std::vector<size_t> per_update;
    for (int i = 0; i < 10 && device.pending_events.count > 0; ++i) {
        const size_t before = transactions.size();
        mtp_device_update(device);
        per_update.push_back(transactions.size() - before);
    }
    EXPECT_EQ(per_update, (std::vector<size_t>{64, 64, 64, 8}));
    EXPECT_EQ(device.pending_events.count, 0u);
    std::vector<uint32_t> asked, raised(Flood);
    for (const auto& t : transactions)
        if (t.code == MTP_COMMAND_GetObjectInfo && !t.params.empty())
            asked.push_back(t.params[0]);
    std::iota(raised.begin(), raised.end(), 0xF1000000u);
    EXPECT_EQ(asked, raised);
}

namespace {
int events_handled = 0;
void count_event(mtp_device_t&, const mtp_device_event_t&) { ++events_handled; }
} // namespace

// Nor can a camera that sends events faster than the updates take them grow the queue
// without bound: a full queue drops what announces no new object; a new photo's event
// takes the place of the newest other one, and is dropped only by a queue of photos.
TEST_F(MtpEngineFixture, AFullEventQueueKeepsNewPhotosAndDropsTheRest) {
    ASSERT_TRUE(mtp_device_connect(device));
    device.hooks.handle_event = count_event;
    const uint32_t Limit = MTP_DeviceEventQueueLimit;
    struct Case {
        const char* name;
        mtp_event_t queued;   // what fills the queue
        mtp_event_t arriving; // what comes next
        bool kept;
        const char* logged;
    } cases[] = {
        {"another event", MTP_EVENT_CaptureComplete, MTP_EVENT_CaptureComplete, false,
         "WARNING] Camera floods events (1024 waiting): dropping those that announce no new "
         "object"},
        {"a photo among other events", MTP_EVENT_CaptureComplete, MTP_EVENT_ObjectAdded, true,
         "WARNING] Camera floods events (1024 waiting)"},
        {"a photo among photos", MTP_EVENT_ObjectAdded, MTP_EVENT_ObjectAdded, false,
         "ERROR] Camera event queue full of new objects: object 77777 is left on the camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        events_handled = 0;
        for (uint32_t i = 0; i < Limit; ++i)
            mtp_device_handle(device, c.queued, &i, 1);
        const uint32_t arriving = 77777;
        mtp_device_handle(device, c.arriving, &arriving, 1);
        ASSERT_EQ(device.pending_events.count, Limit);
        const mtp_device_event_t* items = device.pending_events.items;
        EXPECT_EQ(items[Limit - 1].code == c.arriving && items[Limit - 1].param == arriving,
                  c.kept);
        // What made way for the photo was the newest other event; the rest keep their order.
        EXPECT_EQ(items[Limit - 2].param, Limit - 2);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // Drained a share an update; the drops are counted once it is empty.
        for (int i = 0; i < 20 && device.pending_events.count > 0; ++i)
            mtp_device_update(device);
        EXPECT_EQ(events_handled, int(Limit));
        EXPECT_TRUE(log.Contains("Camera event flood over; events dropped: 1"));
    }
}
