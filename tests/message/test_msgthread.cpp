// Message threads: servers open, update, close and are destroyed in turn; a message to
// a sleeping thread is delivered at once instead of at its next cycle; the periodic
// work keeps its cycle; a stop wakes the thread. The bounds are generous (the cycle is
// 34 ms).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "message/node_fixture.h"
#include "velk/message/msgthread.h"

using namespace velk;
using namespace velk::test_support;

namespace {

using MsgThread = NodeMessagingTest;

// Waits until the thread has just run its periodic work: from here on it sleeps for
// most of a cycle.
int just_updated(const EchoServer& server) {
    const int seen = server.updates.load();
    while (server.updates.load() == seen)
        thread_yield();
    return server.updates.load();
}

uint64_t median(std::vector<uint64_t> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A message thread with an echo server, and a client on the main hub.
class MsgThreadWake : public NodeMessagingTest {
  protected:
    void SetUp() override {
        NodeMessagingTest::SetUp();
        msgthread_initialise(thread, string_make("WAKE"));
        msgthread_add_server(thread, &echo.server);
        ASSERT_TRUE(msgthread_start(thread));
        ASSERT_TRUE(msgclient_initialise(client, msgnode_id_t{0, NODE_Client, "WakeClient"},
                                         echo.server.node.id, nullptr, nullptr));
    }
    void TearDown() override {
        msgclient_release(client);
        msgthread_stop(thread, nullptr, nullptr);
        msgthread_release(thread);
        NodeMessagingTest::TearDown();
    }
    EchoServer echo;
    msgthread_t thread;
    msgclient_t client;
};

} // namespace

TEST_F(MsgThread, ServersLiveFromStartToStopInListOrder) {
    EchoServer first("TestFirst");
    EchoServer second("TestSecond");
    msgthread_t thread;
    ASSERT_TRUE(msgthread_initialise(thread, string_make("LIFE")));
    msgthread_add_server(thread, &first.server);
    msgthread_add_server(thread, nullptr); // ignored
    msgthread_add_server(thread, &second.server);
    EXPECT_EQ(thread.servers.count, 2u);
    ASSERT_TRUE(msgthread_start(thread));
    EXPECT_TRUE(thread.running.load());
    EXPECT_EQ(first.opens.load(), 1);
    EXPECT_EQ(second.opens.load(), 1);
    // Both are updated every cycle.
    just_updated(first);
    just_updated(second);
    EXPECT_TRUE(msgthread_stop(thread, nullptr, nullptr));
    for (EchoServer* server : {&first, &second}) {
        EXPECT_EQ(server->closes.load(), 1);
        EXPECT_EQ(server->destroys.load(), 1);
        EXPECT_EQ(server->server.node.hub, nullptr);
    }
    EXPECT_EQ(thread.servers.count, 0u);
    msgthread_release(thread);
    EXPECT_EQ(first.destroys.load(), 1); // not destroyed twice
    const std::string text = log.Text();
    const size_t started = text.find("Started message thread: LIFE");
    const size_t opened = text.find("Server opened: TestFirst");
    const size_t opened_second = text.find("Server opened: TestSecond");
    const size_t closed = text.find("Server closed: TestFirst");
    const size_t stopped = text.find("Stopped message thread: LIFE");
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_LT(started, opened);
    EXPECT_LT(opened, opened_second);
    EXPECT_LT(opened_second, closed);
    EXPECT_LT(closed, stopped);
}

TEST_F(MsgThread, ReleaseStopsAThreadStillRunningAndDestroysItsServersOnce) {
    EchoServer server;
    msgthread_t thread;
    msgthread_initialise(thread, string_make("LEFT"));
    msgthread_add_server(thread, &server.server);
    ASSERT_TRUE(msgthread_start(thread));
    msgthread_release(thread);
    EXPECT_EQ(server.closes.load(), 1);
    EXPECT_EQ(server.destroys.load(), 1);
    // A thread that never started: its listed servers are destroyed by the release.
    EchoServer idle("TestIdle");
    msgthread_initialise(thread, string_make("IDLE"));
    msgthread_add_server(thread, &idle.server);
    msgthread_release(thread);
    EXPECT_EQ(idle.destroys.load(), 1);
    EXPECT_EQ(idle.opens.load(), 0);
}

// A server that does not finish opening must not hold start-up for ever: the start is
// given up at its bound, naming the server, and the thread is stopped before the start
// returns (the caller may free the servers of a thread that failed to start).
TEST_F(MsgThread, AStartIsGivenUpOnAServerStillOpening) {
    EchoServer slow("TestSlow");
    msgthread_t thread;
    msgthread_initialise(thread, string_make("SLOW"));
    EXPECT_EQ(thread.start_milliseconds, MSGTHREAD_StartMilliseconds);
    thread.start_milliseconds = 50;
    // It opens once the start gives up on it and stops the thread.
    slow.open_while = &thread.keep_running;
    msgthread_add_server(thread, &slow.server);
    EXPECT_FALSE(msgthread_start(thread));
    EXPECT_TRUE(log.Contains(
        "ERROR] Message thread SLOW did not start within 50 ms: TestSlow is still opening"))
        << log.Text();
    EXPECT_FALSE(thread_is_running(thread.thread));
    EXPECT_FALSE(thread_is_abandoned(thread.thread));
    EXPECT_EQ(slow.closes.load(), 1);
    EXPECT_EQ(slow.destroys.load(), 1);
    EXPECT_EQ(thread.servers.count, 0u);
    msgthread_release(thread);
    EXPECT_EQ(slow.destroys.load(), 1);
}

TEST_F(MsgThreadWake, AMessageWakesASleepingThreadBeforeItsNextCycle) {
    std::vector<uint64_t> delays;
    for (int i = 0; i < 7; ++i) {
        const int updates = just_updated(echo);
        const int requests = echo.requests.load();
        const uint64_t sent = timer_now();
        ASSERT_GE(msgclient_send(client, build_request(client.builder, i)), 0);
        const uint64_t start = timer_now();
        while (echo.requests.load() == requests && timer_now() - start < 5000000)
            thread_yield();
        ASSERT_GT(echo.requests.load(), requests);
        // Delivered in the cycle it was sent in, not after the next periodic work.
        EXPECT_EQ(echo.updates_at_arrival.load(), updates);
        delays.push_back(echo.arrived.load() - sent);
    }
    // A thread that slept out its cycle would take about 33 ms.
    EXPECT_LT(median(delays), 30000u);
    ASSERT_TRUE(pump_until([&] { return !msgclient_pending(client); }));
}

TEST_F(MsgThreadWake, AThreadWaitingOnItsHubWakesForTheAnswer) {
    msghub_t* hub = distributor_get_hub();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(msgclient_send(client, build_request(client.builder, i)), 0);
        // Without a wake this would sleep out the whole ten seconds.
        const uint64_t start = timer_now();
        bool woken = false;
        while (!woken && timer_now() - start < 10000000)
            woken = distributor_wait(hub, 10000000);
        EXPECT_TRUE(woken);
        EXPECT_LT(timer_now() - start, 5000000u);
        distributor_pump(hub);
        EXPECT_FALSE(msgclient_pending(client));
    }
}

