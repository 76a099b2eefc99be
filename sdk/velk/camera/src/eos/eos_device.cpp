// One EOS camera: every operation goes through the device's state machine; the
// interface's callbacks only post bus messages to the device's own location, which the
// device queues and processes at its next update.
#include <algorithm>
#include <cstring>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/eos/eos_settings.h"
#include "velk/message/message_queue.h"

namespace velk {

namespace {

// Seconds an autofocus may run before Update processes EVENT_FocusComplete on its own; started in
// AutoFocus with TIMER_Seconds.
constexpr uint64_t AutoFocusSeconds = 5;

// Fields of the messages the callbacks post.
enum : int {
    // Every posted message carries this field; Receive drops a message without it.
    FIELD_EosKind = 0,      // KIND_*
    // Present only for KIND_StateEvent; property messages carry no event and never go through the
    // queue.
    FIELD_EosEvent = 1,     // the EosState::Event of a state-machine event
    // The raw bytes of an EosParameter. Receive copies them back only when the size is exactly
    // EosParameterSize.
    FIELD_EosParameter = 2, // an EosParameter, EosParameterSize bytes
};
// KIND_StateEvent messages are queued for Update, except transfer requests, which are processed at
// once; KIND_PropertyEvent messages are synchronised at once in Receive.
enum : int {
    KIND_StateEvent = 0,
    KIND_PropertyEvent = 1,
};

// True only for a photo or reshoot request; a null tracker counts as no capture. This keeps failed
// focus and other requests out of numPhotosFailed.
bool is_capture(const cameratracker_t* tracker) {
    return tracker != nullptr &&
           (tracker->kind == REQUEST_TakePhoto || tracker->kind == REQUEST_Reshoot);
}

// A range check over the interface's object event codes that leaves out one value inside the
// range. It only decides whether ObjectEventHandler logs a name or the raw code.
bool known_object_event(EdsObjectEvent event) {
    return event >= kEdsObjectEvent_All && event <= kEdsObjectEvent_VolumeRemoved && event != 0x20B;
}

// A processor joins the queue of the service it works for; before the service is on its
// queue (it joins after its drivers initialised) the device joins at its first update.
void join_queue(MessageProcessor* self, CameraProcessor* processor) {
    // Does nothing when the device already has a queue or the service has none yet, so Update can
    // call it on every pass and it registers only once.
    if (self->GetQueue() == nullptr && processor != nullptr && processor->GetQueue() != nullptr)
        processor->GetQueue()->Register(self);
}

} // namespace

EosDevice::EosDevice(EosDriver* owner, EdsCameraRef cameraRef)
    : CameraDevice(owner, new EosSettings()), MessageProcessor("velk::EosDevice", false),
      edsCamera(cameraRef) {
    // The live view buffer and both countdowns are put in their idle state before Update can read
    // them.
    memorybuffer_initialise(liveview);
    countdown_clear(bulbCountdown);
    countdown_clear(focusCountdown);
    // May do nothing here if the service is not on a queue yet; Update retries.
    join_queue(this, GetProcessor());
    // A null reference skips the retain and the info query; camera.valid below records that.
    if (edsCamera != nullptr) {
        // The device holds its own count on the camera, given back in the destructor.
        EosSdk::Retain(edsCamera);
        EosSdk::GetDeviceInfo(edsCamera, &deviceInfo);
    }
    // Both strings are cut at their last byte, so strcmp in IsEqual and GetModel stay inside the
    // arrays even if the interface filled them completely.
    deviceInfo.portName[EDS_MAX_NAME - 1] = 0;
    deviceInfo.description[EDS_MAX_NAME - 1] = 0;
    // The model, read from the description text, decides type1, live view support and autofocus
    // support below.
    model = EosSdk::GetModel(deviceInfo.description);
    type1 = EosSdk::IsType1(model);
    stringid_resolve(camera.name, string_make(deviceInfo.description));
    camera.valid = edsCamera != nullptr;
    camera.connected = false;
    camera.bulbSupported = true;
    camera.bulbEnabled = false;
    // Live view is offered only to cameras that are not type1; only type1 cameras get the UI lock
    // in Lock and Unlock.
    camera.liveViewSupported = !type1;
    camera.dofSupported = true;
    camera.autoFocusSupported = EosSdk::SupportsAutoFocus(model);
}

// Teardown order: leave the queue so no more messages arrive, clear the handlers, release the
// items held by queued events, then release the camera reference.
EosDevice::~EosDevice() {
    if (GetQueue() != nullptr)
        GetQueue()->Unregister(this);
    // The interface must not call into a device that is gone.
    if (handlersInstalled) {
        // Null handlers under each All code clear every handler of that kind, so no callback
        // receives this pointer as its context afterwards.
        EosSdk::SetCameraStateEventHandler(edsCamera, kEdsStateEvent_All, nullptr, nullptr, true);
        EosSdk::SetObjectEventHandler(edsCamera, kEdsObjectEvent_All, nullptr, nullptr, true);
        EosSdk::SetPropertyEventHandler(edsCamera, kEdsPropertyEvent_All, nullptr, nullptr, true);
    }
    // Events that were never processed still give back their directory item counts.
    DropQueued();
    if (edsCamera != nullptr)
        EosSdk::Release(edsCamera);
    memorybuffer_release(liveview);
}

// Two devices are the same camera when they share a driver, port name, description and reserved
// field; dynamic_cast yields null for a device of another class, which never matches.
bool EosDevice::IsEqual(const CameraDevice& other) const {
    const EosDevice* eos = dynamic_cast<const EosDevice*>(&other);
    return eos != nullptr && eos->driver == driver &&
           strcmp(eos->deviceInfo.portName, deviceInfo.portName) == 0 &&
           strcmp(eos->deviceInfo.description, deviceInfo.description) == 0 &&
           eos->deviceInfo.reserved == deviceInfo.reserved;
}

// Quick updates are wanted while events wait or a photo, bulb or focus is pending, because Update
// is where the queue is drained and the deadlines and countdowns are checked.
bool EosDevice::WantsFastUpdate() const {
    return !queued.empty() || stateModel.state == EosState::STATE_PhotoPending ||
           stateModel.state == EosState::STATE_BulbPending ||
           stateModel.state == EosState::STATE_FocusPending;
}

void EosDevice::DropQueued() {
    // Each queued event that carries a directory item holds a count of it.
    for (queued_t& entry : queued)
        if (entry.hasObject)
            EosSdk::Release(entry.parameter.object);
    queued.clear();
}

// Only type1 cameras get the UI lock command, and its result is ignored; for other cameras Lock
// and Unlock do nothing.
void EosDevice::Lock() {
    if (type1)
        EosSdk::SendStatusCommand(edsCamera, kEdsCameraStatusCommand_UILock, 0);
}

void EosDevice::Unlock() {
    if (type1)
        EosSdk::SendStatusCommand(edsCamera, kEdsCameraStatusCommand_UIUnLock, 0);
}

// 30000000 µs, or 30 s, from the capture command (or the end of a bulb) to the file before Update
// fails the capture.
uint64_t EosDevice::CaptureTimeoutMicroseconds = 30000000;

// pendingTracker is cleared before the notification, so a second Finish does nothing and the
// tracker is answered once. Only photo and reshoot failures raise numPhotosFailed.
void EosDevice::Finish(bool success) {
    cameratracker_t* tracker = pendingTracker;
    pendingTracker = nullptr;
    if (tracker == nullptr)
        return;
    if (!success && is_capture(tracker))
        ++camera.numPhotosFailed;
    cameratracker_notify(tracker, success, this);
}

// Processing.

bool EosDevice::Process(EosState::Event event) {
    // An EosParameter as constructed, for events that carry no data.
    EosParameter parameter;
    return Process(event, parameter);
}

// stateModel.Process maps the event to an action or refuses it. A refused event returns false at
// once without calling Complete. Otherwise the action's handler runs and Complete(succeeded) tells
// the model how it went.
bool EosDevice::Process(EosState::Event event, EosParameter& parameter) {
    EosState::Action action = EosState::ACTION_None;
    if (!stateModel.Process(event, action))
        return false;
    bool succeeded = true;
    // ACTION_None runs no handler and still reaches Complete(true).
    if (action != EosState::ACTION_None) {
        log_writef(LEVEL_Verbose, log_camera, "Canon EOS camera operation: %s",
                   EosState::GetCStr(action));
        switch (action) {
        case EosState::ACTION_OpenSession: succeeded = HandleOpenSession(parameter); break;
        case EosState::ACTION_CloseSession: succeeded = HandleCloseSession(parameter); break;
        case EosState::ACTION_SendCommand: succeeded = HandleSendCommand(parameter); break;
        case EosState::ACTION_SetProperty: succeeded = HandleSetProperty(parameter); break;
        case EosState::ACTION_Download: succeeded = HandleDownloadPhoto(parameter); break;
        case EosState::ACTION_DownloadLiveView:
            succeeded = HandleDownloadLiveView(parameter);
            break;
        case EosState::ACTION_ProcessTransfer: succeeded = HandleTransferPhoto(parameter); break;
        case EosState::ACTION_NotifyPhoto:
            // The camera leaves zoom when it shoots.
            camera.liveViewZoomEnabled = false;
            // Every file is listed, also one of a kind this program has no name for, so a
            // capture waiting for it is answered.
            if (!IsLastPhoto(parameter.item))
                HandleNewPhoto(parameter);
            break;
        // The result of StopFocus decides the outcome of the focus request.
        case EosState::ACTION_NotifyFocus: Finish(StopFocus()); break;
        case EosState::ACTION_NotifyFailure: Finish(false); break;
        case EosState::ACTION_NotifyProperty: succeeded = HandleSyncProperty(parameter); break;
        case EosState::ACTION_Abort:
            // The request under way cannot finish any more.
            Finish(false);
            // The pending request is failed before the service learns the camera is gone.
            GetProcessor()->CameraDisconnected(this);
            break;
        default: // ACTION_NotifyError: the table refuses the event in this state
            succeeded = false;
            break;
        }
    }
    if (!succeeded)
        log_writef(LEVEL_Error, log_camera, "Canon EOS camera operation failed: %s",
                   EosState::GetCStr(action));
    // Complete runs for every accepted event, including ACTION_NotifyError, which is reported as a
    // failure.
    stateModel.Complete(succeeded);
    return succeeded;
}

// Callbacks: they only post to the device's own location.

bool EosDevice::Post(int kind, EosState::Event event, const EosParameter* parameter) {
    // Any encoder failure returns false without sending. The callback only encodes; the state
    // machine runs later, on the bus side, in Receive or Update.
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() || !encoder->AddField(FIELD_EosKind, kind))
        return false;
    // Property events carry no event field; Receive tells them apart by kind alone.
    if (kind == KIND_StateEvent && !encoder->AddField(FIELD_EosEvent, int(event)))
        return false;
    if (parameter != nullptr &&
        !encoder->AddField(FIELD_EosParameter, parameter, unsigned(EosParameterSize)))
        return false;
    Message message = encoder->End();
    // ObjectEventHandler relies on this result: true means the message now owns the item's count.
    return SendEvent(message, GetLocationId());
}

