// Node locks through the runtime's interface, on a composition with a few registered nodes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxRuntimeState.hh"

using namespace std::chrono_literals;

namespace {

// Makes a node without ports, enough for tests that only lock and unlock it.
NoxNodeContext *emptyNode(unsigned long) {
    NoxNodeContext *node = noxCreateNodeContext(false, false, 0);
    noxSetNodeContextPortContexts(node, nullptr, 0);
    return node;
}

// Builds a new composition of three nodes for each test, which address them by the indices 0 to 2.
class NodeLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        composition = noxCreateCompositionState(&runtime, "Top");
        for (const char *node : {"A", "B", "C"})
            noxAddNodeMetadata(composition, node, emptyNode, nullptr, nullptr, nullptr, nullptr);
        noxInitContextForTopLevelComposition(composition, true, 0);
    }
    void TearDown() override {
        // The contexts belong to the composition state, so they are torn down while it still
        // exists.
        noxFiniContextForTopLevelComposition(composition);
        noxFreeCompositionState(composition);
    }
    NoxRuntimeState runtime;
    NoxCompositionState *composition = nullptr;
};

}  // namespace

TEST_F(NodeLocksTest, TheHoldingEventPassesStraightThroughAndOneUnlockFrees) {
    noxLockNode(composition, 1, 10);
    noxLockNode(composition, 1, 10);  // same event: returns at once
    // One unlock answers two lock calls, because locks aren't counted. If they were, the thread
    // below would wait forever and the test would hang in join.
    noxUnlockNode(composition, 1);
    std::atomic<bool> locked{false};
    std::thread other([&] {
        noxLockNode(composition, 1, 11);
        locked = true;
        noxUnlockNode(composition, 1);
    });
    other.join();
    EXPECT_TRUE(locked);
}

TEST_F(NodeLocksTest, AnotherEventWaitsUntilTheNodeIsFree) {
    noxLockNode(composition, 0, 1);
    std::atomic<bool> locked{false};
    std::thread other([&] {
        noxLockNode(composition, 0, 2);
        locked = true;
        noxUnlockNode(composition, 0);
    });
    // Gives the other thread time to reach the lock. If it starts late, the check below still
    // passes, so a slow machine can't cause a false failure.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(locked);
    noxUnlockNode(composition, 0);
    other.join();
    EXPECT_TRUE(locked);
}

TEST_F(NodeLocksTest, EventsLockingInAscendingOrderNeverDeadlock) {
    const unsigned long all[] = {0, 1, 2};
    std::atomic<int> insideAll{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> events;
    for (int t = 0; t < 4; ++t)
        events.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // A new event for each round; with a shared number the threads would pass straight
                // through each other's locks.
                unsigned long eventId = noxGetNextEventId(composition);
                noxLockNodes(composition, all, 3, eventId);
                // Reached only with all three nodes held, so a count of 2 means that two events
                // were inside together.
                if (++insideAll > 1) overlapped = true;
                --insideAll;
                // Hand over node by node, as events do.
                noxUnlockNode(composition, t % 3);
                noxUnlockNodes(composition, all, 3);
            }
        });
    for (auto &event : events) event.join();
    EXPECT_FALSE(overlapped);
}
