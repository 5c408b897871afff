// Events through the real nodes, with the test-pattern camera: the order of the nodes in each frame, the
// frost node seeing the same frame's mapped image and noise, dropping frames that come faster than the
// chain, pausing, stopping in the middle of a frame, hand-fired triggers, and starting again.

#include <json-c/json.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "node/nox.noise/nox.noise.gradient.NoxReal.NoxReal.h"
#include "tests/composition/CompositionFixture.h"

using namespace test_support::composition;

namespace {

double realValue(const std::string &text) {
    return strtod(text.c_str(), nullptr);
}

/// The address an image's in-process JSON form ({"pointer":…}) names, or 0.
long long imagePointer(const std::string &json) {
    json_object *object = json_tokener_parse(json.c_str());
    long long pointer = 0;
    json_object *field = nullptr;
    if (object && json_object_object_get_ex(object, "pointer", &field))
        pointer = json_object_get_int64(field);
    json_object_put(object);
    return pointer;
}

/// The nodes each frame runs, grouped per frame (a frame ends when Send NDI Video has finished).
std::vector<std::vector<std::string>> framesOfNodes(const std::vector<std::string> &lines) {
    std::vector<std::vector<std::string>> frames(1);
    for (const std::string &line : lines) {
        if (line.rfind("started ", 0) != 0) continue;
        const std::string node = line.substr(8);
        if (node == "ReceiveLiveVideo") continue;  // the start event
        frames.back().push_back(node);
        if (node == "SendNDIVideo") frames.emplace_back();
    }
    frames.pop_back();  // a frame still under way
    return frames;
}

size_t positionOf(const std::vector<std::string> &nodes, const std::string &node) {
    return static_cast<size_t>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
}

}  // namespace

TEST_F(CompositionTest, EachFrameRunsItsNodesInTheOrderOfTheChains) {
    start();
    EXPECT_TRUE(pumpUntil([&] { return telemetry.count("started ReceiveLiveVideo") == 1; }))
        << "the start event opens the camera";
    ASSERT_TRUE(waitForFramesSent(3));
    const auto frames = framesOfNodes(telemetry.lines());
    ASSERT_GE(frames.size(), 3u);
    for (const auto &nodes : frames) {
        ASSERT_EQ(nodes.size(), 8u) << "every node of the frame runs once";
        auto before = [&](const char *a, const char *b) {
            return positionOf(nodes, a) < positionOf(nodes, b);
        };
        EXPECT_TRUE(before("ConvertFrameToTimestamp", "MakeList3"));
        EXPECT_TRUE(before("MakeList3", "Multiply"));
        EXPECT_TRUE(before("Multiply", "MakeGradientNoise3"));
        EXPECT_TRUE(before("MakeGradientNoise3", "FrostImage"));
        EXPECT_TRUE(before("ConvertFrameToImage2", "MapImageColors"));
        EXPECT_TRUE(before("MapImageColors", "FrostImage"));
        EXPECT_EQ(nodes.back(), "SendNDIVideo");
    }
    EXPECT_EQ(telemetry.count("input ReceiveLiveVideo:start event"), 1u);
    EXPECT_EQ(telemetry.count("output FireOnStart2:started event"), 1u);
    // Both inputs fed by the product receive it, the frost node's first.
    const auto lines = telemetry.lines();
    const auto noiseTime = std::find(lines.begin(), lines.end(), "input FrostImage:noiseTime event");
    const auto position = std::find(lines.begin(), lines.end(), "input MakeGradientNoise3:position event");
    ASSERT_NE(noiseTime, lines.end());
    EXPECT_LT(noiseTime - lines.begin(), position - lines.begin());
}

TEST_F(CompositionTest, TheFrostNodeSeesTheMappedImageAndTheNoiseOfTheSameFrame) {
    start();
    ASSERT_TRUE(waitForFramesSent(2));
    for (int round = 0; round < 3; ++round) {
        // Paused, the frame under way finishes and no other enters: every port holds the last frame's values.
        state->pauseComposition();
        ASSERT_TRUE(settle());
        const double timestamp = realValue(portValue("ConvertFrameToTimestamp:timestamp"));
        const double product = realValue(portValue("Multiply:product"));
        EXPECT_NEAR(product, timestamp * 0.03, 1e-12);
        EXPECT_EQ(realValue(portValue("FrostImage:noiseTime")), product);
        NoxReal noise = 0;
        nox_noise_gradient_NoxReal_NoxReal__nodeEvent(product, 0, 0, 0.5, &noise);
        EXPECT_DOUBLE_EQ(realValue(portValue("FrostImage:noiseAmount")), noise);
        const long long mapped = imagePointer(portValue("MapImageColors:mappedImage"));
        EXPECT_NE(mapped, 0);
        EXPECT_EQ(imagePointer(portValue("FrostImage:image")), mapped);
        EXPECT_EQ(imagePointer(portValue("ConvertFrameToImage2:image")),
                  imagePointer(portValue("MapImageColors:image")));
        EXPECT_EQ(imagePointer(portValue("FrostImage:frostedImage")),
                  imagePointer(portValue("SendNDIVideo:sendImage")));
        const size_t sent = framesSent();
        state->unpauseComposition();
        ASSERT_TRUE(waitForFramesSent(sent + 1));
    }
}

