#pragma once

// Helpers of the video tests: recording the frames a capture delivers. Virtual cameras, waiting and work
// run off the main thread while it serves its queue come from tests/support.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "node/nox.video/NoxVideoCaptureInternal.hh"
#include "runtime/core/NoxEventLoop.h"
#include "tests/support/MainLoop.h"
#include "tests/support/VirtualCamera.h"
#include "tests/support/Wait.h"

#if defined(__SANITIZE_THREAD__)
#include <cstdlib>
// llvmpipe's rasterizer threads hand work over in ways ThreadSanitizer doesn't see; under it, llvmpipe
// rasterizes on the calling thread.
static const int videoTestSingleThreadedRasterizer = setenv("LP_NUM_THREADS", "0", 0);
#endif

namespace test_support::video {

using namespace std::chrono_literals;

struct FrameRecord {
    double timestamp = 0;
    double duration = 0;
    unsigned long width = 0;
    unsigned long height = 0;
    GLenum target = 0;
};

/// What the frame callback saw. Frame callbacks are plain functions, so the log is process-wide; each
/// test resets it.
class FrameLog {
public:
    static FrameLog &shared() {
        static FrameLog *log = new FrameLog;
        return *log;
    }

    /// The frame callback: records the frame and keeps its image as the latest.
    static void record(NoxVideoFrame frame) { shared().add(frame); }

    void reset() {
        NoxImage previous;
        {
            std::lock_guard lock(mutex_);
            frames_.clear();
            previous = std::exchange(last_, nullptr);
        }
        NoxImage_release(previous);
    }
    std::vector<FrameRecord> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    /// The latest image, with a reference for the caller.
    NoxImage takeLastImage() {
        std::lock_guard lock(mutex_);
        NoxImage_retain(last_);
        return last_;
    }
    bool callbacksOverlapped() const { return overlapped_; }

private:
    void add(NoxVideoFrame frame) {
        if (active_.fetch_add(1) != 0) overlapped_ = true;
        NoxImage_retain(frame.image);
        NoxImage previous;
        {
            std::lock_guard lock(mutex_);
            FrameRecord entry{frame.timestamp, frame.duration, 0, 0, 0};
            if (frame.image) {
                entry.width = frame.image->pixelsWide;
                entry.height = frame.image->pixelsHigh;
                entry.target = static_cast<GLenum>(frame.image->glTextureTarget);
            }
            frames_.push_back(entry);
            previous = std::exchange(last_, frame.image);
        }
        NoxImage_release(previous);
        changed_.notify_all();
        active_.fetch_sub(1);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FrameRecord> frames_;
    NoxImage last_ = nullptr;
    std::atomic<int> active_{0};
    std::atomic<bool> overlapped_{false};
};

/// A device value that names a unique id, matched by id only.
inline NoxVideoInputDevice deviceWithId(const std::string &uniqueId) {
    return NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, uniqueId.c_str(), "");
}

/// Releases a capture and waits until it has been freed.
inline void releaseAndWait(NoxVideoCapture capture) {
    NoxRelease(capture);
    EXPECT_TRUE(test_support::pollUntil([&] { return !NoxHeap_isLive(capture, NoxVideoCapture_free); }));
}

}  // namespace test_support::video
