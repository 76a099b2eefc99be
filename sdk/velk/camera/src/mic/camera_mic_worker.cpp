// The pass-through device's worker thread: jobs handed between the camera thread and the
// worker (the engine belongs to whichever holds the job), calls the worker asks of the
// camera thread, the watch on the transport and the silence it measures.
#include <chrono>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mic/mic_watch.h"

namespace velk {

// The watch.

MICWatchedTransport::~MICWatchedTransport() { delete inner; }

bool MICWatchedTransport::Open(mic_open_problem_t& problem, std::string& detail) {
    // Once abandoned, a reopen reports the camera as gone without reaching the inner transport.
    if (abandoned.load()) {
        problem = MIC_OPEN_Gone;
        return false;
    }
    return inner->Open(problem, detail);
}

mtp_pipe_t MICWatchedTransport::Pipe() {
    // The inner pipe is kept for the wrappers to forward to; optional callbacks stay null when the
    // inner pipe lacks them, so the engine sees the same capabilities.
    pipe = inner->Pipe();
    mtp_pipe_t watched = pipe;
    watched.write_bulk = Write;
    watched.read_bulk = Read;
    watched.read_interrupt = pipe.read_interrupt != nullptr ? Interrupt : nullptr;
    watched.cancel = pipe.cancel != nullptr ? Cancel : nullptr;
    watched.get_status = pipe.get_status != nullptr ? Status : nullptr;
    watched.reset = pipe.reset != nullptr ? Reset : nullptr;
    watched.clear_halt = pipe.clear_halt != nullptr ? ClearHalt : nullptr;
    // Each static wrapper finds this object again through user_data.
    watched.user_data = this;
    return watched;
}

bool MICWatchedTransport::IsSame(const MICTransport& other) const {
    const MICWatchedTransport* watched = dynamic_cast<const MICWatchedTransport*>(&other);
    // A watched transport is unwrapped first, so the comparison is always inner against inner.
    return inner->IsSame(watched != nullptr ? *watched->inner : other);
}

long MICWatchedTransport::SendAhead(const unsigned char* data, unsigned long count,
                                    unsigned timeout_ms) {
    if (abandoned.load())
        return MTP_PIPE_Error;
    // A send ahead is timed like any bulk transfer.
    Begin();
    return End(inner->SendAhead(data, count, timeout_ms));
}

uint64_t MICWatchedTransport::Silence(uint64_t now) const {
    // No outstanding transfer, or a clock not yet past its start, reads as zero silence; a start
    // at 1,000,000 µs and a now of 3,500,000 µs give 2,500,000.
    const uint64_t since = unanswered.load();
    return since != 0 && now > since ? now - since : 0;
}

void MICWatchedTransport::Begin() {
    uint64_t none = 0;
    // Swapping in only over zero keeps the earliest unanswered start across a run of transfers, so
    // silence is measured from the first one.
    unanswered.compare_exchange_strong(none, timer_now());
}

long MICWatchedTransport::End(long result) {
    // Only a non-negative result clears the start; failures leave it, so silence keeps growing
    // across failing retries.
    if (result >= 0) {
        unanswered = 0;
        answered = true;
    }
    return result;
}

long MICWatchedTransport::Write(const unsigned char* data, unsigned long count, unsigned timeout_ms,
                                void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    self.Begin();
    // A bulk write is timed from Begin until the camera answers.
    return self.End(self.pipe.write_bulk(data, count, timeout_ms, self.pipe.user_data));
}

long MICWatchedTransport::Read(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                               void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    self.Begin();
    return self.End(self.pipe.read_bulk(data, capacity, timeout_ms, self.pipe.user_data));
}

// Event reads take what is there without waiting: nothing there is no silence.
long MICWatchedTransport::Interrupt(unsigned char* data, unsigned long capacity,
                                    unsigned timeout_ms, void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    // Event reads are not timed.
    return self.pipe.read_interrupt(data, capacity, timeout_ms, self.pipe.user_data);
}

// The class requests go to the control endpoint, which a camera that stopped answering
// leaves unanswered as well.
long MICWatchedTransport::Cancel(uint32_t transaction_id, unsigned timeout_ms, void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    self.Begin();
    return self.End(self.pipe.cancel(transaction_id, timeout_ms, self.pipe.user_data));
}

long MICWatchedTransport::Status(uint16_t& code, uint8_t* endpoints, int capacity, int& count,
                                 unsigned timeout_ms, void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    self.Begin();
    return self.End(
        self.pipe.get_status(code, endpoints, capacity, count, timeout_ms, self.pipe.user_data));
}

long MICWatchedTransport::Reset(unsigned timeout_ms, void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    self.Begin();
    return self.End(self.pipe.reset(timeout_ms, self.pipe.user_data));
}

long MICWatchedTransport::ClearHalt(uint8_t endpoint, void* user) {
    MICWatchedTransport& self = *static_cast<MICWatchedTransport*>(user);
    if (self.abandoned.load())
        return MTP_PIPE_Error;
    // A clear-halt is not timed.
    return self.pipe.clear_halt(endpoint, self.pipe.user_data);
}

// The worker.

void MICDevice::Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // The lock is held while waiting and released only while a job's work runs.
        changed.wait(lock, [&] { return stopping || given != nullptr; });
        if (stopping)
            return;
        const std::function<void()>* work = given;
        // The pointer is cleared under the lock, so one hand-over runs the work exactly once.
        given = nullptr;
        lock.unlock();
        // The watch is told about each job's start and end around the work.
        watch->JobStarted();
        (*work)();
        watch->JobEnded();
        lock.lock();
        // `done` is set under the lock and announced; Pump takes the job's results from there.
        done = true;
        changed.notify_all();
    }
}

