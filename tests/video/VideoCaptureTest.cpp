// Captures over virtual devices: finding the device, frames with timestamps from 0, exact pixels
// (orientation and channel order), pixel aspect, the size retry, callbacks swapped while running, a
// device unplugged and plugged back in, and freeing while frames flow.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/video/VideoTestSupport.hh"

namespace {

using namespace test_support::video;
using test_support::runOffMainThread;

// The frame log is one shared object that outlives a test, so it is emptied on both sides: tests
// compare absolute counts and take index 0 as their own first frame.
class NoxVideoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { FrameLog::shared().reset(); }
    void TearDown() override { FrameLog::shared().reset(); }
};

/// A retained capture of `device`, or null.
NoxVideoCapture makeCapture(NoxVideoInputDevice device,
                            NoxVideoCaptureFrameCallback callback = FrameLog::record) {
    // The retain gives the test a reference of its own, which it hands back through releaseAndWait
    // or NoxRelease.
    NoxVideoCapture capture = NoxVideoCapture_make(device, callback);
    NoxRetain(capture);
    return capture;
}

// The device of a running capture changes when a camera is unplugged or arrives, so it is read
// under the capture's mutex. The reference is copied before the lock ends.
NoxCaptureDeviceRef deviceOf(NoxVideoCapture capture) {
    nox::Lock lock(capture->mutex);
    return capture->device;
}

/// A sample buffer of solid BGRA rows: the top half `top`, the bottom half `bottom` (B, G, R, A), each row
/// followed by `padding` bytes of noise.
NoxCaptureSampleBufferRef makeSample(int width, int height, double seconds, const uint8_t top[4],
                                     const uint8_t bottom[4], int32_t aspectH = 1, int32_t aspectV = 1,
                                     size_t padding = 0) {
    // Bytes from one row to the next: 8 pixels with 2 bytes of padding give 34, which is not a
    // whole number of pixels.
    const size_t line = static_cast<size_t>(width) * 4 + padding;
    // The noise stays visible in the padding alone, so code that takes rows as tightly packed
    // picks up wrong colours.
    std::vector<uint8_t> bytes(line * height, 0x5A);
    // With an odd height the middle row belongs to the bottom half.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            memcpy(&bytes[static_cast<size_t>(y) * line + x * 4], y < height / 2 ? top : bottom, 4);
    NoxCaptureRawFrame raw{NoxCapturePixelFormat_BGRA32, width, height, line, bytes.data(), bytes.size()};
    NoxCaptureSampleBuffer::Timing timing;
    timing.presentationTime = NoxCaptureTime::fromNanoseconds(static_cast<int64_t>(seconds * 1e9));
    // A thirtieth of a second, whatever rate the virtual camera has; this lets a test tell the
    // sample's own duration from the camera's.
    timing.duration = {1, 30};
    timing.pixelAspectHorizontal = aspectH;
    timing.pixelAspectVertical = aspectV;
    // The pixels live in a local vector that ends with this function, so the sample buffer has to
    // hold a copy.
    return NoxCaptureSampleBuffer::makeCopy(raw, timing);
}

/// Hands a sample buffer to the capture on its own queue, as its session does.
void deliver(NoxVideoCapture capture, const NoxCaptureSampleBufferRef &sample) {
    // The call returns after the capture has dealt with the sample, callback included, so a test
    // can look at the log straight away without polling. It also keeps the references captured by
    // the block valid.
    NoxDispatch_sync(capture->queue, [&] { NoxVideoCapture_deliverSampleBuffer(capture, sample); });
}

