#pragma once

// The test composition (tests/heap/TestComposition.cpp) loaded as a host loads a composition, with
// dlopen, for tests that start it in their own process through the runtime's entry code; and the main
// thread's event loop turned until something holds, as the program's main does while it runs.
//
//     test_support::TestCompositionLibrary composition;
//     composition.load(TEST_COMPOSITION_PATH, &hooks);  // in SetUp; fails the test if it can't
//     noxInitInProcess(..., composition.handle(), state, false);
//     composition.fire(7);
//     EXPECT_TRUE(test_support::pumpMainLoopUntil([&] { return done; }));
//
// Header only: a test that uses it links the heap (NoxHeap) and the dynamic loader. Thread-safety: one
// thread at a time (the test's).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/heap/TestCompositionHooks.h"
#include "tests/support/MainLoop.h"

namespace test_support {

class TestCompositionLibrary {
public:
    TestCompositionLibrary() = default;
    TestCompositionLibrary(const TestCompositionLibrary &) = delete;
    TestCompositionLibrary &operator=(const TestCompositionLibrary &) = delete;
    ~TestCompositionLibrary() { unload(); }

    /// Loads the library at `path` and hands it `hooks` (borrowed until unload()). A library that can't be
    /// loaded, or lacks the test entry points, fails the test.
    void load(const char *path, TestCompositionHooks *hooks) {
        // Kept mapped after dlclose: pool threads may still be returning from its workers when a test ends.
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle_, nullptr) << dlerror();
        setHooks_ =
            reinterpret_cast<void (*)(TestCompositionHooks *)>(dlsym(handle_, "testCompositionSetHooks"));
        fire_ = reinterpret_cast<void (*)(int64_t)>(dlsym(handle_, "testCompositionFire"));
        ASSERT_TRUE(setHooks_ && fire_);
        setHooks_(hooks);
    }

    /// Takes the hooks back and closes the library (it stays mapped). Nothing happens when it isn't loaded.
    void unload() {
        if (setHooks_) setHooks_(nullptr);
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
        setHooks_ = nullptr;
        fire_ = nullptr;
    }

    /// The library's handle, for noxInitInProcess; null when not loaded.
    void *handle() const { return handle_; }

    /// Fires the composition's trigger with `value`.
    void fire(int64_t value) const { fire_(value); }

private:
    void *handle_ = nullptr;
    void (*setHooks_)(TestCompositionHooks *) = nullptr;
    void (*fire_)(int64_t) = nullptr;
};

}  // namespace test_support
