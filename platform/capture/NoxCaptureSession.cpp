// Capture sessions: a capture thread per running session streams the input device and hands frames,
// as sample buffers, to the handler's serial queue. A frame that arrives while the handler is still busy
// with the previous one is discarded at the source, before it is copied or drawn.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

namespace {
/// The most frames queued for the handler when late frames are not discarded.
constexpr int maximumQueuedFrames = 8;
}  // namespace

/// Thread-safety: `control` guards the input, the source, the running flag and the capture thread;
/// `delivery` guards the handler and its queue; the atomics and `wake` on any thread.
struct NoxCaptureSession::Core : std::enable_shared_from_this<NoxCaptureSession::Core> {
    // Input and capture thread, changed under `control`.
    nox::Mutex control;
    NoxCaptureDeviceRef input NOX_GUARDED_BY(control);
    std::unique_ptr<NoxCaptureSource> source NOX_GUARDED_BY(control);
    // Records what the caller asked for, not whether frames flow. A loop that ends on a lost
    // device leaves it true, so a later setInput starts capturing without another startRunning.
    bool running NOX_GUARDED_BY(control) = false;
    std::thread thread NOX_GUARDED_BY(control);
    std::atomic<bool> loopRunning{false};
    std::atomic<bool> stopRequested{false};
    // Non-blocking because drainWake reads until the counter is empty; a blocking read would hang
    // there.
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    // Delivery, changed under `delivery`.
    nox::Mutex delivery;
    SampleBufferHandler handler NOX_GUARDED_BY(delivery);
    NoxDispatchQueue queue NOX_GUARDED_BY(delivery) = nullptr;
    std::atomic<bool> discardLate{true};
    std::atomic<int> inFlight{0};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> discarded{0};
    const std::shared_ptr<NoxCaptureBytePool> pool = std::make_shared<NoxCaptureBytePool>();

    ~Core() {
        if (wake >= 0) close(wake);
    }

    void signalWake() {
        const uint64_t one = 1;
        if (write(wake, &one, sizeof one) < 0) {
            // Already signalled.
        }
    }

    void drainWake() {
        uint64_t count;
        while (read(wake, &count, sizeof count) > 0) {
        }
    }

    void startThreadLocked() NOX_REQUIRES(control) {
        if (!running || !input || !source) return;
        if (thread.joinable()) {
            if (loopRunning) return;
            thread.join();  // the loop ended by itself (device lost)
        }
        // Both resets come before the new thread exists. A stop flag or wake signal left by the
        // previous stopThreadLocked would otherwise end the new loop at once or wake it for
        // nothing.
        stopRequested = false;
        drainWake();
        loopRunning = true;
        thread = std::thread(&Core::captureLoop, this, input, source.get());
    }

    // Sets the flag before signalling, so a loop woken from poll finds it at the top of its next
    // pass. Joining with `control` held works because captureLoop itself locks `delivery` and the
    // device state's mutex but not `control`. Once this returns, the thread no longer uses the raw
    // source pointer, so the caller may reset `source`.
    void stopThreadLocked() NOX_REQUIRES(control) {
        if (!thread.joinable()) return;
        stopRequested = true;
        signalWake();
        thread.join();
    }

    bool wantsFrame() NOX_EXCLUDES(delivery) {
        nox::Lock lock(delivery);
        if (!handler || !queue) return false;
        // When late frames are discarded, one sample in flight refuses the next. Otherwise 7 in
        // flight still admit an eighth and 8 refuse a ninth. The count is raised by offer on this
        // same thread, so it can't grow between this check and the offer.
        return discardLate ? inFlight.load() == 0 : inFlight.load() < maximumQueuedFrames;
    }

