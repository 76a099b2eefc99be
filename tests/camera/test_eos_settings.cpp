// The EOS settings store against a simulated EOS 5D Mark III (in Manual mode, f/5.6, 1/60,
// ISO 100, JPEG Large Fine, saving to its card) through the EOS camera interface: the lists
// it builds, what the mode dial leaves to the computer, bulb, files per capture, and the
// property writes Convert makes. Also the wrappers' tracing and error logging.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "log_capture.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/eos/eos_settings.h"
#include "velk/camera/src/eos/eos_state.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"

using namespace velk;

namespace {

const char* const Profile = FENNICK_PTP_PROFILES_DIR "/../eos-profiles/eos-5d-mark-iii";

// One simulated body with its session open, and a device (without a driver) whose settings
// store is under test.
class EosSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        eds_options_t options;
        options.usb = false;
        options.simulated = {Profile};
        eds_configure(options);
        ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
        sim = eds_simulated_camera(0);
        ASSERT_NE(sim, nullptr);
        EdsCameraListRef list = nullptr;
        ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
        EdsCameraRef camera = nullptr;
        EXPECT_EQ(EdsGetChildAtIndex(list, 0, &camera), EDS_ERR_OK);
        EdsRelease(list);
        ASSERT_NE(camera, nullptr);
        device = new EosDevice(nullptr, camera);
        EdsRelease(camera);
        ASSERT_EQ(EdsOpenSession(device->GetEdsCamera()), EDS_ERR_OK);
        settings = static_cast<EosSettings*>(device->settings);
    }
    void TearDown() override {
        if (device != nullptr) {
            EdsCloseSession(device->GetEdsCamera());
            delete device;
        }
        EdsTerminateSDK();
        eds_configure(eds_options_t{});
    }

    // Pumps the interface until its view of the property is `value` (the body reports a
    // change at its next event poll).
    bool WaitForValue(EdsPropertyID id, EdsUInt32 value) {
        for (int i = 0; i < 2000; ++i) {
            EdsPumpEvents();
            EdsUInt32 now = 0;
            if (EdsGetPropertyData(device->GetEdsCamera(), id, 0, sizeof(now), &now) ==
                    EDS_ERR_OK &&
                now == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The user turns a dial of the body; the driver answers the property event with Sync.
    void Turn(uint16_t code, EdsPropertyID id, EdsUInt32 value) {
        ASSERT_TRUE(mtp_simcamera_eos_turn_dial(sim, code, value));
        ASSERT_TRUE(WaitForValue(id, value));
        settings->Sync(device, id);
    }
    // The computer sets a property to list entry `index`, as the device does.
    void Choose(CameraProperty::Type type, unsigned long index, EdsUInt32 expected) {
        EosParameter parameter;
        ASSERT_TRUE(settings->Convert(type, index, parameter));
        ASSERT_EQ(*static_cast<const EdsUInt32*>(parameter.property_data), expected);
        ASSERT_EQ(EdsSetPropertyData(device->GetEdsCamera(), parameter.property_id, 0,
                                     parameter.property_size, parameter.property_data),
                  EDS_ERR_OK);
        ASSERT_TRUE(WaitForValue(parameter.property_id, expected));
        settings->Sync(device, parameter.property_id);
    }

    std::string Current(CameraProperty::Type type) const {
        const property_range_t& range = settings->GetRange(type);
        uint32_t index = settings->GetProperty(type).value;
        if (index >= range.names.size())
            return "(none)";
        string_t text = stringid_string(range.names[index]);
        return std::string(text.text, text.length);
    }
    std::string Entry(CameraProperty::Type type, size_t index) const {
        string_t text = stringid_string(settings->GetRange(type).names.at(index));
        return std::string(text.text, text.length);
    }
    unsigned long Value(CameraProperty::Type type, size_t index) const {
        return settings->GetRange(type).values.at(index);
    }
    size_t Count(CameraProperty::Type type) const { return settings->GetRange(type).values.size(); }
    long Find(CameraProperty::Type type, unsigned long value) const {
        const std::vector<unsigned long>& values = settings->GetRange(type).values;
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == value)
                return long(i);
        return -1;
    }

    mtp_simcamera_t* sim = nullptr;
    EosDevice* device = nullptr;
    EosSettings* settings = nullptr;
};

} // namespace