TEST_F(NoxVideoCaptureTest, FindsTheRequestedDevice) {
    runOffMainThread([] {
        NoxCaptureDevice::Description description =
            test_support::describeVirtualCamera("video-test-find", {{320, 240}}, 60);
        description.localizedName = "Findable Camera";
        test_support::VirtualCamera device(description);
        ASSERT_TRUE(device.device);
        struct Case {
            const char *what;
            NoxVideoInputDevice requested;
            // Null where no device may match; the capture is then expected to be pending.
            NoxCaptureDeviceRef expected;
        } cases[] = {
            {"empty id and name: the default device",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "", ""), NoxCapture_getDefaultDevice()},
            {"null texts: the default device",
             NoxVideoInputDevice{NoxVideoInputDevice_MatchIdThenName, nullptr, nullptr},
             NoxCapture_getDefaultDevice()},
            {"by id", deviceWithId("video-test-find"), device.device},
            {"id missing, name contained in the readable name",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchIdThenName, "gone", "dable Cam"),
             device.device},
            {"the name comparison is case-sensitive",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchIdThenName, "gone", "findable"), nullptr},
            {"match by id only ignores the name",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "gone", "Findable"), nullptr},
        };
        for (Case &c : cases) {
            SCOPED_TRACE(c.what);
            // The lookup is checked by itself first, then through a capture made from the same
            // request, which must settle on the same device.
            EXPECT_EQ(NoxVideoCapture_findDevice(c.requested), c.expected);
            NoxVideoCapture capture = makeCapture(c.requested, nullptr);
            ASSERT_NE(capture, nullptr);
            EXPECT_EQ(deviceOf(capture), c.expected);
            // A capture without its device waits for it.
            EXPECT_EQ(NoxVideoCapture_isPending(capture), c.expected == nullptr);
            releaseAndWait(capture);
            // The request's texts are still needed by the lookup and the capture above, so it is
            // given up last. One case has null texts, which this pair has to accept as well.
            NoxVideoInputDevice_retain(c.requested);
            NoxVideoInputDevice_release(c.requested);
        }
    });
}

TEST_F(NoxVideoCaptureTest, FramesStartAtZeroAndRise) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-frames", {{320, 240}}, 60));
        ASSERT_TRUE(device.device);
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-frames"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_startListening(capture);
        // Eight frames take a little over an eighth of a second at 60 frames per second and give
        // seven steps to compare.
        ASSERT_TRUE(FrameLog::shared().waitForCount(8));
        NoxVideoCapture_stopListening(capture);
        const std::vector<FrameRecord> frames = FrameLog::shared().frames();
        // Exactly 0, with no tolerance, because the first frame is the origin that later times are
        // measured from.
        EXPECT_EQ(frames[0].timestamp, 0.0);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
        for (const FrameRecord &frame : frames) {
            // The duration follows from the camera's rate of 60 frames per second.
            EXPECT_NEAR(frame.duration, 1.0 / 60, 1e-9);
            EXPECT_EQ(frame.width, 320u);
            EXPECT_EQ(frame.height, 240u);
            EXPECT_EQ(frame.target, static_cast<GLenum>(GL_TEXTURE_2D));
        }
        EXPECT_FALSE(FrameLog::shared().callbacksOverlapped());
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, ImagesAreUprightWithTheirOwnColours) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-pixels", {{8, 8}}, 60));
        // Listening is not started here, so the frames in the log are the ones delivered by hand
        // and their number can be checked exactly.
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-pixels"));
        ASSERT_NE(capture, nullptr);
        // Blue, green and red differ widely within both colours, so swapped channels can't stay
        // within the tolerance of 1 used below.
        const uint8_t orange[4] = {0x10, 0x80, 0xF0, 0xFF};  // B G R A
        const uint8_t teal[4] = {0xC0, 0x90, 0x20, 0xFF};
        // Rows tightly packed, padded by whole pixels, and padded by a part of one.
        for (size_t padding : {0, 16, 2}) {
            SCOPED_TRACE(padding);
            deliver(capture, makeSample(8, 8, 5.0, orange, teal, 1, 1, padding));
            // The image passes to the test, which therefore releases it at the end of the round.
            NoxImage image = FrameLog::shared().takeLastImage();
            ASSERT_NE(image, nullptr);
            // Image rows come bottom first: the bottom half (teal) is read first, the top half (orange) last.
            const unsigned char *pixels = NoxImage_getBuffer(image, GL_BGRA);
            ASSERT_NE(pixels, nullptr);
            // The first 32 pixels are the four lower rows. Alpha is left out of the comparison,
            // and a difference of 1 leaves room for rounding.
            for (int i = 0; i < 8 * 8; ++i)
                for (int channel = 0; channel < 3; ++channel)
                    ASSERT_NEAR(pixels[i * 4 + channel], (i < 8 * 4 ? teal : orange)[channel], 1)
                        << i << "/" << channel;
            NoxImage_release(image);
        }
        // One frame per padding; taking an image out of the log does not lower the count.
        EXPECT_EQ(FrameLog::shared().count(), 3u);
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, PixelAspectWidensTheImage) {
    runOffMainThread([] {
        NoxCaptureDevice::Description description =
            test_support::describeVirtualCamera("video-test-aspect", {{720, 480}}, 60);
        // Pixels are 4:3, wider than high, so 720 columns have to become 720 * 4 / 3 = 960 square
        // ones while the height stays 480.
        description.formats[0].pixelAspectHorizontal = 4;
        description.formats[0].pixelAspectVertical = 3;
        test_support::VirtualCamera device(description);
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-aspect"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_startListening(capture);
        ASSERT_TRUE(FrameLog::shared().waitForCount(2));
        NoxVideoCapture_stopListening(capture);
        for (const FrameRecord &frame : FrameLog::shared().frames()) {
            EXPECT_EQ(frame.width, 960u);
            EXPECT_EQ(frame.height, 480u);
        }
        // Square pixels keep the width.
        const uint8_t grey[4] = {128, 128, 128, 255};
        // The aspect comes with the sample and not from the device's format: this one says 1:1 and
        // keeps its 720 columns although the camera is set to 4:3. It also shows that a sample
        // delivered after stopListening still reaches the callback.
        deliver(capture, makeSample(720, 480, 1, grey, grey, 1, 1));
        EXPECT_EQ(FrameLog::shared().frames().back().width, 720u);
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, TimestampsCountFromTheFirstFrame) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-times", {{4, 4}}, 60));
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-times"));
        ASSERT_NE(capture, nullptr);
        const uint8_t black[4] = {0, 0, 0, 255};
        // The first sample sets the origin at 100.25, so the next two land at 0.25 and 0.75. The
        // gaps differ on purpose: times counted up from a fixed frame length would not match.
        for (double seconds : {100.25, 100.5, 101.0})
            deliver(capture, makeSample(4, 4, seconds, black, black));
        const std::vector<FrameRecord> frames = FrameLog::shared().frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].timestamp, 0.0);
        EXPECT_NEAR(frames[1].timestamp, 0.25, 1e-9);
        EXPECT_NEAR(frames[2].timestamp, 0.75, 1e-9);
        // This is the sample's 1/30, not the 1/60 of the camera's rate.
        EXPECT_NEAR(frames[0].duration, 1.0 / 30, 1e-12);
        releaseAndWait(capture);
    });
}

