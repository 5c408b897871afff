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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "composition/NoxComposition.h"
#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxCompositionContext.hh"
#include "tests/support/RuntimeFixture.h"
#include "tests/support/Wait.h"

namespace test_support::composition {

using namespace std::chrono_literals;

/// Holds the next run of one node at its start until opened. Its state is shared with the telemetry hook and
/// the holder opens the gate when it goes, so a test that ends early (a failed assertion) never leaves a
/// composition thread waiting on a gate that no longer exists.
class NodeHold {
public:
    NodeHold(test_support::TelemetryRecorder &telemetry, std::string node)
        : state_(std::make_shared<State>()) {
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
        Gate gate;
        std::atomic<bool> hold{false};
        std::atomic<bool> held{false};
    };
    std::shared_ptr<State> state_;
};

class CompositionTest : public test_support::RuntimeFixture {
protected:
    void SetUp() override {
        handle_ = dlopen(GLIMMERPANE_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    void TearDown() override {
        RuntimeFixture::TearDown();
        dlclose(handle_);
    }

    /// Starts the composition through the start-up code, as a host does. Paused, no event reaches a node
    /// (the start trigger's event is discarded, so the camera stays closed).
    void start(bool paused = false) {
        ASSERT_NO_FATAL_FAILURE(startRuntime(handle_, {.paused = paused, .listener = &telemetry}));
        ASSERT_FALSE(state->isStopped());
    }
    void stop() { stopRuntime(); }

    /// Turns the main thread's event loop until the condition holds or the timeout passes (the
    /// composition's first frames wait for the camera and the GL context: longer than the default).
    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s) {
        return RuntimeFixture::pumpUntil(condition, timeout);
    }

    /// Waits until no event is under way (with the composition paused, until the frame under way is done).
    bool settle() { return state->compositionContext()->scheduler.waitUntilIdle(60s); }

    /// Frames that have gone all the way to Send NDI Video.
    size_t framesSent() { return telemetry.count("finished SendNDIVideo"); }
    bool waitForFramesSent(size_t count, std::chrono::milliseconds timeout = 60s) {
        return pumpUntil([&] { return framesSent() >= count; }, timeout);
    }

    test_support::TelemetryRecorder telemetry;
    void *handle_ = nullptr;
};

}  // namespace test_support::composition
