// The pass-through driver: USB browsing, the simulated PTP cameras and the settings map.
#include "velk/camera/src/mic/camera_mic_driver.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/mic/mic_sim_transport.h"
#include "velk/camera/src/mic/mic_usb.h"
#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/test/test_driver.h"
#include "velk/core/path.h"

namespace velk {

namespace {

// The camera service's property types and the engine's slots.
const int slot_of_type[CameraProperty::Count] = {
    MTP_CAMERAPROPERTY_Aperture,     MTP_CAMERAPROPERTY_ShutterSpeed,
    MTP_CAMERAPROPERTY_Iso,          MTP_CAMERAPROPERTY_Exposure,
    MTP_CAMERAPROPERTY_Quality,      MTP_CAMERAPROPERTY_ProgramMode,
    MTP_CAMERAPROPERTY_MeteringMode, -1, // DriveMode: no slot
    MTP_CAMERAPROPERTY_FocusMode,    MTP_CAMERAPROPERTY_WhiteBalance,
    MTP_CAMERAPROPERTY_Storage,
};

// A profile made unique for the simulated camera at `index` (built-in profiles, and a
// folder played more than once): its serial gets the index, so that two cameras of one
// profile are two cameras to the camera database. A single replay keeps the serial.
bool load_profile(mtp_profile_t& profile, const std::string& folder, bool unique, int index) {
    // A profile that cannot be loaded returns false here, and Initialise then logs the camera as
    // not offered.
    if (!mtp_profile_load(profile, string_make(folder.c_str())))
        return false;
    // A folder played once keeps its serial and the DeviceInfo bytes exactly as loaded.
    if (!unique)
        return true;
    char suffix[16];
    // The suffix is the 1-based position, so entry 0 gets "-1" and entry 2 gets "-3"; 16 bytes
    // holds the dash, any int and the terminator.
    snprintf(suffix, sizeof(suffix), "-%d", index + 1);
    stringbuffer_append(profile.deviceinfo.serial_number, string_make(suffix));
    // The encoded DeviceInfo is rebuilt from the edited fields, so the bytes carry the new serial;
    // it is cleared first so the write starts from an empty buffer at cursor 0.
    mtp_buffer_clear(profile.deviceinfo_bytes);
    unsigned long cursor = 0;
    // A failed re-encode counts as a failed load.
    return mtp_deviceinfo_write(profile.deviceinfo, profile.deviceinfo_bytes, cursor);
}

} // namespace

CameraDriver* mic_driver_create(CameraProcessor* processor) {
    // The default options mean USB through libusb and no simulated cameras; the caller owns the
    // returned driver.
    return new MICDriver(processor, mic_driver_options_t{});
}

std::vector<std::string> mic_builtin_profiles() {
    std::vector<std::string> nikon, others;
    pathname_t root;
    pathname_initialise(root);
    // If the resource root cannot be found or extended, both lists stay empty and the result is
    // empty.
    if (path_get_resource(root) && pathname_append(root, string_make("ptp-profiles"))) {
        std::error_code error;
        // The error_code overloads make a missing or unreadable folder end the scan quietly
        // instead of throwing.
        std::filesystem::directory_iterator it(
            std::string(root.path.view.text, root.path.view.length), error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            // Only subfolders holding a deviceinfo.bin count as profiles; other entries are
            // skipped.
            if (!std::filesystem::exists(it->path() / "deviceinfo.bin"))
                continue;
            // rfind at position 0 is a case-sensitive prefix test: "nikon_d850" goes to the Nikon
            // list, "Nikon_d850" does not.
            std::string name = it->path().filename().string();
            (name.rfind("nikon", 0) == 0 ? nikon : others).push_back(it->path().string());
        }
    }
    // The path is released whether or not the scan ran.
    pathname_release(root);
    // Sorting fixes the order, so that Initialise's `i % size` picks the same profile for the same
    // entry on every run.
    std::sort(nikon.begin(), nikon.end());
    std::sort(others.begin(), others.end());
    // The other profiles are returned only when there is no Nikon profile at all.
    if (!nikon.empty())
        return nikon;
    return others;
}

// Settings.

MICSettings::MICSettings() { Reset(); }

// The type is checked before the table is indexed; DriveMode's entry is -1, so it maps to no slot.
int MICSettings::Slot(CameraProperty::Type type) { return IsValid(type) ? slot_of_type[type] : -1; }

void MICSettings::Reset() {
    for (uint32_t t = 0; t < CameraProperty::Count; ++t) {
        // Both stamps are reset, so the next SyncAll rebuilds every range and retakes every value.
        valueVersions[t] = version_t{-1, -1};
        descVersions[t] = version_t{-1, -1};
    }
}

void MICSettings::Accept(CameraProperty::Type type, uint32_t index) {
    // Invalid types are ignored.
    if (!IsValid(type))
        return;
    property_value_t& property = GetProperty(type);
    property.value = index;
    // valueVersions is left alone, so SyncAll overwrites this value only after the engine's slot
    // stamp moves.
    ++property.version;
}

void MICSettings::SyncAll(MICDevice* device) {
    for (uint32_t t = 0; t < CameraProperty::Count; ++t) {
        CameraProperty::Type type = static_cast<CameraProperty::Type>(t);
        int slot_index = Slot(type);
        // DriveMode and invalid types are skipped and keep whatever state they had.
        if (slot_index < 0)
            continue;
        const mtp_cameraproperty_t& slot = device->mtp.cameraproperties[slot_index];
        property_value_t& property = GetProperty(type);
        // The value list is rebuilt only when the slot's descriptor stamp differs from the last
        // one taken.
        if (!version_equal(slot.desc_version, descVersions[t])) {
            property_range_t& range = GetRange(type);
            // The references held on the old names are dropped before the list is cleared.
            for (stringid_t& name : range.names)
                stringid_remove_reference(name);
            range.names.clear();
            range.values.clear();
            // Each name is added with its position as its value, so a property value is an index
            // into the engine slot's list.
            for (uint32_t i = 0; i < stringarray_count(slot.values); ++i) {
                string_t text = stringarray_get(slot.values, i);
                // string_t carries a length, so the text is copied to get a terminated string for
                // AddValue.
                std::string copy(text.text, text.length);
                AddValue(type, copy.c_str(), i);
            }
            ++property.rangeVersion;
            descVersions[t] = slot.desc_version;
        }
        if (!version_equal(slot.value_version, valueVersions[t])) {
            // A negative slot index (no current value) becomes 0xffffffff; an index of 3 becomes
            // the value 3.
            property.value = slot.index < 0 ? 0xffffffffu : uint32_t(slot.index);
            // The property counts as valid only while the camera reports the slot settable.
            property.valid = slot.settable;
            ++property.version;
            valueVersions[t] = slot.value_version;
        }
    }
}

// Driver.

bool (*MICDriver::ClaimedElsewhere)(const mic_usb_camera_t&) = nullptr;

MICDriver::MICDriver(CameraProcessor* processor, const mic_driver_options_t& options)
    : CameraDriver(processor, "MIC"), options(options) {}

MICDriver::~MICDriver() { Release(); }

// Initialise can run again: vendor registration repeats harmlessly, the USB handle is made once,
// and the simulated cameras are made once.
bool MICDriver::Initialise() {
    // The vendor extensions the engine knows; registering again changes nothing.
    mtp_nikon_register();
    mtp_canon_register_names();
    if (options.usb && usb == nullptr) {
        // Without libusb (no USB in a container, say) the driver still runs: it offers no
        // real cameras, and the simulated ones stay.
        usb = mic_usb_create(options.usb_api != nullptr ? *options.usb_api : mic_usb_libusb_api());
    }
    // This returns early when the simulated cameras already exist or none were asked for.
    if (!simulated.empty() || options.simulated.empty())
        return true;
    std::vector<std::string> builtin = mic_builtin_profiles();
    pathname_t images;
    pathname_initialise(images);
    // Every simulated camera is given the test image folder.
    test_camera_folder(images);
    for (size_t i = 0; i < options.simulated.size(); ++i) {
        bool is_builtin = options.simulated[i].empty();
        if (is_builtin && builtin.empty()) {
            log_writef(LEVEL_Error, log_camera, "No built-in PTP profile for simulated camera %d",
                       int(i) + 1);
            continue;
        }
        // Built-in profiles cycle by position: with two profiles and three empty entries, entries
        // 0, 1 and 2 play profiles 0, 1 and 0.
        std::string folder = is_builtin ? builtin[i % builtin.size()] : options.simulated[i];
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        mtp_simcamera_t* camera = nullptr;
        // A folder listed twice, such as ["a", "a"], gives serials with "-1" and "-2"; built-in
        // entries always get a suffix.
        bool repeated = !is_builtin &&
                        std::count(options.simulated.begin(), options.simulated.end(), folder) > 1;
        if (load_profile(profile, folder, is_builtin || repeated, int(i)))
            camera = mtp_simcamera_create(profile, images.path.view);
        // The profile is released once the camera has been created from it.
        mtp_profile_release(profile);
        // A skipped entry leaves no gap in `simulated`, so GetSimulatedCamera's index can differ
        // from the entry's position in the options.
        if (camera == nullptr) {
            log_writef(LEVEL_Error, log_camera, "Simulated PTP camera %d not offered: %s",
                       int(i) + 1, folder.c_str());
            continue;
        }
        log_writef(LEVEL_Info, log_camera, "Simulated PTP camera %d plays %s", int(i) + 1,
                   folder.c_str());
        simulated.push_back(camera);
    }
    pathname_release(images);
    return true;
}

void MICDriver::Release() {
    // The devices were released by the processor before its drivers.
    for (mtp_simcamera_t* camera : simulated)
        mtp_simcamera_destroy(camera);
    // Clearing the list and nulling `usb` makes a second Release, such as the destructor's after
    // an explicit one, destroy nothing twice.
    simulated.clear();
    mic_usb_destroy(usb);
    usb = nullptr;
}

void MICDriver::Update() {
    // Only a true result from mic_usb_update triggers the attach broadcast.
    if (usb != nullptr && mic_usb_update(usb))
        GetProcessor()->BroadcastCameraAttached();
}

void MICDriver::DetectCameras() {
    // `count` numbers only the cameras added, across USB and simulated; `index` numbers every USB
    // device found, skipped ones included.
    int count = 0;
    if (usb != nullptr) {
        std::vector<mic_usb_camera_t> cameras = mic_usb_cameras(usb);
        log_writef(LEVEL_Info, log_camera, "MIC number of devices: %d", int(cameras.size()));
        int index = 0;
        for (const mic_usb_camera_t& found : cameras) {
            char name[64];
            // snprintf truncates a long location to fit the 64-byte name.
            snprintf(name, sizeof(name), "PTP camera %04x:%04x at USB %s", found.vendor,
                     found.product, found.location.c_str());
            log_writef(LEVEL_Info, log_camera,
                       "MIC device: %d\nName:       %s\nType:       Camera\nLocation:   Local\n"
                       "Transport:  USB, interface %u, endpoints %02x %02x %02x\n",
                       index, name, found.interface_number, found.endpoint_out, found.endpoint_in,
                       found.endpoint_interrupt);
            // A camera another driver drives natively (the EOS driver's Canon bodies) is
            // left to it.
            if (ClaimedElsewhere != nullptr && ClaimedElsewhere(found)) {
                log_writef(LEVEL_Info, log_camera,
                           "Ignoring MIC device %d as it has native driver support", index++);
                continue;
            }
            ++index;
            log_writef(LEVEL_Info, log_camera, "Found MIC camera: %d (%s)", count, name);
            // The device owns the USB transport made for it.
            GetProcessor()->AddDevice(
                new MICDevice(this, mic_usb_transport_create(usb, found), name));
            ++count;
        }
    }
    // Simulated cameras are added after the USB ones and are named by their 1-based position in
    // `simulated`.
    for (size_t i = 0; i < simulated.size(); ++i) {
        char name[48];
        snprintf(name, sizeof(name), "Simulated PTP Camera %d", int(i) + 1);
        log_writef(LEVEL_Info, log_camera, "Found MIC camera: %d (%s)", count, name);
        GetProcessor()->AddDevice(
            new MICDevice(this, new MICSimTransport(simulated[i], int(i) + 1), name));
        ++count;
    }
}

mtp_simcamera_t* MICDriver::GetSimulatedCamera(size_t index) const {
    return index < simulated.size() ? simulated[index] : nullptr;
}

} // namespace velk