    void offer(NoxCaptureSourceFrame &frame) {
        NoxCaptureSampleBuffer::Timing timing;
        timing.presentationTime = frame.presentationTime;
        timing.duration = frame.duration;
        timing.sequenceNumber = frame.sequenceNumber;
        timing.pixelAspectHorizontal = frame.pixelAspectHorizontal;
        timing.pixelAspectVertical = frame.pixelAspectVertical;
        auto sample =
            std::make_shared<const NoxCaptureSampleBuffer>(frame.raw, timing, std::move(frame.owned));
        NoxDispatchQueue target;
        {
            // The queue may have been replaced or cleared since wantsFrame looked, so it is read
            // again here. The extra reference keeps it valid through the dispatch, which happens
            // outside the lock.
            nox::Lock lock(delivery);
            target = queue;
            if (!target) {
                ++discarded;
                return;
            }
            NoxDispatchQueue_retain(target);
            ++inFlight;
        }
        ++delivered;
        // The block shares ownership of Core, so a sample still queued can run deliver after the
        // session object is gone.
        NoxDispatch_async(target,
                          [core = shared_from_this(), sample = std::move(sample)] { core->deliver(sample); });
        NoxDispatchQueue_release(target);
    }

    void deliver(const NoxCaptureSampleBufferRef &sample) {
        SampleBufferHandler current;
        {
            // The handler is copied and then called without the lock, so it may itself call
            // setSampleBufferHandler, and a slow one doesn't hold up wantsFrame on the capture
            // thread.
            nox::Lock lock(delivery);
            current = handler;
        }
        if (current) current(sample);
        // Lowered even when no handler was found; otherwise the count would stay up and wantsFrame
        // would go on refusing frames.
        --inFlight;
    }

    void captureLoop(NoxCaptureDeviceRef device, NoxCaptureSource *stream) {
        NoxCaptureDeviceState &state = device->state();
        {
            nox::Lock lock(state.mutex);
            state.wakeDescriptors.insert(wake);
        }
        // A start value meant to differ from the device's generation, so the first pass starts the
        // stream through the same branch as a later configuration change.
        uint64_t generation = UINT64_MAX;
        bool streaming = false;
        bool quiet = false;  // after an error without a frame, wait a little before polling the device again
        while (!stopRequested) {
            if (!device->isConnected()) break;  // whoever noticed it has told the observers
            NoxCaptureFormat format;
            NoxCaptureTime duration;
            uint64_t current;
            {
                nox::Lock lock(state.mutex);
                current = state.configurationGeneration;
                format = state.activeFormat;
                duration = state.activeFrameDuration;
            }
            if (current != generation) {
                generation = current;
                if (streaming) stream->stop();
                std::string error = "the device has no formats";
                streaming = format.width > 0 && stream->start(format, duration, &error);
                if (!streaming)
                    NOX_LOG(NoxLogError, "Couldn't start %s at %s %dx%d: %s", device->localizedName().c_str(),
                            NoxCapturePixelFormat_getName(format.pixelFormat).c_str(), format.width,
                            format.height, error.c_str());
            }
            // poll ignores a negative descriptor. After a failed start the loop therefore sleeps
            // until `wake` is signalled, and after an error it leaves the device out for one wait
            // of 20 ms instead of spinning on POLLERR. The zeroed revents make an interrupted poll
            // fall through to the next pass.
            pollfd descriptors[2] = {{wake, POLLIN, 0},
                                     {streaming && !quiet ? stream->pollDescriptor() : -1, POLLIN, 0}};
            if (poll(descriptors, 2, quiet ? 20 : -1) < 0 && errno != EINTR) {
                NOX_LOG(NoxLogError, "poll failed: %s", strerror(errno));
                break;
            }
            quiet = false;
            if (descriptors[0].revents & POLLIN) drainWake();
            const short ready = descriptors[1].revents;
            if (!(ready & (POLLIN | POLLERR | POLLHUP))) continue;
            const bool wanted = wantsFrame();
            NoxCaptureSourceFrame frame;
            // An unwanted frame is still taken, with no pool so that nothing is copied. Left in
            // the source, it would keep the descriptor readable and the loop spinning.
            const NoxCaptureSource::Take taken = stream->take(wanted ? pool.get() : nullptr, frame);
            if (taken == NoxCaptureSource::Take::Lost ||
                (taken == NoxCaptureSource::Take::Nothing && (ready & (POLLERR | POLLHUP)) &&
                 !device->isVirtual() && access(device->path().c_str(), F_OK) != 0)) {
                NoxCapture_deviceWasLost(device);
                break;
            }
            if (taken == NoxCaptureSource::Take::Frame) {
                if (wanted && frame.raw.bytes)
                    offer(frame);
                else
                    ++discarded;
            } else if (ready & (POLLERR | POLLHUP)) {
                quiet = true;
            }
        }
        if (streaming) stream->stop();
        {
            nox::Lock lock(state.mutex);
            state.wakeDescriptors.erase(wake);
        }
        // Comes last, after the stream has stopped: startThreadLocked reads false as leave to join
        // this thread and start another on the same source.
        loopRunning = false;
    }
};

