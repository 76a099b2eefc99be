// The watch on a camera's transport: passes everything through to the transport it wraps
// and notes when a bulk transfer goes unanswered, so that the camera thread can tell a
// camera that stopped answering while the device's worker waits on it. Once abandoned,
// every transfer fails at once and the camera counts as detached, so whatever the worker
// still has to do ends quickly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "velk/camera/src/mic/mic_link.h"

namespace velk {

class MICWatchedTransport final : public MICTransport {
  public:
    // Takes ownership of the transport.
    explicit MICWatchedTransport(MICTransport* inner) : inner(inner) {}
    ~MICWatchedTransport() override;
    bool Open(mic_open_problem_t& problem, std::string& detail) override;
    void Close() override { inner->Close(); }
    mtp_pipe_t Pipe() override;
    bool IsAttached() const override { return !abandoned.load() && inner->IsAttached(); }
    // Compares the transports watched.
    bool IsSame(const MICTransport& other) const override;
    const char* Describe() const override { return inner->Describe(); }
    long SendAhead(const unsigned char* data, unsigned long count, unsigned timeout_ms) override;

    // How long, at `now`, the camera has left the oldest bulk transfer still unanswered;
    // 0 when it answered the last one. Any thread.
    uint64_t Silence(uint64_t now) const;
    // Every later transfer fails at once and the camera counts as detached. Any thread.
    void Abandon() { abandoned = true; }
    // A job of the worker begins and ends. A camera that answered anything during the job
    // is not silent: a failure at its end (the read that ends a drain by timing out) is
    // then no silence between jobs. One that answered nothing stays silent across jobs, so
    // the silence of a hung camera adds up over the jobs it fails. Any thread.
    void JobStarted() { answered = false; }
    void JobEnded() {
        if (answered.load())
            unanswered = 0;
    }

  private:
    void Begin();
    long End(long result);
    static long Write(const unsigned char* data, unsigned long count, unsigned timeout_ms,
                      void* user);
    static long Read(unsigned char* data, unsigned long capacity, unsigned timeout_ms, void* user);
    static long Interrupt(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                          void* user);
    static long Cancel(uint32_t transaction_id, unsigned timeout_ms, void* user);
    static long Status(uint16_t& code, uint8_t* endpoints, int capacity, int& count,
                       unsigned timeout_ms, void* user);
    static long Reset(unsigned timeout_ms, void* user);
    static long ClearHalt(uint8_t endpoint, void* user);

    MICTransport* inner;
    mtp_pipe_t pipe; // the inner transport's, while open
    std::atomic<bool> abandoned{false};
    std::atomic<uint64_t> unanswered{0}; // when the oldest unanswered transfer began
    std::atomic<bool> answered{false};   // a transfer was answered in the current job
};

} // namespace velk
