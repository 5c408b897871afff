#pragma once

// The runtime tests' fixture: the test composition loaded, started through the process entry code with
// its telemetry recorded (tests/support/RuntimeFixture.h).

#include "tests/heap/TestCompositionHooks.h"
#include "tests/support/RuntimeFixture.h"
#include "tests/support/TestCompositionLibrary.h"

class RuntimeTest : public test_support::RuntimeFixture {
protected:
    void SetUp() override { composition_.load(TEST_COMPOSITION_PATH, &hooks); }

    void TearDown() override {
        RuntimeFixture::TearDown();
        composition_.unload();
    }

    /// Starts the composition and waits for its start event to end.
    void start(bool paused = false, int runnerPipe = -1, bool continueIfRunnerDies = false) {
        ASSERT_NO_FATAL_FAILURE(
            startRuntime(composition_.handle(), {.paused = paused,
                                                 .runnerPipe = runnerPipe,
                                                 .continueIfRunnerDies = continueIfRunnerDies,
                                                 .listener = &telemetry}));
        ASSERT_TRUE(telemetry.waitFor("event finished"));  // the start event
    }
    void stop() { stopRuntime(); }

    void fire(int64_t value) { composition_.fire(value); }

    TestCompositionHooks hooks;
    test_support::TelemetryRecorder telemetry;

private:
    test_support::TestCompositionLibrary composition_;
};
