// The pass-through driver: every camera that speaks PTP over USB (a still-image interface
// found through libusb), and simulated PTP cameras that answer the same containers in
// process. MICDriver lists them, MICDevice drives one through the PTP engine on a device
// link (mic_link.h), MICPhoto is a camera object, MICSettings maps the engine's camera
// property slots to the service's properties. Everything runs on the "CAMERA" thread.
#pragma once

#include <string>
#include <vector>

#include "velk/camera/camera_driver.h"
#include "velk/camera/src/mic/mic_link.h"
#include "velk/camera/src/mtp/mtp_device.h"

namespace velk {

struct mtp_simcamera_t;
struct mic_usb_t;
struct mic_usb_api_t;
class MICDevice;

// What a driver offers: real cameras on USB, simulated ones, or both.
struct mic_driver_options_t {
    bool usb = true;
    const mic_usb_api_t* usb_api = nullptr; // the libusb calls; null for libusb itself
    // One simulated camera per entry: a profile folder, or empty for the built-in
    // profile chosen by the entry's position.
    std::vector<std::string> simulated;
};

// Creates the driver for real USB cameras (the processor's PTP factory).
CameraDriver* mic_driver_create(CameraProcessor* processor);

// The built-in profile folders (resources/ptp-profiles) to simulate: the Nikon ones when
// there are any, else all; empty when there are none.
std::vector<std::string> mic_builtin_profiles();

class MICSettings final : public CameraSettings {
  public:
    MICSettings();
    // Brings every mapped property up to the engine's slots (lists and current values);
    // the DriveMode has no slot and stays invalid.
    void SyncAll(MICDevice* device);
    // Forgets the stamps so the next SyncAll takes everything again.
    void Reset();
    // The engine slot of a property type, or -1.
    static int Slot(CameraProperty::Type type);

  private:
    version_t valueVersions[CameraProperty::Count];
    version_t descVersions[CameraProperty::Count];
};

class MICDriver final : public CameraDriver {
  public:
    MICDriver(CameraProcessor* processor, const mic_driver_options_t& options);
    ~MICDriver() override;
    bool Initialise() override;
    void Release() override;
    // Pumps libusb's events (arrivals and removals), rescans when hotplug is missing.
    void Update() override;
    void DetectCameras() override;
    bool HasNativeSupport(const string_t&, const string_t&) override { return false; }

    // The simulated cameras, for tests and benchmarks (null past the end).
    mtp_simcamera_t* GetSimulatedCamera(size_t index) const;
    size_t NumSimulatedCameras() const { return simulated.size(); }

  private:
    mic_driver_options_t options;
    mic_usb_t* usb = nullptr;
    std::vector<mtp_simcamera_t*> simulated;
};

class MICPhoto final : public CameraPhoto {
  public:
    // A new camera object; `downloaded` holds its bytes' length, 0 when not fetched.
    MICPhoto(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info,
             unsigned long downloaded);
    ~MICPhoto() override;
    // The photo of a reshoot takes the new object.
    void Reshoot(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info,
                 unsigned long downloaded);

    mtp_objectinfo_t info;

  private:
    void TakeInfo(const mtp_objectinfo_t& object, unsigned long downloaded);
};

class MICDevice final : public CameraDevice {
  public:
    // Takes ownership of the transport. The engine is made here without reading the
    // DeviceInfo (no session is open yet); connecting reads it.
    MICDevice(MICDriver* driver, MICTransport* transport, const char* name);
    ~MICDevice() override;

    bool IsEqual(const CameraDevice& other) const override;
    void Update() override;
    bool WantsFastUpdate() const override;
    void Connect() override;
    void Disconnect() override;
    void Download(CameraPhoto* photo) override;
    void SetProperty(CameraProperty::Type type, unsigned long value) override;
    void Connect(cameratracker_t* tracker) override;
    void Disconnect(cameratracker_t* tracker) override;
    void TakePhoto(cameratracker_t* tracker, float bulbTime) override;
    // Sends the shutter command ahead when the capture is the standard InitiateCapture.
    void PrepareTakePhoto(float bulbTime) override;
    void AutoFocus(cameratracker_t* tracker) override;
    void Download(cameratracker_t* tracker, CameraPhoto* photo) override;
    void EnableLiveView(cameratracker_t* tracker, bool on) override;
    void EnableLiveViewZoom(cameratracker_t* tracker, bool on) override;
    void SetLiveViewFocus(cameratracker_t* tracker, int step) override;
    void SetLiveViewPosition(cameratracker_t* tracker, int x, int y) override;
    void EnableDof(cameratracker_t* tracker, bool on) override;
    void EnableVideo(cameratracker_t* tracker, bool on) override;
    void SetProperty(cameratracker_t* tracker, CameraProperty::Type type,
                     unsigned long value) override;

    // A new camera object from the engine, with its bytes when it downloaded them. True
    // once the bytes are safe (saved, or not wanted).
    bool OnAddObject(const mtp_objectinfo_t& info, const mtp_buffer_t& data);

    mtp_device_t mtp;
    mic_link_t link;

    // How long a capture (beyond its bulb time), a focus or a movie start may take before
    // it is failed; tests shorten it.
    static uint64_t PendingTimeoutMicroseconds;

  private:
    bool HandleConnect();
    void HandleDisconnect();
    void FailPending();
    void CopyState();
    // Fetches the photo's object and saves it; never saves bytes of a failed transfer.
    bool InternalDownload(CameraPhoto* photo);
    bool Ready(cameratracker_t* tracker, bool capture);
    void Capture(cameratracker_t* tracker, float bulbTime);
    // Holds the tracker until the camera reports, for at most `seconds` and the time-out.
    void StartPending(cameratracker_t* tracker, double seconds);
    bool ApplyProperty(CameraProperty::Type type, unsigned long value);

    version_t liveViewVersion;
    uint64_t pendingDeadline = 0;
    bool eventsWaiting = false; // the last pump stopped at its bound: the camera may have more
};

} // namespace velk
