#pragma once

// NodeHarness: a node class tested as a black box, called as the composition calls it.
//
// The harness makes a composition state ("Top") over a runtime state of its own and pushes it on the
// calling thread's stack around every node call, so node code and the libraries it calls find the running
// composition (fini callbacks included: they run when the harness goes). It keeps the node's instance
// cell and, around every call, retains the instance value now in the cell and releases the one before, as
// the runtime does. Output slots (`Output<T>`) get the same treatment: the node stores without retaining,
// the harness retains the new value and releases the old one after the call. Inputs that hold heap values
// (`Input<T>`) are retained while they are set, like a port's data slot.
//
// Trigger outputs are plain function pointers the node keeps and calls from its own threads. A
// `Trigger<T>` hands the node such a function and records every value it is called with, retained, in
// order; `Trigger<void>` is an event-only trigger. The harness also keeps the order of firings across all
// its triggers. Wait for firings with `waitForCount` (condition-variable based, with a deadline).
//
// Node functions never run on the main thread in the program: the runtime calls them on its queues while
// the main thread serves main-thread work (capture sessions are made there). Called from the main
// thread, the harness does the same: it runs the call on a worker thread and turns the main thread's
// event loop until the call returns. Called from any other thread it calls the node directly.
//
//     test_support::NodeHarness node;
//     auto &frames = node.trigger<NoxVideoFrame>("receivedFrame", NoxVideoFrame_retain,
//     NoxVideoFrame_release); node.init(nox_video_receive__nodeInstanceInit,
//     nox_video_receive__nodeInstanceFini); node.call(nox_video_receive__nodeInstanceTriggerStart, frames);
//     node.call(nox_video_receive__nodeInstanceEvent, /*start*/ true, /*stop*/ false, device,
//               NoxInteger(0), NoxInteger(0), frames);
//     ASSERT_TRUE(frames.waitForCount(2));
//     EXPECT_EQ(frames.values()[0].image->pixelsWide, 640u);
//     node.call(nox_video_receive__nodeInstanceTriggerStop);
//     node.fini();  // or let the harness go: it finalises a node still initialised
//
//     // A stateless class, with a heap output:
//     test_support::Output<NoxList_NoxReal> list(NoxList_NoxReal_retain, NoxList_NoxReal_release);
//     node.nodeEvent(nox_list_make_2_NoxReal__nodeEvent, 1.0, true, 2.0, true, list, &listEvent);
//
// Arguments given to `call` and `nodeEvent` pass to the node function in port order: a `Trigger` becomes
// its function, an `Output` the address of its slot, an `Input` its value; anything else passes as it is.
//
// Thread-safety: a harness, its inputs and outputs are used from one test thread at a time; triggers may be
// fired from any thread, and their readers (`values`, `count`, `waitForCount`, `firings`) may be called
// from any thread meanwhile.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/Wait.h"

class NoxRuntimeState;
struct NoxCompositionState;

namespace test_support {

class NodeHarness;

namespace node_harness_detail {

/// How many triggers of one value type can be alive at once in a test program.
inline constexpr size_t triggerSlotCount = 32;

class TriggerBase {
public:
    TriggerBase(const TriggerBase &) = delete;
    TriggerBase &operator=(const TriggerBase &) = delete;
    virtual ~TriggerBase() = default;

    /// The trigger's port name.
    const std::string &name() const { return name_; }
    /// How many times the node has fired it.
    size_t count();
    /// Waits until the node has fired it at least `count` times in all; false if `timeout` passes first.
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = defaultTimeout);
    /// True if the node ever fired it while a previous firing had not returned.
    bool overlapped() const { return overlapped_; }

protected:
    TriggerBase(NodeHarness &harness, std::string name) : harness_(harness), name_(std::move(name)) {}
    /// Brackets one firing: overlap detection.
    void beginFiring();
    void endFiring();
    /// Counts a firing; called under `monitor()` together with recording its value, so that a waiter
    /// woken by the count finds the value. Adds it to the harness's order of firings.
    void counted() { ++count_; }
    void logFiring();
    Monitor &monitor() { return monitor_; }

private:
    NodeHarness &harness_;
    std::string name_;
    Monitor monitor_;
    size_t count_ = 0;  // guarded by monitor_
    std::atomic<int> active_{0};
    std::atomic<bool> overlapped_{false};
};

/// The process-wide table of trigger functions for one signature: slot i's function calls the trigger
/// that holds slot i, or does nothing when none does (a node firing after its trigger has gone).
template <typename Owner, typename... Args>
class Slots {
public:
    using Function = void (*)(Args...);

