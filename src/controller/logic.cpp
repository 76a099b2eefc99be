// The application's controller: start and stop, the tick, requests from the slots and
// signals from the camera events.
#include "controller/logic.h"
#include "controller/launchers.h"
#include "core/runtime.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QUrl>
#include <cstring>

#include "core/camera_database.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/client/camera_message_builder.h"
#include "velk/core/file.h"
#include "velk/core/log.h"
#include "velk/core/path.h"
#include "velk/font/font_server.h"
#include "velk/image/image_server.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_thread.h"
#include "velk/message/msghub.h"
#include "velk/message/msgnode.h"
#include "velk/message/msgserver.h"
#include "velk/tcl/camera_command.h"
#include "velk/tcl/tcl_processor.h"

#ifdef FENNICK_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#endif

namespace velk::fennick {

namespace {

// Default tick period in milliseconds. SetTickMilliseconds falls back to it for zero or negative
// values.
constexpr int TickMilliseconds = 30;
// Longest wait in Stop for the script thread to confirm that the command is unregistered, measured
// against differences of timer_now(). 5,000,000 microseconds is five seconds; after that Stop goes
// on regardless.
constexpr uint64_t UnregisterMicroseconds = 5000000;
// Text of the warning box for a photo whose filename failed validation. ShowValidationWarning
// picks RenameWarning for rename responses and this text otherwise.
constexpr const char* const DownloadWarning =
    "The photo did not pass filename validation and has not been downloaded.";
constexpr const char* const RenameWarning =
    "The photo did not pass filename validation and has not been renamed.";

// Address of every camera request. It is read from the runtime at each call instead of being kept,
// so it follows whatever the runtime reports after Start.
uint16_t camera_location() { return Runtime::CameraLocation(); }

} // namespace

// The surface is named "ui", and that name is handed to every CameraMessageBuilder as the sender.
// The command is held on the heap so that Stop can give up ownership of it when the script thread
// had to be abandoned.
Logic::Logic(options_t& options, QObject* parent)
    : QObject(parent), MessageProcessor(Location, true), m_options(options),
      m_surface(string_make("ui")), m_command(std::make_unique<CameraCommand>()) {}

// Stop returns at once when not started, so destroying a Logic that never started, or was already
// stopped, does no teardown twice.
Logic::~Logic() { Stop(); }

// Wait callback for stopping the runtime: it keeps handling Qt events while threads wind down. The
// argument is unused.
void Logic::ProcessEventsWhileWaiting(void*) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// With no quit callback set this always keeps waiting; otherwise waiting ends as soon as the
// callback reports a quit.
bool Logic::KeepWaiting(void* user) {
    const Logic* logic = static_cast<const Logic*>(user);
    return logic->m_quitRequested == nullptr || !logic->m_quitRequested();
}

// Camera wait callback: it handles pending Qt events first and then asks KeepWaiting, so the
// window keeps processing events during camera start-up.
bool Logic::KeepWaitingProcessingEvents(void* user) {
    ProcessEventsWhileWaiting(user);
    return KeepWaiting(user);
}

// A second call while started returns true and does nothing. The order matters: the queue and its
// registrations come first, then the runtime, then the script command, the photo numbers, the
// options, the database, camera detection and the live view subscription, and last the timer and
// wake notifiers.
bool Logic::Start() {
    if (m_started)
        return true;
    m_started = true; // from here on Stop takes down whatever came up
    // Photos of this session. Stop compares the count with eight to adjust the feedback counter.
    m_photosReceived = 0;
    // The database is loaded before the runtime starts. It is committed with this object's handler
    // below and saved by Stop.
    camera_database_load(m_options.databaseFile);

    runtime_parts_t parts;
    parts.switches = m_switches;
    parts.images = parts.fonts = true;
    parts.waiting = KeepWaiting;
    parts.cameraWaiting = KeepWaitingProcessingEvents;
    parts.user = this;
    // Runs before the runtime's threads start, so this processor and the surface are on the main
    // queue before any message can reach them. A false result fails the start. m_queueInitialised
    // tells Stop whether the queue must be unregistered and released.
    parts.beforeThreads = [this] {
        m_queue.SetName("main");
        m_queueInitialised = m_queue.Initialise();
        return m_queueInitialised && m_queue.Register(this) && m_queue.Register(&m_surface);
    };
    // On failure m_started is already true, so the caller's Stop, or the destructor's, tears down
    // whatever part came up.
    const bool ok = m_runtime.Start(parts);
    if (!ok) {
        // A quit asked for meanwhile is no failure: the caller says why start-up stopped.
        if (KeepWaiting(this))
            log_writef(LEVEL_Error, log_application, "Failed to start application logic");
        return false;
    }

    // Once the surface has this object as a listener, camera events reach EventNotify.
    m_surface.Initialise();
    m_surface.AddListener(this);
    // Registers the camera command with the script thread. Stop later sends the matching
    // unregister and waits for IsRegistered to turn false.
    TclMessageBuilder tcl(*GetEncoder());
    Message registration = tcl.Register(*m_command);
    SendRequest(registration, m_runtime.ScriptLocation());

    // The reset options make numbering restart at 1 before the numbers are sent. The builder is
    // made with photo -1 and a default camera id, so these requests name no photo or camera.
    if (m_options.resetSequenceNum)
        m_options.sequenceNum = 1;
    if (m_options.resetBatchNum)
        m_options.batchNum = 1;
    CameraMessageBuilder numbers(GetEncoder(), -1, cameraid_t{}, m_surface.name, false);
    Message sequence = numbers.SetSequenceNum(m_options.sequenceNum);
    SendRequest(sequence, camera_location());
    Message batch = numbers.SetBatchNum(m_options.batchNum);
    SendRequest(batch, camera_location());

    // Options are connected to the camera location before the commit. Stop disconnects them with
    // nullptr, 0 before saving them.
    options_connect(m_options, this, camera_location());
    options_commit(m_options);
    camera_database_commit(DatabaseHandler());
    CameraMessageSender(this, m_surface).DetectCameras();
    // Live view broadcasts then arrive through ReceiveEvent, which stores each frame in m_cache.
    Subscribe(CAMERA_LiveViewChannel);
    if (m_options.autoLoadScript && file_exists(m_options.scriptFile.full_name.view))
        LoadScript();

    // The timer is parented to this object, but Stop deletes it explicitly, so no tick can fire
    // during teardown.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &Logic::handleUpdate);
    m_timer->start(m_tickMilliseconds);
    // Messages wake the event loop as they arrive, so events reach the window without
    // waiting for the next tick.
    int queue_fd = Distributor::GetWakeDescriptor(m_queue.GetId());
    // A negative descriptor means none is available. Messages on that queue are then handled only
    // by the tick's Pump.
    if (queue_fd >= 0) {
        m_queueNotifier = new QSocketNotifier(queue_fd, QSocketNotifier::Read, this);
        connect(m_queueNotifier, &QSocketNotifier::activated, this, &Logic::HandleWake);
    }
    // The hub gets its own notifier. Both notifiers lead to HandleWake.
    int hub_fd = distributor_get_wake_descriptor(distributor_get_hub());
    if (hub_fd >= 0) {
        m_hubNotifier = new QSocketNotifier(hub_fd, QSocketNotifier::Read, this);
        connect(m_hubNotifier, &QSocketNotifier::activated, this, &Logic::HandleWake);
    }
    log_writef(LEVEL_Info, log_application, "Application logic started");
    return true;
}

// Teardown order: stop the script; remove the timer and notifiers so nothing pumps meanwhile;
// unregister the command; stop and release the runtime; release the surface and the queue; save
// the options and the database.
void Logic::Stop() {
    if (!m_started)
        return;
    // A running script is stopped wherever it is, as Ctrl-C stops the runner's, so that
    // quitting does not wait for it to end by itself.
    StopScript();
    // A session of at least eight photos lowers the feedback counter by one. options_save below
    // stores it.
    if (m_photosReceived >= 8)
        --m_options.feedbackCounter;
    delete m_timer;
    m_timer = nullptr;
    delete m_queueNotifier;
    m_queueNotifier = nullptr;
    delete m_hubNotifier;
    m_hubNotifier = nullptr;
    m_surface.RemoveListener(this);

    // Unregistering is attempted only while the command is registered and a script thread runs to
    // answer. The loop pumps the main queue so the reply can be handled. A failed send skips the
    // wait entirely.
    if (m_command->IsRegistered() && m_runtime.ScriptThreadRunning()) {
        TclMessageBuilder tcl(*GetEncoder());
        Message unregister = tcl.Unregister(*m_command);
        if (SendRequest(unregister, m_runtime.ScriptLocation())) {
            uint64_t start = timer_now();
            while (m_command->IsRegistered() && timer_now() - start < UnregisterMicroseconds) {
                Distributor::WaitQueueId(m_queue.GetId(), 10000);
                m_queue.Pump();
            }
        }
    }
    runtime_stop_t how;
    // While the runtime stops, Qt events keep being handled through ProcessEventsWhileWaiting.
    how.waiting = ProcessEventsWhileWaiting;
    how.user = this;
    m_runtime.Stop(how);
    // A script thread that had to be abandoned may still hold the command and script.
    if (!m_runtime.ScriptThreadForced()) {
        // Detaching and releasing happen only when the script thread ended normally. For a forced
        // thread, the else branch gives up ownership of the command without deleting it, and the
        // end of Stop makes a fresh one.
        m_command->Detach();
        m_script.Release();
    } else {
        (void)m_command.release();
    }
    m_runtime.Release();

    // The surface is released before the queue unregisters it. The queue is touched only when its
    // Initialise succeeded.
    m_surface.Release();
    if (m_queueInitialised) {
        m_queue.Unregister(&m_surface);
        m_queue.Unregister(this);
        m_queue.Release();
    }
    options_connect(m_options, nullptr, 0);
    camera_database_save(m_options.databaseFile);
    options_save(m_options);
    // Cleared last, so a later Start runs the whole start-up again.
    m_queueInitialised = false;
    m_started = false;
    // Replaces a command given up above. Otherwise the same command object carries over to the
    // next Start.
    if (!m_command)
        m_command = std::make_unique<CameraCommand>();
}

// A running timer restarts at the new period at once. Without a timer, the next Start uses the new
// value.
void Logic::SetTickMilliseconds(int milliseconds) {
    m_tickMilliseconds = milliseconds > 0 ? milliseconds : TickMilliseconds;
    if (m_timer != nullptr)
        m_timer->start(m_tickMilliseconds);
}

void Logic::Pump() {
    if (m_pumping)
        return; // a modal dialog opened from a delivery runs the event loop again
    // Pumps the hub's distributor first, then the main queue, where messages for this processor
    // and the surface are handled.
    m_pumping = true;
    distributor_pump(nullptr);
    m_queue.Pump();
    m_pumping = false;
}

// Called from either notifier. It does nothing after Stop or while a pump is running, and it emits
// delivered once the pump is done.
void Logic::HandleWake() {
    if (!m_started || m_pumping)
        return;
    // Clears the descriptors before pumping, so a message that arrives during the pump
    // wakes the loop again.
    Distributor::WaitQueueId(m_queue.GetId(), 0);
    distributor_wait(distributor_get_hub(), 0);
    Pump();
    emit delivered();
}

// Tick order: tickBegin, the options check, a new cache cycle, the pump, then tick and tickEnd.
// The cache cycle starts before the pump, so the first live view frame of each camera delivered
// during this pump is the one stored.
void Logic::handleUpdate() {
    emit tickBegin();
    // A change is seen when either the id or the version differs from the pair seen last.
    // optionsUpdated is emitted once per change.
    if (m_options.version.id != m_optionsSeen.id ||
        m_options.version.version != m_optionsSeen.version) {
        m_optionsSeen = m_options.version;
        emit optionsUpdated();
    }
    m_cache.Update();
    if (m_started)
        Pump();
    emit tick();
    emit tickEnd();
}

// The handler sends the database's callbacks back to this object through the user pointer. It
// serves both the commit in Start and the scan in EventNotify.
camera_database_handler_t Logic::DatabaseHandler() {
    camera_database_handler_t handler;
    handler.edit_name = EditNameHook;
    handler.set_name = SetNameHook;
    handler.user = this;
    return handler;
}

// Static trampoline: user is always the Logic that built the handler.
void Logic::EditNameHook(void* user, const camera_t& camera, const stringid_t& serial,
                         string_t name) {
    static_cast<Logic*>(user)->handleEditName(camera, serial, name);
}

void Logic::SetNameHook(void* user, const stringid_t& serial, string_t name) {
    static_cast<Logic*>(user)->handleSetName(serial, name);
}

// Returns false when not started, when there is no encoder, when the builder gives an invalid
// message, or when the send fails. Every camera request goes to camera_location().
bool Logic::SendCameraTo(const photoid_t& photo, const cameraid_t& camera, bool all,
                         const std::function<Message(CameraMessageBuilder&)>& build) {
    if (!m_started || GetEncoder() == nullptr)
        return false;
    CameraMessageBuilder builder(GetEncoder(), photo, camera, m_surface.name, all);
    Message message = build(builder);
    return message.IsValid() && SendRequest(message, camera_location());
}

// Aims at the surface's active photo and active camera, and at every camera when the surface's
// allCameras flag is set.
bool Logic::SendCamera(const std::function<Message(CameraMessageBuilder&)>& build) {
    return SendCameraTo(m_surface.GetActivePhoto().id, m_surface.GetActiveCamera().id,
                        m_surface.allCameras, build);
}

void Logic::handleConnect() {
    SendCamera([](CameraMessageBuilder& b) { return b.Connect(); });
}
void Logic::handleDisconnect() {
    SendCamera([](CameraMessageBuilder& b) { return b.Disconnect(); });
}
void Logic::handleRefreshList() {
    if (m_started)
        CameraMessageSender(this, m_surface).DetectCameras();
}
// Only stores the time, narrowed to float. The argument-less handleShoot uses it for the next
// shot.
void Logic::handleBulbTimer(double seconds) { m_bulbTimer = float(seconds); }
void Logic::handleShoot() { handleShoot(m_bulbTimer); }
void Logic::handleShoot(float bulbTimer) {
    log_writef(LEVEL_Verbose, log_application, "SHOOT!");
    SendCamera([bulbTimer](CameraMessageBuilder& b) { return b.TakePhoto(bulbTimer); });
}
void Logic::handleReshoot() {
    log_writef(LEVEL_Verbose, log_application, "RESHOOT!");
    // A reshoot always uses a bulb time of 0, unlike handleShoot.
    SendCamera([](CameraMessageBuilder& b) { return b.Reshoot(0.0f); });
}
void Logic::handleAutoFocus() {
    SendCamera([](CameraMessageBuilder& b) { return b.AutoFocus(); });
}
void Logic::handleMultiShot() {
    SendCamera([](CameraMessageBuilder& b) { return b.MultiShot(); });
}
void Logic::handleDownload() {
    SendCamera([](CameraMessageBuilder& b) { return b.Download(); });
}
void Logic::handleDownloadAll() {
    SendCamera([](CameraMessageBuilder& b) { return b.DownloadAll(); });
}
void Logic::handleDelete() {
    SendCamera([](CameraMessageBuilder& b) { return b.Delete(); });
}
// A rename goes to the given photo on the active camera only, never to all cameras.
void Logic::handleRename(photo_t photo, string_t name) {
    SendCameraTo(photo.id, m_surface.GetActiveCamera().id, false,
                 [name](CameraMessageBuilder& b) { return b.Rename(name); });
}
void Logic::handleLiveView(bool on) {
    SendCamera([on](CameraMessageBuilder& b) { return b.EnableLiveView(on); });
}
void Logic::handleZoom(bool on) {
    SendCamera([on](CameraMessageBuilder& b) { return b.EnableLiveViewZoom(on); });
}
void Logic::handleDof(bool on) {
    SendCamera([on](CameraMessageBuilder& b) { return b.EnableDof(on); });
}
// The toggle follows the active camera's state: videoEnabled true sends false, and false sends
// true.
void Logic::handleToggleVideo() {
    bool on = !m_surface.GetActiveCamera().videoEnabled;
    SendCamera([on](CameraMessageBuilder& b) { return b.EnableVideo(on); });
}
void Logic::handleRecord(bool on) {
    SendCamera([on](CameraMessageBuilder& b) { return b.EnableLiveViewRecord(on); });
}
// Near steps send 1 to 3 and far steps send -1 to -3.
void Logic::handleFocusNear1() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(1); });
}
void Logic::handleFocusNear2() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(2); });
}
void Logic::handleFocusNear3() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(3); });
}
void Logic::handleFocusFar1() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(-1); });
}
void Logic::handleFocusFar2() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(-2); });
}
void Logic::handleFocusFar3() {
    SendCamera([](CameraMessageBuilder& b) { return b.FocusLiveView(-3); });
}
void Logic::handlePositionLiveView(int x, int y) {
    SendCamera([x, y](CameraMessageBuilder& b) { return b.PositionLiveView(x, y); });
}

