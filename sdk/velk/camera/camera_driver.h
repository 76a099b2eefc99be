// The driver model: a CameraDriver finds cameras of one family and creates a
// CameraDevice for each; a device carries out camera operations and produces
// CameraPhoto objects; each device owns a CameraSettings store (camera_settings.h) with
// the eleven camera properties. Everything here lives on the "CAMERA" thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/camera_settings.h"
#include "velk/core/memorybuffer.h"
#include "velk/core/stringbuffer.h"

namespace velk {

class CameraProcessor;
class CameraDevice;
struct cameratracker_t;

class CameraDriver {
  public:
    // `name` becomes the make of every device the driver creates.
    CameraDriver(CameraProcessor* processor, const char* name);
    virtual ~CameraDriver();
    CameraDriver(const CameraDriver&) = delete;
    CameraDriver& operator=(const CameraDriver&) = delete;

    // Prepares the driver; false makes the processor's initialisation fail.
    virtual bool Initialise() = 0;
    // Undoes Initialise; called once before the driver is destroyed.
    virtual void Release() = 0;
    // Periodic work, after every device's update.
    virtual void Update() = 0;
    // Creates a device for every attached camera and hands each to AddDevice.
    virtual void DetectCameras() = 0;
    // Whether this driver drives the camera (make and model in upper case).
    virtual bool HasNativeSupport(const string_t& make, const string_t& model) = 0;

    CameraProcessor* GetProcessor() const { return processor; }
    void SetProcessor(CameraProcessor* owner) { processor = owner; }

    stringid_t name;
    CameraProcessor* processor;
};

class CameraPhoto;

class CameraDevice {
  public:
    // Takes ownership of the settings. The record starts as a new device's, with the
    // driver's name as make.
    CameraDevice(CameraDriver* driver, CameraSettings* settings);
    virtual ~CameraDevice();
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // Whether the other device stands for the same physical camera.
    virtual bool IsEqual(const CameraDevice& other) const = 0;
    // Polls the camera; once per processor update.
    virtual void Update() = 0;
    // Whether the camera has a result coming soon (a capture under way), so the camera
    // thread should update at a fast cadence rather than once per cycle.
    virtual bool WantsFastUpdate() const { return false; }

    // Whether a capture is under way: the camera has been asked for a photo that has not
    // arrived yet (by default, a capture request the device holds).
    virtual bool IsCapturing() const;

    // Untracked operations: the processor expects no answer.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Fetches, saves (refusing a photo whose name failed validation) and reports
    // through CameraProcessor::DownloadAttempt.
    virtual void Download(CameraPhoto* photo) = 0;
    virtual void SetProperty(CameraProperty::Type type, unsigned long value) = 0;

    // Tracked operations: the device calls cameratracker_notify exactly once for each,
    // before returning or later from Update.
    virtual void Connect(cameratracker_t* tracker) = 0;
    virtual void Disconnect(cameratracker_t* tracker) = 0;
    virtual void TakePhoto(cameratracker_t* tracker, float bulbTime) = 0;
    // Before an all-cameras shot calls TakePhoto on every camera: a device may send its
    // shutter command here already, so that no camera waits for another's answer. The
    // TakePhoto that follows completes it (and must, whatever it decides).
    virtual void PrepareTakePhoto(float /*bulbTime*/) {}
    virtual void AutoFocus(cameratracker_t* tracker) = 0;
    // Reports only by notifying; the tracker's completion calls DownloadAttempt.
    virtual void Download(cameratracker_t* tracker, CameraPhoto* photo) = 0;
    virtual void EnableLiveView(cameratracker_t* tracker, bool on) = 0;
    virtual void EnableLiveViewZoom(cameratracker_t* tracker, bool on) = 0;
    virtual void SetLiveViewFocus(cameratracker_t* tracker, int step) = 0;
    virtual void SetLiveViewPosition(cameratracker_t* tracker, int x, int y) = 0;
    virtual void EnableDof(cameratracker_t* tracker, bool on) = 0;
    virtual void EnableVideo(cameratracker_t* tracker, bool on) = 0;
    virtual void SetProperty(cameratracker_t* tracker, CameraProperty::Type type,
                             unsigned long value) = 0;

    CameraProcessor* GetProcessor() const;

