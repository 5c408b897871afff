// The node harness calls a node class as the composition does: under a composition state, off the main
// thread, holding one reference to the instance value and to each output value, recording trigger values
// (retained) in order, and dropping firings that come after the harness has gone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxEventLoop.h"
#include "tests/support/NodeHarness.h"

namespace {

/// A heap value of a test type: a registered int, count 0 when made.
typedef int *TestValue;

// The new value has no owner yet. Whoever keeps it must retain it first, and it is freed when the
// last reference is released.
TestValue makeValue(int value) {
    auto *made = static_cast<int *>(malloc(sizeof(int)));
    *made = value;
    NoxRegister(made, free);
    return made;
}
void retainValue(TestValue value) {
    NoxRetain(value);
}
void releaseValue(TestValue value) {
    NoxRelease(value);
}
// Asks the heap about the address without reading through it, so the tests can pass a pointer
// whose value may already have been freed.
bool isLive(TestValue value) {
    return NoxHeap_isLive(value, free);
}

// ---- A small stateful node class: "test.counter"

struct Instance {
    int count;
    // Keeps the start value as init received it, while `count` moves on with each event.
    int initInput;
    void (*changed)(TestValue);
    void (*ticked)(void);
};

// The two flags start out opposite to what a harness call should produce, so an expectation on
// them fails if the node was not called at all.
struct Seen {
    bool underState = false;
    bool onMainThread = true;
    int finiCalls = 0;
};
// Shared by the node functions and the tests without a lock. The tests read it only once the
// harness call that writes it has returned or its thread has been joined.
Seen seen;

// Overwrites both flags on each call, so they describe the latest node function only. With no
// composition state the `&&` stops before the identifier is read and the flag becomes false.
void note() {
    NoxCompositionState *state = noxGetCompositionStateFromThreadLocalStorage();
    seen.underState = state && strcmp(state->compositionIdentifier, "Top") == 0;
    seen.onMainThread = NoxEventLoop_isMainThread();
}

// The zeroed memory leaves both trigger pointers null, which is how counterEvent knows that the
// triggers have not been started. The instance is returned without a reference; the harness takes
// the one that keeps it alive.
Instance *counterInit(int start) {
    note();
    auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
    instance->initInput = start;
    instance->count = start;
    NoxRegister(instance, free);
    return instance;
}
void counterTriggerStart(Instance **instance, void (*changed)(TestValue), void (*ticked)(void)) {
    (*instance)->changed = changed;
    (*instance)->ticked = ticked;
}
/// Adds `step`, stores the count as a new value in `total`, and fires both triggers.
void counterEvent(Instance **instance, int step, TestValue *total) {
    note();
    (*instance)->count += step;
    *total = makeValue((*instance)->count);
    if ((*instance)->changed) {
        // A value separate from the one in `total`, so the trigger's reference and the output's
        // can be checked independently. The retain brings the count to 1 and the release below
        // takes it back to 0, which frees the value unless the trigger retained it meanwhile.
        TestValue fired = makeValue((*instance)->count);
        // A temporary: the trigger keeps its own reference if it wants one.
        NoxRetain(fired);
        (*instance)->changed(fired);
        NoxRelease(fired);
    }
    if ((*instance)->ticked) (*instance)->ticked();
}
/// Replaces the instance value with a copy, as a node may.
void counterReplace(Instance **instance) {
    // The copy carries over the count and the started triggers. The old instance is not released
    // here, because that reference belongs to the holder of the slot.
    auto *copy = static_cast<Instance *>(malloc(sizeof(Instance)));
    *copy = **instance;
    NoxRegister(copy, free);
    *instance = copy;
}
void counterTriggerStop(Instance **instance) {
    (*instance)->changed = nullptr;
    (*instance)->ticked = nullptr;
}
// Leaves the instance alone and only counts the call: releasing the instance value is the
// harness's part.
void counterFini(Instance **) {
    note();
    ++seen.finiCalls;
}

/// A stateless class: "test.add".
void addEvent(int a, int b, int *sum) {
    note();
    *sum = a + b;
}

class NodeHarnessTest : public ::testing::Test {
protected:
    // `seen` outlives each test, so without this reset the flags and fini count of one test would
    // leak into the next.
    void SetUp() override { seen = Seen{}; }
};

TEST_F(NodeHarnessTest, CallsUnderACompositionStateOffTheMainThread) {
    ASSERT_TRUE(NoxEventLoop_isMainThread());
    test_support::NodeHarness node;
    node.init(counterInit, counterFini, 3);
    EXPECT_TRUE(seen.underState);
    EXPECT_FALSE(seen.onMainThread);
    EXPECT_EQ(node.instance<Instance>()->initInput, 3);

    // From another thread the harness calls the node directly, still under its state.
    bool poppedAfterTheCall = false;
    // A new thread starts with no composition state of its own, so a null state after the call
    // shows that the harness removed the one it had set.
    std::thread([&] {
        test_support::Output<TestValue> total(retainValue, releaseValue);
        node.call(counterEvent, 2, total);
        poppedAfterTheCall = noxGetCompositionStateFromThreadLocalStorage() == nullptr;
    }).join();
    EXPECT_TRUE(seen.underState);
    EXPECT_TRUE(poppedAfterTheCall);

    test_support::Output<int> sum;
    test_support::NodeHarness stateless;
    // A stateless class needs no init before its event, and the harness passes no instance to it.
    stateless.nodeEvent(addEvent, 2, 3, sum);
    EXPECT_EQ(sum.get(), 5);
    EXPECT_TRUE(seen.underState);
}

TEST_F(NodeHarnessTest, HoldsOneReferenceToTheInstanceAsTheCompositionDoes) {
    Instance *first = nullptr;
    Instance *second = nullptr;
    {
        test_support::NodeHarness node;
        node.init(counterInit, counterFini, 0);
        first = node.instance<Instance>();
        EXPECT_TRUE(NoxHeap_isLive(first, free));
        node.call(counterReplace);
        second = node.instance<Instance>();
        // The copy was allocated while the first instance was still live, so the addresses must
        // differ, and the liveness check on `first` cannot be confused by reused memory.
        EXPECT_NE(second, first);
        EXPECT_FALSE(NoxHeap_isLive(first, free)) << "the replaced value is released";
        EXPECT_TRUE(NoxHeap_isLive(second, free));
        node.fini();
        EXPECT_EQ(seen.finiCalls, 1);
        EXPECT_FALSE(NoxHeap_isLive(second, free));
        // A second fini must do nothing, and neither must the destructor after it: the count is
        // still 1 once the scope has closed.
        node.fini();
    }
    EXPECT_EQ(seen.finiCalls, 1);

    {
        test_support::NodeHarness node;
        node.init(counterInit, counterFini, 0);
        // No fini here, so leaving the scope has to do it. The count goes on from the 1 above and
        // reaches 2.
        first = node.instance<Instance>();
    }
    EXPECT_EQ(seen.finiCalls, 2) << "a harness that goes finalises a node still initialised";
    EXPECT_FALSE(NoxHeap_isLive(first, free));
}

TEST_F(NodeHarnessTest, RetainsEachOutputValueAndReleasesThePreviousOne) {
    test_support::NodeHarness node;
    node.init(counterInit, counterFini, 0);
    TestValue firstTotal = nullptr;
    {
        test_support::Output<TestValue> total(retainValue, releaseValue);
        node.call(counterEvent, 1, total);
        firstTotal = total.get();
        EXPECT_EQ(*firstTotal, 1);
        EXPECT_TRUE(isLive(firstTotal));
        node.call(counterEvent, 1, total);
        EXPECT_EQ(*total.get(), 2);
        EXPECT_FALSE(isLive(firstTotal));
        // Now points at the second value, to check after the scope that the Output released the
        // last value it held, and not just the replaced one.
        firstTotal = total.get();
    }
    EXPECT_FALSE(isLive(firstTotal)) << "the output lets its value go";
}

TEST_F(NodeHarnessTest, RecordsTriggerValuesInOrderAndHoldsThem) {
    test_support::NodeHarness node;
    // The names given here are the ones that firings() reports below.
    auto &changed = node.trigger<TestValue>("changed", retainValue, releaseValue);
    auto &ticked = node.trigger<void>("ticked");
    node.init(counterInit, counterFini, 10);
    test_support::Output<TestValue> total(retainValue, releaseValue);

    node.call(counterEvent, 1, total);  // triggers not started: nothing fires
    EXPECT_EQ(changed.count(), 0u);
    node.call(counterTriggerStart, changed, ticked);
    // The count starts at 10 and the event before the start made it 11, so steps 1, 2 and 3 fire
    // 12, 14 and 17.
    for (int step : {1, 2, 3}) node.call(counterEvent, step, total);
    ASSERT_TRUE(changed.waitForCount(3));
    std::vector<int> values;
    for (TestValue value : changed.values()) {
        EXPECT_TRUE(isLive(value)) << "a recorded value is held";
        values.push_back(*value);
    }
    EXPECT_EQ(values, (std::vector<int>{12, 14, 17}));
    EXPECT_EQ(*changed.last(), 17);
    EXPECT_EQ(ticked.count(), 3u);
    // counterEvent fires `changed` before `ticked`, and the harness keeps one order across both
    // triggers.
    EXPECT_EQ(node.firings(),
              (std::vector<std::string>{"changed", "ticked", "changed", "ticked", "changed", "ticked"}));
    EXPECT_FALSE(changed.overlapped());

    // The pointer is taken before clearing, since the record holds the only reference left:
    // `total` holds a different value with the same number.
    const TestValue kept = changed.last();
    changed.clear();
    EXPECT_FALSE(isLive(kept));
    EXPECT_EQ(changed.count(), 3u) << "clearing keeps the count";
    // Nothing more fires, so this wait runs to its end; the short timeout keeps the test quick.
    EXPECT_FALSE(changed.waitForCount(4, std::chrono::milliseconds(20)));

    node.call(counterTriggerStop);
    node.call(counterEvent, 1, total);
    EXPECT_EQ(changed.count(), 3u);
}

TEST_F(NodeHarnessTest, FiringsFromOtherThreadsAreRecordedAndLateOnesDropped) {
    // Declared outside the scope so that it can still be called when the harness is gone.
    void (*function)(TestValue) = nullptr;
    {
        test_support::NodeHarness node;
        auto &changed = node.trigger<TestValue>("changed", retainValue, releaseValue);
        function = changed.function();
        std::vector<std::thread> firers;
        for (int t = 0; t < 4; ++t)
            firers.emplace_back([function, t] {
                // Four threads of 25 firings give the 100 expected below. Each thread drops its
                // reference straight after firing, so a recorded value lives on through the
                // harness's reference alone.
                for (int i = 0; i < 25; ++i) {
                    TestValue value = makeValue(t * 100 + i);
                    NoxRetain(value);
                    function(value);
                    NoxRelease(value);
                }
            });
        for (auto &firer : firers) firer.join();
        EXPECT_TRUE(changed.waitForCount(100));
        EXPECT_EQ(node.firings().size(), 100u);
    }
    // The node still holds the function after the harness has gone: the firing goes nowhere.
    TestValue late = makeValue(1);
    NoxRetain(late);
    function(late);
    // The retain above is the only reference. Had the dropped firing kept one of its own, the
    // count left would not be 0.
    EXPECT_EQ(NoxRelease(late), 0);
}

TEST_F(NodeHarnessTest, EachTriggerGetsItsOwnFunction) {
    test_support::NodeHarness node;
    auto &a = node.trigger<TestValue>("a", retainValue, releaseValue);
    auto &b = node.trigger<TestValue>("b", retainValue, releaseValue);
    // A trigger function is a plain pointer with no context argument, so two triggers of the same
    // value type can be told apart only by having different functions.
    EXPECT_NE(a.function(), b.function());
    TestValue value = makeValue(7);
    NoxRetain(value);
    b.function()(value);
    NoxRelease(value);
    EXPECT_EQ(a.count(), 0u);
    ASSERT_EQ(b.count(), 1u);
    EXPECT_EQ(*b.last(), 7);
}

}  // namespace
