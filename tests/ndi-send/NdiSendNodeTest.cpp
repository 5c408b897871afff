// The Send NDI Video node as the composition drives it (through the node harness), against receivers on
// loopback with the built-in transport: pictures arrive upright with their exact bytes, names and groups
// are published as asked, the listener reports connections, tally and metadata, and hostile receivers
// don't stop it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/nox.ndi/nox.ndi.send.h"
#include "platform/ndi/NoxNdiProtocol.hh"
#include "tests/support/ChildProcess.h"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/NdiReceive.h"
#include "tests/support/NodeHarness.h"
#include "tests/support/Pixels.h"
#include "tests/support/RawSocket.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/Wait.h"
#include "type/NoxAudioSamples.h"

namespace {

using namespace std::chrono_literals;
using test_support::Input;
using test_support::NodeHarness;
using test_support::Trigger;
using test_support::ndi::findSource;
using test_support::ndi::makeReceiver;
using test_support::ndi::ReceiverPtr;
using test_support::ndi::Source;
namespace protocol = nox::ndi::protocol;

NoxList_NoxText textList(std::initializer_list<const char *> texts) {
    NoxList_NoxText list = NoxListCreate_NoxText();
    for (const char *text : texts) NoxListAppendValue_NoxText(list, NoxText_make(text));
    return list;
}

/// One Send NDI Video node with its inputs and triggers, as the composition holds them.
struct SendNode {
    NodeHarness harness;
    Trigger<NoxTree> &metadata =
        harness.trigger<NoxTree>("receivedMetadata", NoxTree_retain, NoxTree_release);
    Trigger<NoxBoolean> &program = harness.trigger<NoxBoolean>("tallyProgramChanged");
    Trigger<NoxBoolean> &preview = harness.trigger<NoxBoolean>("tallyPreviewChanged");
    Trigger<NoxInteger> &connections = harness.trigger<NoxInteger>("connectionsChanged");
    Input<NoxText> name{nullptr, NoxText_retain, NoxText_release};
    Input<NoxList_NoxText> groups{nullptr, NoxList_NoxText_retain, NoxList_NoxText_release};

    explicit SendNode(const std::string &sourceName,
                      std::initializer_list<const char *> sourceGroups = {"Public"},
                      bool startTriggers = true) {
        name.set(NoxText_make(sourceName.c_str()));
        groups.set(textList(sourceGroups));
        harness.init(nox_ndi_send__nodeInstanceInit, nox_ndi_send__nodeInstanceFini, name, groups);
        if (startTriggers) start();
    }
    void start() {
        harness.call(nox_ndi_send__nodeInstanceTriggerStart, metadata, program, preview, connections);
    }
    void stop() { harness.call(nox_ndi_send__nodeInstanceTriggerStop); }
    void update() { harness.call(nox_ndi_send__nodeInstanceTriggerUpdate, name, groups); }
    void sendImage(NoxImage image) {
        harness.call(nox_ndi_send__nodeInstanceEvent, image, true, NoxList_NoxAudioSamples(nullptr), false,
                     NoxTree_makeEmpty(), false, name, groups);
    }
    void sendAudio(NoxList_NoxAudioSamples audio) {
        harness.call(nox_ndi_send__nodeInstanceEvent, NoxImage(nullptr), false, audio, true,
                     NoxTree_makeEmpty(), false, name, groups);
    }
    void sendMetadata(NoxTree tree) {
        harness.call(nox_ndi_send__nodeInstanceEvent, NoxImage(nullptr), false,
                     NoxList_NoxAudioSamples(nullptr), false, tree, true, name, groups);
    }
    /// The connection counts fired so far.
    std::vector<NoxInteger> counts() { return connections.values(); }
    bool waitForCount(NoxInteger count) {
        return test_support::pollUntil([&] {
            std::vector<NoxInteger> seen = counts();
            return !seen.empty() && seen.back() == count;
        });
    }
};

/// A 5×3 image whose every pixel differs, bottom row first as images hold them, some pixels half covered
/// (premultiplied: no colour byte above alpha). Row r of the buffer is the picture's row 2 - r from the top.
std::vector<uint8_t> asymmetricBgra(int width, int height) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bytes[(size_t(y) * width + x) * 4];
            const uint8_t alpha = (x + y) % 2 ? 255 : 128;
            p[0] = static_cast<uint8_t>((x * 40 + y * 7) % alpha);  // blue
            p[1] = static_cast<uint8_t>((y * 50 + 3) % alpha);      // green
            p[2] = static_cast<uint8_t>((x * 20 + y * 60 + 1) % alpha);
            p[3] = alpha;
        }
    return bytes;
}