// Written by the callback on the capture's queue and read by the test's thread, hence atomic. The
// pointer serves to ask the heap about the image, which may be gone by then, so it must not be
// dereferenced.
std::atomic<NoxImage> droppedImage{nullptr};
/// A callback that doesn't keep frames, as the frame trigger does with a frame it can't take.
void dropFrame(NoxVideoFrame frame) {
    // Noted before the frame is let go, since the release below may free the image.
    droppedImage = frame.image;
    // A frame that nobody has retained yet is freed by going up to one reference and back to zero;
    // a release without the retain would be one too many.
    NoxVideoFrame_retain(frame);
    NoxVideoFrame_release(frame);
}

TEST_F(NoxVideoCaptureTest, FramesAreFreedOnceWhetherDroppedByTheCallbackOrForWantOfOne) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-drop", {{4, 4}}, 60));
        const uint8_t grey[4] = {60, 60, 60, 255};
        // With dropFrame the callback gives the frame up; with a null callback the capture has to
        // free it itself. Both ways must free once.
        for (NoxVideoCaptureFrameCallback callback :
             {dropFrame, static_cast<NoxVideoCaptureFrameCallback>(nullptr)}) {
            NoxVideoCapture capture = makeCapture(deviceWithId("video-test-drop"), callback);
            ASSERT_NE(capture, nullptr);
            // The heap's complaints about wrong releases are looked for in the error output, so it
            // is collected while the frames pass through.
            testing::internal::CaptureStderr();
            for (int i = 0; i < 3; ++i) deliver(capture, makeSample(4, 4, i, grey, grey));
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(log.find("not registered"), std::string::npos) << log;
            EXPECT_EQ(log.find("more often than it was retained"), std::string::npos) << log;
            // With the null callback nothing stores an image, and droppedImage would still hold
            // the one from the round before.
            if (callback) {
                EXPECT_NE(droppedImage.load(), nullptr);
                EXPECT_FALSE(NoxHeap_isLive(droppedImage.load(), NoxImage_free));
            }
            releaseAndWait(capture);
        }
    });
}