TEST_F(EosSettingsTest, ListsEveryPropertyOfTheBody) {
    EXPECT_TRUE(settings->SyncAll(device));
    struct current_case_t {
        CameraProperty::Type type;
        const char* text;
        bool valid;
    };
    // Manual mode: aperture and shutter speed are the computer's, exposure compensation is
    // not, and the mode dial never is.
    const current_case_t cases[] = {
        {CameraProperty::Aperture, "5.6", true},
        {CameraProperty::ShutterSpeed, "1/60", true},
        {CameraProperty::Iso, "100", true},
        {CameraProperty::Exposure, "0", false},
        {CameraProperty::Quality, "Jpeg Large Fine ", true},
        {CameraProperty::ProgramMode, "Manual", false},
        {CameraProperty::MeteringMode, "Evaluative", true},
        {CameraProperty::DriveMode, "Single Frame", true},
        {CameraProperty::FocusMode, "One Shot", true},
        {CameraProperty::WhiteBalance, "AUTO", true},
        {CameraProperty::Storage, "Card", true},
    };
    for (const current_case_t& c : cases) {
        SCOPED_TRACE(CameraProperty::GetName(c.type));
        EXPECT_EQ(Current(c.type), c.text);
        EXPECT_EQ(settings->GetProperty(c.type).valid, c.valid);
    }
    // Aperture and shutter lists lead with an entry for "no value"; ISO with automatic.
    EXPECT_EQ(Entry(CameraProperty::Aperture, 0), "unknown");
    EXPECT_EQ(Count(CameraProperty::Aperture), 1u + 19u);
    EXPECT_EQ(Entry(CameraProperty::ShutterSpeed, 0), "unknown");
    EXPECT_EQ(Entry(CameraProperty::Iso, 0), "AUTO");
    EXPECT_EQ(Value(CameraProperty::Iso, 0), 0u);
    // The body lists automatic ISO among its values too: it is not offered twice.
    ASSERT_GT(Count(CameraProperty::Iso), 1u);
    EXPECT_NE(Value(CameraProperty::Iso, 1), 0u);
    // The body lists only its autofocus modes; the list offers manual focus too.
    ASSERT_EQ(Count(CameraProperty::FocusMode), 3u);
    EXPECT_EQ(Entry(CameraProperty::FocusMode, 2), "Manual");
    EXPECT_EQ(Value(CameraProperty::FocusMode, 2), 3u);
    // The storage list is fixed, whatever the body describes.
    ASSERT_EQ(Count(CameraProperty::Storage), 3u);
    const char* places[] = {"Disk", "Card", "Both"};
    const unsigned long codes[] = {2, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Entry(CameraProperty::Storage, i), places[i]);
        EXPECT_EQ(Value(CameraProperty::Storage, i), codes[i]);
    }
    EXPECT_FALSE(device->host_only);
    EXPECT_EQ(device->camera.batchSize, 1);
    EXPECT_FALSE(device->camera.bulbEnabled);
}

TEST_F(EosSettingsTest, ModeDialDecidesWhatTheComputerSets) {
    ASSERT_TRUE(settings->SyncAll(device));
    struct mode_case_t {
        const char* name;
        EdsUInt32 mode;
        bool aperture, shutter, exposure, bulb;
    };
    const mode_case_t cases[] = {
        {"Av", 2, true, false, true, false},       {"Manual", 3, true, true, false, false},
        {"Tv", 1, false, true, true, false},       {"Bulb", 4, true, false, false, true},
        {"Program", 0, false, false, true, false}, {"Manual again", 3, true, true, false, false},
    };
    for (const mode_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t av_list = settings->GetProperty(CameraProperty::Aperture).rangeVersion;
        uint32_t tv_list = settings->GetProperty(CameraProperty::ShutterSpeed).rangeVersion;
        uint32_t exposure = settings->GetProperty(CameraProperty::Exposure).version;
        Turn(EOS_PROP_AutoExposureMode, kEdsPropID_AEMode, c.mode);
        EXPECT_EQ(Current(CameraProperty::ProgramMode), EosSdk::GetAEModeString(c.mode));
        EXPECT_EQ(settings->GetProperty(CameraProperty::Aperture).valid, c.aperture);
        EXPECT_EQ(settings->GetProperty(CameraProperty::ShutterSpeed).valid, c.shutter);
        EXPECT_EQ(settings->GetProperty(CameraProperty::Exposure).valid, c.exposure);
        EXPECT_EQ(device->camera.bulbEnabled, c.bulb);
        // Both lists follow the mode, and the clients hear that exposure changed.
        EXPECT_GT(settings->GetProperty(CameraProperty::Aperture).rangeVersion, av_list);
        EXPECT_GT(settings->GetProperty(CameraProperty::ShutterSpeed).rangeVersion, tv_list);
        EXPECT_GT(settings->GetProperty(CameraProperty::Exposure).version, exposure);
    }
    // In Manual mode the body offers every aperture again.
    EXPECT_EQ(Count(CameraProperty::Aperture), 1u + 19u);
    EXPECT_EQ(Current(CameraProperty::Aperture), "5.6");
}

