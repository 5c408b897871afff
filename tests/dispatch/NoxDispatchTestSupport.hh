#pragma once

// Shared helpers for the dispatch tests.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/dispatch/NoxDispatch.h"
#include "tests/support/Wait.h"

namespace test_support::dispatch {

using namespace std::chrono_literals;

/// How long a test waits for something that must happen. Far above any real delay, even on a loaded
/// machine under ThreadSanitizer; only reached when the code under test is broken.
constexpr int64_t kGenerousNanoseconds = 60'000'000'000;

inline NoxDispatchTime deadlineIn(int64_t nanoseconds) {
    return NoxDispatchTime_make(NOX_DISPATCH_TIME_NOW, nanoseconds);
}

inline NoxDispatchTime generousDeadline() {
    return deadlineIn(kGenerousNanoseconds);
}

/// The same limit for waits measured on the steady clock (tests/support/Wait.h).
constexpr std::chrono::milliseconds kGenerousTimeout{kGenerousNanoseconds / 1'000'000};

/// Counts the lines of `text` that report a warning.
inline int countWarnings(const std::string &text) {
    // Log lines carry a time and location before the message, so a warning is a line that holds one.
    int count = 0;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        if (text.substr(lineStart, lineEnd - lineStart).find("Warning: ") != std::string::npos) ++count;
        lineStart = lineEnd + 1;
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

}  // namespace test_support::dispatch