    static size_t claim(Owner *owner) {
        for (size_t i = 0; i < triggerSlotCount; ++i) {
            std::lock_guard lock(slot(i).mutex);
            if (!slot(i).owner) {
                slot(i).owner = owner;
                return i;
            }
        }
        abort();  // more live triggers of one type than the table holds: raise triggerSlotCount
    }
    /// After this returns no firing through slot `index` is under way, and none will reach the old owner.
    static void unclaim(size_t index) {
        std::lock_guard lock(slot(index).mutex);
        slot(index).owner = nullptr;
    }
    static Function function(size_t index) { return functions()[index]; }

private:
    struct Slot {
        std::mutex mutex;
        Owner *owner = nullptr;
    };
    static Slot &slot(size_t index) {
        static std::array<Slot, triggerSlotCount> slots;
        return slots[index];
    }
    template <size_t Index>
    static void fire(Args... args) {
        std::lock_guard lock(slot(Index).mutex);
        if (slot(Index).owner) slot(Index).owner->record(args...);
    }
    template <size_t... Index>
    static constexpr std::array<Function, triggerSlotCount> makeFunctions(std::index_sequence<Index...>) {
        return {&fire<Index>...};
    }
    static const std::array<Function, triggerSlotCount> &functions() {
        static constexpr std::array<Function, triggerSlotCount> table =
            makeFunctions(std::make_index_sequence<triggerSlotCount>{});
        return table;
    }
};

}  // namespace node_harness_detail

/// A trigger output with a value of type T. Made by NodeHarness::trigger; lives as long as the harness.
/// Thread-safety: fired from any thread; read from any thread.
template <typename T>
class Trigger : public node_harness_detail::TriggerBase {
public:
    using Retain = void (*)(T);
    using Function = void (*)(T);

    ~Trigger() override {
        Slots::unclaim(slot_);
        clear();
    }
    /// The function the node calls.
    Function function() const { return Slots::function(slot_); }
    /// The values fired so far, in order (borrowed: the trigger holds a reference to each until `clear`
    /// or until it goes).
    std::vector<T> values() {
        return monitor().withLock([&] { return values_; });
    }
    /// The latest value (borrowed as above); T{} if none was fired.
    T last() {
        return monitor().withLock([&] { return values_.empty() ? T{} : values_.back(); });
    }
    /// Releases and forgets the values so far (the count of firings stays).
    void clear() {
        std::vector<T> old = monitor().withLock([&] { return std::exchange(values_, {}); });
        if (release_)
            for (T &value : old) release_(value);
    }
    /// Also calls `handler` with each value as it is fired, on the firing thread, after recording it (the
    /// firing returns to the node when the handler returns).
    void onFire(std::function<void(T)> handler) {
        monitor().withLock([&] { handler_ = std::move(handler); });
    }

private:
    friend class NodeHarness;
    using Slots = node_harness_detail::Slots<Trigger<T>, T>;
    friend Slots;

    Trigger(NodeHarness &harness, std::string name, Retain retain, Retain release)
        : TriggerBase(harness, std::move(name)),
          retain_(retain),
          release_(release),
          slot_(Slots::claim(this)) {}

    void record(T value) {
        beginFiring();
        if (retain_) retain_(value);
        std::function<void(T)> handler;
        monitor().update([&] {
            values_.push_back(value);
            counted();
            handler = handler_;
        });
        logFiring();
        if (handler) handler(value);
        endFiring();
    }

    Retain retain_;
    Retain release_;
    std::vector<T> values_;           // guarded by monitor()
    std::function<void(T)> handler_;  // guarded by monitor()
    size_t slot_;
};