TEST_F(EosSettingsTest, ShotsLeftRereadsApertureShutterAndIsoWithoutRebuilding) {
    ASSERT_TRUE(settings->SyncAll(device));
    uint32_t av_list = settings->GetProperty(CameraProperty::Aperture).rangeVersion;
    uint32_t iso_list = settings->GetProperty(CameraProperty::Iso).rangeVersion;
    uint32_t iso = settings->GetProperty(CameraProperty::Iso).version;
    EXPECT_TRUE(settings->Sync(device, kEdsPropID_AvailableShots));
    EXPECT_EQ(settings->GetProperty(CameraProperty::Aperture).rangeVersion, av_list);
    EXPECT_EQ(settings->GetProperty(CameraProperty::Iso).rangeVersion, iso_list);
    EXPECT_GT(settings->GetProperty(CameraProperty::Iso).version, iso);
    EXPECT_EQ(Current(CameraProperty::Iso), "100");
    // Properties the store does not show are not its business.
    EXPECT_FALSE(settings->Sync(device, kEdsPropID_BatteryLevel));
    EXPECT_FALSE(settings->Sync(device, kEdsPropID_Evf_Zoom));
}

TEST_F(EosSettingsTest, BulbShutterMakesABulbExposureInAnyMode) {
    ASSERT_TRUE(settings->SyncAll(device));
    // A body that offers Bulb as its slowest shutter speed in Tv mode.
    mtp_simeos_t* eos = mtp_simcamera_eos(sim);
    ASSERT_NE(eos, nullptr);
    const std::vector<uint8_t> bulb = {0x0C, 0, 0, 0};
    eos->full_tv.insert(eos->full_tv.begin(), bulb);
    Turn(EOS_PROP_AutoExposureMode, kEdsPropID_AEMode, 1);
    ASSERT_EQ(Entry(CameraProperty::ShutterSpeed, 1), "Bulb");
    EXPECT_FALSE(device->camera.bulbEnabled);
    Turn(EOS_PROP_ShutterSpeed, kEdsPropID_Tv, 0x0C);
    EXPECT_EQ(Current(CameraProperty::ShutterSpeed), "Bulb");
    EXPECT_EQ(Current(CameraProperty::ProgramMode), "Tv");
    EXPECT_TRUE(device->camera.bulbEnabled);
    // Back to a timed exposure.
    Turn(EOS_PROP_ShutterSpeed, kEdsPropID_Tv, 0x68);
    EXPECT_EQ(Current(CameraProperty::ShutterSpeed), "1/60");
    EXPECT_FALSE(device->camera.bulbEnabled);
}

TEST_F(EosSettingsTest, AutomaticIsoIsTheListsFirstEntry) {
    ASSERT_TRUE(settings->SyncAll(device));
    Turn(EOS_PROP_ISOSpeed, kEdsPropID_ISOSpeed, 0);
    EXPECT_EQ(settings->GetProperty(CameraProperty::Iso).value, 0u);
    EXPECT_EQ(Current(CameraProperty::Iso), "AUTO");
}