NoxCaptureSession::NoxCaptureSession() : core_(std::make_shared<Core>()) {}

NoxCaptureSession::~NoxCaptureSession() {
    {
        nox::Lock lock(core_->control);
        core_->running = false;
        core_->stopThreadLocked();
        core_->source.reset();
        core_->input.reset();
    }
    NoxDispatchQueue queue;
    {
        nox::Lock lock(core_->delivery);
        core_->handler = nullptr;
        queue = core_->queue;
        core_->queue = nullptr;
    }
    // A sync from the queue's own handler would wait for itself, so it is skipped when the session
    // is destroyed there.
    if (queue) {
        // A buffer being handled finishes first; buffers queued after it find no handler.
        if (!NoxDispatchQueue_isCurrent(queue)) NoxDispatch_sync(queue, [] {});
        NoxDispatchQueue_release(queue);
    }
}

bool NoxCaptureSession::setInput(const NoxCaptureDeviceRef &device, std::string *error) {
    nox::Lock lock(core_->control);
    core_->stopThreadLocked();
    // The old source is closed before the new one is opened, so setting the same device again
    // doesn't compete with its own stream. If opening then fails, the session is left without an
    // input.
    core_->source.reset();
    core_->input.reset();
    if (!device) {
        if (error) *error = "no device";
        return false;
    }
    std::unique_ptr<NoxCaptureSource> source = device->openSource(error);
    if (!source) return false;
    core_->input = device;
    core_->source = std::move(source);
    core_->startThreadLocked();
    return true;
}

void NoxCaptureSession::removeInput() {
    nox::Lock lock(core_->control);
    core_->stopThreadLocked();
    core_->source.reset();
    core_->input.reset();
}

NoxCaptureDeviceRef NoxCaptureSession::input() const {
    nox::Lock lock(core_->control);
    return core_->input;
}

void NoxCaptureSession::setSampleBufferHandler(SampleBufferHandler handler, NoxDispatchQueue queue) {
    // Retained before the previous queue is released, so passing the same queue again can't drop
    // its last reference in between.
    if (queue) NoxDispatchQueue_retain(queue);
    NoxDispatchQueue previous;
    {
        nox::Lock lock(core_->delivery);
        core_->handler = std::move(handler);
        previous = core_->queue;
        core_->queue = queue;
    }
    if (previous) NoxDispatchQueue_release(previous);
}

void NoxCaptureSession::setAlwaysDiscardsLateFrames(bool discard) {
    core_->discardLate = discard;
}

void NoxCaptureSession::startRunning() {
    nox::Lock lock(core_->control);
    core_->running = true;
    core_->startThreadLocked();
}

void NoxCaptureSession::stopRunning() {
    nox::Lock lock(core_->control);
    core_->running = false;
    core_->stopThreadLocked();
}

bool NoxCaptureSession::isRunning() const {
    nox::Lock lock(core_->control);
    return core_->running;
}

uint64_t NoxCaptureSession::deliveredFrameCount() const {
    return core_->delivered;
}
// Counts frames refused by wantsFrame, frames without bytes and frames whose queue was gone by the
// time of the offer. Stopping and restarting doesn't reset it.
uint64_t NoxCaptureSession::discardedFrameCount() const {
    return core_->discarded;
}
