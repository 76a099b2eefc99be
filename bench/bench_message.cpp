// Message bus figures: the round trip of a request from the main thread to a processor
// on a message thread and back, beside a condition-variable ping-pong, and events per
// second from one message thread to another, beside memcpy of the same bytes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "velk/core/log.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_processor.h"
#include "velk/message/message_queue.h"
#include "velk/message/message_thread.h"

using namespace velk;

namespace {

class Echo : public MessageProcessor {
  public:
    // The constructor only names the processor and passes a flag to the base class.
    Echo() : MessageProcessor("bench::Echo", true) {}
    // Answers each request with a one-field response and hands back the request's header, so the
    // response goes to the Client that asked.
    void ReceiveRequest(const Message& message) override {
        MessageEncoder* encoder = GetEncoder();
        encoder->Begin();
        encoder->AddField(0, 1);
        Message response = encoder->End();
        SendResponse(response, message.GetHeader());
    }
};

class Client : public MessageProcessor {
  public:
    Client() : MessageProcessor("bench::Client", false) {}
    // The count is a plain int: round_trip reads it in its wait loop on the main thread, which is
    // also where main_queue.Pump runs.
    void ReceiveResponse(const Message&) override { ++responses; }
    int responses = 0;
};

class Sink : public MessageProcessor {
  public:
    Sink() : MessageProcessor("bench::Sink", true) {}
    void ReceiveEvent(const Message& message) override {
        ++events;
        bytes += message.GetSize();
    }
    // Atomic because the sink's message thread adds to these while events_between_threads reads
    // them from the main thread.
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> bytes{0};
};

// Sends events to the sink for most of every cycle of its thread.
class Source : public MessageProcessor {
  public:
    Source(uint16_t sink, uint32_t payload)
        : MessageProcessor("bench::Source", false), m_sink(sink), m_payload(payload, 0x3c) {}
    void ProcessorUpdate() override {
        // Once run is false, later updates send nothing, so Stop is not held up by new bursts.
        if (!run)
            return;
        uint64_t start = timer_now();
        MessageEncoder* encoder = GetEncoder();
        // timer_now counts microseconds, so each update sends events for about 30 ms. The run
        // check inside the loop ends a burst early once the bench stops.
        while (timer_now() - start < 30000 && run) {
            encoder->Begin();
            encoder->AddField(0, m_payload.data(), unsigned(m_payload.size()));
            Message event = encoder->End();
            SendEvent(event, m_sink);
        }
    }
    std::atomic<bool> run{true};

  private:
    uint16_t m_sink;
    std::vector<unsigned char> m_payload;
};

// Takes the vector by value, so sorting leaves the caller's samples in their order. The index is
// rounded to the nearest: with 300 samples, p 0.99 gives 0.99 * 299 + 0.5 = 296.51, so index 296,
// and p 1.0 gives index 299, the maximum.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = size_t(p * double(values.size() - 1) + 0.5);
    return values[index];
}

void print_samples(const char* what, const std::vector<double>& samples) {
    printf("%s, %zu samples:\n  median %.1f us, 99th percentile %.1f us, max %.1f us\n", what,
           samples.size(), percentile(samples, 0.5), percentile(samples, 0.99),
           percentile(samples, 1.0));
}

// The main thread waits as a program's would: asleep until the answer wakes it.
void round_trip(MessageQueue& main_queue) {
    MessageThread worker;
    uint16_t echo = worker.Add(new Echo());
    worker.Start("ECHO", nullptr, nullptr);
    Client client;
    main_queue.Register(&client);
    std::vector<double> samples;
    for (int i = 0; i < 300; ++i) {
        // Start at a random point of the worker's cycle, as a user's click does.
        thread_sleep(uint64_t(i * 7919 % 34), TIMER_Milliseconds);
        // The response count before the send tells the wait loop when this request's answer has
        // arrived.
        int before = client.responses;
        uint64_t start = timer_now();
        MessageEncoder* encoder = client.GetEncoder();
        encoder->Begin();
        encoder->AddField(0, i);
        Message request = encoder->End();
        client.SendRequest(request, echo);
        while (client.responses == before) {
            // Sleeps until the main queue has a message or the wait times out, then pumps it. The
            // loop repeats until the response count moves.
            Distributor::WaitQueueId(main_queue.GetId(), 100000);
            main_queue.Pump();
        }
        // The sample is in microseconds, from just before encoding to after the response was
        // pumped.
        samples.push_back(double(timer_now() - start));
    }
    print_samples("request round trip, main thread <-> message thread (34 ms cycle)", samples);
    // The worker is stopped before the client is unregistered, so no response can arrive for an
    // unregistered client.
    worker.Stop(nullptr, nullptr);
    main_queue.Unregister(&client);
}

