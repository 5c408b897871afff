// Sessions: frames from virtual devices at the advertised rate with rising timestamps, late frames
// discarded while the handler is busy, format changes while running, the loss of an open device and
// its return, freeing a session while frames flow, and a real camera when the machine has one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/capture/NoxCaptureInternal.hh"
#include "tests/capture/NoxCaptureTestSupport.hh"

namespace {

using namespace std::chrono_literals;

/// A delivery queue that the test owns.
struct Queue {
    NoxDispatchQueue queue = NoxDispatchQueue_createSerial("org.glimmerpane.tests.capture");
    ~Queue() { NoxDispatchQueue_release(queue); }
};

struct Frame {
    double time;
    double duration;
    uint64_t sequence;
    int width, height;
};

/// Records the frames a session delivers.
struct Recorder {
    Watched<std::vector<Frame>> frames;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::chrono::milliseconds work{0};

    NoxCaptureSession::SampleBufferHandler handler() {
        return [this](const NoxCaptureSampleBufferRef &sample) {
            if (active.fetch_add(1) != 0) overlapped = true;
            if (work.count()) std::this_thread::sleep_for(work);
            const NoxCapturePixelBuffer *pixels = sample->imageBuffer();
            frames.update([&](std::vector<Frame> &list) {
                list.push_back({sample->presentationTime().seconds(), sample->duration().seconds(),
                                sample->sequenceNumber(), pixels ? pixels->width : -1,
                                pixels ? pixels->height : -1});
            });
            active.fetch_sub(1);
        };
    }
    size_t count() { return frames.get().size(); }
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = 5s) {
        return frames.waitFor([count](const std::vector<Frame> &list) { return list.size() >= count; },
                              timeout);
    }
};

/// Adds a virtual device for one test and removes it afterwards.
struct VirtualDevice {
    NoxCaptureDeviceRef device;
    explicit VirtualDevice(NoxCaptureDevice::Description description)
        : device(NoxCapture_addVirtualDevice(description)) {}
    ~VirtualDevice() {
        if (device) NoxCapture_removeVirtualDevice(device->uniqueId());
    }
};

bool isBarColor(const uint8_t *pixel) {
    for (const auto &color : NoxCaptureTestPattern_barColors)
        if (memcmp(pixel, color, 4) == 0) return true;
    return false;
}

TEST(NoxCaptureSession, TestPatternDeliversAtTheAdvertisedRateWithRisingTimestamps) {
    NoxCaptureDeviceRef pattern = NoxCapture_getDeviceWithUniqueId(NoxCaptureTestPattern_uniqueId);
    ASSERT_NE(pattern, nullptr);
    Queue queue;
    Recorder recorder;
    Watched<std::vector<std::vector<uint8_t>>> firstRows;
    NoxCaptureSession session;
    session.setSampleBufferHandler(
        [&](const NoxCaptureSampleBufferRef &sample) {
            const NoxCapturePixelBuffer *pixels = sample->imageBuffer();
            if (pixels && sample->width() == 640)
                firstRows.update([&](auto &rows) {
                    rows.emplace_back(pixels->data + pixels->bytesPerRow * 10,
                                      pixels->data + pixels->bytesPerRow * 10 + 4 * 640);
                });
            recorder.handler()(sample);
        },
        queue.queue);
    ASSERT_TRUE(session.setInput(pattern));
    // 640×480 at 30 frames per second.
    ASSERT_TRUE(pattern->setActiveFormat(pattern->formats()[0], {1, 30}));
    session.startRunning();
    ASSERT_TRUE(recorder.waitForCount(1));
    const size_t before = recorder.count();
    std::this_thread::sleep_for(1000ms);
    const size_t inOneSecond = recorder.count() - before;
    session.stopRunning();
    // Never faster than advertised; on a busy machine late frames are discarded, so only a few are
    // certain to arrive.
    EXPECT_GE(inOneSecond, 2u);
    EXPECT_LE(inOneSecond, 45u);

    const std::vector<Frame> frames = recorder.frames.get();
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].time, frames[i - 1].time);
        EXPECT_GT(frames[i].sequence, frames[i - 1].sequence);
    }
    for (const Frame &frame : frames) {
        EXPECT_NEAR(frame.duration, 1.0 / 30, 1e-9);
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 480);
    }
    // Timestamps are on the monotonic clock.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_NEAR(frames.back().time, now.tv_sec + now.tv_nsec / 1e9, 5.0);

    // The bars move: the same row differs between frames, and is made of bar colours.
    const auto rows = firstRows.get();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows.front(), rows.back());
    for (size_t x = 0; x < 640; x += 37) EXPECT_TRUE(isBarColor(rows.back().data() + 4 * x)) << x;

    // Stopped means stopped.
    const size_t afterStop = recorder.count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(recorder.count(), afterStop);
}

