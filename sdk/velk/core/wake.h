// The wake: how other threads rouse one thread that sleeps between its cycles. Signals
// coalesce: however many arrive between two waits, the owner wakes once, and only the
// first of them costs a write to the descriptor. The owner waits with a time-out, or
// watches the descriptor in an event loop of its own and then takes the wake with a wait
// of no time.
#pragma once

#include <atomic>
#include <cstdint>

namespace velk {

struct wake_t {
    int descriptor = -1; // an eventfd; -1 when none could be made
    std::atomic<bool> pending{false};
};

// Makes the descriptor. False (logged) when it cannot be made: the wake still works
// then, but a wait sleeps its whole time. Either way the wake is safe to release.
bool wake_initialise(wake_t& wake);
// Closes the descriptor and forgets a pending wake; safe on a failed or released wake.
// No thread may signal or wait on it any more.
void wake_release(wake_t& wake);

// Wakes the owner, unless a wake is pending already. Any thread. Whatever the caller
// wrote before (a message in a pipe) is visible to the owner once its wait returns true.
void wake_signal(wake_t& wake);
// Waits at most `microseconds` for a signal (returning at once for one that is pending),
// or for a signal to the thread. True when woken. A wake taken leaves the descriptor
// unreadable. The owner's thread only.
bool wake_wait(wake_t& wake, uint64_t microseconds);
// Forgets a pending wake and empties the descriptor: for a wake handed to a new owner,
// which must not take its predecessor's wake for its own.
void wake_clear(wake_t& wake);
// The descriptor that becomes readable when the wake is signalled, for an event loop;
// -1 for none.
int wake_get_descriptor(const wake_t& wake);

} // namespace velk
