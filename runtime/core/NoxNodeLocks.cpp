// Node locks: each node is held by at most one event; an event that already holds a node passes
// straight through, and one unlock frees the node whatever the number of locks taken.

#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxRuntimeState.hh"

namespace nox::runtime {

// Lets one event at a time hold a node, while other events wait for it to be freed. A single mutex
// guards every node's holder and waiter count, but each node has its own condition variable, so an
// unlock wakes a waiter of that node alone. Indices past the size set here are ignored. The extern
// "C" functions reach the locks through the composition context and do nothing without one.
void NodeLocks::resize(size_t nodeCount) {
    nox::Lock guard(mutex_);
    while (nodes_.size() < nodeCount) nodes_.push_back(std::make_unique<Node>());
}

void NodeLocks::lock(unsigned long nodeIndex, unsigned long eventId) {
    nox::Lock guard(mutex_);
    if (nodeIndex >= nodes_.size()) return;
    Node &node = *nodes_[nodeIndex];
    // A holder of 0 means free, so event ids must be nonzero. The wait sits in a loop because
    // another event may take the node before the woken thread has the mutex back.
    if (node.holder != 0 && node.holder != eventId) {
        ++node.waiters;
        while (node.holder != 0 && node.holder != eventId) node.freed.wait(guard.native());
        --node.waiters;
    }
    node.holder = eventId;
}

void NodeLocks::unlock(unsigned long nodeIndex) {
    nox::Lock guard(mutex_);
    if (nodeIndex >= nodes_.size()) return;
    Node &node = *nodes_[nodeIndex];
    node.holder = 0;
    if (node.waiters) node.freed.notify_one();
}

unsigned long NodeLocks::holder(unsigned long nodeIndex) {
    nox::Lock guard(mutex_);
    return nodeIndex < nodes_.size() ? nodes_[nodeIndex]->holder : 0;
}

}  // namespace nox::runtime

namespace {
nox::runtime::NodeLocks *locksOf(NoxCompositionState *compositionState) {
    NoxCompositionContext *context = noxGetCompositionContext(compositionState);
    return context ? &context->nodeLocks : nullptr;
}
}  // namespace

extern "C" {

void noxLockNode(NoxCompositionState *compositionState, unsigned long nodeIndex, unsigned long eventId) {
    if (auto *locks = locksOf(compositionState)) locks->lock(nodeIndex, eventId);
}

void noxLockNodes(NoxCompositionState *compositionState, const unsigned long *nodeIndices,
                  unsigned long nodeCount, unsigned long eventId) {
    // Nodes are taken in the array's order and kept while waiting for the next, so events that
    // share nodes need the same order to avoid a deadlock.
    if (auto *locks = locksOf(compositionState))
        for (unsigned long i = 0; i < nodeCount; ++i) locks->lock(nodeIndices[i], eventId);
}

void noxUnlockNode(NoxCompositionState *compositionState, unsigned long nodeIndex) {
    if (auto *locks = locksOf(compositionState)) locks->unlock(nodeIndex);
}

void noxUnlockNodes(NoxCompositionState *compositionState, const unsigned long *nodeIndices,
                    unsigned long nodeCount) {
    if (auto *locks = locksOf(compositionState))
        for (unsigned long i = 0; i < nodeCount; ++i) locks->unlock(nodeIndices[i]);
}

}  // extern "C"
