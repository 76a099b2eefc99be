// Runtime: the service threads both programs run on, brought up in one order and taken
// down in the reverse one, every wait bounded: the image server on the node-messaging
// "LOAD" thread (when asked for), the bus, the "TCL" thread with the script host, the font
// service on a "LOAD" message thread (when asked for) and the "CAMERA" thread with the
// camera service and the drivers the program names. The main thread's queue and what it
// registers there stay the program's own. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "velk/camera/camera_switches.h"
#include "velk/message/msgthread.h"

namespace velk {
class MessageThread;
class TclProcessor;
} // namespace velk

namespace velk::fennick {

// Tells the camera service which driver families this build has (before a camera
// processor initialises; the runtime does it on its own start).
void runtime_register_drivers();

// What a program runs besides its main thread.
struct runtime_parts_t {
    camera_switches_t switches; // drivers beside those of the options (simulated cameras)
    bool images = false;        // the image server, for the window's photos
    bool fonts = false;         // the font service, for the window's text
    // Called while the script and font threads come up, and while the camera thread does;
    // false calls the start off (a quit was asked for). Null: wait for the bound.
    // Run once the bus is up, before any thread starts: where the program sets up its own
    // queue, so that it hears the threads from their first message. False fails the start.
    std::function<bool()> beforeThreads;
    bool (*waiting)(void* user) = nullptr;
    bool (*cameraWaiting)(void* user) = nullptr;
    void* user = nullptr;
};

// How Stop takes the threads down.
struct runtime_stop_t {
    // Called while the camera thread ends (the window keeps drawing meanwhile).
    void (*waiting)(void* user) = nullptr;
    void* user = nullptr;
    // Run after the camera service is down, before the script thread is stopped (the
    // runner ends the programs a script started here, which may hold the script).
    std::function<void()> beforeScriptThread;
    // A script that would not stop keeps its thread: it is left as it is.
    bool leaveScriptThread = false;
};

class Runtime {
  public:
    Runtime();
    // Stops and releases what is still up.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Brings the parts up in order. False (logged, unless the start was called off) at
    // the first part that fails; Stop and Release then take down whatever did start.
    bool Start(const runtime_parts_t& parts);
    // Stops the bus, then the camera, font and script threads and the image server, each
    // within its bound (a thread that does not end is forced, and logged). Twice is safe.
    void Stop(const runtime_stop_t& how = {});
    // Deletes the threads with their processors, except those that had to be forced or
    // left running: they, and what they own, stay allocated. After Stop.
    void Release();

    // The script host, and the bus locations of the script host and the camera service.
    TclProcessor* ScriptHost() const { return m_scriptHost; }
    uint16_t ScriptLocation() const { return m_scriptLocation; }
    static uint16_t CameraLocation();
    bool ScriptThreadRunning() const;
    // The script thread had to be forced or left running: the script, and a command
    // registered with it, may still be in use.
    bool ScriptThreadForced() const;
    // Any thread had to be forced or left running.
    bool Abandoned() const;

  private:
    MessageThread* m_scriptThread = nullptr;
    MessageThread* m_fontThread = nullptr;
    MessageThread* m_cameraThread = nullptr;
    TclProcessor* m_scriptHost = nullptr;
    uint16_t m_scriptLocation = 0;
    msgthread_t m_imageThread;
    bool m_imageThreadStarted = false;
    bool m_busStarted = false;
    bool m_scriptThreadLeft = false;
    bool m_forced = false;
};

} // namespace velk::fennick