// A negative index is dropped before the cast to unsigned long, so it cannot wrap into a huge
// index. For example, handleAperture(2) sends Aperture with 2.
void Logic::SetProperty(int type, int index) {
    if (index < 0)
        return; // a list without a selection
    SendCamera([type, index](CameraMessageBuilder& b) {
        return b.SetProperty(CameraProperty::Type(type), (unsigned long)index);
    });
}
void Logic::handleAperture(int index) { SetProperty(CameraProperty::Aperture, index); }
void Logic::handleShutterSpeed(int index) { SetProperty(CameraProperty::ShutterSpeed, index); }
void Logic::handleIso(int index) { SetProperty(CameraProperty::Iso, index); }
void Logic::handleExposure(int index) { SetProperty(CameraProperty::Exposure, index); }
void Logic::handleQuality(int index) { SetProperty(CameraProperty::Quality, index); }
void Logic::handleProgramMode(int index) { SetProperty(CameraProperty::ProgramMode, index); }
void Logic::handleMeteringMode(int index) { SetProperty(CameraProperty::MeteringMode, index); }
void Logic::handleDriveMode(int index) { SetProperty(CameraProperty::DriveMode, index); }
void Logic::handleFocusMode(int index) { SetProperty(CameraProperty::FocusMode, index); }
void Logic::handleWhiteBalance(int index) { SetProperty(CameraProperty::WhiteBalance, index); }
void Logic::handleStorage(int index) { SetProperty(CameraProperty::Storage, index); }

