// The Receive Live Video node, called through the node harness as the composition calls it: nothing
// happens before its trigger starts, start and stop, a device change replaces the capture (started at
// once while listening), an unchanged size makes no call, a capture that couldn't be made is tried again,
// and stopping the trigger drops frames. Whether the camera runs is read from what the node's trigger
// fires; which capture the node holds, from the capture library's count of captures made.

#include <gtest/gtest.h>

#include <thread>

#include "node/nox.video/nox.video.receive.h"
#include "tests/support/NodeHarness.h"
#include "tests/video/VideoTestSupport.hh"

namespace {

using namespace test_support::video;

/// A Receive Live Video node instance with its `receivedFrame` trigger.
struct ReceiveNode {
    test_support::NodeHarness harness;
    test_support::Trigger<NoxVideoFrame> &frames =
        harness.trigger<NoxVideoFrame>("receivedFrame", NoxVideoFrame_retain, NoxVideoFrame_release);

    ReceiveNode() { harness.init(nox_video_receive__nodeInstanceInit, nox_video_receive__nodeInstanceFini); }

    void triggerStart() { harness.call(nox_video_receive__nodeInstanceTriggerStart, frames); }
    void triggerStop() { harness.call(nox_video_receive__nodeInstanceTriggerStop); }
    void event(NoxVideoInputDevice device, bool start, bool stop, NoxInteger width = 0,
               NoxInteger height = 0) {
        harness.call(nox_video_receive__nodeInstanceEvent, start, stop, device, width, height, frames);
    }
    void triggerUpdate(NoxVideoInputDevice device, NoxInteger width, NoxInteger height) {
        harness.call(nox_video_receive__nodeInstanceTriggerUpdate, device, width, height, frames);
    }
    /// The instance data, as the node's header declares it.
    const nox_video_receive_Instance *operator->() { return harness.instance<nox_video_receive_Instance>(); }

    /// Frames keep arriving: two more than so far.
    bool receiving() { return frames.waitForCount(frames.count() + 2); }
    /// No frame arrives over many frame intervals of the test cameras (at most 60 frames per second). A
    /// frame already on its way when the camera stopped may still arrive (slowly under a sanitizer): the
    /// first quiet window after it answers.
    bool quiet() {
        for (int window = 0; window < 3; ++window) {
            const size_t before = frames.count();
            std::this_thread::sleep_for(250ms);
            if (frames.count() == before) return true;
        }
        return false;
    }
    /// The sizes of the frames fired since the last call.
    std::vector<std::pair<unsigned long, unsigned long>> takeSizes() {
        std::vector<std::pair<unsigned long, unsigned long>> sizes;
        for (const NoxVideoFrame &frame : frames.values())
            sizes.emplace_back(frame.image ? frame.image->pixelsWide : 0,
                               frame.image ? frame.image->pixelsHigh : 0);
        frames.clear();
        return sizes;
    }
};

class NoxVideoReceiveNode : public ::testing::Test {
protected:
    void TearDown() override { NoxVideoCapture_setFailMakeForTesting(false); }
};

TEST_F(NoxVideoReceiveNode, DoesNothingOutsideItsTriggers) {
    NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
    NoxVideoInputDevice_retain(device);
    const uint64_t made = NoxVideoCapture_getMakeCount();
    ReceiveNode node;
    node.event(device, false, false);
    node.event(device, true, false);
    EXPECT_EQ(node->capture, nullptr);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made);

    node.triggerStart();
    node.triggerStop();
    node.event(device, true, false);
    EXPECT_EQ(node->capture, nullptr);
    EXPECT_FALSE(node->isListening);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made);
    EXPECT_EQ(node.frames.count(), 0u);
    NoxVideoInputDevice_release(device);
}

TEST_F(NoxVideoReceiveNode, StartsAndStopsInThatOrder) {
    test_support::VirtualCamera camera(
        test_support::describeVirtualCamera("video-test-node-order", {{32, 24}}, 60));
    NoxVideoInputDevice device = deviceWithId("video-test-node-order");
    NoxVideoInputDevice_retain(device);
    ReceiveNode node;
    node.triggerStart();
    const uint64_t made = NoxVideoCapture_getMakeCount();
    node.event(device, true, true);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made + 1);
    ASSERT_NE(node->capture, nullptr);
    EXPECT_FALSE(node->isListening);
    EXPECT_TRUE(node.quiet());
    EXPECT_TRUE(NoxVideoInputDevice_areEqual(node->device, device));

    node.event(device, true, false);
    EXPECT_TRUE(node->isListening);
    EXPECT_TRUE(node.receiving());
    // A refresh keeps the capture as it is.
    node.event(device, false, false);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made + 1);
    EXPECT_TRUE(node.receiving());

    node.event(device, false, true);
    EXPECT_FALSE(node->isListening);
    EXPECT_TRUE(node.quiet());
    EXPECT_FALSE(node.frames.overlapped());  // one frame at a time on the capture's delivery queue
    NoxVideoInputDevice_release(device);
}