/// An event-only trigger output. Made by NodeHarness::trigger<void>; lives as long as the harness.
/// Thread-safety: fired from any thread; read from any thread.
template <>
class Trigger<void> : public node_harness_detail::TriggerBase {
public:
    using Function = void (*)();

    ~Trigger() override { Slots::unclaim(slot_); }
    Function function() const { return Slots::function(slot_); }
    void onFire(std::function<void()> handler) {
        monitor().withLock([&] { handler_ = std::move(handler); });
    }

private:
    friend class NodeHarness;
    using Slots = node_harness_detail::Slots<Trigger<void>>;
    friend Slots;

    Trigger(NodeHarness &harness, std::string name)
        : TriggerBase(harness, std::move(name)), slot_(Slots::claim(this)) {}

    void record() {
        beginFiring();
        std::function<void()> handler;
        monitor().update([&] {
            counted();
            handler = handler_;
        });
        logFiring();
        if (handler) handler();
        endFiring();
    }

    std::function<void()> handler_;  // guarded by monitor()
    size_t slot_;
};

/// A data input's slot: holds one reference to a heap value while it is set, as a port does.
/// Thread-safety: one test thread.
template <typename T>
class Input {
public:
    using Retain = void (*)(T);

    explicit Input(T value = T{}, Retain retain = nullptr, Retain release = nullptr)
        : value_(value), retain_(retain), release_(release) {
        if (retain_) retain_(value_);
    }
    ~Input() {
        if (release_) release_(value_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    /// Stores `value` (retained) and releases the previous one. The caller keeps its own reference.
    void set(T value) {
        if (retain_) retain_(value);
        if (release_) release_(value_);
        value_ = value;
    }
    /// The value (borrowed, valid until the next `set` or until the input goes).
    T get() const { return value_; }

private:
    T value_;
    Retain retain_;
    Retain release_;
};

/// A data output's slot. The node stores its result without retaining it; after each call the harness
/// retains the value now in the slot and releases the one that was there before, as the composition does.
/// Thread-safety: one test thread.
template <typename T>
class Output {
public:
    using Retain = void (*)(T);

    explicit Output(Retain retain = nullptr, Retain release = nullptr) : retain_(retain), release_(release) {}
    ~Output() {
        if (release_) release_(value_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    /// The value the node stored last (borrowed, valid until the next call or until the output goes).
    T get() const { return value_; }
    T *slot() { return &value_; }

    void beforeCall() { previous_ = value_; }
    void afterCall() {
        if (retain_) retain_(value_);
        if (release_) release_(previous_);
        previous_ = T{};
    }

private:
    T value_{};
    T previous_{};
    Retain retain_;
    Retain release_;
};

namespace node_harness_detail {

template <typename A>
struct IsOutput : std::false_type {};
template <typename T>
struct IsOutput<Output<T>> : std::true_type {};
template <typename A>
struct IsInput : std::false_type {};
template <typename T>
struct IsInput<Input<T>> : std::true_type {};
template <typename A>
struct IsTrigger : std::false_type {};
template <typename T>
struct IsTrigger<Trigger<T>> : std::true_type {};

/// What an argument of `call` becomes as a parameter of the node function.
template <typename A>
decltype(auto) pass(A &&argument) {
    using Plain = std::remove_cvref_t<A>;
    if constexpr (IsTrigger<Plain>::value)
        return argument.function();
    else if constexpr (IsOutput<Plain>::value)
        return argument.slot();
    else if constexpr (IsInput<Plain>::value)
        return argument.get();
    else
        return std::forward<A>(argument);
}

template <typename A>
void beforeCall(A &argument) {
    if constexpr (IsOutput<std::remove_cvref_t<A>>::value) argument.beforeCall();
}
template <typename A>
void afterCall(A &argument) {
    if constexpr (IsOutput<std::remove_cvref_t<A>>::value) argument.afterCall();
}

}  // namespace node_harness_detail

/// One node instance under a composition state of its own. See the top of this file.
/// Thread-safety: one test thread calls it at a time; triggers fire from any thread.
class NodeHarness {
public:
    NodeHarness();
    /// Finalises the node if it is still initialised, releases the instance, ends the triggers (later
    /// firings are dropped) and runs the composition's fini callbacks.
    ~NodeHarness();
    NodeHarness(const NodeHarness &) = delete;
    NodeHarness &operator=(const NodeHarness &) = delete;

    /// A trigger output named `name` with values of type T (`void`: event-only). `retain` and `release`
    /// are the value type's (null for plain types): each recorded value holds a reference.
    template <typename T>
    Trigger<T> &trigger(const std::string &name, typename Trigger<T>::Retain retain = nullptr,
                        typename Trigger<T>::Retain release = nullptr) requires(!std::is_void_v<T>) {
        auto *made = new Trigger<T>(*this, name, retain, release);
        triggers_.emplace_back(made);
        return *made;
    }
    template <typename T>
    Trigger<void> &trigger(const std::string &name) requires std::is_void_v<T> {
        auto *made = new Trigger<void>(*this, name);
        triggers_.emplace_back(made);
        return *made;
    }

    /// Makes the instance: calls `initFunction` with `arguments` (the init's input values, in port order)
    /// and keeps the returned value in the cell with one reference. `finiFunction` finalises it later.
    template <typename Instance, typename... Parameters, typename... Arguments>
    void init(Instance *(*initFunction)(Parameters...), void (*finiFunction)(Instance **),
              Arguments &&...arguments) {
        perform([&] {
            (node_harness_detail::beforeCall(arguments), ...);
            Instance *instance = initFunction(node_harness_detail::pass(arguments)...);
            (node_harness_detail::afterCall(arguments), ...);
            adoptInstance(instance);
        });
        fini_ = [this, finiFunction] { call(finiFunction); };
    }

    /// Calls a stateful class's function (`__nodeInstanceEvent`, `__nodeInstanceTriggerStart`, …) with the
    /// instance cell first and `arguments` after it; then retains the instance now in the cell and
    /// releases the one before, and does the same for each Output.
    template <typename Instance, typename... Parameters, typename... Arguments>
    void call(void (*function)(Instance **, Parameters...), Arguments &&...arguments) {
        perform([&] {
            void *before = cell_;
            auto *instance = static_cast<Instance *>(cell_);
            (node_harness_detail::beforeCall(arguments), ...);
            function(&instance, node_harness_detail::pass(arguments)...);
            (node_harness_detail::afterCall(arguments), ...);
            cell_ = instance;
            replacedInstance(before);
        });
    }

    /// Calls a stateless class's `__nodeEvent` with `arguments`, then retains and releases each Output.
    template <typename... Parameters, typename... Arguments>
    void nodeEvent(void (*function)(Parameters...), Arguments &&...arguments) {
        perform([&] {
            (node_harness_detail::beforeCall(arguments), ...);
            function(node_harness_detail::pass(arguments)...);
            (node_harness_detail::afterCall(arguments), ...);
        });
    }

    /// Calls the finalisation given to `init` and releases the instance. Does nothing a second time.
    void fini();

    /// The value in the instance cell (borrowed). For tests that must look inside; prefer the ports.
    template <typename Instance>
    Instance *instance() const {
        return static_cast<Instance *>(cell_);
    }

    /// The names of the triggers in the order the node fired them.
    std::vector<std::string> firings() { return firings_.values(); }
    /// Waits until the node has fired `count` times in all, over every trigger.
    bool waitForFirings(size_t count, std::chrono::milliseconds timeout = defaultTimeout) {
        return firings_.waitForCount(count, timeout);
    }

    /// Runs `work` with the composition state pushed, off the main thread (see the top of this file).
    /// For calls into the node's libraries that the composition would also make under its state.
    void perform(const std::function<void()> &work);

    NoxCompositionState *compositionState() const { return compositionState_; }

private:
    friend class node_harness_detail::TriggerBase;

    void adoptInstance(void *instance);
    void replacedInstance(void *before);

    NoxRuntimeState *runtimeState_;
    NoxCompositionState *compositionState_;
    void *cell_ = nullptr;
    bool initialised_ = false;
    std::function<void()> fini_;
    std::list<std::unique_ptr<node_harness_detail::TriggerBase>> triggers_;
    Recorder<std::string> firings_;
};

}  // namespace test_support