// Read when a photo is taken, to decide whether the script runs for it.
void Logic::handleEnableAutoRun(bool enable) { m_autoRun = enable; }

// A name change for a serial with no photo (-1) and camera number -1.
void Logic::handleSetName(stringid_t serial, string_t name) {
    cameraid_t none;
    none.number = -1;
    SendCameraTo(-1, none, false,
                 [serial, name](CameraMessageBuilder& b) { return b.SetName(serial, name); });
}

// Unlike handleSetName, this targets the given camera.
void Logic::handleEditName(camera_t camera, stringid_t serial, string_t name) {
    SendCameraTo(-1, camera.id, false,
                 [serial, name](CameraMessageBuilder& b) { return b.SetName(serial, name); });
}

// Identification takes a photo with zero bulb time on that one camera.
void Logic::handleIdentify(camera_t camera) {
    SendCameraTo(-1, camera.id, false, [](CameraMessageBuilder& b) { return b.TakePhoto(0); });
}

// Nothing happens for a negative photo id or when not started.
void Logic::handleRollback(photoid_t photo) {
    if (photo < 0 || !m_started)
        return;
    log_writef(LEVEL_Info, log_application, "ROLLBACK!");
    SendCameraTo(photo, m_surface.GetActiveCamera().id, m_surface.allCameras,
                 [](CameraMessageBuilder& b) { return b.Rollback(); });
}

