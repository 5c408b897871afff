// The Receive Live Video node: nothing happens before its trigger starts, start and stop, a device change
// replaces the capture (started at once while listening), an unchanged size makes no call, a capture
// that couldn't be made is tried again, and stopping the trigger drops frames.

#include <gtest/gtest.h>

#include "node/nox.video/nox.video.receive.h"
#include "tests/video/VideoTestSupport.hh"

namespace {

using namespace video_test;

/// A node instance as the composition holds it: one reference to the instance data in a cell.
struct Node {
    nox_video_receive_Instance *cell = nox_video_receive__nodeInstanceInit();
    Node() { NoxRetain(cell); }
    ~Node() {
        nox_video_receive__nodeInstanceFini(&cell);
        NoxRelease(cell);
    }
    nox_video_receive_Instance *operator->() { return cell; }
    void event(NoxVideoInputDevice device, bool start, bool stop, NoxInteger width = 0, NoxInteger height = 0) {
        nox_video_receive__nodeInstanceEvent(&cell, start, stop, device, width, height, FrameLog::record);
    }
    bool sessionRunning() { return cell->capture && cell->capture->session->isRunning(); }
};

class NoxVideoReceiveNode : public ::testing::Test {
protected:
    void SetUp() override { FrameLog::shared().reset(); }
    void TearDown() override {
        NoxVideoCapture_setFailMakeForTesting(false);
        FrameLog::shared().reset();
    }
};

TEST_F(NoxVideoReceiveNode, DoesNothingOutsideItsTriggers) {
    runOffMainThread([] {
        NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
        NoxVideoInputDevice_retain(device);
        const uint64_t made = NoxVideoCapture_getMakeCount();
        Node node;
        node.event(device, false, false);
        node.event(device, true, false);
        EXPECT_EQ(node->capture, nullptr);
        EXPECT_EQ(NoxVideoCapture_getMakeCount(), made);

        nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
        nox_video_receive__nodeInstanceTriggerStop(&node.cell);
        node.event(device, true, false);
        EXPECT_EQ(node->capture, nullptr);
        EXPECT_FALSE(node->isListening);
        NoxVideoInputDevice_release(device);
    });
}

TEST_F(NoxVideoReceiveNode, StartsAndStopsInThatOrder) {
    runOffMainThread([] {
        NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
        NoxVideoInputDevice_retain(device);
        Node node;
        nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
        node.event(device, true, true);
        ASSERT_NE(node->capture, nullptr);
        EXPECT_FALSE(node->isListening);
        EXPECT_FALSE(node.sessionRunning());
        EXPECT_TRUE(NoxVideoInputDevice_areEqual(node->device, device));

        node.event(device, true, false);
        EXPECT_TRUE(node->isListening);
        EXPECT_TRUE(node.sessionRunning());
        // A refresh keeps the capture as it is.
        const uint64_t serial = node->capture->serial;
        node.event(device, false, false);
        EXPECT_EQ(node->capture->serial, serial);
        EXPECT_TRUE(node.sessionRunning());

        node.event(device, false, true);
        EXPECT_FALSE(node->isListening);
        EXPECT_FALSE(node.sessionRunning());
        NoxVideoInputDevice_release(device);
    });
}

TEST_F(NoxVideoReceiveNode, DeviceChangesReplaceTheCapture) {
    runOffMainThread([] {
        VirtualDevice other(describeDevice("video-test-node-other", {{32, 24}}, 60));
        struct Step {
            const char *what;
            NoxVideoInputDevice device;
            bool replaced;
        } steps[] = {
            {"first capture", NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, NoxCaptureTestPattern_uniqueId, "P"),
             true},
            {"an equal device keeps it",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, NoxCaptureTestPattern_uniqueId, "P"), false},
            {"only the match type differs",
             NoxVideoInputDevice_make(NoxVideoInputDevice_MatchIdThenName, NoxCaptureTestPattern_uniqueId, "P"), true},
            {"another device", NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-test-node-other", ""), true},
        };
        Node node;
        nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
        node.event(steps[0].device, true, false, 32, 24);
        uint64_t serial = 0;
        for (Step &step : steps) {
            SCOPED_TRACE(step.what);
            NoxVideoInputDevice_retain(step.device);
            node.event(step.device, false, false, 32, 24);
            ASSERT_NE(node->capture, nullptr);
            EXPECT_EQ(node->capture->serial != serial, step.replaced);
            serial = node->capture->serial;
            // A capture made while the node listens starts at once, at the size the node asked for.
            EXPECT_TRUE(node.sessionRunning());
            {
                std::lock_guard lock(node->capture->mutex);
                EXPECT_EQ(node->capture->requestedWidth, 32);
                EXPECT_EQ(node->capture->requestedHeight, 24);
            }
            EXPECT_TRUE(NoxVideoInputDevice_areEqual(node->device, step.device));
            NoxVideoInputDevice_release(step.device);
        }
        EXPECT_TRUE(FrameLog::shared().waitForCount(2));
    });
}

