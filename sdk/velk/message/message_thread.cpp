// Message threads: processors on a thread of their own, updated every 34 ms and pumped
// as soon as a message arrives.
#include "velk/message/message_thread.h"

#include "velk/core/log.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_processor.h"

namespace velk {

MessageThread::MessageThread() { thread_initialise(m_thread); }

MessageThread::~MessageThread() {
    if (thread_is_running(m_thread)) {
        // Too late for a subclass, whose part is gone already: owners stop the thread
        // before destroying it (Destroy does).
        log_writef(LEVEL_Error, LOG_Message, "Message thread %s destroyed while running",
                   m_queue.GetName());
        Stop(nullptr, nullptr);
    }
    if (m_abandoned || m_forced) {
        // The processors may still be in use, or were stopped halfway through their work:
        // they are left allocated.
        log_writef(LEVEL_Error, LOG_Message,
                   "Message thread %s was stopped by force; its processors are left allocated",
                   m_queue.GetName());
        return;
    }
    for (MessageProcessor* processor : m_processors)
        delete processor;
    m_processors.clear();
    thread_release(m_thread);
}

void MessageThread::Destroy(MessageThread* thread) {
    if (thread == nullptr)
        return;
    if (thread->IsRunning())
        thread->Stop(nullptr, nullptr);
    if (thread->m_abandoned) {
        log_writef(LEVEL_Error, LOG_Message,
                   "Message thread %s may still be running; it is left allocated",
                   thread->m_queue.GetName());
        return;
    }
    delete thread;
}

uint16_t MessageThread::Add(MessageProcessor* processor) {
    m_processors.push_back(processor);
    return processor->GetLocationId();
}

bool MessageThread::Start(const char* name, bool (*waiting)(void*), void* argument) {
    m_started = false;
    m_run = true;
    m_abandoned = false;
    m_forced = false;
    m_initialising = -1;
    m_queue.SetName(name != nullptr && name[0] != 0 ? name : "unknown");
    thread_set(m_thread, &MessageThread::Entry, this, string_make(name));
    size_t stack = 0;
    for (MessageProcessor* processor : m_processors)
        if (processor->ProcessorStackSize() > stack)
            stack = processor->ProcessorStackSize();
    thread_set_stack_size(m_thread, stack);
    if (!thread_run(m_thread)) {
        log_writef(LEVEL_Error, LOG_Message, "Failed to start message thread %s",
                   m_queue.GetName());
        return false;
    }
    const uint64_t began = timer_now();
    const uint64_t bound = timer_to_microseconds(m_startMilliseconds, TIMER_Milliseconds);
    while (thread_is_running(m_thread) && !m_started.load()) {
        const bool asked = waiting != nullptr && !waiting(argument);
        if (asked || timer_now() - began > bound) {
            GiveUpStart(asked);
            return false;
        }
        // Not a spin: a start that takes long must not hold a core meanwhile.
        thread_sleep(200, TIMER_Microseconds);
    }
    return m_started.load();
}

void MessageThread::GiveUpStart(bool asked) {
    // The thread is not waited for here: a processor that hangs in its initialise may
    // never come back. Once it does, the thread runs no cycle: it releases its processors
    // and ends, and the caller's Stop waits for that (or forces it) as for any thread.
    m_run = false;
    const int index = m_initialising.load();
    const char* initialising = "its message queue";
    if (index >= 0 && size_t(index) < m_processors.size()) {
        const char* location =
            Location::GetLocationName(m_processors[size_t(index)]->GetLocationId());
        if (location[0] != 0)
            initialising = location;
    }
    if (asked) {
        log_writef(LEVEL_Warning, LOG_Message,
                   "Message thread %s: start-up stopped while %s was initialising",
                   m_queue.GetName(), initialising);
        return;
    }
    const bool seconds = m_startMilliseconds % 1000 == 0;
    log_writef(
        LEVEL_Error, LOG_Message,
        "Message thread %s did not start within %llu %s: %s is still initialising",
        m_queue.GetName(),
        static_cast<unsigned long long>(seconds ? m_startMilliseconds / 1000 : m_startMilliseconds),
        seconds ? "s" : "ms", initialising);
}

bool MessageThread::Stop(void (*function)(void*), void* argument) {
    m_run = false;
    // Woken, it sees the stop at once instead of at the end of its cycle. (The id the
    // thread noted before it reported started: the queue's own is cleared by the thread.)
    if (m_started.load() && m_queueId >= 0)
        Distributor::Wake(m_queueId);
    bool ended = thread_wait(m_thread, function, argument, m_stopMilliseconds, TIMER_Milliseconds);
    if (m_queue.GetId() >= 0) {
        // The thread was stopped by force before it could release its queue: unlink it
        // here so that no sender waits on its pipes. Its processors were cut off in the
        // middle of their work and are never released or deleted.
        Distributor::UnlinkQueue(m_queue.GetId());
        m_forced = true;
    }
    if (!ended)
        m_abandoned = true;
    return ended;
}

bool MessageThread::IsRunning() const { return thread_is_running(m_thread); }

void MessageThread::Entry(void* argument) { static_cast<MessageThread*>(argument)->Process(); }

void MessageThread::Process() {
    if (Initialise()) {
        m_started = true;
        while (m_run.load()) {
            uint64_t start = timer_now();
            Pump();
            Update();
            // A processor waiting for a result soon (a camera finishing a capture) shortens
            // this cycle; otherwise it is the usual one.
            uint64_t cycle = CycleMicroseconds;
            for (MessageProcessor* processor : m_processors) {
                uint64_t wanted = processor->ProcessorUpdateInterval();
                if (wanted > 0 && wanted < cycle)
                    cycle = wanted;
            }
            // The rest of the cycle is spent waiting: a message that arrives is pumped at
            // once, and the periodic work waits for the next cycle.
            uint64_t elapsed = timer_now() - start;
            if (elapsed >= cycle) {
                thread_yield();
                continue;
            }
            while (m_run.load() && elapsed < cycle) {
                if (Distributor::WaitQueueId(m_queueId, cycle - elapsed))
                    Pump();
                elapsed = timer_now() - start;
            }
        }
    }
    Release();
}

bool MessageThread::Initialise() {
    m_initialised.assign(m_processors.size(), false);
    if (!m_queue.Initialise())
        return false;
    m_queueId = m_queue.GetId();
    bool all = true;
    for (size_t i = 0; i < m_processors.size(); ++i) {
        MessageProcessor* processor = m_processors[i];
        m_initialising = int(i);
        if (processor->ProcessorInitialise() && m_queue.Register(processor)) {
            m_initialised[i] = true;
        } else {
            log_writef(LEVEL_Error, LOG_Message, "Processor %d failed to initialise on %s",
                       processor->GetLocationId(), m_queue.GetName());
            all = false;
        }
    }
    m_initialising = -1;
    return all;
}

void MessageThread::Release() {
    for (size_t i = 0; i < m_processors.size(); ++i) {
        if (i < m_initialised.size() && m_initialised[i]) {
            m_processors[i]->ProcessorRelease();
            m_queue.Unregister(m_processors[i]);
        }
    }
    m_initialised.clear();
    m_queue.Release();
}

void MessageThread::Pump() { m_queue.Pump(); }

void MessageThread::Update() {
    for (size_t i = 0; i < m_processors.size(); ++i)
        if (i < m_initialised.size() && m_initialised[i])
            m_processors[i]->ProcessorUpdate();
}

} // namespace velk
