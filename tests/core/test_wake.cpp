// The wake: signals coalesce into one wake, none is lost before a wait, the descriptor
// follows the pending wake for an event loop, and a wake without a descriptor still wakes.
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

#include "velk/core/wake.h"

using namespace velk;

namespace {

// Whether the descriptor would wake an event loop now.
bool readable(const wake_t& wake) {
    pollfd descriptor = {wake_get_descriptor(wake), POLLIN, 0};
    return poll(&descriptor, 1, 0) == 1;
}

class WakeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(wake_initialise(wake)); }
    void TearDown() override { wake_release(wake); }
    wake_t wake;
};

} // namespace

TEST_F(WakeTest, SignalsBeforeAWaitGiveOneWakeAndLeaveNothingBehind) {
    // Without a signal a wait of no time and a short wait both run out.
    EXPECT_FALSE(wake_wait(wake, 0));
    EXPECT_FALSE(wake_wait(wake, 2000));
    EXPECT_FALSE(readable(wake));
    for (uint64_t timeout : {uint64_t(0), uint64_t(10000000)}) {
        SCOPED_TRACE(timeout);
        for (int i = 0; i < 3; ++i)
            wake_signal(wake);
        EXPECT_TRUE(readable(wake)); // an event loop watching the descriptor is roused
        EXPECT_TRUE(wake_wait(wake, timeout));
        // Three signals were one wake: the next wait runs out, the descriptor is quiet.
        EXPECT_FALSE(readable(wake));
        EXPECT_FALSE(wake_wait(wake, 0));
    }
}

TEST_F(WakeTest, ClearForgetsAPendingWake) {
    wake_signal(wake);
    wake_clear(wake);
    EXPECT_FALSE(readable(wake));
    EXPECT_FALSE(wake_wait(wake, 0));
    // And a later signal still gets through.
    wake_signal(wake);
    EXPECT_TRUE(wake_wait(wake, 0));
}

TEST_F(WakeTest, ASignalFromAnotherThreadWakesALongWait) {
    std::atomic<int> woken{0};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        // Far longer than the test may take: only the signal ends it.
        if (wake_wait(wake, 60000000))
            ++woken;
    });
    while (!waiting.load())
        std::this_thread::yield();
    wake_signal(wake); // before or during the wait: either way it is not lost
    waiter.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Wake, WithoutADescriptorAWaitSleepsAndStillTakesTheSignal) {
    wake_t wake; // never initialised: what a failed initialise leaves
    EXPECT_EQ(wake_get_descriptor(wake), -1);
    EXPECT_FALSE(wake_wait(wake, 1000));
    wake_signal(wake);
    EXPECT_TRUE(wake_wait(wake, 1000));
    EXPECT_FALSE(wake_wait(wake, 0));
    wake_release(wake);
    wake_release(wake); // twice is safe
    EXPECT_EQ(wake_get_descriptor(wake), -1);
}
