// The pass-through driver's devices and photos: the PTP engine on a device link, turned
// into the operations of the driver model (the jobs the device's worker runs: see
// camera_mic_worker.cpp).
#include <cstring>
#include <memory>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mic/mic_watch.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"

namespace velk {

uint64_t MICDevice::PendingTimeoutMicroseconds = 60000000;
uint64_t MICDevice::SilentTimeoutMicroseconds = 2ull * MIC_TransactionTimeoutMs * 1000;
uint64_t MICDevice::AnswerWaitMicroseconds = 0;
// Photos and most RAW files stay below it and keep the in-memory path (their bytes are at
// hand for whatever wants them); movies go to their file as they arrive.
uint64_t MICDevice::StreamThresholdBytes = 32ull << 20;

namespace {

// Going away, a camera silent for this long is not waited for: its transfer ends within
// its own time-out, and the rest fail at once.
constexpr uint64_t ReleaseSilenceMicroseconds = 1000000;

MICDevice& owner(void* user_data) { return *static_cast<MICDevice*>(user_data); }

// The engine's transactions on the link, whose log lines name the codes as the camera's
// vendor does.
mtp_response_t transact(MICDevice& device, mtp_command_t code, unsigned int* params, int nparams,
                        mtp_buffer_t* data_in, const mtp_buffer_t* data_out) {
    device.link.framing.vendor = device.mtp.vendor;
    mtp_response_t response =
        mic_link_transaction(device.link, code, params, nparams, data_in, data_out);
    device.mtp.last_transaction_id = device.link.framing.last_id;
    return response;
}

mtp_response_t mic_mtp_execute(mtp_command_t code, unsigned int* params, int nparams,
                               void* user_data) {
    return transact(owner(user_data), code, params, nparams, nullptr, nullptr);
}

mtp_response_t mic_mtp_read(mtp_command_t code, unsigned int* params, int nparams,
                            mtp_buffer_t& buffer, void* user_data) {
    return transact(owner(user_data), code, params, nparams, &buffer, nullptr);
}

mtp_response_t mic_mtp_write(mtp_command_t code, unsigned int* params, int nparams,
                             const mtp_buffer_t& buffer, void* user_data) {
    return transact(owner(user_data), code, params, nparams, nullptr, &buffer);
}

mtp_response_t mic_mtp_read_to(mtp_command_t code, unsigned int* params, int nparams,
                               mtp_buffer_t& scratch, const mtp_datasink_t& sink,
                               uint64_t& received, void* user_data) {
    MICDevice& device = owner(user_data);
    device.link.framing.vendor = device.mtp.vendor;
    mtp_response_t response =
        mic_link_transaction_to(device.link, code, params, nparams, scratch, sink, received);
    device.mtp.last_transaction_id = device.link.framing.last_id;
    return response;
}

bool mic_mtp_object_sink(const mtp_objectinfo_t& info, mtp_datasink_t& sink, void* user_data) {
    return owner(user_data).OpenSpool(info, sink);
}

bool spool_write(const unsigned char* data, uint32_t count, void* user_data) {
    photofile_t& spool = *static_cast<photofile_t*>(user_data);
    if (photofile_write(spool, data, count))
        return true;
    log_writef(LEVEL_Error, log_camera, "Failed to write photo file %s: %s", spool.path.view.text,
               strerror(spool.error));
    return false;
}

void spool_discard(void* user_data) { photofile_discard(*static_cast<photofile_t*>(user_data)); }

// The photo and the service live on the camera thread: the worker hands the object over
// and waits for the answer.
bool mic_mtp_add_object(const mtp_objectinfo_t& info, const mtp_buffer_t& data, void* user_data) {
    MICDevice& device = owner(user_data);
    bool safe = false;
    device.OnCameraThread([&] { safe = device.OnAddObject(info, data); });
    return safe;
}

float battery_level(const mtp_powerinfo_t& power) {
    if (power.source == 1)
        return float(power.level) / 100.0f;
    return power.source == 0 ? 2.0f : -1.0f;
}

bool is_capture(const cameratracker_t* tracker) {
    return tracker != nullptr &&
           (tracker->kind == REQUEST_TakePhoto || tracker->kind == REQUEST_Reshoot);
}

// An object's description owned by a job.
struct objectinfo_holder_t {
    objectinfo_holder_t() { mtp_objectinfo_initialise(info, 0); }
    ~objectinfo_holder_t() { mtp_objectinfo_release(info); }
    mtp_objectinfo_t info;
};

} // namespace

// Photos.

MICPhoto::MICPhoto(MICDevice* device, const cameratracker_t* tracker,
                   const mtp_objectinfo_t& object, unsigned long downloaded)
    : CameraPhoto(device, tracker) {
    mtp_objectinfo_initialise(info, 0);
    TakeInfo(object, downloaded);
    // A camera keeping photos only in its memory gives names that mean nothing; the
    // expression names those. Otherwise the camera's own file name, made folder-free by
    // the processor, is the photo's name.
    if (!mtp_device_photos_in_memory(device->mtp))
        TakeCameraName(info.filename.view);
}

MICPhoto::~MICPhoto() { mtp_objectinfo_release(info); }

void MICPhoto::Reshoot(MICDevice* device, const cameratracker_t* tracker,
                       const mtp_objectinfo_t& object, unsigned long downloaded) {
    mtp_objectinfo_clear(info);
    CameraPhoto::Reshoot(device, tracker);
    TakeInfo(object, downloaded);
}

void MICPhoto::TakeInfo(const mtp_objectinfo_t& object, unsigned long downloaded) {
    mtp_objectinfo_copy(info, object);
    photo.size = uint32_t(downloaded);
    photo.video = mtp_format_is_video(object.format);
    filename_t file;
    filename_initialise(file);
    filename_set_name(file, object.filename.view);
    stringid_resolve(photo.filetype, file.extension.view);
    filename_release(file);
}

// Devices.

MICDevice::MICDevice(MICDriver* driver, MICTransport* transport, const char* name)
    : CameraDevice(driver, new MICSettings()), logName(name) {
    stringid_resolve(camera.name, string_make(name));
    stringid_resolve(camera.model, string_make("MIC Camera"));
    camera.valid = true;
    camera.connected = false;
    camera.reserved = true;
    watch = new MICWatchedTransport(transport);
    mic_link_initialise(link, watch);
    // No session is open yet, so the engine's first DeviceInfo read could only be refused:
    // the engine is made without a transport (it then skips the read quietly) and given
    // the link afterwards. Connecting reads the DeviceInfo.
    mtp_device_callbacks_t none;
    mtp_device_initialise(mtp, none, this);
    mtp.callbacks.execute = mic_mtp_execute;
    mtp.callbacks.read = mic_mtp_read;
    mtp.callbacks.write = mic_mtp_write;
    mtp.callbacks.add_object = mic_mtp_add_object;
    mtp.callbacks.read_to = mic_mtp_read_to;
    mtp.callbacks.object_sink = mic_mtp_object_sink;
    photofile_initialise(spool);
    worker = std::thread([this] { Work(); });
}

MICDevice::~MICDevice() {
    FailPending();
    FailQueued();
    while (busy) {
        Pump(1000);
        if (!busy)
            break;
        if (!lost && watch->Silence(timer_now()) > ReleaseSilenceMicroseconds) {
            log_writef(LEVEL_Error, log_camera,
                       "MIC camera %s does not answer: not waited for any longer",
                       camera.name.text);
            lost = true;
            watch->Abandon();
        }
    }
    FailQueued();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
    if (lost)
        link.gone = true;
    DisconnectEngine();
    mtp_device_release(mtp);
    mic_link_release(link);
    photofile_release(spool);
}

bool MICDevice::OpenSpool(const mtp_objectinfo_t& info, mtp_datasink_t& sink) {
    if (info.num_bytes <= StreamThresholdBytes && info.num_bytes != 0xFFFFFFFFu)
        return false;
    std::string folder;
    OnCameraThread([&] {
        const string_t path = GetProcessor()->GetDownloadPath().path.view;
        folder.assign(path.text != nullptr ? path.text : "", path.length);
    });
    // Without a download folder the save fails as it always did, from memory; a folder
    // that takes no file leaves the object to memory too, where it may still be saved.
    if (folder.empty())
        return false;
    // The save makes the folder when it is missing (the first photo of a new folder); the
    // file written on the way there needs it first.
    const string_t folder_view = string_make(folder.c_str());
    if (!path_exists(folder_view))
        path_create(folder_view);
    if (!photofile_open(spool, folder.c_str())) {
        log_writef(LEVEL_Warning, log_camera,
                   "Cannot write %s straight to %s (%s): downloading it into memory",
                   info.filename.view.text, folder.c_str(), strerror(errno));
        return false;
    }
    sink.write = spool_write;
    sink.discard = spool_discard;
    sink.user_data = &spool;
    return true;
}

void MICDevice::Remove() {
    log_writef(LEVEL_Info, log_camera, "MIC camera removed: %s", camera.name.text);
    FailPending();
    FailQueued();
    if (lost)
        link.gone = true;
    DisconnectEngine(); // the worker is idle: the engine is the camera thread's
    ClearState();
    GetProcessor()->CameraDisconnected(this);
}

bool MICDevice::IsEqual(const CameraDevice& other) const {
    const MICDevice* mic = dynamic_cast<const MICDevice*>(&other);
    return mic != nullptr && mic->driver == driver && link.transport != nullptr &&
           mic->link.transport != nullptr && link.transport->IsSame(*mic->link.transport);
}

bool MICDevice::IsCapturing() const {
    // A camera that does not answer is not writing a photo for us.
    return CameraDevice::IsCapturing() && !lost &&
           watch->Silence(timer_now()) <= ReleaseSilenceMicroseconds;
}

void MICDevice::FailPending() {
    if (pendingTracker == nullptr)
        return;
    cameratracker_t* tracker = pendingTracker;
    pendingTracker = nullptr;
    if (is_capture(tracker))
        ++camera.numPhotosFailed;
    cameratracker_notify(tracker, false, this);
}

void MICDevice::CopyState() {
    camera.bulbEnabled = mtp.bulb.enabled;
    camera.bulbSupported = mtp.bulb.supported;
    camera.autoFocusSupported = mtp.autofocus.supported;
    camera.liveViewSupported = mtp.liveview.supported;
    camera.liveViewEnabled = mtp.liveview.active;
    camera.liveViewZoomEnabled = mtp.liveview.zoomed;
    camera.liveViewZoomWidth = mtp.liveview.scale_x;
    camera.liveViewZoomHeight = mtp.liveview.scale_y;
    camera.liveViewZoomX = mtp.liveview.x;
    camera.liveViewZoomY = mtp.liveview.y;
    camera.videoSupported = mtp.video.supported;
    camera.videoEnabled = mtp.video.recording;
    camera.batchSize = mtp.photos_per_capture;
    camera.batteryLevel = battery_level(mtp.power);
}

bool MICDevice::StartConnect(cameratracker_t* tracker) {
    job_t job;
    job.tracker = tracker;
    std::shared_ptr<bool> ok = std::make_shared<bool>(false);
    job.ready = [this, tracker] {
        FailPending();
        if (link.transport != nullptr && !lost && !camera.connected)
            return true;
        const bool result = camera.connected && !lost;
        GetProcessor()->SetConnected(result, this);
        cameratracker_notify(tracker, result, this);
        return false;
    };
    job.work = [this, ok] {
        *ok = mic_link_connect(link, logName.c_str());
        if (*ok && !mtp_device_connect(mtp)) {
            mic_link_disconnect(link, logName.c_str());
            *ok = false;
        }
    };
    job.then = [this, tracker, ok] {
        if (*ok) {
            liveViewVersion = version_t{};
            stringid_resolve(camera.make, mtp.deviceinfo.manufacturer.view);
            stringid_resolve(camera.model, mtp.deviceinfo.model.view);
            stringid_resolve(camera.serial, mtp.deviceinfo.serial_number.view);
            CopyState();
            MICSettings* mic = static_cast<MICSettings*>(settings);
            mic->Reset();
            mic->SyncAll(this);
        }
        GetProcessor()->SetConnected(*ok, this);
        cameratracker_notify(tracker, *ok, this);
    };
    Submit(std::move(job));
    return true;
}

void MICDevice::DisconnectEngine() {
    if (link.connected && !link.gone) {
        mic_link_settle(link); // the engine's own transactions follow
        mtp_device_disconnect(mtp);
    }
    mic_link_disconnect(link, logName.c_str());
}

void MICDevice::ClearState() {
    eventsWaiting = false;
    engineEvents = false;
    settings->ClearAll();
    static_cast<MICSettings*>(settings)->Reset();
    camera.bulbEnabled = false;
    camera.liveViewEnabled = false;
    camera.liveViewZoomEnabled = false;
    camera.dofEnabled = false;
    camera.videoEnabled = false;
}

void MICDevice::StartDisconnect(cameratracker_t* tracker) {
    job_t job;
    job.tracker = tracker;
    job.ready = [this] {
        FailPending();
        return true;
    };
    job.work = [this] { DisconnectEngine(); };
    job.then = [this, tracker] {
        ClearState();
        GetProcessor()->SetDisconnected(true, this);
        cameratracker_notify(tracker, true, this);
    };
    Submit(std::move(job));
}

void MICDevice::Connect() { StartConnect(nullptr); }

void MICDevice::Connect(cameratracker_t* tracker) { StartConnect(tracker); }

void MICDevice::Disconnect() { StartDisconnect(nullptr); }

void MICDevice::Disconnect(cameratracker_t* tracker) { StartDisconnect(tracker); }

bool MICDevice::WantsFastUpdate() const {
    // A job with the worker, or an operation whose result is still to come (a capture's
    // photo): it is picked up within a millisecond or two of the camera reporting it. Only
    // while a request waits (bounded by its time-out): a camera that never says its
    // capture is complete does not keep the thread polling fast. Also while events wait,
    // in the engine or still in the camera (more came than one update takes): the rest is
    // handled at the next update instead of a cycle later.
    return busy || !jobs.empty() ||
           (camera.connected && (pendingTracker != nullptr || eventsWaiting || engineEvents));
}

void MICDevice::Update() {
    Pump(0);
    CheckSilence();
    if (lost) {
        // Gone as if unplugged, once the worker is back from the camera.
        if (!busy && camera.valid)
            Remove();
        return;
    }
    if (!camera.connected)
        return;
    if (!busy && jobs.empty()) {
        std::shared_ptr<int> flags = std::make_shared<int>(0);
        std::shared_ptr<bool> gone = std::make_shared<bool>(false);
        std::shared_ptr<bool> waiting = std::make_shared<bool>(false);
        job_t poll;
        poll.work = [this, flags, gone, waiting] {
            if (!link.connected || link.gone) {
                *gone = true;
                return;
            }
            // A shutter command sent ahead for a shot that never asked this camera is
            // answered before the engine's own transactions.
            mic_link_settle(link);
            *waiting = mic_link_pump_events(link, mtp, logName.c_str()) >= MIC_EventsPerPump;
            *flags = mtp_device_update(mtp);
            *gone = link.gone;
        };
        poll.then = [this, flags, gone, waiting] {
            if (lost || !camera.connected)
                return;
            eventsWaiting = *waiting;
            engineEvents = mtp.pending_events.count > 0;
            if (*gone) {
                // Unplugged: what was saved stays saved; the rest is failed.
                Remove();
                return;
            }
            HandleFlags(*flags);
        };
        Submit(std::move(poll));
    }
    if (pendingTracker != nullptr && timer_now() >= pendingDeadline) {
        // The camera never reported the end of the operation: it is failed rather than
        // waited for for ever (and the fast polling stops).
        log_writef(LEVEL_Error, log_camera, "MIC camera %s did not finish %s in time",
                   camera.name.text, camera_request_name(pendingTracker->kind));
        if (is_capture(pendingTracker)) {
            job_t idle;
            idle.work = [this] { mtp.capture_busy = false; };
            FailPending();
            Submit(std::move(idle));
        } else {
            FailPending();
        }
    }
}

void MICDevice::HandleFlags(int flags) {
    bool status = false, properties = false, frame = false;
    if (flags & MTP_CHANGED_DeviceInfo) {
        camera.bulbSupported = mtp.bulb.supported;
        camera.autoFocusSupported = mtp.autofocus.supported;
        camera.liveViewSupported = mtp.liveview.supported;
        camera.videoSupported = mtp.video.supported;
        camera.batchSize = mtp.photos_per_capture;
        status = true;
    }
    if (flags & MTP_CHANGED_Battery) {
        camera.batteryLevel = battery_level(mtp.power);
        status = true;
    }
    if (flags & MTP_CHANGED_Properties) {
        camera.batchSize = mtp.photos_per_capture;
        static_cast<MICSettings*>(settings)->SyncAll(this);
        properties = true;
    }
    if ((flags & MTP_CHANGED_Capture) && is_capture(pendingTracker) && !mtp.capture_busy) {
        // The camera ended the capture. A photo it made has already finished the request
        // (OnAddObject); one that made none failed.
        cameratracker_t* tracker = pendingTracker;
        pendingTracker = nullptr;
        ++camera.numPhotosFailed;
        if (mtp.capture_failed && mtp.capture_failure != nullptr)
            log_writef(LEVEL_Error, log_camera, "MIC camera %s: the capture failed: %s",
                       camera.name.text, mtp.capture_failure);
        else
            log_writef(LEVEL_Error, log_camera, "MIC camera %s: the capture made no photo",
                       camera.name.text);
        cameratracker_notify(tracker, false, this);
    }
    if (flags & MTP_CHANGED_Autofocus) {
        camera.autoFocusSupported = mtp.autofocus.supported;
        if (pendingTracker != nullptr && pendingTracker->kind == REQUEST_AutoFocus &&
            !mtp.autofocus.busy) {
            cameratracker_t* tracker = pendingTracker;
            pendingTracker = nullptr;
            cameratracker_notify(tracker, mtp.autofocus.result, this);
        }
        status = true;
    }
    if (flags & MTP_CHANGED_LiveView) {
        camera.liveViewSupported = mtp.liveview.supported;
        camera.liveViewEnabled = mtp.liveview.active;
        camera.liveViewZoomEnabled = mtp.liveview.zoomed;
        camera.liveViewZoomWidth = mtp.liveview.scale_x;
        camera.liveViewZoomHeight = mtp.liveview.scale_y;
        camera.liveViewZoomX = mtp.liveview.x;
        camera.liveViewZoomY = mtp.liveview.y;
        if (!version_equal(liveViewVersion, mtp.liveview.version)) {
            liveViewVersion = mtp.liveview.version;
            frame = mtp.liveview.image.length > 0;
        }
        status = true;
    }
    if (flags & MTP_CHANGED_Video) {
        camera.videoSupported = mtp.video.supported;
        camera.videoEnabled = mtp.video.recording;
        if (pendingTracker != nullptr && pendingTracker->kind == REQUEST_EnableVideo &&
            !mtp.video.busy) {
            cameratracker_t* tracker = pendingTracker;
            pendingTracker = nullptr;
            cameratracker_notify(tracker, mtp.video.result, this);
        }
        status = true;
    }
    if (flags & MTP_CHANGED_Bulb) {
        camera.bulbSupported = mtp.bulb.supported;
        camera.bulbEnabled = mtp.bulb.enabled;
        GetProcessor()->BroadcastCameraStatus(this);
        status = false;
    }
    if (status)
        GetProcessor()->BroadcastCameraStatus(this);
    if (properties)
        GetProcessor()->BroadcastPropertyStatus(this, false);
    if (frame)
        GetProcessor()->BroadcastLiveView(this, mtp.liveview.image.data, mtp.liveview.image.length);
}

bool MICDevice::Ready(cameratracker_t* tracker, bool capture) {
    if (link.transport != nullptr && camera.connected && !lost && pendingTracker == nullptr)
        return true;
    if (capture)
        ++camera.numPhotosFailed;
    cameratracker_notify(tracker, false, this);
    return false;
}

void MICDevice::PrepareTakePhoto(float) {
    // Only the standard capture is sent ahead: a vendor's capture path may run other
    // transactions first, and a bulb exposure starts differently.
    job_t job;
    job.ready = [this] {
        return camera.connected && !lost && pendingTracker == nullptr && !mtp.bulb.enabled &&
               mtp.hooks.capture == mtp_generic_capture;
    };
    job.work = [this] {
        // The container must be the one mtp_generic_capture sends (StorageID and
        // ObjectFormat 0).
        static const uint32_t params[2] = {0, 0};
        mic_link_send_ahead(link, MTP_COMMAND_InitiateCapture, params, 2);
    };
    Submit(std::move(job));
}

void MICDevice::TakePhoto(cameratracker_t* tracker, float bulbTime) {
    job_t job;
    job.tracker = tracker;
    job.capture = true;
    std::shared_ptr<bool> started = std::make_shared<bool>(false);
    // The request is held from before the shutter, so a photo the engine meets while the
    // capture runs already finds it.
    job.ready = [this, tracker, bulbTime] {
        if (!Ready(tracker, true))
            return false;
        StartPending(tracker, mtp.bulb.enabled ? double(bulbTime) : 0.0);
        return true;
    };
    job.work = [this, started, bulbTime] {
        *started = mtp.bulb.enabled
                       ? mtp_device_bulb_capture(mtp, uint64_t(double(bulbTime) * 1000.0),
                                                 TIMER_Milliseconds)
                       : mtp_device_capture(mtp);
        // A shutter command sent ahead that the capture did not take up is answered now,
        // so the session stays in step (the photo it makes arrives as the camera's own).
        mic_link_settle(link);
    };
    job.then = [this, tracker, started] {
        if (*started) {
            camera.batchSize = mtp.photos_per_capture;
            return;
        }
        if (pendingTracker == tracker) {
            pendingTracker = nullptr;
            ++camera.numPhotosFailed;
            cameratracker_notify(tracker, false, this);
        }
    };
    Submit(std::move(job));
}

void MICDevice::StartPending(cameratracker_t* tracker, double seconds) {
    pendingTracker = tracker;
    pendingDeadline = timer_now() + uint64_t(seconds * 1000000.0) + PendingTimeoutMicroseconds;
}

void MICDevice::StartOperation(cameratracker_t* tracker, const std::function<bool()>& operation,
                               const std::function<void(bool)>& after) {
    job_t job;
    job.tracker = tracker;
    std::shared_ptr<bool> ok = std::make_shared<bool>(false);
    job.ready = [this, tracker] {
        if (camera.connected && !lost)
            return true;
        cameratracker_notify(tracker, false, this);
        return false;
    };
    job.work = [ok, operation] { *ok = operation(); };
    job.then = [this, tracker, ok, after] {
        if (after)
            after(*ok);
        cameratracker_notify(tracker, *ok, this);
    };
    Submit(std::move(job));
}

void MICDevice::StartPendingOperation(cameratracker_t* tracker,
                                      const std::function<bool()>& operation) {
    job_t job;
    job.tracker = tracker;
    std::shared_ptr<bool> ok = std::make_shared<bool>(false);
    // Held from the start, until the camera reports the end at an update; failed at once
    // when the operation could not start.
    job.ready = [this, tracker] {
        if (!Ready(tracker, false))
            return false;
        StartPending(tracker, 0.0);
        return true;
    };
    job.work = [ok, operation] { *ok = operation(); };
    job.then = [this, tracker, ok] {
        if (!*ok && pendingTracker == tracker) {
            pendingTracker = nullptr;
            cameratracker_notify(tracker, false, this);
        }
    };
    Submit(std::move(job));
}

void MICDevice::AutoFocus(cameratracker_t* tracker) {
    StartPendingOperation(tracker, [this] { return mtp_device_focus(mtp); });
}

void MICDevice::EnableVideo(cameratracker_t* tracker, bool on) {
    StartPendingOperation(tracker, [this, on] { return mtp_device_enable_video(mtp, on); });
}

void MICDevice::EnableLiveView(cameratracker_t* tracker, bool on) {
    StartOperation(
        tracker, [this, on] { return mtp_device_enable_liveview(mtp, on); },
        [this, on](bool ok) {
            if (ok)
                camera.liveViewEnabled = mtp.liveview.active || (on && mtp.liveview.enabled);
        });
}

void MICDevice::EnableLiveViewZoom(cameratracker_t* tracker, bool on) {
    StartOperation(
        tracker, [this, on] { return mtp_device_zoom_liveview(mtp, on); },
        [this](bool ok) {
            if (ok)
                camera.liveViewZoomEnabled = mtp.liveview.zoomed;
        });
}

void MICDevice::SetLiveViewFocus(cameratracker_t* tracker, int step) {
    StartOperation(
        tracker, [this, step] { return mtp_device_focus_liveview(mtp, step); }, nullptr);
}

void MICDevice::SetLiveViewPosition(cameratracker_t* tracker, int x, int y) {
    StartOperation(
        tracker, [this, x, y] { return mtp_device_move_liveview(mtp, x, y); }, nullptr);
}

void MICDevice::EnableDof(cameratracker_t* tracker, bool) {
    cameratracker_notify(tracker, false, this);
}

void MICDevice::ApplyProperty(cameratracker_t* tracker, CameraProperty::Type type,
                              unsigned long value) {
    const int slot = MICSettings::Slot(type);
    // The unchanged value is sent again, so the client's control snaps back.
    auto refuse = [this, tracker, type] {
        if (CameraSettings::IsValid(type))
            ++settings->GetProperty(type).version;
        GetProcessor()->BroadcastPropertyStatus(this, false);
        cameratracker_notify(tracker, false, this);
    };
    job_t job;
    job.tracker = tracker;
    std::shared_ptr<bool> ok = std::make_shared<bool>(false);
    job.ready = [this, slot, value, refuse] {
        if (camera.connected && !lost && slot >= 0 && value <= 0x7fffffffUL)
            return true;
        refuse();
        return false;
    };
    job.work = [this, ok, slot, value] {
        *ok = mtp_device_set_property(mtp, static_cast<mtp_camerapropertytype_t>(slot), int(value));
    };
    job.then = [this, tracker, ok, refuse, type, value] {
        if (!*ok) {
            refuse();
            return;
        }
        // What the camera accepted is the value at once: the engine reads it back only at
        // a later update (a Nikon body at its next poll, up to a second on), and until
        // then the service would still report the old one. The camera's own report, when
        // it comes, replaces it.
        static_cast<MICSettings*>(settings)->Accept(type, uint32_t(value));
        GetProcessor()->BroadcastPropertyStatus(this, true);
        cameratracker_notify(tracker, true, this);
    };
    Submit(std::move(job));
}

void MICDevice::SetProperty(CameraProperty::Type type, unsigned long value) {
    ApplyProperty(nullptr, type, value);
}

void MICDevice::SetProperty(cameratracker_t* tracker, CameraProperty::Type type,
                            unsigned long value) {
    ApplyProperty(tracker, type, value);
}

void MICDevice::StartDownload(cameratracker_t* tracker, CameraPhoto* photo) {
    MICPhoto* mic = dynamic_cast<MICPhoto*>(photo);
    auto report = [this, tracker, photo](bool saved) {
        if (tracker != nullptr)
            cameratracker_notify(tracker, saved, this);
        else
            GetProcessor()->DownloadAttempt(photo, saved);
    };
    std::shared_ptr<objectinfo_holder_t> object = std::make_shared<objectinfo_holder_t>();
    std::shared_ptr<bool> saved = std::make_shared<bool>(false);
    job_t job;
    job.tracker = tracker;
    job.ready = [this, mic, photo, object, report] {
        if (mic == nullptr || !camera.connected || lost || !photo->photo.valid ||
            !photo->photo.filenameValid || mic->info.handle == 0 ||
            mic->info.handle == 0xFFFFFFFFu) {
            report(false);
            return false;
        }
        mtp_objectinfo_copy(object->info, mic->info);
        return true;
    };
    job.work = [this, photo, object, saved] {
        // The engine's buffer holds whatever the last transaction left: only a transfer
        // that succeeded is saved, never those stale bytes.
        mtp_datasink_t sink;
        const bool streamed = OpenSpool(object->info, sink);
        if (streamed ? !mtp_device_download_to(mtp, object->info, sink)
                     : !mtp_device_download(mtp, object->info)) {
            log_writef(LEVEL_Error, log_camera, "Failed to download photo from MIC camera %s: %s",
                       logName.c_str(), object->info.filename.view.text);
            return;
        }
        bool ok = false;
        if (streamed && !photofile_finish(spool))
            log_writef(LEVEL_Error, log_camera, "Failed to write photo file %s: %s",
                       object->info.filename.view.text, strerror(errno));
        OnCameraThread([&] {
            photo->photo.size = uint32_t(mtp.downloaded_bytes);
            ok = streamed ? photo->Save(spool) : photo->Save(mtp.buffer.data, mtp.buffer.len);
        });
        photofile_discard(spool);
        mtp_device_download_saved(mtp, object->info, ok);
        *saved = ok;
    };
    job.then = [saved, report] { report(*saved); };
    Submit(std::move(job));
}

void MICDevice::Download(CameraPhoto* photo) { StartDownload(nullptr, photo); }

void MICDevice::Download(cameratracker_t* tracker, CameraPhoto* photo) {
    StartDownload(tracker, photo);
}

bool MICDevice::OnAddObject(const mtp_objectinfo_t& info, const mtp_buffer_t& data) {
    // A large object came through the spool (OpenSpool) rather than in memory.
    const bool streamed = mtp.download_streamed;
    const uint64_t bytes = streamed ? mtp.downloaded_bytes : data.len;
    cameratracker_t* tracker = is_capture(pendingTracker) ? pendingTracker : nullptr;
    CameraPhoto* photo = nullptr;
    if (tracker != nullptr && tracker->kind == REQUEST_Reshoot && tracker->photo != nullptr) {
        photo = tracker->photo;
        MICPhoto* mic = dynamic_cast<MICPhoto*>(photo);
        if (mic != nullptr)
            mic->Reshoot(this, tracker, info, bytes);
        else
            photo->Reshoot(this, tracker);
        GetProcessor()->ReshootPhoto(this, photo);
    } else {
        photo = new MICPhoto(this, tracker, info, bytes);
        GetProcessor()->AddPhoto(this, photo);
    }
    // Saved before the capture reports, so a photo that had to be saved and was not fails
    // the request.
    bool safe = true, fetched = true;
    if (photo != nullptr && photo->photo.valid) {
        if (streamed) {
            safe = photofile_finish(spool);
            if (!safe)
                log_writef(LEVEL_Error, log_camera, "Failed to write photo file %s: %s",
                           info.filename.view.text, strerror(errno));
            safe = safe && photo->Save(spool);
            GetProcessor()->DownloadAttempt(photo, safe);
        } else if (data.len > 0) {
            safe = photo->Save(data.data, data.len);
            GetProcessor()->DownloadAttempt(photo, safe);
        } else if (mtp.download_failed) {
            // The engine was to fetch it and could not, whatever the storage setting: the
            // photo stays listed (it is still on the card) and its capture fails, never
            // left looking as if the photo were merely on the card.
            log_writef(LEVEL_Error, log_camera, "Failed to download photo from MIC camera %s: %s",
                       camera.name.text, info.filename.view.text);
            GetProcessor()->DownloadAttempt(photo, false);
            safe = fetched = false;
        }
    }
    if (tracker != nullptr && pendingTracker == tracker) {
        pendingTracker = nullptr;
        // A save that failed is reported by the processor as such; a photo the camera
        // could not hand over fails its capture here.
        const bool taken = photo != nullptr && fetched;
        if (!taken)
            ++camera.numPhotosFailed;
        cameratracker_notify(tracker, taken, this);
    }
    // Whatever was not saved from the spool leaves nothing behind.
    photofile_discard(spool);
    return safe;
}

} // namespace velk
