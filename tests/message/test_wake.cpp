// Waking on arrival: a message wakes the thread that sleeps between its cycles, the
// periodic work keeps its cycle, and a stop wakes a sleeping thread. The bounds are
// generous (the cycle is 34 ms); the figures themselves are in the benchmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <poll.h>
#include <thread>
#include <vector>

#include "message/bus_fixture.h"
#include "velk/message/message_processor.h"
#include "velk/message/message_thread.h"

using namespace velk;
using test_support::BusTest;

namespace {

// Counts its updates and notes when requests arrive, on its message thread.
class Clock : public MessageProcessor {
  public:
    Clock() : MessageProcessor("test::Clock", true) {}
    void ProcessorUpdate() override { ++updates; }
    void ReceiveRequest(const Message&) override {
        arrived = timer_now();
        updates_at_arrival = updates.load();
        ++requests;
    }
    std::atomic<int> updates{0};
    std::atomic<int> requests{0};
    std::atomic<int> updates_at_arrival{0};
    std::atomic<uint64_t> arrived{0};
};

class Sender : public MessageProcessor {
  public:
    Sender() : MessageProcessor("test::Sender", false) {}
    bool Send(uint16_t to) {
        MessageEncoder* encoder = GetEncoder();
        encoder->Begin();
        encoder->AddField(0, 1);
        Message request = encoder->End();
        return SendRequest(request, to);
    }
};

// Waits until the thread has just run its periodic work: from here on it sleeps for
// most of a cycle.
int just_updated(const Clock& clock) {
    int seen = clock.updates.load();
    while (clock.updates.load() == seen)
        thread_yield();
    return clock.updates.load();
}

// A message thread with a clock, and a sender on the main queue.
class ClockTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        clock = new Clock();
        to = thread.Add(clock);
        ASSERT_TRUE(thread.Start("CLOCK", nullptr, nullptr));
        ASSERT_TRUE(main_queue.Register(&sender));
    }
    void TearDown() override {
        main_queue.Unregister(&sender);
        thread.Stop(nullptr, nullptr);
        BusTest::TearDown();
    }
    MessageThread thread;
    Clock* clock = nullptr;
    uint16_t to = 0;
    Sender sender;
};

uint64_t median(std::vector<uint64_t> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

TEST_F(ClockTest, AMessageWakesASleepingThreadBeforeItsNextCycle) {
    std::vector<uint64_t> delays;
    for (int i = 0; i < 7; ++i) {
        int updates = just_updated(*clock);
        int requests = clock->requests.load();
        uint64_t sent = timer_now();
        ASSERT_TRUE(sender.Send(to));
        uint64_t start = timer_now();
        while (clock->requests.load() == requests && timer_now() - start < 5000000)
            thread_yield();
        ASSERT_GT(clock->requests.load(), requests);
        // Delivered in the cycle it was sent in, not after the next periodic work.
        EXPECT_EQ(clock->updates_at_arrival.load(), updates);
        delays.push_back(clock->arrived.load() - sent);
    }
    // A thread that slept out its cycle would take about 33 ms.
    EXPECT_LT(median(delays), 30000u);
}

TEST_F(ClockTest, PeriodicWorkKeepsItsCycleUnderAFloodOfMessages) {
    int updates = clock->updates.load();
    uint64_t start = timer_now();
    int sent = 0;
    while (timer_now() - start < 340000) {
        ASSERT_TRUE(sender.Send(to));
        ++sent;
        if (sent % 50 == 0)
            thread_sleep(100, TIMER_Microseconds);
    }
    uint64_t elapsed = timer_now() - start;
    int ran = clock->updates.load() - updates;
    EXPECT_GT(sent, 1000);
    // About one update per 34 ms cycle: never one per message.
    EXPECT_LE(ran, int(elapsed / MessageThread::CycleMicroseconds) + 3);
}

TEST_F(BusTest, StopWakesASleepingThread) {
    std::vector<uint64_t> stops;
    for (int i = 0; i < 5; ++i) {
        MessageThread thread;
        Clock* clock = new Clock();
        thread.Add(clock);
        ASSERT_TRUE(thread.Start("CLOCK", nullptr, nullptr));
        just_updated(*clock);
        uint64_t start = timer_now();
        EXPECT_TRUE(thread.Stop(nullptr, nullptr));
        stops.push_back(timer_now() - start);
    }
    EXPECT_LT(median(stops), 30000u);
}

TEST_F(BusTest, WaitReturnsForAWakeAndTheBusStop) {
    // Without a wake a wait runs out; a wake that came before the wait is not lost.
    EXPECT_FALSE(Distributor::Wait(0));
    EXPECT_FALSE(Distributor::Wait(2000));
    // A wake taken leaves nothing behind: neither a second return nor a descriptor that
    // stays readable for an event loop watching it.
    const int descriptor = Distributor::GetWakeDescriptor(main_queue.GetId());
    ASSERT_GE(descriptor, 0);
    for (uint64_t timeout : {uint64_t(0), uint64_t(10000000)}) {
        SCOPED_TRACE(timeout);
        Distributor::Wake(main_queue.GetId());
        EXPECT_TRUE(Distributor::WaitQueueId(main_queue.GetId(), timeout));
        pollfd readable = {descriptor, POLLIN, 0};
        EXPECT_EQ(poll(&readable, 1, 0), 0);
        EXPECT_FALSE(Distributor::Wait(2000));
    }
    // A thread waiting on its own queue is woken by a wake from elsewhere and by the
    // bus stopping.
    std::atomic<int> queue_id{-1};
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        MessageQueue queue;
        queue.SetName("waiter");
        queue.Initialise();
        queue_id = queue.GetId();
        for (int i = 0; i < 2; ++i)
            if (Distributor::Wait(30000000))
                ++woken;
        queue.Release();
    });
    while (queue_id.load() < 0)
        thread_yield();
    thread_sleep(20, TIMER_Milliseconds);
    Distributor::Wake(queue_id.load());
    uint64_t start = timer_now();
    while (woken.load() < 1 && timer_now() - start < 10000000)
        thread_yield();
    EXPECT_EQ(woken.load(), 1);
    thread_sleep(20, TIMER_Milliseconds);
    Distributor::Stop();
    waiter.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_LT(timer_now() - start, 10000000u);
}
