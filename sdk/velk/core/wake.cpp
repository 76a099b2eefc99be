// The wake: an eventfd behind a pending flag.
#include "velk/core/wake.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "velk/core/log.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"

namespace velk {

namespace {

// Takes the pending wake, if any: true when there was one. The exchange pairs with the
// signaller's, so everything it wrote before signalling is visible after it.
bool take(wake_t& wake) { return wake.pending.exchange(false, std::memory_order_acq_rel); }

// Empties the eventfd's counter (it never blocks).
void drain(wake_t& wake) {
    uint64_t count = 0;
    if (wake.descriptor >= 0)
        while (read(wake.descriptor, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
}

} // namespace

bool wake_initialise(wake_t& wake) {
    wake.pending.store(false);
    wake.descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake.descriptor < 0) {
        log_writef(LEVEL_Error, LOG_General, "Failed to make a wake descriptor: %s",
                   strerror(errno));
        return false;
    }
    return true;
}

void wake_release(wake_t& wake) {
    if (wake.descriptor >= 0)
        close(wake.descriptor);
    wake.descriptor = -1;
    wake.pending.store(false);
}

void wake_signal(wake_t& wake) {
    if (wake.pending.exchange(true, std::memory_order_acq_rel) || wake.descriptor < 0)
        return;
    const uint64_t one = 1;
    while (write(wake.descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

// The counter is emptied before the flag is taken and after every poll, so a write that
// raced with taking a wake costs one early return, never a busy loop.
bool wake_wait(wake_t& wake, uint64_t microseconds) {
    // The counter first: a wake taken here must not leave the descriptor readable for
    // the next wait or an event loop watching it.
    drain(wake);
    if (take(wake))
        return true;
    if (microseconds == 0)
        return false;
    if (wake.descriptor < 0) {
        thread_sleep(microseconds, TIMER_Microseconds);
        return take(wake);
    }
    // poll counts in milliseconds: round up, so a short wait never becomes a busy loop.
    pollfd descriptor = {wake.descriptor, POLLIN, 0};
    const uint64_t milliseconds = (microseconds + 999) / 1000;
    const bool readable =
        poll(&descriptor, 1, milliseconds > 0x7fffffff ? 0x7fffffff : int(milliseconds)) > 0;
    drain(wake);
    return take(wake) || readable;
}

void wake_clear(wake_t& wake) {
    take(wake);
    drain(wake);
}

int wake_get_descriptor(const wake_t& wake) { return wake.descriptor; }

} // namespace velk