// context is the device given when the handler was registered; with a null one the event is only
// logged. Shutdown and internal errors become a disconnect, a capture error a failed photo, and
// every other code is only logged. The handler always returns EDS_ERR_OK.
EdsError EosDevice::StateEventHandler(EdsStateEvent event, EdsUInt32 parameter, EdsVoid* context) {
    EosDevice* device = static_cast<EosDevice*>(context);
    log_writef(LEVEL_Info, log_camera, "Canon EOS camera state event: %s %d",
               EosSdk::GetStateString(event), int(parameter));
    if (device == nullptr)
        return EDS_ERR_OK;
    switch (event) {
    case kEdsStateEvent_Shutdown:
    case kEdsStateEvent_InternalError:
        device->Post(KIND_StateEvent, EosState::EVENT_Disconnected, nullptr);
        break;
    case kEdsStateEvent_CaptureError:
        device->Post(KIND_StateEvent, EosState::EVENT_PhotoFailed, nullptr);
        break;
    case kEdsStateEvent_All:
    case kEdsStateEvent_JobStatusChanged:
    case kEdsStateEvent_WillSoonShutDown:
    case kEdsStateEvent_ShutDownTimerUpdate:
    case kEdsStateEvent_AfResult:
    case kEdsStateEvent_BulbExposureTime: break;
    default: break; // an unknown code was reported by its name lookup above
    }
    return EDS_ERR_OK;
}

