#pragma once

// Loads the test composition, starts it through the process entry code and records telemetry.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/heap/NoxEventLoop.h"
#include "platform/heap/NoxTelemetry.h"
#include "runtime/NoxRuntime.h"
#include "tests/heap/TestCompositionHooks.h"
#include "tests/support/TestCompositionLibrary.h"
#include "tests/support/Wait.h"

/// Telemetry kept for assertions; waiters are woken on every report.
/// Thread-safety: reported from any thread, read from any thread.
class RecordingListener : public NoxTelemetryListener {
public:
    void nodeExecutionStarted(const char *node) override { add("started " + std::string(node)); }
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

    size_t count(const std::string &entry) {
        return monitor_.withLock([&] { return occurrences(entry); });
    }
    /// Waits until `entry` has been reported at least `times` times; false on timeout.
    bool waitFor(const std::string &entry, size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return monitor_.waitUntil([&] { return occurrences(entry) >= times; }, timeout);
    }

private:
    void add(std::string entry) {
        monitor_.update([&] { entries_.push_back(std::move(entry)); });
    }
    /// Under the monitor's lock.
    size_t occurrences(const std::string &entry) const {
        return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
    }
    test_support::Monitor monitor_;
    std::vector<std::string> entries_;
};

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { composition_.load(TEST_COMPOSITION_PATH, &hooks); }

    void TearDown() override {
        if (started_) stop();
        composition_.unload();
    }

    /// Starts the composition through the process entry code, as main does.
    void start(bool paused = false, int runnerPipe = -1, bool continueIfRunnerDies = false) {
        state = new NoxRuntimeState;
        state->setTelemetryListener(&telemetry);
        noxInitInProcess(nullptr, nullptr, nullptr, paused, 0, runnerPipe, continueIfRunnerDies, "",
                         composition_.handle(), state, false);
        started_ = true;
        ASSERT_TRUE(state->hasStarted());
        ASSERT_TRUE(telemetry.waitFor("event finished"));  // the start event
    }

    /// Stops and finalises the composition, as main does after its loop.
    void stop() {
        noxStopComposition(nullptr);
        noxFini();
        noxFiniRuntimeState(state);
        state = nullptr;
        started_ = false;
    }

    /// Turns the main thread's event loop until the condition holds or the timeout passes.
    bool pumpUntil(const std::function<bool()> &condition,
                   std::chrono::seconds timeout = std::chrono::seconds(10)) {
        return test_support::pumpMainLoopUntil(condition, timeout);
    }

    void fire(int64_t value) { composition_.fire(value); }

    TestCompositionHooks hooks;
    RecordingListener telemetry;
    NoxRuntimeState *state = nullptr;

private:
    test_support::TestCompositionLibrary composition_;
    bool started_ = false;
};
