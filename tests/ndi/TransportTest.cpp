// The built-in transport through the NDIlib_* calls, sender and receivers in this process, on loopback.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiPixels.hh"
#include "platform/ndi/NoxNdiPlatform.h"
#include "tests/ndi/NdiTestEnvironment.hh"

using namespace test_support;
using namespace test_support::ndi;

namespace {

/// A sender with one receiver connected to it.
struct Link {
    // Makes the sender first, then a receiver aimed at it, and waits until the two agree that they
    // are connected. Nothing is asserted here. A failed step leaves connected false, so each test
    // that builds a Link has to check that flag before it touches the handles.
    explicit Link(const std::string &base,
                  NDIlib_recv_color_format_e color = NDIlib_recv_color_format_fastest)
        : sender(makeSender(uniqueName(base))) {
        // With no sender there is nothing to point a receiver at, so receiver stays empty and
        // connected stays false.
        if (!sender) return;
        receiver = makeReceiver(sender.get(), color);
        // Each end keeps its own count and may notice the connection at a different moment, so
        // both are waited for. The receiver is polled only after the sender's wait has succeeded.
        connected = waitForConnections(sender.get(), 1) &&
                    pollUntil([&] { return NDIlib_recv_get_no_connections(receiver.get()) == 1; });
    }
    // Declared before receiver because members are destroyed in reverse order: the receiver is
    // closed first, while its sender still exists.
    SenderPtr sender;
    ReceiverPtr receiver;
    bool connected = false;
};

}  // namespace

TEST(NdiTransport, TheBuiltInTransportServesAndNamesSourcesAsHostAndName) {
    EXPECT_STREQ(NoxNdiPlatform_getBackendKind(), "builtin");
    EXPECT_TRUE(NDIlib_initialize());
    EXPECT_TRUE(NDIlib_is_supported_CPU());
    EXPECT_NE(NDIlib_version(), nullptr);

    const std::string name = uniqueName("Nox Glimmerpane");
    SenderPtr sender = makeSender(name, "Public");
    ASSERT_TRUE(sender);
    // The strings behind this pointer come from the sender, so they are read only above the point
    // where the sender is reset.
    const NDIlib_source_t *source = NDIlib_send_get_source_name(sender.get());
    EXPECT_EQ(std::string(source->p_ndi_name), nox::ndi::hostName() + " (" + name + ")");
    EXPECT_EQ(std::string(source->p_url_address), "127.0.0.1:" + std::to_string(portOf(sender.get())));

    // Local sources are shown, and the groups and extra addresses are left null, so the finder
    // works with its defaults.
    NDIlib_find_create_t settings{true, nullptr, nullptr};
    FinderPtr finder(NDIlib_find_create_v2(&settings));
    uint32_t count = 0;
    const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
    // Stops the test before sources[0] is read from an empty list. The count must be exactly one,
    // so another sender visible to this finder would also fail here.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(sources[0].p_ndi_name, source->p_ndi_name);
    EXPECT_STREQ(sources[0].p_url_address, source->p_url_address);

    // The finder notices a source leaving.
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder.get(), 0));
    // The zero wait just above returned false, so no change was pending. The long wait below
    // therefore has to be answered by a change that comes after it, which is this departure.
    sender.reset();
    EXPECT_TRUE(NDIlib_find_wait_for_sources(finder.get(), 10000));
    NDIlib_find_get_current_sources(finder.get(), &count);
    EXPECT_EQ(count, 0u);
}

