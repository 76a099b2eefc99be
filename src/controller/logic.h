// The application's controller on the main thread: starts and stops the worker threads
// and the bus, owns the main thread's queue, the "ui" data surface, the script that runs
// for new photos and the script command; turns every user command (its slots) into a
// camera request and every camera event into a Qt signal. Main thread only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "controller/liveview_cache.h"
#include "core/camera_database.h"
#include "core/options.h"
#include "core/runtime.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/message/message_queue.h"
#include "velk/message/msgthread.h"
#include "velk/tcl/tcl_script.h"

namespace velk {
class CameraCommand;
class CameraProcessor;
class MessageThread;
class TclProcessor;
} // namespace velk

namespace velk::fennick {

class Logic final : public QObject, public MessageProcessor {
    Q_OBJECT

  public:
    // The location of the controller on the bus.
    static constexpr const char* Location = "Fennick::Logic";

    // Sets up the members; nothing starts. The options record outlives the controller.
    explicit Logic(options_t& options, QObject* parent = nullptr);
    // Stops what Start brought up.
    ~Logic() override;

    // The drivers the camera service gets besides those of the options (the simulated
    // cameras of the command line). Before Start.
    void SetCameraSwitches(const camera_switches_t& switches) { m_switches = switches; }
    // Where the parameter lines of the script panel come from (a Tcl preamble of "set"
    // and "unset" lines); none by default.
    void SetScriptParameters(std::function<std::string()> source) {
        m_parameters = std::move(source);
    }

    // What Start asks while it waits for a thread to come up: true ends the wait and Start
    // fails (the program was asked to quit, by a signal say). None by default.
    void SetQuitCheck(bool (*quitRequested)()) { m_quitRequested = quitRequested; }
    // Brings the system up: camera database, image loader, bus, the "TCL", "LOAD" and
    // "CAMERA" threads, the initial requests and the 30 ms tick. False (logged as
    // "Failed to start application logic") at the first part that fails, or (not logged)
    // when the quit check asks to stop while a thread starts; Stop then takes down what
    // did start.
    bool Start();
    // Takes everything down in order and saves the camera database and the options.
    // Safe after a failed Start and twice.
    void Stop();
    bool IsStarted() const { return m_started; }
    // The period of the tick (30 ms); messages that arrive in between are delivered as
    // they come. For tests and benchmarks.
    void SetTickMilliseconds(int milliseconds);

    bool LoadScript();
    // Stops the script wherever it is (it ends with an error, as after Ctrl-C in the runner).
    void StopScript();
    // Runs the script for the active photo (or the default photo when there is none).
    bool RunScript();
    bool RunScript(const photo_t& photo);
    TclScript& GetScript() { return m_script; }

    void EditPhoto();
    void BrowsePhoto();
    void WakeScreensaver();

    // The surface's listener: numbers, status texts and the Qt signals.
    void EventNotify(const CameraEvent& event);
    void receiveMessage(const char* text);

    void ReceiveRequest(const Message&) override {}
    void ReceiveResponse(const Message& message) override;
    void ReceiveEvent(const Message& message) override;

    CameraDataSurface& Surface() { return m_surface; }
    LiveViewCache& Cache() { return m_cache; }
    options_t& Options() { return m_options; }
    bool AutoRun() const { return m_autoRun; }
    // Photos announced since Start.
    int PhotosReceived() const { return m_photosReceived; }

  signals:
    void tickBegin();
    void tick();
    void tickEnd();
    void statusMessage(const char* text);
    void photoTaken(velk::photo_t photo);
    void photoStatus(velk::photo_t photo);
    void photoDownloaded(velk::photo_t photo);
    void cameraStatus(velk::camera_t camera);
    void cameraList();
    void viewPhoto(velk::photo_t photo);
    void optionsUpdated();
    // Messages that arrived between ticks were delivered (the window may show them now).
    void delivered();
    // A message box the controller opened (the filename validation warning); for the
    // window's tests and its status line.
    void warningShown(const QString& text);

