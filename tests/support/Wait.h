#pragma once

// Waiting for a condition with a deadline.
//
// Where the code under test can signal (a callback, a trigger, a listener), record what it reports in a
// `Monitor` (or a `Watched` value, or a `Recorder` of values) and wait on its condition variable: the waiter
// wakes at the change, not at the next poll. Poll with `pollUntil` only for state that nobody announces (a
// file appearing, a count kept inside a library, a peer process).
//
//     test_support::Recorder<int> seen;
//     startSomething([&](int value) { seen.add(value); });
//     ASSERT_TRUE(seen.waitForCount(3));             // at most defaultTimeout
//     EXPECT_EQ(seen.values(), (std::vector<int>{1, 2, 3}));
//
//     ASSERT_TRUE(test_support::pollUntil([&] { return fileExists(path); }, 2s));
//
// Thread-safety: `Monitor` and `Recorder` may be used from any thread; `pollUntil` calls its condition on
// the calling thread only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

/// How long a test waits for something that should happen at once on an idle machine; generous so
/// that sanitizer builds on a loaded two-core machine still pass.
inline constexpr std::chrono::milliseconds defaultTimeout = 10s;

/// Calls `condition` every `interval` until it holds (true) or `timeout` passes (false). For state
/// that nothing signals.
bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = defaultTimeout,
               std::chrono::milliseconds interval = 5ms);

/// A mutex and a condition variable: changes made through `update` wake every `waitUntil`.
class Monitor {
public:
    /// Runs `change` under the lock, then wakes the waiters.
    template <typename Change>
    void update(Change &&change) {
        {
            std::lock_guard lock(mutex_);
            std::forward<Change>(change)();
        }
        changed_.notify_all();
    }
    /// Wakes the waiters after a change made elsewhere (under `mutex()`, or to an atomic).
    void notify() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }
    /// Waits until `predicate` (called under the lock) holds; false if `timeout` passes first.
    template <typename Predicate>
    bool waitUntil(Predicate &&predicate, std::chrono::milliseconds timeout = defaultTimeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, std::forward<Predicate>(predicate));
    }
    /// Reads or changes state under the lock without waking anyone.
    template <typename Function>
    auto withLock(Function &&function) {
        std::lock_guard lock(mutex_);
        return std::forward<Function>(function)();
    }
    std::mutex &mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

/// Closed until the test opens it; a hook of the code under test waits at it to hold a thread in place.
class Gate {
public:
    void open() {
        monitor_.update([&] { open_ = true; });
    }
    /// Waits until the gate is open; false if `timeout` passes first.
    bool wait(std::chrono::milliseconds timeout = defaultTimeout) {
        return monitor_.waitUntil([&] { return open_; }, timeout);
    }

private:
    Monitor monitor_;
    bool open_ = false;
};

/// A value changed from any thread, with waiting for a condition on it.
template <typename T>
class Watched {
public:
    /// Changes the value under the lock and wakes the waiters.
    void update(const std::function<void(T &)> &change) {
        monitor_.update([&] { change(value_); });
    }
    /// Waits until `condition` (called under the lock) holds; false if `timeout` passes first.
    bool waitFor(const std::function<bool(const T &)> &condition,
                 std::chrono::milliseconds timeout = defaultTimeout) {
        return monitor_.waitUntil([&] { return condition(value_); }, timeout);
    }
    /// A copy of the value.
    T get() {
        return monitor_.withLock([&] { return value_; });
    }

private:
    Monitor monitor_;
    T value_{};
};

/// Values reported from any thread, kept in the order they arrived.
template <typename T>
class Recorder {
public:
    void add(T value) {
        monitor_.update([&] { values_.push_back(std::move(value)); });
    }
    /// Waits until at least `count` values have arrived; false if `timeout` passes first.
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = defaultTimeout) {
        return monitor_.waitUntil([&] { return values_.size() >= count; }, timeout);
    }
    /// Waits until a value satisfies `predicate`; false if `timeout` passes first.
    template <typename Predicate>
    bool waitForValue(Predicate &&predicate, std::chrono::milliseconds timeout = defaultTimeout) {
        return monitor_.waitUntil(
            [&] {
                for (const T &value : values_)
                    if (predicate(value)) return true;
                return false;
            },
            timeout);
    }
    /// A copy of the values so far.
    std::vector<T> values() {
        return monitor_.withLock([&] { return values_; });
    }
    size_t count() {
        return monitor_.withLock([&] { return values_.size(); });
    }
    /// Forgets the values so far and answers them.
    std::vector<T> take() {
        return monitor_.withLock([&] { return std::exchange(values_, {}); });
    }

private:
    Monitor monitor_;
    std::vector<T> values_;
};

}  // namespace test_support
