// The simulated camera: three cameras that answer every operation, take photos by
// serving the image files of the capture folder, and make live view from the files of
// its "liveview" subfolder. Added to the processor with AddDriver (the --simulate
// switch). Everything runs on the "CAMERA" thread.
#pragma once

#include <deque>

#include "velk/camera/camera_driver.h"
#include "velk/core/filename.h"

namespace velk {

// The capture folder: $FENNICK_TESTCAMERA_DIR when set, else "testcamera" in the
// resource folder.
bool test_camera_folder(pathname_t& folder);
// Takes `count` consecutive test indexes from the process-wide counter; returns the first.
int test_device_reserve_indices(int count);

class TestDevice;

class TestSettings final : public CameraSettings {
  public:
    // Fills the eleven properties (meant to follow ClearAll): current value, valid,
    // versions moved, and the display names.
    void SyncAll(TestDevice* device);
};

class TestDriver final : public CameraDriver {
  public:
    explicit TestDriver(CameraProcessor* processor);
    // Ready at once; with $FENNICK_TESTCAMERA_START_GATE set, only once that file exists
    // (at most a minute), as a driver whose bus is slow to scan: for tests of a start-up
    // stopped while the camera thread comes up.
    bool Initialise() override;
    void Release() override {}
    void Update() override {}
    // The driver's three simulated cameras: the same three on every pass, so that a new
    // detection keeps them (and their connections) as it keeps real cameras that stay
    // attached.
    void DetectCameras() override;
    bool HasNativeSupport(const string_t&, const string_t&) override { return false; }

  private:
    int firstIndex = -1; // the test index of the driver's first camera; -1 until detected
};

class TestPhoto final : public CameraPhoto {
  public:
    TestPhoto(CameraDevice* device, const cameratracker_t* tracker, const filename_t& source);
    ~TestPhoto() override;
    // Takes the new file as the photo's source (a reshoot).
    void SetSource(const filename_t& source);

    filename_t source;
};

class TestDevice final : public CameraDevice {
  public:
    // `index` is the camera's test index (from test_device_reserve_indices).
    TestDevice(TestDriver* driver, int index);

    bool IsEqual(const CameraDevice& other) const override;
    void Update() override;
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

    int testIndex;

    // How long the simulated auto focus takes (4 s, as a real lens hunting); tests and
    // benchmarks shorten it.
    static uint64_t AutoFocusMicroseconds;
    // How long a download the processor asks for takes (0, at once: the photo is saved
    // before the capture reports); tests make transfers that take time with it.
    static uint64_t DownloadMicroseconds;

  private:
    bool ApplyProperty(CameraProperty::Type type, unsigned long value);
    bool InternalDownload(CameraPhoto* photo);
    // Starts a tracked operation that takes `microseconds`, finished from Update. True
    // when it takes no time and the caller finishes it at once; false when it was
    // refused (answered as failed: not connected, or another operation is open) or is
    // now open.
    bool StartPending(cameratracker_t* tracker, uint64_t microseconds, bool capture);
    // Takes the photo (or reshoots the tracker's), saves it unless the storage is the
    // card, and reports.
    void Capture(cameratracker_t* tracker);

    uint64_t pendingUntil = 0;
    bool pendingCapture = false;
    struct download_t {
        photoid_t photo;
        uint64_t due;
    };
    std::deque<download_t> downloads; // transfers under way, in the order asked for
};

} // namespace velk