TEST_F(NoxVideoReceiveNode, DeviceChangesReplaceTheCapture) {
    // Both cameras would deliver 64×48 without a wish: 32×24 frames show the node's size reached the
    // new capture.
    test_support::VirtualCamera first(
        test_support::describeVirtualCamera("video-test-node-first", {{64, 48}, {32, 24}}, 60));
    test_support::VirtualCamera other(
        test_support::describeVirtualCamera("video-test-node-other", {{64, 48}, {32, 24}}, 60));
    struct Step {
        const char *what;
        NoxVideoInputDevice device;
        bool replaced;
    } steps[] = {
        {"first capture", NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-test-node-first", "P"),
         true},
        {"an equal device keeps it",
         NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-test-node-first", "P"), false},
        {"only the match type differs",
         NoxVideoInputDevice_make(NoxVideoInputDevice_MatchIdThenName, "video-test-node-first", "P"), true},
        {"another device", NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-test-node-other", ""),
         true},
    };
    ReceiveNode node;
    node.triggerStart();
    // The first step compares with no capture at all.
    uint64_t made = NoxVideoCapture_getMakeCount();
    node.event(steps[0].device, true, false, 32, 24);
    for (Step &step : steps) {
        SCOPED_TRACE(step.what);
        NoxVideoInputDevice_retain(step.device);
        node.event(step.device, false, false, 32, 24);
        ASSERT_NE(node->capture, nullptr);
        EXPECT_EQ(NoxVideoCapture_getMakeCount() != made, step.replaced);
        made = NoxVideoCapture_getMakeCount();
        // A capture made while the node listens starts at once, at the size the node asked for.
        node.takeSizes();
        ASSERT_TRUE(node.receiving());
        for (const auto &size : node.takeSizes()) EXPECT_EQ(size, std::make_pair(32ul, 24ul));
        EXPECT_TRUE(NoxVideoInputDevice_areEqual(node->device, step.device));
        NoxVideoInputDevice_release(step.device);
    }
}

TEST_F(NoxVideoReceiveNode, UnchangedSizeMakesNoCall) {
    test_support::VirtualCamera camera(
        test_support::describeVirtualCamera("video-test-node-size", {{64, 48}, {32, 24}}, 60));
    NoxVideoInputDevice device = deviceWithId("video-test-node-size");
    NoxVideoInputDevice_retain(device);
    ReceiveNode node;
    node.triggerStart();
    node.event(device, false, false, 32, 24);
    ASSERT_NE(node->capture, nullptr);
    // The calls that reach the capture are counted by the capture library; nothing else shows a call
    // that changed nothing.
    const uint64_t activations = node->capture->formatActivationCount;
    node.event(device, false, false, 32, 24);
    node.triggerUpdate(device, 32, 24);
    EXPECT_EQ(node->capture->formatActivationCount, activations);
    node.triggerUpdate(device, 64, 48);
    EXPECT_EQ(node->capture->formatActivationCount, activations + 1);
    EXPECT_EQ(node->lastWidth, 64);
    EXPECT_EQ(camera.device->activeFormat().width, 64);
    NoxVideoInputDevice_release(device);
}

TEST_F(NoxVideoReceiveNode, TriggerUpdateReplacesTheCaptureWithoutTheTrigger) {
    NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
    NoxVideoInputDevice_retain(device);
    ReceiveNode node;
    const uint64_t made = NoxVideoCapture_getMakeCount();
    node.triggerUpdate(device, 0, 0);
    ASSERT_NE(node->capture, nullptr);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made + 1);
    EXPECT_FALSE(node->isListening);
    node.triggerUpdate(device, 0, 0);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made + 1);
    EXPECT_EQ(node.frames.count(), 0u);
    NoxVideoInputDevice_release(device);
}

TEST_F(NoxVideoReceiveNode, FailedCaptureIsTriedAgainOnEachEvent) {
    NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
    NoxVideoInputDevice_retain(device);
    ReceiveNode node;
    node.triggerStart();
    NoxVideoCapture_setFailMakeForTesting(true);
    const uint64_t made = NoxVideoCapture_getMakeCount();
    node.event(device, true, false);
    EXPECT_EQ(node->capture, nullptr);
    EXPECT_TRUE(node->isListening);  // start still counts: the next capture starts at once
    node.event(device, false, false);
    EXPECT_EQ(node->capture, nullptr);
    EXPECT_EQ(NoxVideoCapture_getMakeCount(), made + 2);
    NoxVideoCapture_setFailMakeForTesting(false);
    node.event(device, false, false);
    ASSERT_NE(node->capture, nullptr);
    EXPECT_TRUE(node.receiving());
    NoxVideoInputDevice_release(device);
}

TEST_F(NoxVideoReceiveNode, TriggerStopDropsFramesAndFiniFreesTheCapture) {
    test_support::VirtualCamera camera(
        test_support::describeVirtualCamera("video-test-node-stop", {{32, 24}}, 60));
    NoxVideoInputDevice device = deviceWithId("video-test-node-stop");
    NoxVideoInputDevice_retain(device);
    NoxVideoCapture capture = nullptr;
    {
        ReceiveNode node;
        node.triggerStart();
        node.event(device, true, false);
        ASSERT_TRUE(node.frames.waitForCount(2));
        node.triggerStop();
        capture = node->capture;
        // The camera still runs (the node listens); its frames go nowhere.
        EXPECT_TRUE(node->isListening);
        EXPECT_TRUE(node.quiet());
        node.harness.fini();
        EXPECT_TRUE(
            test_support::pollUntil([&] { return !NoxHeap_isLive(capture, NoxVideoCapture_free); }, 5s));
    }
    NoxVideoInputDevice_release(device);
}

}  // namespace