/// Sends `image` until the receiver gets a video frame (frames sent before the sender has counted the
/// receiver go nowhere); the frame's top-down rows, packed.
std::optional<std::vector<uint8_t>> receiveFrame(SendNode &node, NoxImage image,
                                                 NDIlib_recv_instance_t receiver, int *width, int *height) {
    std::optional<std::vector<uint8_t>> rows;
    test_support::pollUntil([&] {
        node.sendImage(image);
        NDIlib_video_frame_v2_t frame{};
        if (NDIlib_recv_capture_v3(receiver, &frame, nullptr, nullptr, 100) != NDIlib_frame_type_video)
            return false;
        *width = frame.xres;
        *height = frame.yres;
        EXPECT_EQ(frame.FourCC, NDIlib_FourCC_video_type_BGRA);
        EXPECT_EQ(frame.frame_format_type, NDIlib_frame_format_type_progressive);
        const int stride = frame.line_stride_in_bytes ? frame.line_stride_in_bytes : frame.xres * 4;
        std::vector<uint8_t> packed;
        for (int y = 0; y < frame.yres; ++y)
            packed.insert(packed.end(), frame.p_data + ptrdiff_t(y) * stride,
                          frame.p_data + ptrdiff_t(y) * stride + frame.xres * 4);
        rows = std::move(packed);
        NDIlib_recv_free_video_v2(receiver, &frame);
        return true;
    });
    return rows;
}

TEST(NdiSendNode, AnImageArrivesUprightWithItsBgraBytes) {
    const std::string name = test_support::ndi::uniqueName("Send Upright");
    SendNode node(name);
    const std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source) << name;
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(receiver);

    constexpr int kWidth = 5, kHeight = 3;
    const std::vector<uint8_t> bottomUp = asymmetricBgra(kWidth, kHeight);
    test_support::Held<NoxImage> image(test_support::makeImage(bottomUp, GL_BGRA, kWidth, kHeight));
    int width = 0, height = 0;
    std::optional<std::vector<uint8_t>> rows =
        receiveFrame(node, image.get(), receiver.get(), &width, &height);
    ASSERT_TRUE(rows);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t *expected = &bottomUp[size_t(kHeight - 1 - y) * kWidth * 4];
        EXPECT_EQ(std::vector<uint8_t>(rows->begin() + y * kWidth * 4, rows->begin() + (y + 1) * kWidth * 4),
                  std::vector<uint8_t>(expected, expected + kWidth * 4))
            << "row " << y << " from the top";
    }
}

