#pragma once

// The composition as a host runs it: libGlimmerpane loaded with dlopen and started through
// noxInitInProcess with a runtime state of the test's own, which records the telemetry. The camera is the
// default one (the built-in test pattern on a machine without cameras); NDI is the built-in transport on
// loopback with a registry of this test program's own (tests/support/NdiLoopback.h).
//
// The test's thread is the main thread: while it waits for the composition, it turns the main thread's
// event loop (the capture library makes and stops its sessions there).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "composition/NoxComposition.h"
#include "platform/heap/NoxCompositionContext.hh"
#include "platform/heap/NoxEventLoop.h"
#include "platform/heap/NoxTelemetry.h"
#include "runtime/NoxRuntime.h"
#include "tests/support/Wait.h"

namespace composition_test {

using namespace std::chrono_literals;

/// Telemetry as lines ("started FrostImage", "output SendNDIVideo:tallyProgramChanged event data", ...),
/// with a hook that runs synchronously when a node starts (a hook that blocks holds the node).
class Telemetry : public NoxTelemetryListener {
public:
    void nodeExecutionStarted(const char *node) override {
        add("started " + std::string(node));
        std::function<void(const std::string &)> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = nodeStartedHook_;
        }
        if (hook) hook(node);
    }
    void nodeExecutionFinished(const char *node) override { add("finished " + std::string(node)); }
    void inputPortsUpdated(const char *port, bool event, bool data, const char *summary) override {
        add("input " + std::string(port) + (event ? " event" : "") + (data ? " data" : ""), summary);
    }
    void outputPortsUpdated(const char *port, bool event, bool data, const char *summary) override {
        add("output " + std::string(port) + (event ? " event" : "") + (data ? " data" : ""), summary);
    }
    void eventFinished(unsigned long) override { add("event finished"); }
    void eventDropped(const char *port) override { add("dropped " + std::string(port)); }
    bool wantsPortData(const char *port) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return dataWanted_.count(port) > 0;
    }

    void setNodeStartedHook(std::function<void(const std::string &)> hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        nodeStartedHook_ = std::move(hook);
    }
    void wantData(const std::string &port) {
        std::lock_guard<std::mutex> guard(mutex_);
        dataWanted_.insert(port);
    }

    size_t count(const std::string &line) {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    /// The summaries reported with a line, in order.
    std::vector<std::string> summaries(const std::string &line) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> found;
        for (const auto &[reported, summary] : summaries_)
            if (reported == line) found.push_back(summary);
        return found;
    }

private:
    void add(std::string line, const char *summary = nullptr) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (summary) summaries_.emplace_back(line, summary);
        lines_.push_back(std::move(line));
    }

    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::string>> summaries_;
    std::set<std::string> dataWanted_;
    std::function<void(const std::string &)> nodeStartedHook_;
};

/// Holds the next run of one node at its start until opened. Its state is shared with the telemetry hook and
/// the holder opens the gate when it goes, so a test that ends early (a failed assertion) never leaves a
/// composition thread waiting on a gate that no longer exists.
class NodeHold {
public:
    NodeHold(Telemetry &telemetry, std::string node) : state_(std::make_shared<State>()) {
        telemetry.setNodeStartedHook([state = state_, node = std::move(node)](const std::string &started) {
            if (started == node && state->hold.exchange(false)) {
                state->held = true;
                state->gate.wait(20s);
            }
        });
    }
    ~NodeHold() { open(); }
    NodeHold(const NodeHold &) = delete;
    NodeHold &operator=(const NodeHold &) = delete;

    /// The node's next run waits at its start.
    void arm() { state_->hold = true; }
    bool held() const { return state_->held; }
    void open() { state_->gate.open(); }

private:
    struct State {
        test_support::Gate gate;
        std::atomic<bool> hold{false};
        std::atomic<bool> held{false};
    };
    std::shared_ptr<State> state_;
};

class CompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(GLIMMERPANE_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    void TearDown() override {
        if (state) stop();
        dlclose(handle_);
    }

    /// Starts the composition through the start-up code, as a host does. Paused, no event reaches a node
    /// (the start trigger's event is discarded, so the camera stays closed).
    void start(bool paused = false) {
        state = new NoxRuntimeState;
        state->setTelemetryListener(&telemetry);
        noxInitInProcess(nullptr, nullptr, nullptr, paused, 0, -1, false, "", handle_, state, false);
        ASSERT_TRUE(state->hasStarted());
        ASSERT_FALSE(state->isStopped());
    }

    /// Stops and finalises the composition, as main does after its loop.
    void stop() {
        noxStopComposition(nullptr);
        noxFini();
        noxFiniRuntimeState(state);
        state = nullptr;
    }

    /// Turns the main thread's event loop until the condition holds or the timeout passes.
    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            NoxEventLoop_processEvent(0);
        }
        return true;
    }
    /// Turns the event loop for a while.
    void pumpFor(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) NoxEventLoop_processEvent(0);
    }

    /// Waits until no event is under way (with the composition paused, until the frame under way is done).
    bool settle() { return state->compositionContext()->scheduler.waitUntilIdle(60s); }

    /// Frames that have gone all the way to Send NDI Video.
    size_t framesSent() { return telemetry.count("finished SendNDIVideo"); }
    bool waitForFramesSent(size_t count, std::chrono::milliseconds timeout = 60s) {
        return pumpUntil([&] { return framesSent() >= count; }, timeout);
    }

    /// The port's value as JSON text (serialization 1), or "(null)".
    std::string value(const char *port, int serialization = 1) {
        char *text = state->getPortValue(port, serialization);
        std::string result = text ? text : "(null)";
        free(text);
        return result;
    }

    Telemetry telemetry;
    NoxRuntimeState *state = nullptr;
    void *handle_ = nullptr;
};

}  // namespace composition_test
