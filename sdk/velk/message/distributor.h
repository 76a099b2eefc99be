// The distributor joins the per-thread queues into one bus: up to 16 linked queues with
// a data pipe from every queue to every other. Sending copies a message into the pipe
// of every queue that has a processor for its destination; each thread pumps its own
// pipes. A message to the sender's own queue is delivered at once.
#pragma once

#include <cstdint>

#include "velk/message/message.h"

namespace velk {

class MessageQueue;

class Distributor {
  public:
    static constexpr int MaxQueues = 16;

    // No queues, not active; registers the Message log module.
    static bool Initialise();
    // Releases every pipe (waiting a bounded time for a reader to finish) and forgets
    // every queue. Called after Stop.
    static void Release();
    static void Start();
    // Not active; every pipe is closed, so no writer keeps waiting on a full pipe, and
    // every waiting thread is woken.
    static void Stop();
    static bool IsActive();

    // Links a queue owned by the calling thread; returns its id, or -1 (logged).
    static int LinkQueue(MessageQueue* queue);
    // Forgets the queue: senders skip it and pipes into it are closed.
    static void UnlinkQueue(int id);

    // Sends from the first queue owned by the calling thread (logged when it owns none).
    // False when some queue that should have received the message did not get it.
    static bool Send(const Message& message);
    static bool SendFromQueueId(int id, const Message& message);
    // Pumps every queue owned by the calling thread, when active.
    static void Pump();
    // Pumps that queue, whichever thread calls and whether or not active.
    static void PumpQueueId(int id);
    // The first queue owned by the calling thread, or null.
    static MessageQueue* GetMessageQueue();

    // Keeps the key set senders consult for a queue (called by the queue's owner).
    static void AddDestination(int id, uint16_t location);
    static void RemoveDestination(int id, uint16_t location);
    static bool HasDestination(int id, uint16_t location);
    static int GetNumQueues();

    // Waking on arrival: a sender wakes the thread that owns the receiving queue, so a
    // thread that waits instead of sleeping sees a message within microseconds.

    // Waits at most `microseconds` until a message arrives for the first queue the
    // calling thread owns, or the queue is woken (Wake, Stop), or a signal interrupts
    // the thread; returns at once when that happened since the last wait. True when
    // woken; the caller then pumps. Without a queue it sleeps the time (false).
    static bool Wait(uint64_t microseconds);
    // The same for the queue with the id (its owner calls it).
    static bool WaitQueueId(int id, uint64_t microseconds);
    // Wakes the owner of the queue from its wait (for example to notice a stop). Any
    // thread.
    static void Wake(int id);
    // A descriptor that becomes readable when the queue is woken, for a thread that
    // waits in an event loop of its own: when it is readable, call WaitQueueId(id, 0)
    // and pump. -1 when there is none.
    static int GetWakeDescriptor(int id);
};

} // namespace velk
