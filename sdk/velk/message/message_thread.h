// The message thread: runs processors on a thread of their own, updating them every
// 34 ms until stopped and pumping their queue as soon as a message arrives. Starting and
// stopping wait for the thread, each for a bounded time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "velk/core/thread.h"
#include "velk/message/message_queue.h"

namespace velk {

class MessageProcessor;

class MessageThread {
  public:
    static constexpr uint64_t CycleMicroseconds = 34000;
    static constexpr float StopMilliseconds = 8000.0f;
    static constexpr uint64_t StartMilliseconds = 30000;

    MessageThread();
    // Deletes the processors. Stop the thread first (its subclass is gone by the time
    // this runs), and never delete one that had to be abandoned: Destroy does both.
    virtual ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Stops the thread if it runs, then deletes it, unless it had to be abandoned still
    // running; such a thread and everything it owns is left allocated (logged).
    static void Destroy(MessageThread* thread);

    // Takes ownership of the processor (before Start); returns its location id.
    uint16_t Add(MessageProcessor* processor);
    // Starts the thread, with the largest stack its processors ask for, and waits until it
    // has initialised, calling `waiting(argument)` meanwhile. True when every processor
    // initialised. The wait is given up, and Start fails, when `waiting` returns false (a
    // quit was asked for) or after the start bound (logged as an error naming the
    // processor still initialising). A thread given up on runs no cycle once its
    // processors are up: it releases them and ends. Stop or Destroy it as after any failed
    // start; they wait for it, or force it, as for a thread that does not stop.
    bool Start(const char* name, bool (*waiting)(void*), void* argument);
    // How long Start waits for the processors to initialise (StartMilliseconds unless set).
    void SetStartMilliseconds(uint64_t milliseconds) { m_startMilliseconds = milliseconds; }
    // Stops the loop (waking the thread) and waits up to 8 s, or the bound set (calling
    // the function meanwhile), then forces the thread to end. False when it had to be
    // abandoned still running.
    bool Stop(void (*function)(void*), void* argument);
    // How long Stop waits for the thread (StopMilliseconds unless set): a processor that
    // finishes work of its own on the way down (photos still coming from the cameras)
    // needs longer.
    void SetStopMilliseconds(uint64_t milliseconds) { m_stopMilliseconds = milliseconds; }
    bool IsRunning() const;
    bool IsAbandoned() const { return m_abandoned; }
    // Had to be ended by force (abandoned or cancelled): its processors are left as they
    // were, never released or deleted.
    bool WasForced() const { return m_forced || m_abandoned; }
    MessageQueue* GetQueue() { return &m_queue; }

    static void Entry(void* argument);
    void Process();

    // Links the queue (on the new thread) and initialises and registers the processors.
    virtual bool Initialise();
    // Releases the processors, then the queue.
    virtual void Release();
    virtual void Pump();
    virtual void Update();

  protected:
    // Start's wait is over without the thread (`asked`: the caller's function said so):
    // tells the thread to end once up and logs which processor held the start.
    void GiveUpStart(bool asked);

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_run{false};
    thread_t m_thread;
    MessageQueue m_queue;
    std::vector<MessageProcessor*> m_processors;
    std::vector<bool> m_initialised;     // per processor: initialised and registered
    std::atomic<int> m_initialising{-1}; // the processor being initialised, else -1
    uint64_t m_startMilliseconds = StartMilliseconds;
    uint64_t m_stopMilliseconds = uint64_t(StopMilliseconds);
    int m_queueId = -1;
    bool m_abandoned = false;
    bool m_forced = false; // ended by force: its processors are never deleted
};

} // namespace velk
