#pragma once

// A composition started in the test's own process through the runtime's entry code, as the program's main
// starts it (noxInitInProcess with a runtime state of the test's), stopped and finalised as main does after
// its loop. The test's thread is the main thread: while it waits, it turns the main thread's event loop.
// The composition's telemetry can be recorded as lines by a TelemetryRecorder.
//
//     class MyTest : public test_support::RuntimeFixture {
//         void SetUp() override { composition_.load(TEST_COMPOSITION_PATH, &hooks); }
//         void TearDown() override { RuntimeFixture::TearDown(); composition_.unload(); }
//     };
//     TEST_F(MyTest, Stops) {
//         startRuntime(composition_.handle(), {.paused = true, .listener = &telemetry});
//         noxStopComposition(nullptr);
//         EXPECT_TRUE(pumpUntil([&] { return state->isStopped(); }));
//     }
//
// Header only: a test that uses it links the runtime's entry code (NoxRuntimeEntry) and the heap.
// Thread-safety: the test's thread only.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxTelemetry.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Wait.h"

namespace test_support {

/// Telemetry as lines ("started Double", "output Source:fired event", "input Join:a data", "event
/// finished", "dropped Source:fired", …), with waiting for a line and a hook that runs synchronously when a
/// node starts (a hook that blocks holds the node). Reported from any thread, read from any thread.
class TelemetryRecorder : public NoxTelemetryListener {
public:
    void nodeExecutionStarted(const char *node) override {
        add("started " + std::string(node));
        const std::function<void(const std::string &)> hook =
            monitor_.withLock([&] { return nodeStartedHook_; });
        if (hook) hook(node);
    }
    void nodeExecutionFinished(const char *node) override { add("finished " + std::string(node)); }
    void inputPortsUpdated(const char *port, bool event, bool data, const char *) override {
        add("input " + std::string(port) + (event ? " event" : "") + (data ? " data" : ""));
    }
    void outputPortsUpdated(const char *port, bool event, bool data, const char *) override {
        add("output " + std::string(port) + (event ? " event" : "") + (data ? " data" : ""));
    }
    void eventFinished(unsigned long) override { add("event finished"); }
    void eventDropped(const char *port) override { add("dropped " + std::string(port)); }
    bool wantsPortData(const char *) override { return false; }

    /// Runs `hook` with the node's name each time a node starts, on the composition's thread.
    void setNodeStartedHook(std::function<void(const std::string &)> hook) {
        monitor_.withLock([&] { nodeStartedHook_ = std::move(hook); });
    }

    /// How many times `line` has been reported.
    size_t count(const std::string &line) {
        return monitor_.withLock([&] { return occurrences(line); });
    }
    /// Every line so far, in order.
    std::vector<std::string> lines() {
        return monitor_.withLock([&] { return lines_; });
    }
    /// Waits until `line` has been reported at least `times` times; false on timeout.
    bool waitFor(const std::string &line, size_t times = 1,
                 std::chrono::milliseconds timeout = defaultTimeout) {
        return monitor_.waitUntil([&] { return occurrences(line) >= times; }, timeout);
    }

private:
    void add(std::string line) {
        monitor_.update([&] { lines_.push_back(std::move(line)); });
    }
    /// Under the monitor's lock.
    size_t occurrences(const std::string &line) const {
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    Monitor monitor_;
    std::vector<std::string> lines_;
    std::function<void(const std::string &)> nodeStartedHook_;
};

/// How a composition is started.
struct RuntimeStart {
    /// Held at its start: no event reaches a node until it is resumed.
    bool paused = false;
    /// The runner's request and telemetry channels to connect to (null: no runner).
    const char *control = nullptr;
    const char *telemetry = nullptr;
    /// The read end of the runner's pipe (-1: none), and whether the composition outlives the runner.
    int runnerPipe = -1;
    bool continueIfRunnerDies = false;
    /// Told of the composition's telemetry (borrowed while it runs); null: none.
    NoxTelemetryListener *listener = nullptr;
};

class RuntimeFixture : public ::testing::Test {
protected:
    /// Stops a composition still running.
    void TearDown() override {
        if (state) stopRuntime();
    }

    /// Starts the composition of `library` (a handle from dlopen); fails the test unless it has started.
    void startRuntime(void *library, const RuntimeStart &how) {
        state = new NoxRuntimeState;
        if (how.listener) state->setTelemetryListener(how.listener);
        noxInitInProcess(nullptr, how.control, how.telemetry, how.paused, 0, how.runnerPipe,
                         how.continueIfRunnerDies, "", library, state, false);
        ASSERT_TRUE(state->hasStarted());
    }

    /// Stops and finalises the composition, as main does after its loop.
    void stopRuntime() {
        noxStopComposition(nullptr);
        noxFini();
        noxFiniRuntimeState(state);
        state = nullptr;
    }

    /// Turns the main thread's event loop until the condition holds or the timeout passes.
    bool pumpUntil(const std::function<bool()> &condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return pumpMainLoopUntil(condition, timeout);
    }

    /// The port's value in `serialization` (0 summary, 1 JSON, 2 interprocess), or "(null)".
    std::string portValue(const char *port, int serialization = 1) {
        char *text = state->getPortValue(port, serialization);
        std::string value = text ? text : "(null)";
        free(text);
        return value;
    }

    /// The running composition's runtime state; null when none runs.
    NoxRuntimeState *state = nullptr;
};

}  // namespace test_support
