#pragma once

// What a runtime test can observe and hold up in the test composition.

#include <cstdint>
#include <functional>

struct TestCompositionHooks {
    std::function<void()> setUp;
    /// Called while a node runs (with the node's identifier); a hook that blocks holds the node.
    std::function<void(const char *)> nodeStarted;
    std::function<void(const char *)> nodeFinished;
    /// Called by the Join node with the sum it received.
    std::function<void(int64_t)> joined;
    /// Called by trigger stop while it holds every node.
    std::function<void()> triggersStopping;
};

extern "C" {
void testCompositionSetHooks(TestCompositionHooks *hooks);
/// Fires Source:fired as the node would, from the calling thread.
void testCompositionFire(int64_t value);
}
