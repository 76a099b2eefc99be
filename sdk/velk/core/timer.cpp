// The microsecond timer clock, timers, countdowns and sample rings.
#include "velk/core/timer.h"

#include <cstring>
#include <ctime>

#include "velk/core/memory.h"

namespace velk {

// Ticks and microseconds are the same unit, so both pass through unchanged; seconds and
// milliseconds multiply, so 3 milliseconds gives 3,000.
uint64_t timer_to_microseconds(uint64_t value, timer_unit_t unit) {
    switch (unit) {
    case TIMER_Ticks:
    case TIMER_Microseconds: return value;
    case TIMER_Seconds: return value * 1000000u;
    case TIMER_Milliseconds: return value * 1000u;
    }
    return 0;
}

// The inverse divides and truncates: 1,999 microseconds is 1 in milliseconds and 0 in seconds.
uint64_t timer_from_microseconds(uint64_t microseconds, timer_unit_t unit) {
    switch (unit) {
    case TIMER_Ticks:
    case TIMER_Microseconds: return microseconds;
    case TIMER_Seconds: return microseconds / 1000000u;
    case TIMER_Milliseconds: return microseconds / 1000u;
    }
    return 0;
}

// The monotonic clock never steps back when the wall clock is set. Nanoseconds are truncated to
// microseconds, so 2 s and 500,000,999 ns give 2,500,000.
uint64_t timer_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// With start and stop both 0 the timer reads as not running, and its elapsed time is 0.
void timer_clear(timer_t& timer) {
    timer.start = 0;
    timer.stop = 0;
}

// Clearing stop makes stop < start, which is what marks the timer as running.
void timer_start(timer_t& timer) {
    timer.start = timer_now();
    timer.stop = 0;
}

// Only a running timer takes a stop time, so a second stop keeps the end time of the first.
void timer_stop(timer_t& timer) {
    if (timer_is_running(timer))
        timer.stop = timer_now();
}

bool timer_is_running(const timer_t& timer) { return timer.stop < timer.start; }

// A stopped timer measures up to its stop time and a running one up to now. An end earlier than
// the start gives 0 rather than wrapping round.
uint64_t timer_elapsed(const timer_t& timer, timer_unit_t unit) {
    uint64_t end = timer_is_running(timer) ? timer_now() : timer.stop;
    return timer_from_microseconds(end >= timer.start ? end - timer.start : 0, unit);
}

void countdown_clear(countdown_t& countdown) {
    timer_clear(countdown.timer);
    countdown.target = 0;
}

void countdown_start(countdown_t& countdown, uint64_t duration, timer_unit_t unit) {
    countdown_start(countdown, duration, unit, timer_now());
}

// The fields are set directly rather than through timer_start, so the caller's clock, not
// timer_now, supplies the start.
void countdown_start(countdown_t& countdown, uint64_t duration, timer_unit_t unit, uint64_t now) {
    countdown.timer.start = now;
    countdown.timer.stop = 0;
    countdown.target = timer_to_microseconds(duration, unit);
}

void countdown_stop(countdown_t& countdown) { timer_stop(countdown.timer); }

bool countdown_is_running(const countdown_t& countdown) {
    return timer_is_running(countdown.timer);
}

bool countdown_expired(const countdown_t& countdown) {
    return countdown_expired(countdown, timer_now());
}

// A stopped or cleared countdown counts as expired. Otherwise the elapsed time must strictly
// exceed the target: with target 1,000 and start 5,000, now 6,000 is not yet expired but 6,001 is.
bool countdown_expired(const countdown_t& countdown, uint64_t now) {
    if (!timer_is_running(countdown.timer))
        return true;
    const uint64_t start = countdown.timer.start;
    return (now >= start ? now - start : 0) > countdown.target;
}

// The record is reset before count is checked, so a false return still leaves samples null and
// count 0, which timerlog_release and the readers handle. The unit is stored in either case.
bool timerlog_initialise(timerlog_t& log, uint32_t count, timer_unit_t unit) {
    log = timerlog_t{};
    log.unit = unit;
    if (count == 0)
        return false;
    log.samples =
        static_cast<float*>(memory_alloc(sizeof(float) * count, alignof(float), VELK_TAG));
    if (log.samples == nullptr)
        return false;
    memset(log.samples, 0, sizeof(float) * count);
    log.count = count;
    return true;
}

void timerlog_release(timerlog_t& log) {
    memory_free(log.samples, VELK_TAG);
    log.samples = nullptr;
    log.count = 0;
    log.index = 0;
}

void timerlog_mark(timerlog_t& log) { log.last_mark = timer_now(); }

// With count 0 nothing is stored. The index moves before the write, so with count 4 and index 0
// the first sample lands in slot 1 and slot 0 is filled by the fourth. Each sample also moves the
// mark to now, so successive samples measure back-to-back intervals, scaled from ticks to the
// log's unit.
void timerlog_sample(timerlog_t& log) {
    uint64_t now = timer_now();
    if (log.count == 0)
        return;
    uint64_t elapsed = now >= log.last_mark ? now - log.last_mark : 0;
    log.index = (log.index + 1) % log.count;
    float sample = 0;
    switch (log.unit) {
    case TIMER_Ticks:
    case TIMER_Microseconds: sample = float(elapsed); break;
    case TIMER_Milliseconds: sample = float(elapsed) / 1000.0f; break;
    case TIMER_Seconds: sample = float(elapsed) / 1000000.0f; break;
    }
    log.samples[log.index] = sample;
    log.last_mark = now;
}

float timerlog_latest(const timerlog_t& log) {
    return log.count > 0 ? log.samples[log.index] : 0.0f;
}

// Divides by count, not by the number of samples taken: slots never written still hold the zero
// from initialisation and take part in the average. The sum is kept in a double.
float timerlog_average(const timerlog_t& log) {
    if (log.count == 0)
        return 0.0f;
    double sum = 0;
    for (uint32_t i = 0; i < log.count; ++i)
        sum += log.samples[i];
    return float(sum / log.count);
}

} // namespace velk