TEST(NdiSendNode, TheReceiverToolSavesTheImageUpright) {
    const std::string name = test_support::ndi::uniqueName("Send Tool");
    SendNode node(name);
    constexpr int kWidth = 5, kHeight = 3;
    const std::vector<uint8_t> bottomUp = asymmetricBgra(kWidth, kHeight);
    test_support::Held<NoxImage> image(test_support::makeImage(bottomUp, GL_BGRA, kWidth, kHeight));

    test_support::TemporaryFolder folder("glimmerpane-ndi-send-test");
    const std::string png = folder.path() + "/frame.png";
    test_support::ChildProcess receiver(GLIMMERPANE_RECEIVE, {"--save", png, "--frames", "1", name});
    ASSERT_TRUE(receiver.started());
    std::atomic<int> status{-2};
    std::thread waiter([&] { status = receiver.wait(std::chrono::seconds(30)); });
    test_support::pollUntil(
        [&] {
            node.sendImage(image.get());
            return status != -2;
        },
        std::chrono::seconds(35), 50ms);
    waiter.join();
    ASSERT_EQ(status, 0) << receiver.output() << receiver.errorOutput();

    // The tool writes the BGRA bytes as RGBA, as they came.
    std::optional<test_support::Pixels> saved = test_support::readPng(png);
    ASSERT_TRUE(saved);
    const test_support::Pixels expected =
        test_support::Pixels::generate(kWidth, kHeight, [&](unsigned x, unsigned y) {
            const uint8_t *p = &bottomUp[(size_t(y) * kWidth + x) * 4];
            return std::array<uint8_t, 4>{p[2], p[1], p[0], p[3]};
        });
    EXPECT_EQ(saved->width, expected.width);
    EXPECT_EQ(saved->height, expected.height);
    EXPECT_EQ(saved->rgba, expected.rgba);
}

TEST(NdiSendNode, PublishesUnderTheNameAndGroupsGiven) {
    struct Case {
        const char *what;
        std::initializer_list<const char *> groups;
        const char *visibleIn;
        const char *notVisibleIn;
    };
    const Case cases[] = {
        {"two groups, joined", {"Studio A", "b"}, "b", "public"},
        {"two groups, the first", {"Studio A", "b"}, "studio a", nullptr},
        {"no groups: the default group", {}, "public", "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = test_support::ndi::uniqueName("Send Groups");
        SendNode node(name, c.groups);
        EXPECT_TRUE(findSource(name, c.visibleIn));
        if (c.notVisibleIn) {
            EXPECT_FALSE(findSource(name, c.notVisibleIn, 700ms));
        }
    }
}

TEST(NdiSendNode, AnEmptyNamePublishesTheApplicationsName) {
    testing::internal::CaptureStderr();
    {
        SendNode node("", {"empty-name-test"});
        EXPECT_TRUE(findSource(program_invocation_short_name, "empty-name-test"));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Creating sender: name \"" + std::string(program_invocation_short_name) +
                       "\", groups \"empty-name-test\""),
              std::string::npos)
        << log;
}

