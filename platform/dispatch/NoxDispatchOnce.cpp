#include "platform/dispatch/NoxDispatch.h"

namespace {

enum OnceState : int { kNotRun = 0, kRunning = 1, kDone = 2 };

}  // namespace

void NoxDispatch_once(NoxDispatchOnce *token, const NoxDispatchBlock &block) {
    int state = token->state.load(std::memory_order_acquire);
    for (;;) {
        if (state == kDone) {
            return;
        }
        if (state == kNotRun) {
            if (token->state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
                try {
                    block();
                } catch (...) {
                    // Not run after all: the next caller tries again.
                    token->state.store(kNotRun, std::memory_order_release);
                    token->state.notify_all();
                    throw;
                }
                token->state.store(kDone, std::memory_order_release);
                token->state.notify_all();
                return;
            }
            continue;  // `state` now holds what another caller set
        }
        // Another caller is running the block: sleep until the state changes.
        token->state.wait(kRunning, std::memory_order_acquire);
        state = token->state.load(std::memory_order_acquire);
    }
}