TEST_F(EosSettingsTest, QualityDecidesFilesPerCapture) {
    ASSERT_TRUE(settings->SyncAll(device));
    long raw_and_jpeg = Find(CameraProperty::Quality, 0x00640013);
    long jpeg = Find(CameraProperty::Quality, 0x0013FF0F);
    ASSERT_GE(raw_and_jpeg, 0);
    ASSERT_GE(jpeg, 0);
    EXPECT_EQ(Entry(CameraProperty::Quality, size_t(raw_and_jpeg)), "RAW + Jpeg Large Fine ");
    Choose(CameraProperty::Quality, raw_and_jpeg, 0x00640013);
    EXPECT_EQ(device->camera.batchSize, 2);
    EXPECT_EQ(settings->GetProperty(CameraProperty::Quality).value, uint32_t(raw_and_jpeg));
    Choose(CameraProperty::Quality, jpeg, 0x0013FF0F);
    EXPECT_EQ(device->camera.batchSize, 1);
}

TEST_F(EosSettingsTest, ConvertWritesTheEntrysNativeValue) {
    ASSERT_TRUE(settings->SyncAll(device));
    EosParameter parameter;
    ASSERT_TRUE(settings->Convert(CameraProperty::Storage, 1, parameter));
    EXPECT_EQ(parameter.property_id, kEdsPropID_SaveTo);
    EXPECT_EQ(parameter.property_size, 4u);
    EXPECT_EQ(*static_cast<const EdsUInt32*>(parameter.property_data), 1u);
    // An index outside the list, or a type without one, writes nothing.
    EosParameter untouched;
    EXPECT_FALSE(settings->Convert(CameraProperty::Storage, 3, untouched));
    EXPECT_FALSE(settings->Convert(CameraProperty::Count, 0, untouched));
    EXPECT_FALSE(settings->Convert(CameraProperty::Unknown, 0, untouched));
    EXPECT_EQ(untouched.property_id, 0u);
    EXPECT_EQ(untouched.property_data, nullptr);
    // Saving to the computer only: photo names do not come from the camera.
    Choose(CameraProperty::Storage, 0, kEdsSaveTo_Host);
    EXPECT_TRUE(device->host_only);
    EXPECT_EQ(Current(CameraProperty::Storage), "Disk");
    EXPECT_EQ(mtp_simcamera_eos_value(sim, EOS_PROP_CaptureDestination), 4u);
    Choose(CameraProperty::Storage, 1, kEdsSaveTo_Camera);
    EXPECT_FALSE(device->host_only);
    EXPECT_EQ(Current(CameraProperty::Storage), "Card");
    // Entries are written as the camera listed them.
    long aperture = Find(CameraProperty::Aperture, 0x40);
    ASSERT_GE(aperture, 0);
    Choose(CameraProperty::Aperture, aperture, 0x40);
    EXPECT_EQ(Current(CameraProperty::Aperture), "11");
    EXPECT_EQ(mtp_simcamera_eos_value(sim, EOS_PROP_Aperture), 0x40u);
}

TEST_F(EosSettingsTest, WrappersTraceAndLogFailuresUnlessQuiet) {
    test_support::LogCapture log;
    log_register_module(log_camera);
    EdsUInt32 value = 0;
    // A property id the interface does not know.
    EXPECT_FALSE(EosSdk::GetPropertyData(device->GetEdsCamera(), 0x0999, 0, 4, &value, true));
    EXPECT_FALSE(log.Contains("Canon SDK error")) << log.Text();
    EXPECT_FALSE(log.Contains("Trace: ")) << log.Text();
    EXPECT_FALSE(EosSdk::GetPropertyData(device->GetEdsCamera(), 0x0999, 0, 4, &value));
    EXPECT_TRUE(log.Contains("ERROR] Canon SDK error: EdsGetPropertyData() = EDS_ERR_"))
        << log.Text();
    log_enable(LEVEL_Trace, log_camera, true);
    EXPECT_TRUE(EosSdk::GetPropertyData(device->GetEdsCamera(), kEdsPropID_AEMode, 0, 4, &value));
    log_enable(LEVEL_Trace, log_camera, false);
    EXPECT_TRUE(log.Contains("Trace: EdsGetPropertyData\n")) << log.Text();
    EXPECT_EQ(value, 3u);
}