TEST(NdiTransport, VideoArrivesPixelExactInEveryFormatAndStride) {
    Link link("video");
    ASSERT_TRUE(link.connected);
    // Four formats with four bytes per pixel, and UYVY, which packs two pixels into four bytes.
    // That is why both test widths, 38 and 642, are even.
    const uint32_t formats[] = {NDIlib_FourCC_video_type_BGRA, NDIlib_FourCC_video_type_BGRX,
                                NDIlib_FourCC_video_type_RGBA, NDIlib_FourCC_video_type_RGBX,
                                NDIlib_FourCC_video_type_UYVY};
    enum Layout { packed, padded, bottomUp, bottomUpPadded };
    struct Size {
        uint32_t width, height;
    };
    // Goes up before each frame, so patternFrame gets a different number for each of the 40
    // combinations (2 sizes, 5 formats, 4 layouts).
    uint32_t index = 0;
    // A small frame, and one large enough to be read straight into its message.
    for (auto [width, height] : {Size{38, 23}, Size{642, 361}})
        for (uint32_t fourcc : formats) {
            for (Layout layout : {packed, padded, bottomUp, bottomUpPadded}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " " << std::hex << fourcc
                                                << std::dec << " layout " << layout);
                const size_t row = nox::ndi::pixels::rowBytes(fourcc, width);
                const std::vector<uint8_t> expected = patternFrame(row, height, ++index);
                // Lay the rows out in memory as the layout says.
                const size_t pitch = (layout == padded || layout == bottomUpPadded) ? row + 36 : row;
                const bool flipped = layout == bottomUp || layout == bottomUpPadded;
                // The filler makes padding recognisable: if the 36 extra bytes of a row leaked
                // into the message, the final memcmp would fail. For a 38 pixel row at four bytes
                // each, row is 152 and the padded pitch 188.
                std::vector<uint8_t> memory(pitch * height, 0xEE);
                // The expected picture is always top row first. When flipped with height 23,
                // picture row 0 is written to memory row 22 and picture row 22 to memory row 0.
                for (uint32_t y = 0; y < height; ++y)
                    memcpy(memory.data() + (flipped ? height - 1 - y : y) * pitch, expected.data() + y * row,
                           row);

                NDIlib_video_frame_v2_t frame{};
                frame.xres = width;
                frame.yres = height;
                frame.FourCC = static_cast<NDIlib_FourCC_video_type_e>(fourcc);
                frame.frame_rate_N = 30000;
                frame.frame_rate_D = 1001;
                frame.picture_aspect_ratio = 16.0f / 9.0f;
                frame.frame_format_type = NDIlib_frame_format_type_progressive;
                frame.timecode = 1234567;
                // p_data must point at the top row of the picture. In a flipped layout that row is
                // last in memory, and the negative stride then walks back towards the start of the
                // buffer.
                frame.p_data = flipped ? memory.data() + (height - 1) * pitch : memory.data();
                // Packed passes 0 and leaves the transport to work out the stride from width and
                // format. An unpadded flipped frame still needs its stride spelled out, since only
                // the sign tells the direction. The cast to int comes before the multiplication
                // because -1 times an unsigned pitch would wrap to a huge value.
                frame.line_stride_in_bytes =
                    layout == packed ? 0 : (flipped ? -1 : 1) * static_cast<int>(pitch);
                frame.p_metadata = "<frame/>";
                NDIlib_send_send_video_v2(link.sender.get(), &frame);
                // Wiping before the capture gives this its force: a transport that still read from
                // memory after the send returned would deliver zeros. The comparison uses
                // expected, which is a separate buffer.
                memset(memory.data(), 0, memory.size());  // the caller's buffer is free again

                NDIlib_video_frame_v2_t got{};
                ASSERT_EQ(NDIlib_recv_capture_v3(link.receiver.get(), &got, nullptr, nullptr, 10000),
                          NDIlib_frame_type_video);
                EXPECT_EQ(got.xres, int(width));
                EXPECT_EQ(got.yres, int(height));
                EXPECT_EQ(uint32_t(got.FourCC), fourcc);
                // Whatever layout went in, the frame comes out top row first and without padding,
                // so the stride is positive and equal to row. That also lets one memcmp cover the
                // whole picture.
                EXPECT_EQ(got.line_stride_in_bytes, int(row));
                EXPECT_EQ(got.frame_rate_N, 30000);
                EXPECT_EQ(got.frame_rate_D, 1001);
                EXPECT_FLOAT_EQ(got.picture_aspect_ratio, 16.0f / 9.0f);
                EXPECT_EQ(got.timecode, 1234567);
                // The test never sets a timestamp on the frame it sends, so a positive value must
                // have been filled in on the way.
                EXPECT_GT(got.timestamp, 0);
                EXPECT_STREQ(got.p_metadata, "<frame/>");
                EXPECT_EQ(memcmp(got.p_data, expected.data(), expected.size()), 0);
                // A captured frame is handed back through the receiver it came from. The checks
                // above use EXPECT, so a mismatch does not skip this call.
                NDIlib_recv_free_video_v2(link.receiver.get(), &got);
            }
        }
}