    camera_t camera;
    CameraDriver* driver;
    CameraSettings* settings;
    // The tracker of an operation started and not yet finished; null when idle. A
    // device removed while it holds one has it answered (false) by the processor.
    cameratracker_t* pendingTracker = nullptr;
};

// Which file a path names: device and inode, with the size and the time of the last
// change of its contents, since a deleted file's inode number is soon given to a new
// file (the program stamps every file it saves with a time of its own). Where inode
// numbers are not stable the inode is not compared. All zero for none.
struct file_identity_t {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0; // nanoseconds
    bool stable_inode = true;
};

// A photo's file written as its bytes arrive (a large download streamed from a camera):
// a temporary file in a folder, which CameraPhoto::Save(photofile_t&) moves under the
// photo's name once it is whole, so memory stays bounded whatever the photo's size. One
// thread at a time (any thread).
struct photofile_t {
    int fd = -1;
    stringbuffer_t path; // of the temporary file, empty when there is none
    uint64_t written = 0;
    int error = 0;            // errno of the first failure, 0 while none failed
    file_identity_t identity; // once finished
    bool finished = false;
};

// No file yet.
void photofile_initialise(photofile_t& file);
// Creates a new temporary file in `folder` (any earlier one is discarded); false (errno
// set, nothing made) on failure.
bool photofile_open(photofile_t& file, const char* folder);
// Appends bytes; false (errno set) once a write failed, and for every write after.
bool photofile_write(photofile_t& file, const void* data, uint64_t count);
// Flushes the file to disk and closes it, ready for Save; false (errno set, the file
// removed) on failure.
bool photofile_finish(photofile_t& file);
// Closes and deletes the temporary file, if there is one. Safe twice.
void photofile_discard(photofile_t& file);
// Discards, and frees the path.
void photofile_release(photofile_t& file);

class CameraPhoto {
  public:
    // id -1; owner = the device's id; origin = the tracker's origin, or "manual"
    // without a tracker; valid and filenameValid set; the capture is the tracker's.
    CameraPhoto(CameraDevice* device, const cameratracker_t* tracker);
    virtual ~CameraPhoto();
    CameraPhoto(const CameraPhoto&) = delete;
    CameraPhoto& operator=(const CameraPhoto&) = delete;

    // Prepares the photo for a new capture by `device` for `tracker`. The saved file is
    // kept until the new one is safely saved (Save then replaces it).
    void Reshoot(CameraDevice* device, const cameratracker_t* tracker);
    // Writes the photo under the download folder without ever overwriting another file;
    // true when the whole file is on disk (at once when the photo's own saved file is
    // still there). On failure nothing is left under the photo's name and the log says
    // where and why.
    bool Save(const void* data, unsigned long size);
    bool Save(const memorybuffer_t& buffer) { return Save(buffer.data, buffer.length); }
    // The same with the bytes already in a finished temporary file (photofile_finish),
    // which the photo takes: moved under its name, or deleted on failure. An unfinished
    // file fails and is deleted.
    bool Save(photofile_t& file);
    // Renames the photo (and its saved file, never replacing another). False, with the
    // photo unchanged, for a deleted photo, an unusable name or a failed move. A photo
    // whose saved file is gone only takes the new name, for its next save.
    bool Rename(const string_t& name);
    // Marks the photo deleted and deletes its saved file, when that is still its own
    // (once); true.
    bool Delete();
    // True when the photo is downloaded and the file at its recorded path is still the
    // very file it saved (same identity): deleted, replaced or changed outside the
    // program, it is not.
    bool HasOwnFile() const;
    // As HasOwnFile; a downloaded photo whose file is no longer its own is marked not
    // downloaded (logged), so that a download saves it again.
    bool CheckOwnFile();
    // Takes the camera's file name as the photo's name: its last component only (a camera
    // names no folder of ours), and nothing for a name of dots alone, which names no file
    // (the file-name expression then names the photo).
    void TakeCameraName(string_t name);

    photo_t photo;
    CameraDriver* driver;
    // The serial of the capture request that made (or last reshot) the photo; 0 for a
    // photo the camera took by itself. A failed save fails that request while it is
    // still open.
    uint64_t captureSerial = 0;

  private:
    // Save's common part: `write` puts the whole file in a temporary of the folder it is
    // given, its path in `temporary` and its identity in the last argument (false, errno
    // set, nothing left behind, on failure).
    bool SaveWith(const std::function<bool(const char*, stringbuffer_t&, file_identity_t&)>& write,
                  bool has_data);
    // True when `path` is still the very file the reshoot is replacing.
    bool IsReplacedFile(const string_t& path) const;

    file_identity_t savedFile;
    // The file a reshoot is replacing (its path and identity); removed once the new file
    // is saved.
    stringbuffer_t replacedFile;
    file_identity_t replacedIdentity;
};

} // namespace velk