void Logic::handleView() { emit viewPhoto(m_surface.GetActivePhoto()); }
void Logic::handleEdit() { EditPhoto(); }
void Logic::handleBrowse() { BrowsePhoto(); }

// The folder is opened only when options_data_folder fills it. It is released on both paths.
void Logic::handleLocateLog() {
    pathname_t folder;
    pathname_initialise(folder);
    if (options_data_folder(folder))
        LaunchBrowser(folder);
    pathname_release(folder);
}

// Works only on a downloaded photo with an id and a non-empty filename. The path is built from
// text and length.
void Logic::EditPhoto() {
    const photo_t& photo = m_surface.GetActivePhoto();
    if (photo.id < 0 || !photo.downloaded || photo.filename.length == 0)
        return;
    const string_t path = string_make(photo.filename.text, photo.filename.length);
    // The user's editor may be a command with options of its own ("gimp -n"): the launcher
    // splits it, and the photo's path is always one argument, whatever it holds.
    if (m_options.useCustomEditor && m_options.customEditor.view.length > 0) {
        LaunchApplication(m_options.customEditor.view, path);
    } else {
        filename_t file;
        filename_initialise(file);
        filename_set(file, path);
        LaunchDocument(file);
        filename_release(file);
    }
}

// Opens the folder holding the active photo when that photo has been downloaded. Otherwise it
// opens the configured photo path.
void Logic::BrowsePhoto() {
    const photo_t& photo = m_surface.GetActivePhoto();
    pathname_t folder;
    pathname_initialise(folder);
    if (photo.id >= 0 && photo.downloaded && photo.filename.length > 0) {
        filename_t file;
        filename_initialise(file);
        filename_set(file, string_make(photo.filename.text, photo.filename.length));
        pathname_set(folder, file.path);
        filename_release(file);
    } else {
        pathname_set(folder, m_options.photoPath);
    }
    LaunchBrowser(folder);
    pathname_release(folder);
}