TEST(NdiTransport, ReceiversGetTheColorFormatTheyAskFor) {
    // This colour setting asks for BGRA when the picture has alpha and BGRX when it has not. The
    // RGBA frame sent below has alpha, so BGRA is the expected answer.
    Link link("color", NDIlib_recv_color_format_BGRX_BGRA);
    ASSERT_TRUE(link.connected);
    uint8_t rgba[2 * 4] = {10, 20, 30, 40, 50, 60, 70, 80};
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_RGBA, 2, 1, rgba);
    NDIlib_send_send_video_v2(link.sender.get(), &frame);
    NDIlib_video_frame_v2_t got{};
    ASSERT_EQ(NDIlib_recv_capture_v3(link.receiver.get(), &got, nullptr, nullptr, 10000),
              NDIlib_frame_type_video);
    EXPECT_EQ(got.FourCC, NDIlib_FourCC_video_type_BGRA);
    // Red and blue change places in each pixel while green and alpha stay put: 10, 20, 30, 40
    // becomes 30, 20, 10, 40.
    const uint8_t bgra[8] = {30, 20, 10, 40, 70, 60, 50, 80};
    EXPECT_EQ(memcmp(got.p_data, bgra, 8), 0);
    NDIlib_recv_free_video_v2(link.receiver.get(), &got);
}

TEST(NdiTransport, AudioKeepsItsPlanarChannels) {
    Link link("audio");
    ASSERT_TRUE(link.connected);
    // The stride is 2112 bytes, of which 2048 are samples. The 64 bytes left over after each
    // channel keep their 0xFF filler.
    const int channels = 3, samples = 512, stride = samples * 4 + 64;
    std::vector<uint8_t> memory(channels * stride, 0xFF);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i) {
            // The channels cover separate ranges, 0 to 511, 1000 to 1511 and 2000 to 2511 before
            // the division, so swapped or shifted channels cannot compare equal. Dividing by 1024
            // is exact in a float, which allows a comparison by bytes.
            const float value = static_cast<float>(ch * 1000 + i) / 1024.0f;
            memcpy(memory.data() + ch * stride + i * 4, &value, 4);
        }
    NDIlib_audio_frame_v3_t frame{};
    frame.sample_rate = 48000;
    frame.no_channels = channels;
    frame.no_samples = samples;
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.FourCC = NDIlib_FourCC_audio_type_FLTP;
    frame.p_data = memory.data();
    frame.channel_stride_in_bytes = stride;
    NDIlib_send_send_audio_v3(link.sender.get(), &frame);

    NDIlib_audio_frame_v3_t got{};
    // The video and metadata pointers are null, so only audio can satisfy this capture.
    ASSERT_EQ(NDIlib_recv_capture_v3(link.receiver.get(), nullptr, &got, nullptr, 10000),
              NDIlib_frame_type_audio);
    EXPECT_EQ(got.sample_rate, 48000);
    EXPECT_EQ(got.no_channels, channels);
    EXPECT_EQ(got.no_samples, samples);
    EXPECT_EQ(got.FourCC, NDIlib_FourCC_audio_type_FLTP);
    // The gap between channels is dropped in transit: a stride of 2112 goes in and 2048 comes out.
    // The loop below therefore steps through each buffer with its own stride.
    EXPECT_EQ(got.channel_stride_in_bytes, samples * 4);
    // The sender was asked to make up the timecode, so the receiver must see a real value and not
    // the marker that requested it.
    EXPECT_NE(got.timecode, NDIlib_send_timecode_synthesize);
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_EQ(
            memcmp(got.p_data + ch * got.channel_stride_in_bytes, memory.data() + ch * stride, samples * 4),
            0)
            << "channel " << ch;
    NDIlib_recv_free_audio_v3(link.receiver.get(), &got);
}