// Only files that were created or offered for transfer are forwarded. Folders, other events, a
// null device and failed info reads release the item here at once.
EdsError EosDevice::ObjectEventHandler(EdsObjectEvent event, EdsBaseRef item, EdsVoid* context) {
    EosDevice* device = static_cast<EosDevice*>(context);
    if (known_object_event(event))
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera object event: %s",
                   EosSdk::GetObjectString(event));
    else
        log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Object event: 0x%x",
                   unsigned(event));
    const bool created = event == kEdsObjectEvent_DirItemCreated;
    const bool transfer = event == kEdsObjectEvent_DirItemRequestTransfer ||
                          event == kEdsObjectEvent_DirItemRequestTransferDT;
    EosParameter parameter;
    // The checks short-circuit in order, so the item info is read only for a live device and a
    // relevant event, and the folder test runs only after a successful read.
    if (device != nullptr && item != nullptr && (created || transfer) &&
        EosSdk::ReadDirectoryItemInfo(item, &parameter.item) && !parameter.item.isFolder) {
        // The name is cut at its last byte so the %s log below stays inside the array.
        parameter.item.fileName[EDS_MAX_NAME - 1] = 0;
        log_writef(LEVEL_Info, log_camera,
                   created ? "New directory item: %s" : "Canon transfer requested: %s",
                   parameter.item.fileName);
        // The message carries the handler's count of the item; the device releases it once
        // the event is processed (or dropped).
        parameter.object = item;
        // A successful post hands the count to the message, which Receive, Update or DropQueued
        // releases later; returning here skips the release below.
        if (device->Post(KIND_StateEvent,
                         created ? EosState::EVENT_PhotoTaken : EosState::EVENT_TransferRequest,
                         &parameter))
            return EDS_ERR_OK;
    }
    // Every path that did not hand the item on gives back the handler's count.
    if (item != nullptr)
        EosSdk::Release(item);
    return EDS_ERR_OK;
}