  public slots:
    void handleUpdate();
    void handleView();
    void handleEdit();
    void handleBrowse();
    void handleLocateLog();
    void handleConnect();
    void handleDisconnect();
    void handleRefreshList();
    // Every shutter control (T, the display's and the camera controls' Shoot) shoots with
    // the bulb timer the camera controls hold, so a camera in bulb mode exposes for it.
    void handleBulbTimer(double seconds);
    void handleShoot();
    void handleShoot(float bulbTimer);
    void handleReshoot();
    void handleAutoFocus();
    void handleMultiShot();
    void handleDownload();
    void handleDownloadAll();
    void handleDelete();
    void handleRename(velk::photo_t photo, velk::string_t name);
    void handleLiveView(bool isEnabled);
    void handleZoom(bool isEnabled);
    void handleDof(bool isEnabled);
    void handleToggleVideo();
    void handleRecord(bool isEnabled);
    void handleFocusNear1();
    void handleFocusNear2();
    void handleFocusNear3();
    void handleFocusFar1();
    void handleFocusFar2();
    void handleFocusFar3();
    void handlePositionLiveView(int x, int y);
    void handleAperture(int index);
    void handleShutterSpeed(int index);
    void handleIso(int index);
    void handleExposure(int index);
    void handleQuality(int index);
    void handleProgramMode(int index);
    void handleMeteringMode(int index);
    void handleDriveMode(int index);
    void handleFocusMode(int index);
    void handleWhiteBalance(int index);
    void handleStorage(int index);
    void handleEnableAutoRun(bool enable);
    void handleSetName(velk::stringid_t serial, velk::string_t name);
    void handleEditName(velk::camera_t camera, velk::stringid_t serial, velk::string_t name);
    void handleIdentify(velk::camera_t camera);
    // Deletes `photo` and every later one and takes the numbering back to before them. The
    // window asks first; the id is the one it asked about.
    void handleRollback(velk::photoid_t photo);

  private:
    // Sends a camera request built from the surface (active photo and camera, origin
    // "ui", the all-cameras flag) to the camera processor.
    bool SendCamera(const std::function<Message(CameraMessageBuilder&)>& build);
    bool SendCameraTo(const photoid_t& photo, const cameraid_t& camera, bool all,
                      const std::function<Message(CameraMessageBuilder&)>& build);
    void SetProperty(int type, int index);
    void ShowValidationWarning(bool rename);
    // Delivers what arrived for the main thread: the image loader's answers, then the
    // queue.
    void Pump();
    void HandleWake();
    static void ProcessEventsWhileWaiting(void* user);
    // Start's waits: true to keep waiting for the thread (the second also serves the
    // window's events meanwhile).
    static bool KeepWaiting(void* user);
    static bool KeepWaitingProcessingEvents(void* user);
    static void EditNameHook(void* user, const camera_t& camera, const stringid_t& serial,
                             string_t name);
    static void SetNameHook(void* user, const stringid_t& serial, string_t name);
    camera_database_handler_t DatabaseHandler();

    options_t& m_options;
    camera_switches_t m_switches;
    std::function<std::string()> m_parameters;
    bool (*m_quitRequested)() = nullptr;
    Runtime m_runtime;
    MessageQueue m_queue;
    CameraDataSurface m_surface;
    TclScript m_script;
    std::unique_ptr<CameraCommand> m_command;
    LiveViewCache m_cache;
    bool m_autoRun = false;
    version_t m_optionsSeen{0, 0};
    QTimer* m_timer = nullptr;
    QSocketNotifier* m_queueNotifier = nullptr;
    QSocketNotifier* m_hubNotifier = nullptr;
    bool m_started = false;
    bool m_queueInitialised = false;
    bool m_pumping = false;
    int m_photosReceived = 0;
    int m_tickMilliseconds = 30;
    float m_bulbTimer = 0.0f;
};

} // namespace velk::fennick