TEST(NdiTransport, MetadataTravelsBothWays) {
    Link link("metadata");
    ASSERT_TRUE(link.connected);
    // Length 0 measures the text; with a length, no byte past it is read.
    NDIlib_metadata_frame_t whole{0, 77, const_cast<char *>("<ndi_product long_name=\"x\"/>")};
    NDIlib_send_send_metadata(link.sender.get(), &whole);
    // The length covers just the four characters of the tag, and the byte after them is a letter,
    // not a terminator. The text must be cut there and still arrive as a terminated string.
    NDIlib_metadata_frame_t cut{4, 0, const_cast<char *>("<a/>tail")};
    NDIlib_send_send_metadata(link.sender.get(), &cut);
    // Both messages were sent before the first capture, so this loop also checks that they wait
    // their turn and come out in the order sent.
    for (const char *expected : {"<ndi_product long_name=\"x\"/>", "<a/>"}) {
        NDIlib_metadata_frame_t got{};
        // Video is not asked for, so only metadata can come back.
        ASSERT_EQ(NDIlib_recv_capture_v3(link.receiver.get(), nullptr, nullptr, &got, 10000),
                  NDIlib_frame_type_metadata);
        EXPECT_STREQ(got.p_data, expected);
        // The received length counts the terminating zero, so the second text reports 5 although
        // it was sent with length 4.
        EXPECT_EQ(got.length, int(strlen(expected) + 1));
        NDIlib_recv_free_metadata(link.receiver.get(), &got);
    }

    NDIlib_metadata_frame_t none{};
    // Nothing has come from the receiver yet, and a timeout of 0 returns at once with no frame.
    // What the loop below captures is therefore its own.
    EXPECT_EQ(NDIlib_send_capture(link.sender.get(), &none, 0), NDIlib_frame_type_none);
    for (const char *text : {"<ptz_zoom value=\"0.5\"/>", ""}) {
        NDIlib_metadata_frame_t back{0, NDIlib_send_timecode_synthesize, const_cast<char *>(text)};
        ASSERT_TRUE(NDIlib_recv_send_metadata(link.receiver.get(), &back));
        NDIlib_metadata_frame_t got{};
        ASSERT_EQ(NDIlib_send_capture(link.sender.get(), &got, 10000), NDIlib_frame_type_metadata);
        EXPECT_STREQ(got.p_data, text);
        EXPECT_NE(got.timecode, NDIlib_send_timecode_synthesize);
        // This frame was captured through the sender, so it is released with the sender's free
        // call and not the receiver's.
        NDIlib_send_free_metadata(link.sender.get(), &got);
    }
}