TEST(NdiSendNode, ATakenNameIsRetriedWithTheProcessId) {
    const std::string name = test_support::ndi::uniqueName("Send Taken");
    test_support::ndi::SenderPtr first = test_support::ndi::makeSender(name);
    ASSERT_TRUE(first);
    testing::internal::CaptureStderr();
    std::optional<Source> second;
    {
        SendNode node(name);
        second = findSource(name + " " + std::to_string(getpid()));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << log;
    EXPECT_NE(log.find("Creating sender: name \"" + name + "\", groups \"Public\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("Creating sender: name \"" + name + " " + std::to_string(getpid()) + "\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("    Actual name: \"" + second->name + "\""), std::string::npos) << log;
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(NdiSendNode, ARefusedNameIsLoggedOnceAndTriedAgainAtMostOnceASecond) {
    // The transport refuses names with control characters, and names too long, with or without the
    // process id: it logs each refusal, so its lines count the tries.
    testing::internal::CaptureStderr();
    SendNode node("bad\x01name");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {  // a frame's worth of calls every 50 ms for 1.5 s
        node.update();
        std::this_thread::sleep_for(50ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A different refused name is a failure of its own.
    node.name.set(NoxText_make(std::string(500000, 'n').c_str()));
    node.update();
    node.update();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(log, "Error: Couldn't create NDI sender."), 2u) << log.substr(0, 3000);
    // Two tries of the first name (each with and without the process id), about a second apart.
    const size_t tries = occurrences(log, "Invalid sender name \"bad");
    EXPECT_GE(tries, 2u * 2u) << log.substr(0, 3000);
    EXPECT_LE(tries, 2u * static_cast<size_t>(seconds + 1)) << log.substr(0, 3000);
    EXPECT_LT(log.size(), 20000u) << "the long name went to the log whole";
    EXPECT_EQ(node.connections.count(), 0u);  // no sender, nothing to report

    // A name that works is made at once, not a second later.
    const std::string name = test_support::ndi::uniqueName("Send Retry");
    node.name.set(NoxText_make(name.c_str()));
    node.update();
    EXPECT_TRUE(findSource(name, "public"));
    ASSERT_TRUE(node.connections.waitForCount(1));
    EXPECT_EQ(node.connections.last(), 0);
}

TEST(NdiSendNode, WithoutANameOrGroupsItStillPublishes) {
    // Null name and null groups equal the (null) stored ones; with no sender yet, one is made anyway.
    NodeHarness harness;
    Trigger<NoxInteger> &connections = harness.trigger<NoxInteger>("connectionsChanged");
    Input<NoxText> name;
    Input<NoxList_NoxText> groups;
    harness.init(nox_ndi_send__nodeInstanceInit, nox_ndi_send__nodeInstanceFini, name, groups);
    harness.call(nox_ndi_send__nodeInstanceTriggerStart, nullptr, nullptr, nullptr, connections);
    EXPECT_TRUE(connections.waitForCount(1));
    EXPECT_TRUE(findSource(program_invocation_short_name, "public"));
}

TEST(NdiSendNode, ConnectionsAreReportedOnceAfterStartAndOnEveryChange) {
    const std::string name = test_support::ndi::uniqueName("Send Connections");
    SendNode node(name);
    ASSERT_TRUE(node.connections.waitForCount(1));
    std::this_thread::sleep_for(300ms);  // a few quiet passes: nothing more
    EXPECT_EQ(node.counts(), std::vector<NoxInteger>{0});
    EXPECT_EQ(node.program.values(), std::vector<NoxBoolean>{false});
    EXPECT_EQ(node.preview.values(), std::vector<NoxBoolean>{false});

    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    {
        ReceiverPtr receiver = makeReceiver(*source);
        ASSERT_TRUE(node.waitForCount(1));
    }
    ASSERT_TRUE(node.waitForCount(0));
    EXPECT_EQ(node.counts(), (std::vector<NoxInteger>{0, 1, 0}));

    // Unchanged name and groups keep the sender (and report nothing); a new name reports the count again.
    node.update();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(node.connections.count(), 3u);
    const std::string renamed = name + " renamed";
    node.name.set(NoxText_make(renamed.c_str()));
    node.update();
    ASSERT_TRUE(node.connections.waitForCount(4));
    source = findSource(renamed, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.connections.waitForCount(5));
    EXPECT_EQ(node.counts(), (std::vector<NoxInteger>{0, 1, 0, 0, 1}));
}

TEST(NdiSendNode, ARenameWithAReceiverConnectedReportsTheCurrentCountAgain) {
    const std::string name = test_support::ndi::uniqueName("Send Rename");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.waitForCount(1));
    const size_t before = node.connections.count();
    node.name.set(NoxText_make((name + " 2").c_str()));
    node.update();
    // The new sender has no receiver: the count it reports is its own (0), fired even though the listener
    // last saw 1 (and would fire anyway), then nothing more.
    ASSERT_TRUE(node.connections.waitForCount(before + 1));
    EXPECT_EQ(node.connections.last(), 0);
}

TEST(NdiSendNode, NoTriggerFiresBeforeStartOrAfterStop) {
    const std::string name = test_support::ndi::uniqueName("Send Stop");
    SendNode node(name, {"Public"}, /*startTriggers*/ false);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(node.connections.count(), 0u);

    // Started late, the node still reports the state once (the force flags wait for the triggers).
    node.start();
    ASSERT_TRUE(node.connections.waitForCount(1));
    ASSERT_TRUE(node.waitForCount(1));
    node.stop();
    const size_t fired = node.harness.firings().size();
    receiver.reset();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(node.harness.firings().size(), fired);
}

TEST(NdiSendNode, AReceiversTallyFiresOnceAndItsMetadataComesBackAsATree) {
    const std::string name = test_support::ndi::uniqueName("Send Tally");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.waitForCount(1));
    ASSERT_TRUE(node.program.waitForCount(1));

    NDIlib_tally_t tally{true, false};
    ASSERT_TRUE(NDIlib_recv_set_tally(receiver.get(), &tally));
    ASSERT_TRUE(node.program.waitForCount(2));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(node.program.values(), (std::vector<NoxBoolean>{false, true}));
    EXPECT_EQ(node.preview.values(), std::vector<NoxBoolean>{false});

    char xml[] = "<ndi_hello note=\"hi\"><inner>text</inner></ndi_hello>";
    NDIlib_metadata_frame_t frame{0, NDIlib_send_timecode_synthesize, xml};
    ASSERT_TRUE(NDIlib_recv_send_metadata(receiver.get(), &frame));
    ASSERT_TRUE(node.metadata.waitForCount(1));
    NoxTree tree = node.metadata.last();
    EXPECT_STREQ(NoxTree_getName(tree), "ndi_hello");
    NoxText written = NoxTree_serializeAsXml(tree, false);
    NoxText_retain(written);
    EXPECT_NE(std::string(written).find("<inner>text</inner>"), std::string::npos) << written;
    NoxText_release(written);
}

/// Audio frames arriving at a receiver.
std::optional<std::vector<float>> receiveAudio(NDIlib_recv_instance_t receiver, int *channels, int *samples,
                                               int *rate, std::chrono::milliseconds timeout) {
    std::optional<std::vector<float>> planar;
    test_support::pollUntil(
        [&] {
            NDIlib_audio_frame_v3_t frame{};
            if (NDIlib_recv_capture_v3(receiver, nullptr, &frame, nullptr, 50) != NDIlib_frame_type_audio)
                return false;
            *channels = frame.no_channels;
            *samples = frame.no_samples;
            *rate = frame.sample_rate;
            const int stride =
                frame.channel_stride_in_bytes ? frame.channel_stride_in_bytes : frame.no_samples * 4;
            std::vector<float> all;
            for (int c = 0; c < frame.no_channels; ++c) {
                const float *channel = reinterpret_cast<const float *>(frame.p_data + ptrdiff_t(c) * stride);
                all.insert(all.end(), channel, channel + frame.no_samples);
            }
            planar = std::move(all);
            NDIlib_recv_free_audio_v3(receiver, &frame);
            return true;
        },
        timeout, 1ms);
    return planar;
}

NoxAudioSamples samplesOf(int count, double first, double step) {
    NoxAudioSamples samples = NoxAudioSamples_alloc(count);
    for (int i = 0; i < count; ++i) samples.samples[i] = first + step * i;
    samples.samplesPerSecond = 44100;  // not consulted
    return samples;
}

TEST(NdiSendNode, AudioGoesOutAs512PlanarSamplesPerChannelAt48kHz) {
    const std::string name = test_support::ndi::uniqueName("Send Audio");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.waitForCount(1));

    struct Case {
        const char *what;
        std::vector<NoxAudioSamples> items;
        std::vector<float> expectedFirst;  // the first samples of each channel
        std::vector<float> expectedLast;   // the last sample of each channel
    };
    NoxAudioSamples none{};
    const Case cases[] = {
        {"two items, the second without samples",
         {samplesOf(600, 0.25, 0.001), none},
         {0.25f, 0.f},
         {0.25f + 0.511f, 0.f}},
        {"an item shorter than a buffer: silence after it", {samplesOf(10, -0.5, 0.0)}, {-0.5f}, {0.f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NoxList_NoxAudioSamples list = NoxListCreate_NoxAudioSamples();
        NoxList_NoxAudioSamples_retain(list);
        for (const NoxAudioSamples &item : c.items) NoxListAppendValue_NoxAudioSamples(list, item);
        int channels = 0, samples = 0, rate = 0;
        std::optional<std::vector<float>> planar;
        test_support::pollUntil([&] {
            node.sendAudio(list);
            planar = receiveAudio(receiver.get(), &channels, &samples, &rate, 100ms);
            return planar.has_value();
        });
        NoxList_NoxAudioSamples_release(list);
        ASSERT_TRUE(planar);
        EXPECT_EQ(channels, int(c.items.size()));
        EXPECT_EQ(samples, 512);
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(planar->size(), c.items.size() * 512);
        for (size_t ch = 0; ch < c.items.size(); ++ch) {
            EXPECT_FLOAT_EQ((*planar)[ch * 512], c.expectedFirst[ch]) << "channel " << ch;
            EXPECT_FLOAT_EQ((*planar)[ch * 512 + 511], c.expectedLast[ch]) << "channel " << ch;
        }
        if (c.items.size() == 2)
            for (size_t i = 512; i < 1024; ++i) ASSERT_EQ((*planar)[i], 0.f) << i;
        else
            for (size_t i = 10; i < 512; ++i) ASSERT_EQ((*planar)[i], 0.f) << i;
    }

    // An empty list sends nothing.
    NoxList_NoxAudioSamples empty = NoxListCreate_NoxAudioSamples();
    NoxList_NoxAudioSamples_retain(empty);
    node.sendAudio(empty);
    node.sendAudio(empty);
    NoxList_NoxAudioSamples_release(empty);
    int channels = 0, samples = 0, rate = 0;
    EXPECT_FALSE(receiveAudio(receiver.get(), &channels, &samples, &rate, 500ms));
}

TEST(NdiSendNode, MetadataGoesOutAsXmlWithoutIndentation) {
    const std::string name = test_support::ndi::uniqueName("Send Metadata");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.waitForCount(1));

    NoxTree tree = NoxTree_makeFromXmlText("<a x=\"1\">\n  <b>t</b>\n</a>", false);
    NoxTree_retain(tree);
    std::optional<std::string> text;
    test_support::pollUntil([&] {
        node.sendMetadata(tree);
        NDIlib_metadata_frame_t frame{};
        if (NDIlib_recv_capture_v3(receiver.get(), nullptr, nullptr, &frame, 100) !=
            NDIlib_frame_type_metadata)
            return false;
        text = frame.p_data ? frame.p_data : "";
        NDIlib_recv_free_metadata(receiver.get(), &frame);
        return true;
    });
    NoxTree_release(tree);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<a x=\"1\"><b>t</b></a>"), std::string::npos) << *text;
}