TEST_F(MsgThreadWake, PeriodicWorkKeepsItsCycleUnderAFloodOfMessages) {
    const int updates = echo.updates.load();
    const uint64_t start = timer_now();
    int sent = 0;
    while (timer_now() - start < 340000) {
        ASSERT_GE(msgclient_send(client, build_request(client.builder, sent)), 0);
        ++sent;
        if (sent % 50 == 0) {
            distributor_pump(nullptr);
            thread_sleep(100, TIMER_Microseconds);
        }
    }
    const uint64_t elapsed = timer_now() - start;
    const int ran = echo.updates.load() - updates;
    EXPECT_GT(sent, 500);
    // About one update per 34 ms cycle: never one per message.
    EXPECT_LE(ran, int(elapsed / MSGTHREAD_CycleMicroseconds) + 3);
    ASSERT_TRUE(pump_until([&] { return !msgclient_pending(client); }));
    EXPECT_EQ(echo.requests.load(), sent);
}

TEST_F(MsgThread, StopWakesASleepingThread) {
    std::vector<uint64_t> stops;
    for (int i = 0; i < 5; ++i) {
        EchoServer server;
        msgthread_t thread;
        msgthread_initialise(thread, string_make("SLEEPER"));
        msgthread_add_server(thread, &server.server);
        ASSERT_TRUE(msgthread_start(thread));
        just_updated(server);
        const uint64_t start = timer_now();
        EXPECT_TRUE(msgthread_stop(thread, nullptr, nullptr));
        stops.push_back(timer_now() - start);
        msgthread_release(thread);
    }
    EXPECT_LT(median(stops), 30000u);
}

TEST_F(MsgThread, AWaitReturnsForAWakeAndLeavesNothingBehind) {
    msghub_t* hub = distributor_get_hub();
    ASSERT_NE(hub, nullptr);
    EXPECT_FALSE(distributor_wait(hub, 0));
    EXPECT_FALSE(distributor_wait(hub, 2000));
    // A wake that came before the wait is not lost, and is taken only once.
    distributor_wake(hub);
    EXPECT_TRUE(distributor_wait(hub, 10000000));
    EXPECT_FALSE(distributor_wait(hub, 2000));
    EXPECT_GE(distributor_get_wake_descriptor(hub), 0);
}