// Builds without D-Bus, or with no connected session bus, only log at debug level. The call is
// asynchronous and its reply is not awaited.
void Logic::WakeScreensaver() {
#ifdef FENNICK_HAVE_DBUS
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "SimulateUserActivity");
    if (QDBusConnection::sessionBus().isConnected()) {
        QDBusConnection::sessionBus().asyncCall(call);
        return;
    }
#endif
    log_writef(LEVEL_Debug, log_application, "No session screen saver to wake");
}

// Returns false without loading when no script file is set.
bool Logic::LoadScript() {
    if (m_options.scriptFile.full_name.view.length == 0)
        return false;
    return m_script.Load(m_options.scriptFile.full_name.view);
}

// Only a queued or running script, with a script host present, is asked to stop. In every other
// case the script is just marked inactive.
void Logic::StopScript() {
    const TclScript::State state = m_script.GetState();
    TclProcessor* host = m_runtime.ScriptHost();
    if (host != nullptr && (state == TclScript::Queued || state == TclScript::Running))
        host->Stop(m_script);
    else
        m_script.SetActive(false);
}

bool Logic::RunScript() { return RunScript(m_surface.GetActivePhoto()); }

// Runs only when started and only from the Loaded or Finished state. The argument is the photo id
// in decimal (id 42 gives "42") and stays empty without a photo. The preamble comes from the
// parameters callback, if one is set.
bool Logic::RunScript(const photo_t& photo) {
    if (!m_started)
        return false;
    TclScript::State state = m_script.GetState();
    if (state != TclScript::Loaded && state != TclScript::Finished)
        return false; // running, queued or stopping
    m_script.SetActive(true);
    char argument[32] = {};
    if (photo.id >= 0)
        snprintf(argument, sizeof(argument), "%d", int(photo.id));
    std::string preamble = m_parameters ? m_parameters() : std::string();
    TclMessageBuilder tcl(*GetEncoder());
    Message execute = tcl.Execute(m_script, string_make(argument),
                                  string_t{preamble.c_str(), uint32_t(preamble.size())});
    return execute.IsValid() && SendRequest(execute, m_runtime.ScriptLocation());
}