// Changed and description-changed events both post only the property id; the parameter value is
// only logged.
EdsError EosDevice::PropertyEventHandler(EdsPropertyEvent event, EdsPropertyID property,
                                         EdsUInt32 parameter, EdsVoid* context) {
    EosDevice* device = static_cast<EosDevice*>(context);
    log_writef(LEVEL_Info, log_camera, "Canon EOS camera property event: %s %s %d",
               EosSdk::GetPropertyString(event), EosSdk::GetPropertyIdString(property),
               int(parameter));
    if (device == nullptr)
        return EDS_ERR_OK;
    if (event == kEdsPropertyEvent_PropertyChanged ||
        event == kEdsPropertyEvent_PropertyDescChanged) {
        EosParameter changed;
        changed.property_id = property;
        device->Post(KIND_PropertyEvent, EosState::EVENT_PropertyChanged, &changed);
    }
    // Any other code is logged once, by its name lookup above.
    return EDS_ERR_OK;
}

// Bus messages and updates.

void EosDevice::Receive(const Message& message) {
    // Only what the device's own callbacks posted: a broadcast to every processor or a
    // message from elsewhere carries no reference the device may use.
    const MessageHeader& header = message.GetHeader();
    // Both source and destination must be this device's own location.
    if (header.dstId != GetLocationId() || header.srcId != GetLocationId())
        return;
    int kind = -1;
    // A message without a kind is ignored.
    if (!message.GetInt(FIELD_EosKind, kind))
        return;
    EosParameter parameter;
    const void* data = nullptr;
    uint32_t size = 0;
    // A parameter of any other length is not copied; the parameter stays as constructed.
    const bool hasParameter = message.GetData(FIELD_EosParameter, data, size) &&
                              size == EosParameterSize && data != nullptr;
    if (hasParameter)
        memcpy(static_cast<void*>(&parameter), data, EosParameterSize);
    // Property changes skip the queue and the state machine's event table and are synchronised at
    // once.
    if (kind == KIND_PropertyEvent) {
        if (hasParameter)
            HandleSyncProperty(parameter);
        return;
    }
    // hasObject records ownership, so the count is released exactly once: here, after the
    // transfer, or by Update or DropQueued.
    const bool hasObject = parameter.object != nullptr;
    int event = EosState::EVENT_None;
    // A state message with no event field is dropped, and its item count is given back.
    if (kind != KIND_StateEvent || !message.GetInt(FIELD_EosEvent, event)) {
        if (hasObject)
            EosSdk::Release(parameter.object);
        return;
    }
    if (event == EosState::EVENT_TransferRequest) {
        // The camera holds the transfer open until it is taken: at once.
        Process(EosState::EVENT_TransferRequest, parameter);
        // The transfer entry is never queued, so its count is released right after processing.
        if (hasObject)
            EosSdk::Release(parameter.object);
        return;
    }
    // Everything else waits for Update, in order of arrival.
    queued.push_back({EosState::Event(event), parameter, hasObject});
}

