#pragma once

// Shared helpers for the dispatch tests.

#include "platform/dispatch/NoxDispatch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace nox_dispatch_test {

/// How long a test waits for something that must happen. Far above any real delay, even on a loaded
/// machine under ThreadSanitizer; only reached when the code under test is broken.
constexpr int64_t kGenerousNanoseconds = 60'000'000'000;

inline NoxDispatchTime deadlineIn(int64_t nanoseconds) {
    return NoxDispatchTime_make(NOX_DISPATCH_TIME_NOW, nanoseconds);
}

inline NoxDispatchTime generousDeadline() {
    return deadlineIn(kGenerousNanoseconds);
}

/// Polls `condition` until it holds or the generous limit passes; returns its last value.
inline bool eventually(const std::function<bool()> &condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kGenerousNanoseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Counts the lines of `text` that start with "Warning: ".
inline int countWarnings(const std::string &text) {
    int count = 0;
    for (size_t at = text.find("Warning: "); at != std::string::npos; at = text.find("Warning: ", at + 1)) {
        if (at == 0 || text[at - 1] == '\n') {
            ++count;
        }
    }
    return count;
}

/// Owns a serial queue for the length of a test.
class SerialQueue {
public:
    explicit SerialQueue(const char *label = "test") : queue_(NoxDispatchQueue_createSerial(label)) {}
    ~SerialQueue() { NoxDispatchQueue_release(queue_); }
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    operator NoxDispatchQueue() const { return queue_; }

private:
    NoxDispatchQueue queue_;
};

}  // namespace nox_dispatch_test