TEST(NoxCaptureSession, LateFramesAreDiscardedNotQueued) {
    VirtualDevice fast(test_support::describeVirtualCamera("test-late", {{160, 120}}, 60));
    ASSERT_NE(fast.device, nullptr);
    Queue queue;
    Recorder recorder;
    recorder.work = 100ms;  // a handler far slower than the device
    NoxCaptureSession session;
    session.setSampleBufferHandler(recorder.handler(), queue.queue);
    ASSERT_TRUE(session.setInput(fast.device));
    session.startRunning();
    std::this_thread::sleep_for(800ms);
    session.stopRunning();
    // Whatever was in flight finishes; nothing is left queued behind it.
    NoxDispatch_sync(queue.queue, [] {});
    const size_t handled = recorder.count();
    EXPECT_FALSE(recorder.overlapped);
    EXPECT_GE(handled, 3u);
    EXPECT_LE(handled, 10u);  // 800 ms of 100 ms work
    EXPECT_GT(session.discardedFrameCount(), 10u);
    EXPECT_EQ(session.deliveredFrameCount(), handled);
    // The sequence numbers show the gaps.
    const std::vector<Frame> frames = recorder.frames.get();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_GT(frames[1].sequence - frames[0].sequence, 1u);
}

TEST(NoxCaptureSession, WithoutDiscardingFramesQueueUpToALimit) {
    VirtualDevice fast(test_support::describeVirtualCamera("test-queued", {{160, 120}}, 60));
    Queue queue;
    Recorder recorder;
    recorder.work = 50ms;
    NoxCaptureSession session;
    session.setAlwaysDiscardsLateFrames(false);
    session.setSampleBufferHandler(recorder.handler(), queue.queue);
    ASSERT_TRUE(session.setInput(fast.device));
    session.startRunning();
    std::this_thread::sleep_for(400ms);
    session.stopRunning();
    const size_t handledWhileRunning = recorder.count();
    NoxDispatch_sync(queue.queue, [] {});
    // Frames were waiting in the queue when the session stopped.
    EXPECT_GT(recorder.count(), handledWhileRunning);
    EXPECT_LE(recorder.count() - handledWhileRunning, 8u);
    EXPECT_FALSE(recorder.overlapped);
}

TEST(NoxCaptureSession, FormatChangesApplyWhileRunningUnlessTheDeviceIgnoresThem) {
    for (bool ignores : {false, true}) {
        NoxCaptureDevice::Description description = test_support::describeVirtualCamera(
            ignores ? "test-stubborn" : "test-resize", {{320, 240}, {640, 360}}, 60);
        description.ignoresSizeRequests = ignores;
        VirtualDevice virtualDevice(description);
        Queue queue;
        Recorder recorder;
        NoxCaptureSession session;
        session.setSampleBufferHandler(recorder.handler(), queue.queue);
        ASSERT_TRUE(session.setInput(virtualDevice.device));
        session.startRunning();
        ASSERT_TRUE(recorder.waitForCount(2));
        ASSERT_TRUE(virtualDevice.device->setActiveFormat(virtualDevice.device->formats()[1], {}));
        const size_t switched = recorder.count();
        ASSERT_TRUE(recorder.waitForCount(switched + 5));
        session.stopRunning();
        const Frame last = recorder.frames.get().back();
        EXPECT_EQ(last.width, ignores ? 320 : 640);
        EXPECT_EQ(last.height, ignores ? 240 : 360);
    }
}