TEST(NdiTransport, TallyAndConnectionCountsAsTheSenderSeesThem) {
    SenderPtr sender = makeSender(uniqueName("tally"));
    ASSERT_TRUE(sender);
    // Both flags start out true so that the check below can tell whether the call wrote to them:
    // it must clear them even though it returns false.
    NDIlib_tally_t tally{true, true};
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 0);
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 50), 0);  // waits, no one comes
    EXPECT_FALSE(NDIlib_send_get_tally(sender.get(), &tally, 0));
    EXPECT_FALSE(tally.on_program || tally.on_preview);

    ReceiverPtr first = makeReceiver(sender.get());
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 10000), 1);  // waits for the receiver
    NDIlib_tally_t program{true, false};
    ASSERT_TRUE(NDIlib_recv_set_tally(first.get(), &program));
    // The return value says whether the tally changed within the timeout. The flags are filled in
    // either way, which the zero wait a few lines down relies on.
    ASSERT_TRUE(NDIlib_send_get_tally(sender.get(), &tally, 10000));  // waits for the change
    EXPECT_TRUE(tally.on_program);
    EXPECT_FALSE(tally.on_preview);
    EXPECT_FALSE(NDIlib_send_get_tally(sender.get(), &tally, 0));  // nothing new since
    EXPECT_TRUE(tally.on_program);

    // A tally set before connecting is sent on connecting; tallies of receivers add up.
    ReceiverPtr second;
    {
        NDIlib_recv_create_v3_t settings{};
        settings.source_to_connect_to = *NDIlib_send_get_source_name(sender.get());
        settings.color_format = NDIlib_recv_color_format_fastest;
        second.reset(NDIlib_recv_create_v3(&settings));
        // Set straight after creation, with no wait for the connection. The result is not
        // asserted, and the proof is the combined tally the sender reports next.
        NDIlib_tally_t preview{false, true};
        NDIlib_recv_set_tally(second.get(), &preview);
    }
    ASSERT_TRUE(NDIlib_send_get_tally(sender.get(), &tally, 10000));
    // The first receiver gives program only and the second preview only. The sender combines them
    // flag by flag, so it sees both.
    EXPECT_TRUE(tally.on_program && tally.on_preview);
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 2);

    // A receiver that leaves takes its tally with it. Program goes off, preview stays on from the
    // second receiver, and the sender counts that as a change.
    first.reset();
    ASSERT_TRUE(NDIlib_send_get_tally(sender.get(), &tally, 10000));
    EXPECT_FALSE(tally.on_program);
    EXPECT_TRUE(tally.on_preview);
    EXPECT_TRUE(waitForConnections(sender.get(), 1));
    second.reset();
    EXPECT_TRUE(waitForConnections(sender.get(), 0));
}

TEST(NdiTransport, ASecondSenderOfTheSameNameFailsUntilTheFirstIsGone) {
    const std::string name = uniqueName("Nox Glimmerpane");
    SenderPtr first = makeSender(name);
    ASSERT_TRUE(first);
    // A sender returned here lives only until the end of its statement, so none of these checks
    // holds a name that could disturb the next one.
    EXPECT_FALSE(makeSender(name));
    EXPECT_TRUE(makeSender(name + " 2"));
    first.reset();
    EXPECT_TRUE(makeSender(name));

    // Refused for the name itself and not for a clash: one contains a line break, the other is 300
    // characters long.
    EXPECT_FALSE(makeSender("two\nlines"));
    EXPECT_FALSE(makeSender(std::string(300, 'x')));
}

TEST(NdiTransport, GroupsFilterWhatAFinderSees) {
    // The table shows the matching rules. One shared group is enough, so "a,b" meets "c,A" through
    // a. Upper and lower case are equal, and blanks after a comma do not count. A sender with null
    // groups or "Public" is seen by a finder with null groups, while "studio" is seen only when
    // asked for.
    struct Case {
        const char *senderGroups;
        const char *finderGroups;
        bool visible;
    } cases[] = {
        {nullptr, nullptr, true},   {"Public", nullptr, true}, {"studio", nullptr, false},
        {"studio", "STUDIO", true}, {"a, b", "b", true},       {nullptr, "studio", false},
        {"a,b", "c,A", true},       {"", "public", true},      {"a,b", "c", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.senderGroups ? c.senderGroups : "(null)") << " / "
                                        << (c.finderGroups ? c.finderGroups : "(null)"));
        SenderPtr sender = makeSender(uniqueName("groups"), c.senderGroups);
        ASSERT_TRUE(sender);
        const std::string full = NDIlib_send_get_source_name(sender.get())->p_ndi_name;
        std::vector<std::string> seen = visibleSources(c.finderGroups);
        // Looks for this sender's full name instead of counting, so other sources on the machine
        // do not affect the result.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), full) != seen.end(), c.visible);
    }
}