void Logic::receiveMessage(const char* text) { emit statusMessage(text); }

// Positive sequence and batch numbers from an event replace the stored ones. Zero and negative
// values leave them unchanged.
void Logic::EventNotify(const CameraEvent& event) {
    if (event.sequenceNum > 0 && event.sequenceNum != m_options.sequenceNum) {
        m_options.sequenceNum = event.sequenceNum;
    }
    if (event.batchNum > 0 && event.batchNum != m_options.batchNum) {
        m_options.batchNum = event.batchNum;
    }
    if (event.text != nullptr)
        emit statusMessage(event.text);
    switch (event.type) {
    // After choosing an active camera, the database scan matches the listed cameras and may call
    // back through the name hooks.
    case BROADCAST_Status:
    case BROADCAST_CameraList:
        // Commands need an active camera: until the user picks one, the first camera is.
        if (!m_surface.GetActiveCamera().valid) {
            for (const camera_t& camera : m_surface.cameras) {
                if (camera.valid) {
                    m_surface.activeCamera = camera.id;
                    break;
                }
            }
        }
        camera_database_scan(m_options.databaseFile, m_surface.cameras, DatabaseHandler());
        emit cameraList();
        break;
    // A photo taken counts toward the session and may wake the screen saver. Auto-run skips photos
    // whose origin is "script", so a script's own photos do not start it again. The warning shows
    // only for a photo with an id whose filename failed validation.
    case BROADCAST_PhotoTaken: {
        photo_t photo = m_surface.GetPhoto(event.photo);
        ++m_photosReceived;
        if (m_options.wakeScreenSaver)
            WakeScreensaver();
        bool by_script = photo.origin.length > 0 && strcmp(photo.origin.text, "script") == 0;
        if (m_autoRun && !by_script)
            RunScript(photo);
        emit photoTaken(photo);
        if (photo.id >= 0 && !photo.filenameValid)
            ShowValidationWarning(false);
        break;
    }
    case BROADCAST_PhotoDownloaded: emit photoDownloaded(m_surface.GetPhoto(event.photo)); break;
    // A negative camera number reports the surface's default camera; otherwise the camera is
    // looked up by its index.
    case BROADCAST_CameraStatus:
        emit cameraStatus(event.camera.number >= 0 ? m_surface.GetCamera(long(event.camera.index))
                                                   : m_surface.defaultCamera);
        break;
    case BROADCAST_PhotoStatus: emit photoStatus(m_surface.GetPhoto(event.photo)); break;
    default: break;
    }
}