// Order on each pass: join the queue, drain the events, check the capture deadline, fail a
// stranded capture, end a focus, end a bulb, and otherwise fetch live view.
void EosDevice::Update() {
    join_queue(this, GetProcessor());
    // Events in arrival order; one may open a session that drops the rest, so each is
    // taken off the queue before it runs.
    while (!queued.empty()) {
        // Copied out and popped before Process, since processing can empty the queue through
        // DropQueued.
        queued_t entry = queued.front();
        queued.pop_front();
        Process(entry.event, entry.parameter);
        if (entry.hasObject)
            EosSdk::Release(entry.parameter.object);
    }
    // A capture ends with a file, a capture error or the closing of the session. A camera
    // whose file never comes (its announcement lost in a damaged poll) must not hold the
    // request, and every later capture, for ever.
    if (stateModel.state == EosState::STATE_PhotoPending && captureDeadline != 0 &&
        timer_now() > captureDeadline) {
        log_writef(LEVEL_Error, log_camera,
                   "Canon EOS camera %s: no photo %.0f s after the capture", camera.name.text,
                   double(CaptureTimeoutMicroseconds) / 1e6);
        Process(EosState::EVENT_PhotoFailed);
    }
    // Cleared whenever no photo is pending, so an old deadline never outlives its capture.
    if (stateModel.state != EosState::STATE_PhotoPending)
        captureDeadline = 0;
    // Back in Ready with a capture still held: the camera went on without a photo for it.
    if (stateModel.state == EosState::STATE_Ready && is_capture(pendingTracker)) {
        log_writef(LEVEL_Error, log_camera,
                   "Canon EOS camera %s: the capture ended without a photo", camera.name.text);
        Finish(false);
    }
    // After AutoFocusSeconds, FocusComplete is processed whether or not the camera answered.
    if (stateModel.state == EosState::STATE_FocusPending && countdown_expired(focusCountdown))
        Process(EosState::EVENT_FocusComplete);
    // Autofocus-capable models end the bulb by releasing the shutter button, the others with
    // BulbEnd, matching how TakePhoto started it. Only a stop that succeeds starts the photo
    // deadline.
    if (stateModel.state == EosState::STATE_BulbPending && countdown_expired(bulbCountdown)) {
        EosParameter end;
        end.command = camera.autoFocusSupported ? kEdsCameraCommand_PressShutterButton
                                                : kEdsCameraCommand_BulbEnd;
        end.command_param = kEdsCameraCommand_ShutterButton_OFF;
        if (Process(EosState::EVENT_BulbStop, end))
            captureDeadline = timer_now() + CaptureTimeoutMicroseconds;
        // No live view during a bulb exposure.
        return;
    }
    // While live view is on, each pass asks for a frame; a running bulb returns before this.
    if (camera.liveViewEnabled)
        Process(EosState::EVENT_DownloadLiveView);
}

// Operations.

bool EosDevice::SetU32(EdsPropertyID id, EdsUInt32 value) {
    // property_data points at the local value, which is valid only until SetU32 returns; Process
    // runs the handler within the call.
    EosParameter parameter;
    parameter.property_id = id;
    parameter.property_size = sizeof(value);
    parameter.property_data = &value;
    return Process(EosState::EVENT_SetProperty, parameter);
}

// The connected state reported to the service follows the result of the Connect event.
void EosDevice::Connect() { GetProcessor()->SetConnected(Process(EosState::EVENT_Connect), this); }