TEST(NdiTransport, SourcesOnListedHostsAreFoundByAskingThem) {
    SenderPtr sender = makeSender(uniqueName("remote"), "studio");
    ASSERT_TRUE(sender);
    const NDIlib_source_t *source = NDIlib_send_get_source_name(sender.get());
    const std::string extra = "127.0.0.1:" + std::to_string(portOf(sender.get()));
    // Local sources are switched off, so the sender has to be reached through the listed address.
    // The group must still match the sender's.
    NDIlib_find_create_t settings{false, "studio", extra.c_str()};
    FinderPtr finder(NDIlib_find_create_v2(&settings));
    std::string address;
    ASSERT_TRUE(pollUntil([&] {
        // Waits in short slices and ignores the result, since only the list read afterwards
        // decides. The address is copied into a string because the list belongs to the finder.
        NDIlib_find_wait_for_sources(finder.get(), 100);
        uint32_t count = 0;
        const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
        for (uint32_t i = 0; i < count; ++i)
            if (std::string(sources[i].p_ndi_name) == source->p_ndi_name) address = sources[i].p_url_address;
        return !address.empty();
    }));
    EXPECT_EQ(address, source->p_url_address);
    // Asking never counts as a connection.
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 0);
}

TEST(NdiTransport, AReceiverGivenANameFindsTheSenderAndFollowsItWhenItComesBack) {
    const std::string name = uniqueName("by name");
    SenderPtr sender = makeSender(name);
    ASSERT_TRUE(sender);
    // Kept as a string of its own because the sender that supplied the name is destroyed halfway
    // through the test.
    const std::string full = NDIlib_send_get_source_name(sender.get())->p_ndi_name;
    NDIlib_recv_create_v3_t settings{};
    // Only the name is given and the address stays null, so the receiver has to find out for
    // itself where the sender is.
    settings.source_to_connect_to.p_ndi_name = full.c_str();
    settings.color_format = NDIlib_recv_color_format_fastest;
    ReceiverPtr receiver(NDIlib_recv_create_v3(&settings));
    ASSERT_TRUE(waitForConnections(sender.get(), 1));

    sender.reset();
    // The receiver must first notice the loss. Only then is the connection to the new sender
    // clearly a second one and not a leftover.
    EXPECT_TRUE(pollUntil([&] { return NDIlib_recv_get_no_connections(receiver.get()) == 0; }));
    sender = makeSender(name);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(waitForConnections(sender.get(), 1));
    uint8_t pixel[4] = {1, 2, 3, 4};
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_BGRA, 1, 1, pixel);
    // A connection count alone would not show that the new link works, so a frame from the second
    // sender has to come through as well.
    NDIlib_send_send_video_v2(sender.get(), &frame);
    NDIlib_video_frame_v2_t got{};
    ASSERT_EQ(NDIlib_recv_capture_v3(receiver.get(), &got, nullptr, nullptr, 10000), NDIlib_frame_type_video);
    EXPECT_EQ(memcmp(got.p_data, pixel, 4), 0);
    NDIlib_recv_free_video_v2(receiver.get(), &got);
}

TEST(NdiTransport, BandwidthChoosesWhatAReceiverIsSent) {
    SenderPtr sender = makeSender(uniqueName("bandwidth"));
    ASSERT_TRUE(sender);
    ReceiverPtr metadataOnly =
        makeReceiver(sender.get(), NDIlib_recv_color_format_fastest, NDIlib_recv_bandwidth_metadata_only);
    ASSERT_TRUE(waitForConnections(sender.get(), 1));
    uint8_t pixel[4] = {1, 2, 3, 4};
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_BGRA, 1, 1, pixel);
    NDIlib_send_send_video_v2(sender.get(), &frame);
    NDIlib_metadata_frame_t text{0, 0, const_cast<char *>("<after/>")};
    NDIlib_send_send_metadata(sender.get(), &text);
    // Both video and metadata are accepted by the capture below. Leaving video out would hide a
    // frame that was wrongly sent, because the capture could then return only metadata.
    NDIlib_video_frame_v2_t video{};
    NDIlib_metadata_frame_t metadata{};
    // Messages keep their order on a connection, so the metadata comes first only if no video was sent.
    ASSERT_EQ(NDIlib_recv_capture_v3(metadataOnly.get(), &video, nullptr, &metadata, 10000),
              NDIlib_frame_type_metadata);
    NDIlib_recv_free_metadata(metadataOnly.get(), &metadata);
}