// The box is modal but shown without exec, and it deletes itself on close. warningShown carries
// the same text.
void Logic::ShowValidationWarning(bool rename) {
    const char* text = rename ? RenameWarning : DownloadWarning;
    QMessageBox* box =
        new QMessageBox(QMessageBox::Critical, "Fennick Warning", text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show(); // not exec: the tick goes on while the box is open
    emit warningShown(QString::fromUtf8(text));
}

// Only download and rename responses are considered. The photo id is copied out of the raw field
// after a size check, then range-checked against the surface's photo count before it is looked up.
void Logic::ReceiveResponse(const Message& message) {
    int request = -1;
    if (!message.GetInt(FIELD_Request, request) ||
        (request != REQUEST_Download && request != REQUEST_Rename))
        return;
    const void* data = nullptr;
    uint32_t size = 0;
    photoid_t id = -1;
    if (!message.GetData(FIELD_PhotoId, data, size) || size < sizeof(photoid_t))
        return;
    memcpy(&id, data, sizeof(id));
    if (id < 0 || size_t(id) >= m_surface.GetNumPhotos())
        return;
    if (!m_surface.GetPhoto(id).filenameValid)
        ShowValidationWarning(request == REQUEST_Rename);
}

// Only live view broadcasts are handled. The camera id is copied out after a size check, and
// indexes at or beyond CameraDataSurface::MaxCameras are dropped before the cache sees them. The
// cache itself ignores empty frames and refuses frames above its size limit.
void Logic::ReceiveEvent(const Message& message) {
    int kind = -1;
    if (!message.GetInt(FIELD_Event, kind) || kind != BROADCAST_LiveView)
        return;
    const void* camera_data = nullptr;
    uint32_t camera_size = 0;
    const void* frame = nullptr;
    uint32_t frame_size = 0;
    if (!message.GetData(FIELD_CameraId, camera_data, camera_size) ||
        camera_size < sizeof(cameraid_t) ||
        !message.GetData(FIELD_LiveViewFrame, frame, frame_size))
        return;
    cameraid_t camera;
    memcpy(&camera, camera_data, sizeof(camera));
    if (camera.index >= CameraDataSurface::MaxCameras)
        return; // damage, not a camera
    m_cache.LoadFrame(camera.index, static_cast<const unsigned char*>(frame), frame_size);
}

} // namespace velk::fennick