TEST(NdiSendNode, AnImageEventWithoutAnImageStillSendsAudioAndMetadata) {
    const std::string name = test_support::ndi::uniqueName("Send Null Image");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(node.waitForCount(1));
    NoxTree tree = NoxTree_makeFromXmlText("<m/>", false);
    NoxTree_retain(tree);
    bool gotMetadata = false;
    test_support::pollUntil([&] {
        node.harness.call(nox_ndi_send__nodeInstanceEvent, NoxImage(nullptr), true,
                          NoxList_NoxAudioSamples(nullptr), true, tree, true, node.name, node.groups);
        NDIlib_video_frame_v2_t video{};
        NDIlib_metadata_frame_t metadata{};
        switch (NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 100)) {
            case NDIlib_frame_type_video:
                ADD_FAILURE() << "a video frame without an image";
                NDIlib_recv_free_video_v2(receiver.get(), &video);
                return false;
            case NDIlib_frame_type_metadata:
                NDIlib_recv_free_metadata(receiver.get(), &metadata);
                gotMetadata = true;
                return true;
            default:
                return false;
        }
    });
    NoxTree_release(tree);
    EXPECT_TRUE(gotMetadata);
}

// ---- Hostile receivers

/// Closes with a reset instead of an orderly goodbye.
void resetAndClose(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

std::vector<uint8_t> helloAsReceiver() {
    return protocol::encodeHello(
        protocol::Hello{protocol::Role::receiver, "hostile", NDIlib_recv_bandwidth_highest});
}

/// Connects to the node's sender as a receiver played by hand and waits until the node counts it;
/// returns the connection, or -1.
int connectAsReceiver(SendNode &node, const std::string &name) {
    std::optional<Source> source = findSource(name, "public");
    if (!source) return -1;
    const int fd = test_support::connectToAddress(source->address);
    if (fd < 0) return -1;
    if (!test_support::writeAll(fd, helloAsReceiver()) || !node.waitForCount(1)) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(NdiSendNode, HostileReceiversDontStopItServingTheOthers) {
    const std::string name = test_support::ndi::uniqueName("Send Hostile");
    SendNode node(name);
    std::optional<Source> source = findSource(name, "public");
    ASSERT_TRUE(source);
    ReceiverPtr good = makeReceiver(*source);
    ASSERT_TRUE(good);
    ASSERT_TRUE(node.waitForCount(1));

    constexpr int kWidth = 640, kHeight = 360;
    test_support::Held<NoxImage> image(
        test_support::makeImage(asymmetricBgra(kWidth, kHeight), GL_BGRA, kWidth, kHeight));

    // Metadata that is not XML reaches the trigger as the empty tree.
    protocol::Metadata junk;
    junk.text = "<<not xml";
    {
        const int fd = test_support::connectToAddress(source->address);
        ASSERT_GE(fd, 0);
        test_support::writeAll(fd, helloAsReceiver());
        test_support::writeAll(fd, protocol::encodeMetadata(junk));
        ASSERT_TRUE(node.metadata.waitForCount(1));
        EXPECT_EQ(NoxTree_getName(node.metadata.last()), std::string());
        close(fd);
    }
    // A metadata message over the limit, one whose header claims 64 MiB, and bytes that are no message.
    {
        protocol::Metadata huge;
        huge.text = "<big>" + std::string(protocol::kMaxMetadataBytes, 'x') + "</big>";
        std::vector<uint8_t> lying = protocol::encodeMetadata(junk);
        const uint32_t claimed = 64u << 20;
        memcpy(lying.data() + 8, &claimed, 4);  // the payload length, little-endian on this host
        for (const std::vector<uint8_t> &bytes :
             {protocol::encodeMetadata(huge), lying, std::vector<uint8_t>(4096, 0xff)}) {
            const int fd = test_support::connectToAddress(source->address);
            ASSERT_GE(fd, 0);
            test_support::writeAll(fd, helloAsReceiver());
            test_support::writeAll(fd, bytes);
            close(fd);
        }
    }
    // A receiver that takes part of a frame and vanishes.
    {
        const int fd = test_support::connectToAddress(source->address);
        ASSERT_GE(fd, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        test_support::writeAll(fd, helloAsReceiver());
        // Frames sent before the sender has counted this receiver don't reach it: send until bytes of a
        // frame arrive (its hello comes first), and take no more than part of one.
        std::vector<uint8_t> part(50000);
        size_t taken = 0;
        EXPECT_TRUE(test_support::pollUntil(
            [&] {
                node.sendImage(image.get());
                const ssize_t n = recv(fd, part.data() + taken, part.size() - taken, MSG_DONTWAIT);
                if (n > 0) taken += size_t(n);
                return taken == part.size();
            },
            test_support::defaultTimeout, 20ms));
        resetAndClose(fd);
    }
    // Receivers coming and going, a hundred times.
    for (int i = 0; i < 100; ++i) {
        const int fd = test_support::connectToAddress(source->address);
        ASSERT_GE(fd, 0);
        test_support::writeAll(fd, helloAsReceiver());
        if (i % 2) node.sendImage(image.get());
        if (i % 3)
            resetAndClose(fd);
        else
            close(fd);
    }

    // The good receiver is still served, and in the end is the only one counted.
    int width = 0, height = 0;
    while (NDIlib_recv_capture_v3(good.get(), nullptr, nullptr, nullptr, 0) != NDIlib_frame_type_none) {
    }
    EXPECT_TRUE(receiveFrame(node, image.get(), good.get(), &width, &height));
    EXPECT_EQ(width, kWidth);
    EXPECT_TRUE(node.waitForCount(1));
}

}  // namespace

TEST(NdiSendNode, AFloodOfMalformedMetadataLeavesAFewLogLinesAndTheNextGoodTextArrives) {
    const std::string name = test_support::ndi::uniqueName("Send Metadata Flood");
    SendNode node(name);
    const int fd = connectAsReceiver(node, name);
    ASSERT_GE(fd, 0);

    testing::internal::CaptureStderr();
    // 128-byte texts that fail to parse, each of which once logged two lines.
    protocol::Metadata junk;
    junk.text = "<a><b>" + std::string(116, 'x') + "</a>";
    for (int i = 0; i < 300; ++i) test_support::writeAll(fd, protocol::encodeMetadata(junk));
    std::this_thread::sleep_for(1500ms);
    protocol::Metadata good;
    good.text = "<good/>";
    test_support::writeAll(fd, protocol::encodeMetadata(good));
    const bool arrived = test_support::pollUntil([&] {
        const std::vector<NoxTree> trees = node.metadata.values();
        return !trees.empty() && NoxTree_getName(trees.back()) == std::string("good");
    });
    const std::string log = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_TRUE(arrived);
    size_t lines = 0;
    for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
    // Per kind of line: five, a note that counting began, a summary.
    EXPECT_LE(lines, 25u) << log.substr(0, 3000);
    EXPECT_EQ(log.find("Couldn't parse tree as XML"), std::string::npos) << log.substr(0, 3000);
}

TEST(NdiSendNode, MetadataThatWouldMakeAHugeTreeArrivesAsTheEmptyTree) {
    // A receiver may send four 1 MiB texts a second; one of small elements would make a tree of 100,000
    // nodes (some 40 MB). Such a text is counted while it is checked, and not read into a tree.
    const std::string name = test_support::ndi::uniqueName("Send Metadata Nodes");
    SendNode node(name);
    const int fd = connectAsReceiver(node, name);
    ASSERT_GE(fd, 0);

    // <many> holding `count` empty elements, each with `attributes` attributes.
    auto elements = [](size_t count, int attributes) {
        std::string item = "<e";
        for (int a = 0; a < attributes; ++a) item += " a" + std::to_string(a) + "=\"1\"";
        item += "/>";
        std::string text = "<many>";
        for (size_t i = 0; i < count; ++i) text += item;
        return text + "</many>";
    };
    const struct Case {
        const char *what;
        std::string text;
        const char *treeName;  // "" for the empty tree
    } cases[] = {
        {"9,000 elements", elements(9000, 0), "many"},
        {"20,000 elements", elements(20000, 0), ""},
        {"4,000 elements of two attributes", elements(4000, 2), ""},
        {"1 MiB of text in one element",
         "<long>" + std::string(protocol::kMaxMetadataBytes - 13, 'x') + "</long>", "long"},
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = node.metadata.values().size();
        protocol::Metadata metadata;
        metadata.text = c.text;
        ASSERT_TRUE(test_support::writeAll(fd, protocol::encodeMetadata(metadata)));
        ASSERT_TRUE(node.metadata.waitForCount(before + 1));
        EXPECT_EQ(NoxTree_getName(node.metadata.last()), std::string(c.treeName));
        // Texts of one connection may come four megabytes a second: let the next second begin.
        std::this_thread::sleep_for(1100ms);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_NE(log.find("more than 10000 elements, attributes and other nodes"), std::string::npos) << log;
}