TEST_F(CompositionTest, FramesFasterThanTheChainAreDroppedWithAtMostOneWaiting) {
    NodeHold gate(telemetry, "SendNDIVideo");
    start();
    ASSERT_TRUE(waitForFramesSent(1));
    gate.arm();
    ASSERT_TRUE(pumpUntil([&] { return gate.held(); }));
    // A frame is held in its last chain. The camera's next frame gets in and waits for its nodes; every
    // other one is dropped at once and reported.
    const size_t entered = telemetry.count("output ReceiveLiveVideo:receivedFrame event");
    const size_t dropped = telemetry.count("dropped ReceiveLiveVideo:receivedFrame");
    EXPECT_TRUE(
        pumpUntil([&] { return telemetry.count("dropped ReceiveLiveVideo:receivedFrame") >= dropped + 5; }));
    EXPECT_LE(state->compositionContext()->scheduler.eventsInFlight(), 2u)
        << "the held frame and one waiting";
    EXPECT_EQ(telemetry.count("output ReceiveLiveVideo:receivedFrame event"), entered)
        << "the waiting frame waits";
    const size_t sentWhileHeld = framesSent();
    gate.open();
    ASSERT_TRUE(waitForFramesSent(sentWhileHeld + 2)) << "the held frame, then the one that waited";
}

TEST_F(CompositionTest, APausedCompositionDiscardsFramesAndReportsTheirEnd) {
    start();
    ASSERT_TRUE(waitForFramesSent(1));
    state->pauseComposition();
    ASSERT_TRUE(settle());
    const size_t started = telemetry.count("started ConvertFrameToTimestamp");
    const size_t finished = telemetry.count("event finished");
    EXPECT_TRUE(pumpUntil([&] { return telemetry.count("event finished") >= finished + 3; }))
        << "the camera's frames still end, discarded";
    EXPECT_EQ(telemetry.count("started ConvertFrameToTimestamp"), started);
    state->unpauseComposition();
    EXPECT_TRUE(pumpUntil([&] { return telemetry.count("started ConvertFrameToTimestamp") > started; }));
}

TEST_F(CompositionTest, StoppingInTheMiddleOfAFrameReturnsOnceTheFrameHasBeenSent) {
    NodeHold gate(telemetry, "FrostImage");
    start();
    ASSERT_TRUE(waitForFramesSent(1));
    gate.arm();
    ASSERT_TRUE(pumpUntil([&] { return gate.held(); }));
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate.open();
    });
    const size_t frostsStarted = telemetry.count("started FrostImage");
    stop();
    opener.join();
    // The held frame was sent before stop returned, and so was any frame that was still waiting for it.
    EXPECT_GE(telemetry.count("finished SendNDIVideo"), frostsStarted);
    EXPECT_EQ(telemetry.count("finished SendNDIVideo"), telemetry.count("started FrostImage"));
}

TEST_F(CompositionTest, TriggersFiredByHandStartEventsOfTheirOwn) {
    start();
    ASSERT_TRUE(waitForFramesSent(1));

    state->fireTriggerPortEvent("ManuallyFirableTrigger:spunOff");
    EXPECT_TRUE(
        pumpUntil([&] { return telemetry.count("output ManuallyFirableTrigger:spunOff event") == 1; }));

    // The send node's connection count is reported once its triggers start; firing it again repeats it.
    ASSERT_TRUE(
        pumpUntil([&] { return telemetry.count("output SendNDIVideo:connectionsChanged event") >= 1; }));
    const std::string connections = portValue("SendNDIVideo:connectionsChanged");
    const size_t reports = telemetry.count("output SendNDIVideo:connectionsChanged event");
    state->fireTriggerPortEvent("SendNDIVideo:connectionsChanged");
    EXPECT_TRUE(
        pumpUntil([&] { return telemetry.count("output SendNDIVideo:connectionsChanged event") > reports; }));
    EXPECT_EQ(portValue("SendNDIVideo:connectionsChanged"), connections);

    state->fireTriggerPortEvent("SendNDIVideo:tallyProgramChanged");
    EXPECT_TRUE(
        pumpUntil([&] { return telemetry.count("output SendNDIVideo:tallyProgramChanged event") >= 2; }));
    state->fireTriggerPortEvent("SendNDIVideo:receivedMetadata");
    EXPECT_TRUE(
        pumpUntil([&] { return telemetry.count("output SendNDIVideo:receivedMetadata event") >= 1; }));

    // Fire on Start fires when asked by hand, and its event starts the camera again.
    state->fireTriggerPortEvent("FireOnStart2:started");
    EXPECT_TRUE(pumpUntil([&] { return telemetry.count("started ReceiveLiveVideo") == 2; }));

    const size_t sent = framesSent();
    EXPECT_TRUE(waitForFramesSent(sent + 2)) << "frames keep flowing";
    EXPECT_EQ(portValue("ReceiveLiveVideo:receivedFrame", 2).find("\"image\""), 1u)
        << "the frame's interprocess form is an object with its image";
}

TEST_F(CompositionTest, StartsStopsAndStartsAgainInOneProcess) {
    for (int run = 0; run < 2; ++run) {
        const size_t sent = framesSent();
        start();
        ASSERT_TRUE(waitForFramesSent(sent + 2)) << "run " << run;
        stop();
        telemetry.setNodeStartedHook(nullptr);
    }
}