void EosDevice::Connect(cameratracker_t* tracker) {
    const bool connected = Process(EosState::EVENT_Connect);
    GetProcessor()->SetConnected(connected, this);
    cameratracker_notify(tracker, connected, this);
}

// The disconnect is reported as successful whatever the event returned, unlike the tracker form
// below.
void EosDevice::Disconnect() {
    Process(EosState::EVENT_Disconnect);
    GetProcessor()->SetDisconnected(true, this);
}

void EosDevice::Disconnect(cameratracker_t* tracker) {
    const bool disconnected = Process(EosState::EVENT_Disconnect);
    GetProcessor()->SetDisconnected(disconnected, this);
    cameratracker_notify(tracker, disconnected, this);
}

// Only one tracked request at a time: a capture while any request, focus included, is pending
// fails at once and counts as a failed photo.
void EosDevice::TakePhoto(cameratracker_t* tracker, float bulbTime) {
    if (pendingTracker != nullptr) {
        ++camera.numPhotosFailed;
        cameratracker_notify(tracker, false, this);
        return;
    }
    zoom_restore = camera.liveViewZoomEnabled;
    EosParameter parameter;
    bool started = false;
    if (camera.bulbEnabled) {
        // Autofocus-capable models press the shutter completely for a bulb, the others send
        // BulbStart with parameter 0.
        parameter.command = camera.autoFocusSupported ? kEdsCameraCommand_PressShutterButton
                                                      : kEdsCameraCommand_BulbStart;
        parameter.command_param =
            camera.autoFocusSupported ? EdsUInt32(kEdsCameraCommand_ShutterButton_Completely) : 0u;
        started = Process(EosState::EVENT_BulbStart, parameter);
        if (started) {
            // A time from a request: never negative, never past the longest exposure.
            const float seconds = std::clamp(bulbTime, 0.0f, CAMERA_MaxBulbSeconds);
            // Example: bulbTime 2.5 gives 2500 ms on the bulb countdown; the photo deadline starts
            // only when the bulb stops.
            countdown_start(bulbCountdown, uint64_t(double(seconds) * 1000.0), TIMER_Milliseconds);
        }
    } else {
        parameter.command = kEdsCameraCommand_TakePicture;
        started = Process(EosState::EVENT_TakePhoto, parameter);
        if (started)
            captureDeadline = timer_now() + CaptureTimeoutMicroseconds;
    }
    if (started) {
        pendingTracker = tracker;
        return;
    }
    // A start that was refused is counted and answered at once, and pendingTracker stays null.
    ++camera.numPhotosFailed;
    cameratracker_notify(tracker, false, this);
}

// With live view on, focus uses DoEvfAf ON; otherwise it half-presses the shutter. A failure here
// never counts as a failed photo.
void EosDevice::AutoFocus(cameratracker_t* tracker) {
    if (pendingTracker != nullptr) {
        cameratracker_notify(tracker, false, this);
        return;
    }
    EosParameter parameter;
    parameter.command =
        camera.liveViewEnabled ? kEdsCameraCommand_DoEvfAf : kEdsCameraCommand_PressShutterButton;
    parameter.command_param =
        camera.liveViewEnabled ? kEdsEvfAf_ON : kEdsCameraCommand_ShutterButton_Halfway;
    if (!Process(EosState::EVENT_AutoFocus, parameter)) {
        cameratracker_notify(tracker, false, this);
        return;
    }
    pendingTracker = tracker;
    // The request ends through ACTION_NotifyFocus or through this countdown in Update.
    countdown_start(focusCountdown, AutoFocusSeconds, TIMER_Seconds);
}

void EosDevice::Download(CameraPhoto* photo) {
    EosParameter parameter;
    parameter.photo = photo;
    // The service's DownloadAttempt gets the result; the tracker form below only notifies.
    GetProcessor()->DownloadAttempt(photo, Process(EosState::EVENT_Download, parameter));
}

void EosDevice::Download(cameratracker_t* tracker, CameraPhoto* photo) {
    EosParameter parameter;
    parameter.photo = photo;
    cameratracker_notify(tracker, Process(EosState::EVENT_Download, parameter), this);
}

