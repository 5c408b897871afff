// The runtime driving a real (small) compiled composition: events flow through chains that run in
// parallel and join, node locks keep events apart, frames are dropped while one is entering, pause
// discards, stop waits for running events, and a dying runner stops the composition.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <thread>

#include "platform/app/NoxApp.h"
#include "tests/heap/RuntimeFixture.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;

namespace {

using test_support::Gate;

/// Collects the sums the Join node reports.
class SumRecorder {
public:
    std::function<void(int64_t)> hook() {
        return [this](int64_t sum) { sums_.add(sum); };
    }
    std::vector<int64_t> values() { return sums_.values(); }

private:
    test_support::Recorder<int64_t> sums_;
};

}  // namespace

TEST_F(RuntimeTest, StartFiresTheStartTriggerOnceAndItsEventRunsTheCounter) {
    start();
    EXPECT_EQ(portValue("Counter:count"), "1");
    EXPECT_EQ(telemetry.count("output Starter:started event"), 1u);

    state->fireTriggerPortEvent("Starter:started");
    ASSERT_TRUE(telemetry.waitFor("event finished", 2));
    EXPECT_EQ(portValue("Counter:count"), "2");
}

TEST_F(RuntimeTest, AnEventFlowsThroughParallelChainsThatJoin) {
    // Increment (chain 1, in the trigger worker) waits until Double (chain 0, on the global queue) has
    // run: this only completes if the two chains run at the same time.
    test_support::Watched<bool> doubled;
    std::atomic<bool> sawParallelChains{false};
    hooks.nodeFinished = [&](const char *node) {
        if (strcmp(node, "Double") == 0) doubled.update([](bool &value) { value = true; });
    };
    hooks.nodeStarted = [&](const char *node) {
        if (strcmp(node, "Increment") != 0) return;
        sawParallelChains = doubled.waitFor([](bool value) { return value; }, 10s);
    };
    SumRecorder sums;
    hooks.joined = sums.hook();
    start();

    fire(5);
    ASSERT_TRUE(telemetry.waitFor("event finished", 2));
    EXPECT_TRUE(sawParallelChains);
    EXPECT_EQ(sums.values(), std::vector<int64_t>{5 * 2 + (5 + 1)});
    EXPECT_EQ(telemetry.count("started Join"), 1u);
}

TEST_F(RuntimeTest, NodeLocksKeepConcurrentEventsApart) {
    std::mutex mutex;
    std::map<std::string, int> running;
    int worstOverlap = 0;
    hooks.nodeStarted = [&](const char *node) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            worstOverlap = std::max(worstOverlap, ++running[node]);
        }
        std::this_thread::sleep_for(200us);
    };
    hooks.nodeFinished = [&](const char *node) {
        std::lock_guard<std::mutex> guard(mutex);
        --running[node];
    };
    std::atomic<int> joins{0};
    std::atomic<bool> wrongSum{false};
    hooks.joined = [&](int64_t sum) {
        if ((sum - 1) % 3 != 0) wrongSum = true;  // a + b == 2v + (v + 1) for the same v
        ++joins;
    };
    start();

    // Fire from several threads; values that arrive while another is entering are dropped.
    std::vector<std::thread> firers;
    for (int t = 0; t < 4; ++t)
        firers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                fire(t * 1000 + i);
                std::this_thread::sleep_for(100us);
            }
        });
    for (auto &firer : firers) firer.join();
    ASSERT_TRUE(pumpUntil([&] {
        return telemetry.count("event finished") + telemetry.count("dropped Source:fired") == 1 + 200;
    }));

    EXPECT_EQ(worstOverlap, 1);
    EXPECT_FALSE(wrongSum);
    EXPECT_EQ(static_cast<size_t>(joins.load()), telemetry.count("event finished") - 1);
    EXPECT_GT(joins.load(), 0);
}

TEST_F(RuntimeTest, AValueArrivingWhileThePreviousIsStillEnteringIsDropped) {
    SumRecorder sums;
    hooks.joined = sums.hook();
    start();

    // Hold the Source node, so the first event waits to enter while holding the trigger.
    NoxCompositionState *holder = noxCreateCompositionState(state, "Top");
    unsigned long holdingEvent = noxGetNextEventId(holder);
    noxLockNode(holder, 0, holdingEvent);
    fire(1);
    fire(2);
    EXPECT_TRUE(telemetry.waitFor("dropped Source:fired"));
    noxUnlockNode(holder, 0);
    noxFreeCompositionState(holder);

    ASSERT_TRUE(telemetry.waitFor("event finished", 2));
    fire(3);  // accepted again once the first has entered
    ASSERT_TRUE(telemetry.waitFor("event finished", 3));
    EXPECT_EQ(sums.values(), (std::vector<int64_t>{1 * 2 + 2, 3 * 2 + 4}));
    EXPECT_EQ(telemetry.count("dropped Source:fired"), 1u);
}

