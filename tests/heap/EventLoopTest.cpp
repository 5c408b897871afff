/*
 * Checks how work reaches the main thread. A blocking request from another thread waits until the
 * main thread turns the event loop, while one made on the main thread runs immediately.
 * Asynchronous requests return at once and run in order at a later turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/app/NoxApp.h"
#include "runtime/core/NoxEventLoop.h"

TEST(EventLoop, WorkFromOtherThreadsRunsOnTheMainThreadWhenTheLoopTurns) {
    ASSERT_TRUE(NoxEventLoop_isMainThread());
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        NoxApp_executeOnMainThread([&] { ranOnMain = NoxEventLoop_isMainThread(); });
        returned = true;
    });
    // Must come before the join: the worker can't finish until the loop has run its work.
    for (int turns = 0; turns < 200 && !returned; ++turns) NoxEventLoop_processEvent(0);
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(EventLoop, MainThreadWorkAskedForOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    NoxApp_executeOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(EventLoop, AsynchronousWorkRunsInOrder) {
    std::vector<int> order;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) NoxApp_executeOnMainThreadAsync([&order, i] { order.push_back(i); });
    }).join();
    NoxEventLoop_processEvent(0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
