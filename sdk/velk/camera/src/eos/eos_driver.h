// The EOS driver: Canon EOS bodies through the EOS camera interface (eds.h). EosDriver
// starts the interface, lists its cameras and recognises each model; EosDevice drives one
// camera, every operation going through its state machine (eos_state.h); EosPhoto is a
// file of the camera; EosSettings (eos_settings.h) holds the property lists. The
// interface's callbacks only post bus messages to the device, which processes them at its
// next update. Everything runs on the "CAMERA" thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "velk/camera/camera_driver.h"
#include "velk/camera/src/eos/eds.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_sdk.h"
#include "velk/camera/src/eos/eos_state.h"
#include "velk/core/timer.h"
#include "velk/message/message_processor.h"

namespace velk {

class EosDevice;
class EosSettings;

// Creates the driver for real Canon bodies (the processor's EOS factory); it also offers
// the simulated EOS cameras the switches asked for (EosDriver::Simulated).
CameraDriver* eos_driver_create(CameraProcessor* processor);

class EosDriver final : public CameraDriver, public MessageProcessor {
  public:
    EosDriver(CameraProcessor* processor, const eds_options_t& options);
    ~EosDriver() override;
    bool Initialise() override;
    void Release() override;
    // Pumps the interface, so its callbacks arrive on this thread.
    void Update() override;
    void DetectCameras() override;
    bool HasNativeSupport(const string_t& make, const string_t& model) override;
    void Receive(const Message& message) override;

    static EdsError CameraAddedHandler(EdsVoid* context);

    // The simulated EOS cameras (profile folders, empty for a built-in body) that the
    // driver the factory makes offers beside real bodies. Set before the camera thread
    // starts (by the camera switches).
    static std::vector<std::string> Simulated;

  private:
    eds_options_t options;
    bool initialised = false;
};

class EosPhoto final : public CameraPhoto {
  public:
    // Takes a count of `item` (released with the photo).
    EosPhoto(EosDevice* device, const cameratracker_t* tracker, EdsBaseRef item);
    ~EosPhoto() override;
    // Takes the new item in place of the old one; the name stays.
    void Reshoot(EosDevice* device, const cameratracker_t* tracker, EdsBaseRef item);

    EdsBaseRef item = nullptr;
    EdsDirectoryItemInfo info = {};

  private:
    void TakeItem(EosDevice* device, EdsBaseRef newItem, bool setName);
};

class EosDevice final : public CameraDevice, public MessageProcessor {
  public:
    // Takes a count of `camera`.
    EosDevice(EosDriver* driver, EdsCameraRef camera);
    ~EosDevice() override;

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
    void Receive(const Message& message) override;

    bool Process(EosState::Event event);
    bool Process(EosState::Event event, EosParameter& parameter);
    EdsCameraRef GetEdsCamera() const { return edsCamera; }

    static EdsError StateEventHandler(EdsStateEvent event, EdsUInt32 parameter, EdsVoid* context);
    static EdsError ObjectEventHandler(EdsObjectEvent event, EdsBaseRef item, EdsVoid* context);
    static EdsError PropertyEventHandler(EdsPropertyEvent event, EdsPropertyID property,
                                         EdsUInt32 parameter, EdsVoid* context);

    // How long after a capture (or the end of a bulb exposure) its file may take to come
    // before the capture is failed; tests shorten it.
    static uint64_t CaptureTimeoutMicroseconds;

    // The camera saves to the computer only: photo names are not taken from the camera.
    bool host_only = false;
    EosSdk::Model model = EosSdk::Model_Unknown;
    bool type1 = false;

  private:
    bool HandleOpenSession(EosParameter& parameter);
    bool HandleCloseSession(EosParameter& parameter);
    bool HandleSendCommand(EosParameter& parameter);
    bool HandleSetProperty(EosParameter& parameter);
    bool HandleDownloadPhoto(EosParameter& parameter);
    bool HandleDownloadLiveView(EosParameter& parameter);
    bool HandleTransferPhoto(EosParameter& parameter);
    EosPhoto* HandleNewPhoto(EosParameter& parameter);
    bool HandleSyncProperty(EosParameter& parameter);

    // Posts a callback's event to the device's own location (false when it could not).
    bool Post(int kind, EosState::Event event, const EosParameter* parameter);
    // Releases the items of the queued events and empties the queue.
    void DropQueued();
    // The camera's user interface locked around a command (type-1 bodies only).
    void Lock();
    void Unlock();
    // Answers the request held (if any); a failed capture counts a failed photo.
    void Finish(bool success);
    // Whether the item is the one the last transferred photo came from.
    bool IsLastPhoto(const EdsDirectoryItemInfo& item) const;
    bool StopFocus();
    bool EndBulb();
    bool ReadU32(EdsPropertyID id, EdsUInt32& out, bool quiet = false);
    void SyncBattery();
    void SyncRecord(EdsUInt32 record);
    // A property write through the state machine (so only in STATE_Ready).
    bool SetU32(EdsPropertyID id, EdsUInt32 value);

    struct queued_t {
        EosState::Event event;
        EosParameter parameter;
        bool hasObject;
    };

    EdsCameraRef edsCamera = nullptr;
    EdsDeviceInfo deviceInfo = {};
    bool log_header = true;
    bool zoom_restore = false;
    bool liveview_ok = false;
    int32_t zoom_rect_x = 0, zoom_rect_y = 0;
    memorybuffer_t liveview;
    countdown_t bulbCountdown;
    countdown_t focusCountdown;
    uint64_t captureDeadline = 0; // while a capture waits for its file; 0 otherwise
    EosPhoto* last_photo = nullptr;
    bool handlersInstalled = false;
    StateModel<EosState> stateModel;
    std::deque<queued_t> queued;
};

} // namespace velk