TEST_F(RuntimeTest, PausedEventsAreDiscardedAndTheNextIsAccepted) {
    start(/*paused=*/true);
    EXPECT_EQ(portValue("Counter:count"), "0");  // the start event was discarded too

    fire(4);
    ASSERT_TRUE(telemetry.waitFor("event finished", 2));
    EXPECT_EQ(telemetry.count("started Double"), 0u);

    // The discarded event gives the trigger back just after reporting its end; the next value is
    // accepted as soon as it has.
    state->unpauseComposition();
    bool accepted = false;
    for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
        fire(4);
        accepted = telemetry.waitFor("started Join", 1, 100ms);
    }
    EXPECT_TRUE(accepted);
}

TEST_F(RuntimeTest, StopWaitsForTheEventStillRunning) {
    Gate gate;
    std::atomic<bool> joinRan{false};
    hooks.nodeStarted = [&](const char *node) {
        if (strcmp(node, "Join") == 0) gate.wait();
    };
    hooks.joined = [&](int64_t) { joinRan = true; };
    start();

    fire(7);
    ASSERT_TRUE(telemetry.waitFor("started Join"));
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate.open();
    });
    state->stopCompositionAsOrderedByComposition();  // on the main thread: returns once stopped
    EXPECT_TRUE(joinRan);
    EXPECT_TRUE(state->isStopped());
    opener.join();
}

TEST_F(RuntimeTest, AStopOrderedFromAnotherThreadIsPerformedByTheMainThread) {
    start();
    std::thread([&] { noxStopComposition(nullptr); }).join();
    EXPECT_TRUE(state->persistentState->isStopRequested());
    EXPECT_TRUE(pumpUntil([&] { return noxIsCurrentCompositionStopped(); }));
}

TEST_F(RuntimeTest, InterruptSignalStopsTheComposition) {
    start();
    NoxEventLoop_installSignalHandlers();
    raise(SIGINT);
    EXPECT_TRUE(pumpUntil([&] { return noxIsCurrentCompositionStopped(); }));
}

TEST_F(RuntimeTest, TheRunnerClosingItsPipeStopsTheCompositionUnlessToldToContinue) {
    for (bool continueIfRunnerDies : {true, false}) {
        SCOPED_TRACE(continueIfRunnerDies);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        start(false, fds[0], continueIfRunnerDies);
        close(fds[1]);  // the runner is gone
        bool stopped =
            pumpUntil([&] { return noxIsCurrentCompositionStopped(); }, continueIfRunnerDies ? 1s : 10s);
        EXPECT_EQ(stopped, !continueIfRunnerDies);
        stop();
        close(fds[0]);
    }
}

TEST_F(RuntimeTest, PortValuesAreSetAndReadByIdentifier) {
    start();
    state->setInputPortValue("Join:a", "42");
    EXPECT_EQ(portValue("Join:a"), "42");
    EXPECT_EQ(telemetry.count("input Join:a data"), 1u);
    EXPECT_EQ(portValue("Nowhere:port"), "(null)");
    EXPECT_EQ(portValue("Source:refresh"), "(null)");  // event-only port: no data slot

    NoxCompositionState *compositionState = noxCreateCompositionState(state, "Top");
    EXPECT_EQ(noxGetNodeIndexForPort(compositionState, "Join:b"), 3u);
    EXPECT_EQ(noxGetTypeIndexForPort(compositionState, "Starter:started"), 1u);
    noxFreeCompositionState(compositionState);
}

TEST_F(RuntimeTest, FiniRunsTheFiniCallbacksOnce) {
    static int calls;
    calls = 0;
    start();
    noxAddCompositionFiniCallback(nullptr, [] { ++calls; });
    stop();
    EXPECT_EQ(calls, 1);
}

TEST_F(RuntimeTest, AppFiniCallbacksJoinOnlyTheRunningComposition) {
    static int calls;
    calls = 0;
    NoxAddCompositionFiniCallback([] { ++calls; });  // nothing running: dropped
    start();
    NoxAddCompositionFiniCallback([] { ++calls; });
    stop();
    EXPECT_EQ(calls, 1);
    // The runtime state is freed: dropped too, never added to the freed state.
    NoxAddCompositionFiniCallback([] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(RuntimeInit, MissingEntryPointsFailWithAClearMessage) {
    NoxRuntimeState state;
    void *self = dlopen(nullptr, RTLD_LAZY);
    try {
        state.init(nullptr, nullptr, nullptr, false, 0, -1, false, "", self);
        FAIL() << "init should have thrown";
    } catch (const NoxException &exception) {
        EXPECT_NE(std::string(exception.what()).find("noxSetup"), std::string::npos) << exception.what();
    }
    EXPECT_FALSE(state.hasStarted());
    EXPECT_TRUE(state.isStopped());
    dlclose(self);
}