TEST_F(NoxVideoCaptureTest, TenFramesOfTheWrongSizeAreDroppedOverTheCapturesLife) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-retry", {{16, 16}, {8, 8}}, 60));
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-retry"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_setSize(capture, 8, 8);
        // Taken after setSize, so that activations made by opening the device and by the first
        // request don't count towards the ten below.
        const uint64_t activations = capture->formatActivationCount;
        const uint8_t grey[4] = {90, 90, 90, 255};
        for (int i = 0; i < 10; ++i) deliver(capture, makeSample(16, 16, i, grey, grey));
        EXPECT_EQ(FrameLog::shared().count(), 0u);
        EXPECT_EQ(capture->sizeRetryCount, 10);
        // Each dropped frame asked for the size again.
        EXPECT_EQ(capture->formatActivationCount - activations, 10u);
        // Frames of the requested size pass meanwhile, and don't reset the count.
        deliver(capture, makeSample(8, 8, 10, grey, grey));
        EXPECT_EQ(FrameLog::shared().count(), 1u);
        // The first of these raises the retry count from 10 to 11, which is past the limit, so it
        // is let through. The other two pass without raising it further: the log goes from 1 to 4
        // while the count stays at 11.
        for (int i = 11; i < 14; ++i) deliver(capture, makeSample(16, 16, i, grey, grey));
        EXPECT_EQ(FrameLog::shared().count(), 4u);
        EXPECT_EQ(capture->sizeRetryCount, 11);
        EXPECT_EQ(FrameLog::shared().frames().back().width, 16u);
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, CameraThatIgnoresTheSizeIsAcceptedAfterTenTries) {
    runOffMainThread([] {
        NoxCaptureDevice::Description description =
            test_support::describeVirtualCamera("video-test-stubborn", {{64, 48}, {32, 24}}, 60);
        // The camera keeps sending its first format, 64 by 48, however often 32 by 24 is asked
        // for.
        description.ignoresSizeRequests = true;
        test_support::VirtualCamera device(description);
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-stubborn"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_setSize(capture, 32, 24);
        NoxVideoCapture_startListening(capture);
        ASSERT_TRUE(FrameLog::shared().waitForCount(2));
        NoxVideoCapture_stopListening(capture);
        // Ten frames are dropped and the eleventh is the first to pass, which leaves the count at
        // 11.
        EXPECT_EQ(capture->sizeRetryCount, 11);
        // Ten dropped frames and the two that were waited for.
        EXPECT_GE(capture->session->deliveredFrameCount(), 12u);
        EXPECT_EQ(FrameLog::shared().frames()[0].width, 64u);
        // Dropped frames must not set the origin of the timestamps; otherwise the first accepted
        // frame would start at about ten frame lengths.
        EXPECT_EQ(FrameLog::shared().frames()[0].timestamp, 0.0);
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, ANullCallbackDropsFramesUntilOneIsSetAgain) {
    runOffMainThread([] {
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-callback", {{32, 24}}, 60));
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-callback"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_startListening(capture);
        ASSERT_TRUE(FrameLog::shared().waitForCount(2));
        NoxVideoCapture_setCallback(capture, nullptr);
        // The empty block waits for work queued before it, so the count taken next can no longer
        // grow through the old callback.
        NoxDispatch_sync(capture->queue, [] {});  // a frame in flight may still reach the old callback
        const size_t before = FrameLog::shared().count();
        // The session counts frames whether or not a callback takes them. Waiting for four more
        // proves that frames kept coming, so an unchanged log means they were dropped and not that
        // the camera had stopped.
        const uint64_t delivered = capture->session->deliveredFrameCount();
        ASSERT_TRUE(test_support::pollUntil(
            [&] { return capture->session->deliveredFrameCount() >= delivered + 4; }));
        EXPECT_EQ(FrameLog::shared().count(), before);
        NoxVideoCapture_setCallback(capture, FrameLog::record);
        // Counted from the earlier total, because the log still holds the frames from before the
        // gap.
        EXPECT_TRUE(FrameLog::shared().waitForCount(before + 2));
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, UnpluggedDeviceIsReopenedWithTimestampsFromZero) {
    runOffMainThread([] {
        const NoxCaptureDevice::Description description =
            test_support::describeVirtualCamera("video-test-replug", {{32, 24}, {64, 48}}, 60);
        // Held by pointer so that the test can destroy the camera and make it again while the
        // capture lives on.
        auto device = std::make_unique<test_support::VirtualCamera>(description);
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-replug"));
        ASSERT_NE(capture, nullptr);
        NoxVideoCapture_setSize(capture, 64, 48);
        NoxVideoCapture_startListening(capture);
        ASSERT_TRUE(FrameLog::shared().waitForCount(4));
        EXPECT_GT(FrameLog::shared().frames().back().timestamp, 0.0);

        testing::internal::CaptureStderr();
        device.reset();  // unplugged
        // The result is kept and asserted after the error output has been collected; an assertion
        // in between would leave the test with the output still redirected.
        const bool pending = test_support::pollUntil([&] { return NoxVideoCapture_isPending(capture); });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(pending);
        // The second pair of quotes is empty because the device was requested by its id, without a
        // name.
        const std::string warning =
            "Warning: Device with ID \"video-test-replug\" (\"\") was disconnected.  I'll keep looking for "
            "it.";
        EXPECT_NE(log.find(warning), std::string::npos) << log;
        // The first and the last place where the warning occurs are the same, so it was printed
        // once.
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
        {
            // These fields change while devices come and go, so they are read under the mutex, in
            // a block that ends before the test waits on the queue.
            nox::Lock lock(capture->mutex);
            EXPECT_FALSE(capture->hasDeviceInput);
            EXPECT_EQ(capture->connectedObserverToken, 0u);
        }
        // Lets a frame that was already queued get through before the count is taken.
        NoxDispatch_sync(capture->queue, [] {});
        const size_t whileAway = FrameLog::shared().count();
        // Long enough for about six frames at 60 per second, had the camera still been sending.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(FrameLog::shared().count(), whileAway);

        // A new device object with the same id, which is what the capture looks for.
        device = std::make_unique<test_support::VirtualCamera>(description);  // plugged back in
        ASSERT_TRUE(FrameLog::shared().waitForCount(whileAway + 3));
        EXPECT_FALSE(NoxVideoCapture_isPending(capture));
        // The capture must hold the new object and not a reference to the one that was unplugged.
        EXPECT_EQ(deviceOf(capture), device->device);
        const std::vector<FrameRecord> frames = FrameLog::shared().frames();
        // The log had whileAway entries before the camera came back, so this index is the first
        // frame of the reopened device, and time starts again there.
        EXPECT_EQ(frames[whileAway].timestamp, 0.0);
        EXPECT_GT(frames[whileAway + 1].timestamp, 0.0);
        // The requested size was applied again.
        EXPECT_EQ(frames.back().width, 64u);
        // The format asked for is the second in the list, so a device reopened without the request
        // being repeated would be expected to show 32.
        EXPECT_EQ(device->device->activeFormat().width, 64);
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, CaptureMadeBeforeItsDeviceStartsWhenItArrives) {
    runOffMainThread([] {
        NoxVideoCapture capture = makeCapture(deviceWithId("video-test-late"));
        ASSERT_NE(capture, nullptr);
        EXPECT_TRUE(NoxVideoCapture_isPending(capture));
        // Listening is asked for while there is no device. The request has to be remembered, since
        // the test doesn't repeat it once the camera appears.
        NoxVideoCapture_startListening(capture);
        test_support::VirtualCamera device(
            test_support::describeVirtualCamera("video-test-late", {{32, 24}}, 60));
        ASSERT_TRUE(FrameLog::shared().waitForCount(2));
        EXPECT_EQ(FrameLog::shared().frames()[0].timestamp, 0.0);
        EXPECT_FALSE(NoxVideoCapture_isPending(capture));
        releaseAndWait(capture);
    });
}

TEST_F(NoxVideoCaptureTest, FreedWhileFramesFlow) {
    // Made outside the rounds, so one camera serves the four captures in turn.
    test_support::VirtualCamera device(
        test_support::describeVirtualCamera("video-test-free", {{64, 48}}, 120));
    for (int round = 0; round < 4; ++round) {
        NoxVideoCapture capture = nullptr;
        runOffMainThread([&] {
            capture = makeCapture(deviceWithId("video-test-free"));
            ASSERT_NE(capture, nullptr);
            NoxVideoCapture_startListening(capture);
            // The log isn't emptied between rounds, so the target is relative to its current
            // count. Waiting for two new frames makes sure that the capture is freed while frames
            // really are arriving.
            ASSERT_TRUE(FrameLog::shared().waitForCount(FrameLog::shared().count() + 2));
            // Rounds 1 and 3 free the capture on this thread, rounds 0 and 2 on the main thread
            // below.
            if (round % 2) releaseAndWait(capture);
        });
        // An assertion that fails inside the lambda leaves just the lambda, so the capture can
        // still be null here.
        if (round % 2 == 0 && capture) {
            // The last release on the main thread: freeing goes to a background thread, which the main
            // thread serves while it waits.
            NoxRelease(capture);
            // With a deadline, a capture that is not freed fails the test instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // The heap is asked about the address; the capture itself must not be touched any more
            // after the release.
            while (NoxHeap_isLive(capture, NoxVideoCapture_free) &&
                   std::chrono::steady_clock::now() < deadline)
                NoxEventLoop_processEvent(0);
            EXPECT_FALSE(NoxHeap_isLive(capture, NoxVideoCapture_free));
        }
    }
    // Checked once for the whole test, over the frames of the four captures.
    EXPECT_FALSE(FrameLog::shared().callbacksOverlapped());
}

}  // namespace
