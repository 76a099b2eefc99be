// The service threads of both programs, up and down in one order.
#include "core/runtime.h"

#include "core/options.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/core/log.h"
#include "velk/font/font_server.h"
#include "velk/image/image_server.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_thread.h"
#include "velk/message/msgserver.h"
#include "velk/tcl/tcl_processor.h"

namespace velk::fennick {

void runtime_register_drivers() {
    // PTP cameras on USB, through the pass-through driver; Canon EOS bodies through the EOS
    // driver, which claims them so the pass-through driver leaves them alone.
    CameraProcessor::CreatePTPDriver = mic_driver_create;
    CameraProcessor::CreateEOSDriver = eos_driver_create;
}

// The image thread is set up here and released only in the destructor, after Stop and Release, so
// Start can add a server to it at any time in between.
Runtime::Runtime() { msgthread_initialise(m_imageThread, string_make("LOAD")); }

Runtime::~Runtime() {
    // Stop comes before Release because Release deletes the threads. Stop checks each thread and
    // flag, so calling it again after an earlier Stop does nothing more.
    Stop();
    Release();
    msgthread_release(m_imageThread);
}

uint16_t Runtime::CameraLocation() {
    return Location::GetLocationId(CAMERA_ProcessorLocation, true);
}

// Each part sets its flag or pointer as soon as it is up, so after a false return Stop and Release
// take down exactly what started.
bool Runtime::Start(const runtime_parts_t& parts) {
    bool ok = true;
    if (parts.images) {
        msgserver_t* images = image_server_create();
        ok = images != nullptr && msgthread_add_server(m_imageThread, images);
        // A server the thread did not take is not among its servers, so it is destroyed here; Stop
        // only destroys the servers the thread holds.
        if (!ok && images != nullptr)
            image_server_destroy(images->node.user);
        ok = ok && msgthread_start(m_imageThread);
        m_imageThreadStarted = ok;
    }
    if (ok) {
        Distributor::Start();
        // This is set before beforeThreads runs, so a false return from it still gets the bus
        // stopped.
        m_busStarted = true;
        ok = !parts.beforeThreads || parts.beforeThreads();
    }
    if (ok) {
        m_scriptThread = new MessageThread();
        m_scriptHost = new TclProcessor();
        m_scriptLocation = m_scriptThread->Add(m_scriptHost);
        if (parts.fonts) {
            m_fontThread = new MessageThread();
            m_fontThread->Add(new FontServer());
        }
        // The drivers are registered before the camera processor is created, so it can find both
        // driver families.
        runtime_register_drivers();
        m_cameraThread = new MessageThread();
        // Going down, the camera service first waits (bounded) for photos the cameras have
        // already taken: the thread gets that long on top of the usual stop bound.
        m_cameraThread->SetStopMilliseconds(uint64_t(MessageThread::StopMilliseconds) +
                                            CameraProcessor::ShutdownPhotoWaitMicroseconds / 1000);
        CameraProcessor* cameras = new CameraProcessor();
        camera_switches_apply(parts.switches, *cameras);
        m_cameraThread->Add(cameras);
    }
    // The && stops at the first failure: the font thread starts only once the script thread has
    // started, and the camera thread starts only after both. A missing font thread counts as
    // started.
    ok = ok && m_scriptThread->Start("TCL", parts.waiting, parts.user) &&
         (m_fontThread == nullptr || m_fontThread->Start("LOAD", parts.waiting, parts.user));
    if (ok) {
        log_writef(LEVEL_Info, log_application, "Starting asynchronous camera thread");
        ok = m_cameraThread->Start("CAMERA", parts.cameraWaiting, parts.user);
    }
    return ok;
}

void Runtime::Stop(const runtime_stop_t& how) {
    if (m_busStarted)
        Distributor::Stop();
    // The flag is cleared here, so a second Stop skips the bus.
    m_busStarted = false;
    if (m_cameraThread != nullptr && m_cameraThread->IsRunning())
        m_cameraThread->Stop(how.waiting, how.user);
    if (m_fontThread != nullptr && m_fontThread->IsRunning())
        m_fontThread->Stop(nullptr, nullptr);
    if (how.beforeScriptThread)
        how.beforeScriptThread();
    if (m_scriptThread != nullptr && m_scriptThread->IsRunning()) {
        // A thread left running is marked in m_scriptThreadLeft, so ScriptThreadForced reports it
        // and Release does not destroy it.
        if (how.leaveScriptThread)
            m_scriptThreadLeft = true;
        else
            m_scriptThread->Stop(nullptr, nullptr);
    }
    if (m_imageThreadStarted)
        msgthread_stop(m_imageThread, nullptr, nullptr);
    m_imageThreadStarted = false;
    // The servers are destroyed whether or not the thread ever started. Setting the count to zero
    // keeps a later Stop from destroying them twice.
    for (uint32_t i = 0; i < m_imageThread.servers.count; ++i)
        image_server_destroy(m_imageThread.servers.items[i]->node.user);
    m_imageThread.servers.count = 0;
}

bool Runtime::ScriptThreadRunning() const {
    return m_scriptThread != nullptr && m_scriptThread->IsRunning();
}

bool Runtime::ScriptThreadForced() const {
    return m_scriptThreadLeft || (m_scriptThread != nullptr && m_scriptThread->WasForced());
}

bool Runtime::Abandoned() const {
    return m_forced || ScriptThreadForced() ||
           (m_cameraThread != nullptr && m_cameraThread->WasForced()) ||
           (m_fontThread != nullptr && m_fontThread->WasForced());
}

void Runtime::Release() {
    // m_forced is latched before the pointers are cleared, so Abandoned stays true after Release.
    m_forced = m_forced || Abandoned();
    MessageThread::Destroy(m_cameraThread);
    MessageThread::Destroy(m_fontThread);
    // A script thread left running still uses its host: both stay as they are.
    if (!m_scriptThreadLeft)
        MessageThread::Destroy(m_scriptThread);
    // The left script thread's pointer is dropped too, so ScriptThreadRunning reads false
    // afterwards, while m_scriptThreadLeft keeps ScriptThreadForced true.
    m_cameraThread = m_fontThread = m_scriptThread = nullptr;
    m_scriptHost = nullptr;
}

} // namespace velk::fennick