void EosDevice::EnableLiveView(cameratracker_t* tracker, bool on) {
    liveview_ok = false;
    // Turning live view off first drops depth-of-field preview, whose result is ignored, and keeps
    // the zoom state in zoom_restore; only the output device write answers the tracker.
    if (!on) {
        camera.dofEnabled = false;
        SetU32(kEdsPropID_Evf_DepthOfFieldPreview, 0);
        zoom_restore = camera.liveViewZoomEnabled;
    }
    // The values 2 and 0 are written as given.
    cameratracker_notify(tracker, SetU32(kEdsPropID_Evf_OutputDevice, on ? 2 : 0), this);
}

void EosDevice::EnableLiveViewZoom(cameratracker_t* tracker, bool on) {
    liveview_ok = false;
    camera.liveViewZoomEnabled = on;
    // Zoom shows 0.2 of the frame's width and height, full frame otherwise. These fields change
    // before the camera answers, so they stay set even if the write fails.
    camera.liveViewZoomWidth = camera.liveViewZoomHeight = on ? 0.2f : 1.0f;
    cameratracker_notify(tracker, SetU32(kEdsPropID_Evf_Zoom, on ? 5 : 1), this);
}

void EosDevice::SetLiveViewFocus(cameratracker_t* tracker, int step) {
    EosParameter parameter;
    parameter.command = kEdsCameraCommand_DriveLensEvf;
    // Only steps of ±1 to ±3 are sent: step 2 becomes 2 and step -2 becomes 0x8002. A step of 0 or
    // beyond ±3 fails without a command.
    if (step >= 1 && step <= 3)
        parameter.command_param = EdsUInt32(step);
    else if (step >= -3 && step <= -1)
        parameter.command_param = 0x8000 + EdsUInt32(-step);
    else {
        cameratracker_notify(tracker, false, this);
        return;
    }
    cameratracker_notify(tracker, Process(EosState::EVENT_SendCommand, parameter), this);
}

void EosDevice::SetLiveViewPosition(cameratracker_t* tracker, int dx, int dy) {
    // The zoom origin moves by dx and dy, computed in 64 bits and clamped to 0..INT32_MAX.
    // Example: x 100 with dx -150 gives 0.
    const int32_t x =
        int32_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(zoom_rect_x) + dx, INT32_MAX)));
    const int32_t y =
        int32_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(zoom_rect_y) + dy, INT32_MAX)));
    log_writef(LEVEL_Verbose, log_camera, "Setting Canon liveview zoom position %d, %d (%d, %d)",
               dx, dy, int(x), int(y));
    EdsPoint point = {x, y};
    EosParameter parameter;
    parameter.property_id = kEdsPropID_Evf_ZoomPosition;
    parameter.property_size = sizeof(point);
    parameter.property_data = &point;
    cameratracker_notify(tracker, Process(EosState::EVENT_SetProperty, parameter), this);
}

void EosDevice::EnableDof(cameratracker_t* tracker, bool on) {
    // dofEnabled follows the request even when the property write fails.
    camera.dofEnabled = on;
    cameratracker_notify(tracker, SetU32(kEdsPropID_Evf_DepthOfFieldPreview, on ? 1 : 0), this);
}

void EosDevice::EnableVideo(cameratracker_t* tracker, bool on) {
    // Movies go to the card; the answer does not matter to the recording.
    if (on)
        SetU32(kEdsPropID_SaveTo, kEdsSaveTo_Camera);
    // Record is written as 4 or 0; turning recording off leaves SaveTo as it is.
    cameratracker_notify(tracker, SetU32(kEdsPropID_Record, on ? 4 : 0), this);
}

void EosDevice::SetProperty(CameraProperty::Type type, unsigned long value) {
    EosParameter parameter;
    // An unconvertible type and value pair does nothing and reports nothing.
    if (static_cast<EosSettings*>(settings)->Convert(type, value, parameter))
        Process(EosState::EVENT_SetProperty, parameter);
}

void EosDevice::SetProperty(cameratracker_t* tracker, CameraProperty::Type type,
                            unsigned long value) {
    EosParameter parameter;
    // If Convert fails, Process is never reached and the tracker gets false.
    const bool set = static_cast<EosSettings*>(settings)->Convert(type, value, parameter) &&
                     Process(EosState::EVENT_SetProperty, parameter);
    cameratracker_notify(tracker, set, this);
}

} // namespace velk