bool MICDevice::OnCameraThread(const std::function<void()>& function) {
    // A caller other than the worker runs the function directly.
    if (std::this_thread::get_id() != worker.get_id()) {
        // The engine runs on the camera thread between jobs (closing the session).
        function();
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A stopping device refuses the call without running it.
    if (stopping)
        return false;
    call = &function;
    changed.notify_all();
    // The worker blocks until the camera thread has run the call and cleared `call`, or until
    // stopping.
    changed.wait(lock, [&] { return call == nullptr || stopping; });
    if (call == nullptr)
        return true;
    // When stopping ends the wait first, the post is withdrawn and false is returned.
    call = nullptr;
    return false;
}

void MICDevice::Submit(job_t job) {
    jobs.push_back(std::move(job));
    // A wait of 0 (the programs' setting) hands a job over without ever blocking the camera
    // thread.
    Pump(AnswerWaitMicroseconds);
}

void MICDevice::Pump(uint64_t wait) {
    // A job's `then` that submits more jobs returns here; the loop already running takes them up.
    if (pumping)
        return; // a job's `then` asked for more: the loop below takes it up
    pumping = true;
    const uint64_t start = timer_now();
    for (;;) {
        const std::function<void()>* asked = nullptr;
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait runs in 1 ms slices only while a job is out, nothing is asked or finished,
            // and the wait budget remains.
            if (busy && call == nullptr && !done && wait > 0 && timer_now() - start < wait)
                changed.wait_for(lock, std::chrono::milliseconds(1),
                                 [&] { return call != nullptr || done; });
            asked = call;
            finished = done;
        }
        if (asked != nullptr) {
            (*asked)();
            {
                std::lock_guard<std::mutex> lock(mutex);
                call = nullptr;
            }
            changed.notify_all();
            continue;
        }
        if (busy && finished) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = false;
            }
            busy = false;
            // `current` is reset before `then`, so a `then` that submits can have the next job
            // handed over.
            job_t job = std::move(current);
            current = job_t{};
            if (job.then)
                job.then();
            continue;
        }
        if (busy) {
            // While the worker is busy, only the silence check runs; the job stays out and a later
            // Pump collects it.
            CheckSilence();
            if (lost || wait == 0 || timer_now() - start >= wait)
                break;
            continue;
        }
        if (jobs.empty())
            break;
        job_t next = std::move(jobs.front());
        jobs.pop_front();
        // A job whose `ready` refuses it is dropped; `ready` has answered its request itself.
        if (next.ready && !next.ready())
            continue;
        current = std::move(next);
        busy = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The worker runs a pointer into `current`, so `current` stays untouched until `done`
            // comes back.
            given = &current.work;
            done = false;
        }
        changed.notify_all();
    }
    pumping = false;
}

void MICDevice::CheckSilence() {
    // Silence up to the threshold, or a camera already lost, changes nothing.
    if (lost || watch->Silence(timer_now()) <= SilentTimeoutMicroseconds)
        return;
    log_writef(LEVEL_Error, log_camera,
               "MIC camera %s stopped answering (nothing for %.1f s): treated as unplugged",
               camera.name.text, double(watch->Silence(timer_now())) / 1000000.0);
    lost = true;
    // The worker's transfer under way ends at its own time-out; every later one fails at
    // once, as on a camera that was unplugged.
    watch->Abandon();
    FailPending();
    FailQueued();
    // The service sees it gone now; it is removed as an unplugged camera is once the
    // worker is back (Update).
    camera.connected = false;
    GetProcessor()->BroadcastCameraStatus(this);
}

void MICDevice::FailQueued() {
    std::deque<job_t> failed;
    // The queue is swapped out first, so a notification that submits again does not touch the
    // loop.
    failed.swap(jobs);
    for (job_t& job : failed) {
        // Jobs without a tracker are dropped silently; each failed capture job counts one failed
        // photo.
        if (job.tracker == nullptr)
            continue;
        if (job.capture)
            ++camera.numPhotosFailed;
        cameratracker_notify(job.tracker, false, this);
    }
}

} // namespace velk
