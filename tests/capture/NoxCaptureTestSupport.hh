#pragma once

// Shared helpers of the capture tests: virtual device descriptions and waiting for conditions.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/capture/NoxCapture.h"

/// A virtual device with the given formats (BGRA test pattern), all running up to `fastestRate`.
inline NoxCaptureDevice::Description makeVirtualDescription(const std::string &uniqueId,
                                                            std::initializer_list<std::pair<int, int>> sizes,
                                                            int fastestRate = 30) {
    NoxCaptureDevice::Description description;
    description.uniqueId = uniqueId;
    description.localizedName = "Virtual " + uniqueId;
    for (const auto &[width, height] : sizes) {
        NoxCaptureFormat format;
        format.width = width;
        format.height = height;
        NoxCaptureFrameRateRange range;
        range.minFrameRate = 1;
        range.maxFrameRate = fastestRate;
        range.minFrameDuration = {1, fastestRate};
        range.maxFrameDuration = {1, 1};
        format.frameRateRanges.push_back(range);
        description.formats.push_back(format);
    }
    return description;
}

/// A value guarded by a mutex, with waiting for a condition on it.
template <typename T>
class Watched {
public:
    void update(const std::function<void(T &)> &change) {
        {
            std::lock_guard lock(mutex_);
            change(value_);
        }
        changed_.notify_all();
    }
    bool waitFor(const std::function<bool(const T &)> &condition, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(value_); });
    }
    T get() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    T value_{};
};