TEST(NoxCaptureSession, LossOfTheOpenDeviceIsReportedAndItsReturnResumesFrames) {
    VirtualDevice first(test_support::describeVirtualCamera("test-unplug", {{160, 120}}, 60));
    Queue queue;
    Recorder recorder;
    NoxCaptureSession session;
    session.setSampleBufferHandler(recorder.handler(), queue.queue);
    ASSERT_TRUE(session.setInput(first.device));
    session.startRunning();
    ASSERT_TRUE(recorder.waitForCount(3));

    // The owner hears of the loss through the device's connected observer and drops the input there.
    Watched<int> lost;
    const uint64_t observer = first.device->addConnectedObserver([&](const NoxCaptureDeviceRef &device) {
        EXPECT_FALSE(device->isConnected());
        session.removeInput();
        lost.update([](int &count) { ++count; });
    });
    ASSERT_TRUE(NoxCapture_removeVirtualDevice("test-unplug"));
    ASSERT_TRUE(lost.waitFor([](int count) { return count == 1; }, 5s));
    first.device->removeConnectedObserver(observer);  // waits for the observer to return
    EXPECT_TRUE(session.isRunning());
    EXPECT_EQ(session.input(), nullptr);
    NoxDispatch_sync(queue.queue, [] {});
    const size_t afterLoss = recorder.count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(recorder.count(), afterLoss);
    std::string error;
    EXPECT_FALSE(session.setInput(first.device, &error));  // a gone device cannot be opened
    EXPECT_FALSE(error.empty());

    // The device comes back (a new object with the same id): opening it again resumes the frames.
    VirtualDevice back(test_support::describeVirtualCamera("test-unplug", {{160, 120}}, 60));
    ASSERT_NE(back.device, nullptr);
    ASSERT_EQ(NoxCapture_getDeviceWithUniqueId("test-unplug"), back.device);
    ASSERT_TRUE(session.setInput(back.device));
    EXPECT_TRUE(recorder.waitForCount(afterLoss + 3));
    first.device = nullptr;  // already removed
}

TEST(NoxCaptureSession, FreeingWhileFramesFlowIsClean) {
    Queue queue;
    NoxCaptureDeviceRef pattern = NoxCapture_getDeviceWithUniqueId(NoxCaptureTestPattern_uniqueId);
    VirtualDevice fast(test_support::describeVirtualCamera("test-free", {{64, 48}}, 60));
    std::atomic<int> handled{0};
    for (int round = 0; round < 20; ++round) {
        auto session = std::make_unique<NoxCaptureSession>();
        auto counter = std::make_shared<int>(0);  // freed with the session's handler
        session->setSampleBufferHandler(
            [&handled, counter](const NoxCaptureSampleBufferRef &sample) {
                ++*counter;
                if (sample->imageBuffer()) ++handled;
            },
            queue.queue);
        ASSERT_TRUE(session->setInput(round % 2 ? pattern : fast.device));
        session->startRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (round % 4)));
        if (round % 3 == 0) session->stopRunning();
        session.reset();
    }
    // Freeing from the handler's own queue does not wait for itself.
    auto session =
        std::make_shared<std::unique_ptr<NoxCaptureSession>>(std::make_unique<NoxCaptureSession>());
    Watched<bool> freed;
    (*session)->setSampleBufferHandler(
        [session, &freed](const NoxCaptureSampleBufferRef &) {
            if (*session) {
                session->reset();
                freed.update([](bool &value) { value = true; });
            }
        },
        queue.queue);
    ASSERT_TRUE((*session)->setInput(fast.device));
    (*session)->startRunning();
    EXPECT_TRUE(freed.waitFor([](bool value) { return value; }, 5s));
    NoxDispatch_sync(queue.queue, [] {});  // the handler has returned
    EXPECT_GT(handled.load(), 0);
}

TEST(NoxCaptureSession, ARealCameraDeliversFrames) {
    NoxCaptureDeviceRef camera;
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices())
        if (!device->isVirtual() && !device->formats().empty()) {
            camera = device;
            break;
        }
    if (!camera) GTEST_SKIP() << "no V4L2 capture device on this machine";

    Queue queue;
    Recorder recorder;
    NoxCaptureSession session;
    session.setSampleBufferHandler(recorder.handler(), queue.queue);
    std::string error;
    if (!session.setInput(camera, &error)) GTEST_SKIP() << camera->path() << " can't be opened: " << error;
    session.startRunning();
    EXPECT_TRUE(recorder.waitForCount(3, 10s)) << camera->localizedName() << " (" << camera->path() << ")";
    session.stopRunning();
    for (const Frame &frame : recorder.frames.get()) {
        EXPECT_GT(frame.width, 0);
        EXPECT_GT(frame.height, 0);
    }
}

}  // namespace
