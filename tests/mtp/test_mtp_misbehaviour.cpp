// A camera that misbehaves: busy, dropping off mid-transfer, truncated, oversized or
// corrupt datasets, slow transfers. Nothing may crash, and no photo may be lost: a photo
// that was not saved is never deleted from the camera.
#include "mtp_fixture.h"

using namespace velk;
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
    };
    // Busy for the ObjectInfo: nothing to hand over. Busy for the object itself: handed
    // over without bytes. Either way nothing is deleted.
    const Case cases[] = {{"busy on GetObjectInfo", MTP_COMMAND_GetObjectInfo, 0},
                          {"busy on GetObject", MTP_COMMAND_GetObject, 1}};
    uint32_t on_camera = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        added.clear();
        ASSERT_TRUE(mtp_device_capture(device));
        mtp_simcamera_faults(camera).busy_commands = 1;
        mtp_simcamera_faults(camera).busy_operation = c.busy_operation;
        Pump();
        ASSERT_EQ(added.size(), c.handed_over);
        if (c.handed_over > 0) {
            EXPECT_TRUE(added[0].data.empty());
        }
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
