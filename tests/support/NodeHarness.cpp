#include "tests/support/NodeHarness.h"

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxEventLoop.h"
#include "runtime/core/NoxRuntimeState.hh"
#include "tests/support/MainLoop.h"

namespace test_support {

namespace node_harness_detail {

size_t TriggerBase::count() {
    return monitor_.withLock([&] { return count_; });
}

bool TriggerBase::waitForCount(size_t count, std::chrono::milliseconds timeout) {
    return monitor_.waitUntil([&] { return count_ >= count; }, timeout);
}

void TriggerBase::beginFiring() {
    if (active_.fetch_add(1) != 0) overlapped_ = true;
}

void TriggerBase::endFiring() {
    active_.fetch_sub(1);
}

void TriggerBase::logFiring() {
    harness_.firings_.add(name_);
}

}  // namespace node_harness_detail

NodeHarness::NodeHarness()
    : runtimeState_(new NoxRuntimeState),
      compositionState_(noxCreateCompositionState(runtimeState_, "Top")) {}

NodeHarness::~NodeHarness() {
    fini();
    // Triggers first: after this no firing is under way and later ones are dropped.
    triggers_.clear();
    // The composition's fini callbacks run when the runtime state is finalised, with its state pushed.
    perform([this] { runtimeState_->fini(); });
    noxFreeCompositionState(compositionState_);
    delete runtimeState_;
}

void NodeHarness::fini() {
    if (!initialised_) return;
    if (fini_) fini_();
    fini_ = nullptr;
    // The composition lets go of its reference once the node has finalised its instance.
    if (cell_) NoxRelease(cell_);
    cell_ = nullptr;
    initialised_ = false;
}

void NodeHarness::adoptInstance(void *instance) {
    cell_ = instance;
    if (cell_) NoxRetain(cell_);
    initialised_ = true;
}

void NodeHarness::replacedInstance(void *before) {
    if (cell_) NoxRetain(cell_);
    if (before) NoxRelease(before);
}

void NodeHarness::perform(const std::function<void()> &work) {
    auto run = [&] {
        noxAddCompositionStateToThreadLocalStorage(compositionState_);
        work();
        noxRemoveCompositionStateFromThreadLocalStorage();
    };
    if (!NoxEventLoop_isMainThread()) {
        run();
        return;
    }
    runOffMainThread(run);
}

}  // namespace test_support
