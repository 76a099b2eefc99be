// The pass-through driver: every camera that speaks PTP over USB (a still-image interface
// found through libusb), and simulated PTP cameras that answer the same containers in
// process. MICDriver lists them, MICDevice drives one through the PTP engine on a device
// link (mic_link.h), MICPhoto is a camera object, MICSettings maps the engine's camera
// property slots to the service's properties. Everything runs on the "CAMERA" thread,
// except each device's transactions: those run on the device's own worker thread, so a
// camera that is slow or stops answering holds up no other camera.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velk/camera/camera_driver.h"
#include "velk/camera/src/mic/mic_link.h"
#include "velk/camera/src/mtp/mtp_device.h"

namespace velk {

struct mtp_simcamera_t;
struct mic_usb_t;
struct mic_usb_api_t;
struct mic_usb_camera_t;
class MICDevice;
class MICWatchedTransport;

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
    // The camera accepted `index` for the property: it is the property's value from now
    // on, until the camera itself reports a value (a later SyncAll that finds the slot
    // changed).
    void Accept(CameraProperty::Type type, uint32_t index);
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

    // Whether another driver drives a USB camera natively, so this one leaves it alone
    // (null: none does). Set by that driver while it runs; read on the "CAMERA" thread.
    static bool (*ClaimedElsewhere)(const mic_usb_camera_t& camera);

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

// One camera. The engine and the link belong to the device's worker thread while it runs
// a job, and to the camera thread between jobs; the camera thread hands a job over, and
// takes the engine back (with the job's results) when the worker is done. Trackers,
// photos, settings and the service are touched on the camera thread only: the worker asks
// the camera thread to run what needs them (a new photo to save) and waits meanwhile.
class MICDevice final : public CameraDevice {
  public:
    // Takes ownership of the transport. The engine is made here without reading the
    // DeviceInfo (no session is open yet); connecting reads it.
    MICDevice(MICDriver* driver, MICTransport* transport, const char* name);
    // Waits for the job under way (a camera that does not answer is given up on after a
    // second of silence, and the wait ends within its transfer's time-out), answers the
    // jobs still waiting as failed, closes the session and ends the worker.
    ~MICDevice() override;

    bool IsEqual(const CameraDevice& other) const override;
    void Update() override;
    bool WantsFastUpdate() const override;
    // A capture request held, unless the camera has stopped answering.
    bool IsCapturing() const override;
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
    // once the bytes are safe (saved, or not wanted). Camera thread.
    bool OnAddObject(const mtp_objectinfo_t& info, const mtp_buffer_t& data);
    // Runs `call` on the camera thread and waits for it. False, without running it, when
    // the device is going away. Worker thread only.
    bool OnCameraThread(const std::function<void()>& call);

    // Gives `sink` onto a new temporary file in the download folder for an object too
    // large to hold in memory (over StreamThresholdBytes, or 4 GiB and more); false when
    // the object is small or no file can be made (its bytes then come in memory). Worker
    // thread, while no other download is under way.
    bool OpenSpool(const mtp_objectinfo_t& info, mtp_datasink_t& sink);

    mtp_device_t mtp;
    mic_link_t link;

    // Objects larger than this are streamed to their file as they arrive; smaller ones are
    // downloaded into memory (and saved from there). Tests lower it.
    static uint64_t StreamThresholdBytes;

    // How long a capture (beyond its bulb time), a focus or a movie start may take before
    // it is failed; tests shorten it.
    static uint64_t PendingTimeoutMicroseconds;
    // How long a camera may leave a transfer unanswered before it is declared gone, as if
    // unplugged: two transfer time-outs; tests shorten it.
    static uint64_t SilentTimeoutMicroseconds;
    // How long the camera thread waits for a job before leaving it to finish in the
    // background. 0 in the programs (the camera thread never waits for a camera); tests
    // that update by hand wait, so that every answer comes at once.
    static uint64_t AnswerWaitMicroseconds;

  private:
    // A job for the worker: `ready` (camera thread, just before) may refuse it, answering
    // its request itself; `work` runs on the worker; `then` on the camera thread after.
    struct job_t {
        std::function<bool()> ready;
        std::function<void()> work;
        std::function<void()> then;
        cameratracker_t* tracker = nullptr; // answered as failed when the job never runs
        bool capture = false;
    };
    void Submit(job_t job);
    // Serves the worker's calls, takes a finished job's results and hands over the next,
    // waiting up to `wait` for the worker.
    void Pump(uint64_t wait);
    void Work();
    // The camera stopped answering: its requests fail, and the link is given up as if the
    // camera had been unplugged.
    void CheckSilence();
    void FailQueued();
    // The service's side of a camera that is gone: its state cleared, the processor told.
    void Remove();

    bool StartConnect(cameratracker_t* tracker);
    void StartDisconnect(cameratracker_t* tracker);
    // The engine's side of a disconnect (worker, or camera thread between jobs).
    void DisconnectEngine();
    void ClearState();
    void FailPending();
    void CopyState();
    void StartDownload(cameratracker_t* tracker, CameraPhoto* photo);
    bool Ready(cameratracker_t* tracker, bool capture);
    // Holds the tracker until the camera reports, for at most `seconds` and the time-out.
    void StartPending(cameratracker_t* tracker, double seconds);
    // An operation answered when its job is done (`after` first, with the result).
    void StartOperation(cameratracker_t* tracker, const std::function<bool()>& operation,
                        const std::function<void(bool)>& after);
    // An operation the camera reports the end of at an update (a focus, a movie start).
    void StartPendingOperation(cameratracker_t* tracker, const std::function<bool()>& operation);
    void ApplyProperty(cameratracker_t* tracker, CameraProperty::Type type, unsigned long value);
    void HandleFlags(int flags);

    MICWatchedTransport* watch = nullptr; // the link's transport
    std::string logName;                  // the worker's name for the camera in the log
    version_t liveViewVersion;
    uint64_t pendingDeadline = 0;
    bool eventsWaiting = false; // the last pump stopped at its bound: the camera may have more
    bool engineEvents = false;  // the engine still holds events after the last update
    bool lost = false;          // declared gone for not answering
    // The file a streamed download goes to: the worker's while it downloads, the camera
    // thread's while the worker waits for it to save the photo.
    photofile_t spool;

    // Camera thread.
    std::deque<job_t> jobs; // waiting for the worker
    job_t current;          // with the worker while `busy`
    bool busy = false;
    bool pumping = false;

    // Shared with the worker, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* given = nullptr; // the job's work, until the worker takes it
    bool done = false;                            // the worker finished the job given
    const std::function<void()>* call = nullptr;  // what the worker asks the camera thread
    bool stopping = false;
    std::thread worker;
};

} // namespace velk