TEST_F(NoxVideoReceiveNode, UnchangedSizeMakesNoCall) {
    runOffMainThread([] {
        VirtualDevice camera(describeDevice("video-test-node-size", {{64, 48}, {32, 24}}, 60));
        NoxVideoInputDevice device = deviceWithId("video-test-node-size");
        NoxVideoInputDevice_retain(device);
        Node node;
        nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
        node.event(device, false, false, 32, 24);
        ASSERT_NE(node->capture, nullptr);
        const uint64_t activations = node->capture->formatActivationCount;
        node.event(device, false, false, 32, 24);
        nox_video_receive__nodeInstanceTriggerUpdate(&node.cell, device, 32, 24, FrameLog::record);
        EXPECT_EQ(node->capture->formatActivationCount, activations);
        nox_video_receive__nodeInstanceTriggerUpdate(&node.cell, device, 64, 48, FrameLog::record);
        EXPECT_EQ(node->capture->formatActivationCount, activations + 1);
        EXPECT_EQ(node->lastWidth, 64);
        EXPECT_EQ(camera.device->activeFormat().width, 64);
        NoxVideoInputDevice_release(device);
    });
}

TEST_F(NoxVideoReceiveNode, TriggerUpdateReplacesTheCaptureWithoutTheTrigger) {
    runOffMainThread([] {
        NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
        NoxVideoInputDevice_retain(device);
        Node node;
        nox_video_receive__nodeInstanceTriggerUpdate(&node.cell, device, 0, 0, FrameLog::record);
        ASSERT_NE(node->capture, nullptr);
        EXPECT_FALSE(node.sessionRunning());
        const uint64_t serial = node->capture->serial;
        nox_video_receive__nodeInstanceTriggerUpdate(&node.cell, device, 0, 0, FrameLog::record);
        EXPECT_EQ(node->capture->serial, serial);
        NoxVideoInputDevice_release(device);
    });
}

TEST_F(NoxVideoReceiveNode, FailedCaptureIsTriedAgainOnEachEvent) {
    runOffMainThread([] {
        NoxVideoInputDevice device = deviceWithId(NoxCaptureTestPattern_uniqueId);
        NoxVideoInputDevice_retain(device);
        Node node;
        nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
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
        EXPECT_TRUE(node.sessionRunning());
        NoxVideoInputDevice_release(device);
    });
}

TEST_F(NoxVideoReceiveNode, TriggerStopDropsFramesAndFiniFreesTheCapture) {
    runOffMainThread([] {
        VirtualDevice camera(describeDevice("video-test-node-stop", {{32, 24}}, 60));
        NoxVideoInputDevice device = deviceWithId("video-test-node-stop");
        NoxVideoInputDevice_retain(device);
        NoxVideoCapture capture = nullptr;
        {
            Node node;
            nox_video_receive__nodeInstanceTriggerStart(&node.cell, FrameLog::record);
            node.event(device, true, false);
            ASSERT_TRUE(FrameLog::shared().waitForCount(2));
            nox_video_receive__nodeInstanceTriggerStop(&node.cell);
            capture = node->capture;
            NoxDispatch_sync(capture->queue, [] {});
            const size_t stopped = FrameLog::shared().count();
            const uint64_t delivered = capture->session->deliveredFrameCount();
            ASSERT_TRUE(waitUntil([&] { return capture->session->deliveredFrameCount() >= delivered + 3; }));
            EXPECT_EQ(FrameLog::shared().count(), stopped);
        }
        EXPECT_TRUE(waitUntil([&] { return !NoxHeap_isLive(capture, NoxVideoCapture_free); }));
        NoxVideoInputDevice_release(device);
    });
}

}  // namespace