// The limit: two threads handing a turn back and forth with a mutex and a condition
// variable each way.
void condition_variable_ping_pong() {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0; // even: the pinger's, odd: the ponger's
    bool done = false;
    std::thread ponger([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The ponger acts only on odd turns and adds one, which hands the turn back to the
            // pinger.
            changed.wait(lock, [&] { return done || turn % 2 == 1; });
            if (done)
                return;
            ++turn;
            // notify_all is used because both threads wait on the same condition variable.
            changed.notify_all();
        }
    });
    std::vector<double> samples;
    for (int i = 0; i < 300; ++i) {
        thread_sleep(uint64_t(i * 7919 % 34), TIMER_Milliseconds);
        uint64_t start = timer_now();
        std::unique_lock<std::mutex> lock(mutex);
        int mine = turn;
        ++turn;
        changed.notify_all();
        // One full round trip ends when the ponger has added its step. For example, turn 4 becomes
        // 5 here, and the ponger makes it 6 = mine + 2.
        changed.wait(lock, [&] { return turn == mine + 2; });
        samples.push_back(double(timer_now() - start));
    }
    {
        // done is set under the mutex, so the ponger cannot check its predicate between the store
        // and the notify and then sleep forever.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    ponger.join();
    print_samples("condition variable ping-pong between two threads (the limit)", samples);
}

void events_between_threads(uint32_t payload) {
    MessageThread sink_thread, source_thread;
    Sink* sink = new Sink();
    uint16_t sink_id = sink_thread.Add(sink);
    Source* source = new Source(sink_id, payload);
    source_thread.Add(source);
    sink_thread.Start("SINK", nullptr, nullptr);
    // The clock starts before the source thread starts, so its startup counts in the rate.
    uint64_t start = timer_now();
    source_thread.Start("SOURCE", nullptr, nullptr);
    thread_sleep(3, TIMER_Seconds);
    // The counts and the elapsed time are taken together, before the source stops, so they cover
    // the same span.
    uint64_t events = sink->events.load();
    uint64_t bytes = sink->bytes.load();
    double seconds = double(timer_now() - start) / 1e6;
    // run is cleared before Stop, so the source's update loop ends within one burst.
    source->run = false;
    source_thread.Stop(nullptr, nullptr);
    sink_thread.Stop(nullptr, nullptr);

    // The same bytes copied on one thread: the physical limit of a copy into a pipe.
    std::vector<unsigned char> from(payload + 32, 1), to(payload + 32);
    uint64_t copies = 0;
    uint64_t copy_start = timer_now();
    while (timer_now() - copy_start < 1000000) {
        // Copying 64 times between clock reads keeps the timer calls out of the copy figure.
        for (int i = 0; i < 64; ++i) {
            memcpy(to.data(), from.data(), from.size());
            // The empty asm, which takes the destination and clobbers memory, keeps the compiler
            // from dropping the memcpy whose result is never read.
            __asm__ __volatile__("" : : "r"(to.data()) : "memory");
        }
        copies += 64;
    }
    double copy_seconds = double(timer_now() - copy_start) / 1e6;
    // The message size is the average bytes per event, and the divisor falls back to 1 when no
    // event arrived.
    printf("events from one message thread to another, %u-byte payload (%u-byte message):\n"
           "  %.0f events/s, %.1f MB/s   (memcpy of the same bytes: %.0f /s, %.1f MB/s)\n",
           payload, uint32_t(bytes / (events ? events : 1)), double(events) / seconds,
           double(bytes) / seconds / 1e6, double(copies) / copy_seconds,
           double(copies) * double(from.size()) / copy_seconds / 1e6);
}

} // namespace

int main() {
    log_open();
    log_enable(LEVEL_Info, LOG_General, false);
    // The distributor is initialised and started before the main queue is initialised. Teardown
    // runs in the reverse order.
    Distributor::Initialise();
    log_enable(LEVEL_Info, LOG_Message, false);
    Distributor::Start();
    MessageQueue main_queue;
    main_queue.SetName("main");
    main_queue.Initialise();

    round_trip(main_queue);
    condition_variable_ping_pong();
    // The same event bench runs with a small payload and then with a 200 KiB one.
    events_between_threads(64);
    events_between_threads(200 * 1024);

    Distributor::Stop();
    main_queue.Release();
    Distributor::Release();
    log_close();
    return 0;
}
