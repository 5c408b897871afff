// The built-in transport's wire format and pixel handling, without sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiPixels.hh"
#include "platform/ndi/NoxNdiProtocol.hh"

using namespace nox::ndi;
using namespace nox::ndi::protocol;

namespace {

/// Feeds `bytes` to a reader, `piece` bytes at a time; answers the messages, or fails with `error`.
bool readAll(const std::vector<uint8_t> &bytes, uint32_t accepted, std::vector<Message> &out,
             std::string &error, size_t piece = 1) {
    // One reader takes the whole stream, so its state has to carry over between pieces that end in
    // the middle of a header or a payload.
    MessageReader reader(accepted);
    // The last piece is cut to what is left: 20 bytes in pieces of 7 are fed as 7, 7 and 6.
    for (size_t at = 0; at < bytes.size(); at += piece)
        if (!reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at), out, error)) return false;
    // A stream that stops inside a message also counts as a failure, but then `error` is left as
    // the reader had it, since no feed was refused.
    return !reader.isMidMessage();
}

std::vector<uint8_t> videoMessage(uint32_t w, uint32_t h, uint32_t fourcc, const std::string &metadata = "") {
    VideoFields f;
    f.xres = w;
    f.yres = h;
    f.fourcc = fourcc;
    size_t offset = 0;
    // The encoder writes the header, fields and metadata, and gives back in `offset` where the
    // pixels start. A UYVY frame of 6 x 3 needs 12 bytes a row, so 36 bytes of room.
    const Payload message = encodeVideo(f, metadata, pixels::rowBytes(fourcc, w) * h, offset);
    std::vector<uint8_t> bytes(message.begin(), message.end());
    // The encoder leaves the pixel room unwritten, so it is filled here to make the message the
    // same on every call. The value is the low byte of the position in the whole message, not in
    // the picture.
    for (size_t i = offset; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// Writes the lowest byte first, the order of the wire format: 0x12345678 becomes 78 56 34 12. It
// overwrites in place, so four bytes must already exist at `at`.
void putU32(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(NdiProtocol, EveryMessageSurvivesAWriteAndARead) {
    std::vector<uint8_t> stream;
    auto append = [&](const std::vector<uint8_t> &m) { stream.insert(stream.end(), m.begin(), m.end()); };
    append(encodeHello({Role::receiver, "HOST (viewer)", NDIlib_recv_bandwidth_audio_only}));
    append(videoMessage(6, 3, NDIlib_FourCC_video_type_UYVY, "<m/>"));
    AudioFields af;
    af.sampleRate = 48000;
    af.channels = 2;
    af.samples = 4;
    // A negative timecode shows that the sign survives the trip through unsigned bytes.
    af.timecode = -5;
    size_t offset = 0;
    std::vector<uint8_t> audio = encodeAudio(af, "", offset);
    const float samples[8] = {0, 1, 2, 3, -1, -2, -3, 0.5f};
    // Two channels of four samples make 8 floats, or 32 bytes, exactly the room the encoder left
    // at `offset`.
    memcpy(audio.data() + offset, samples, sizeof samples);
    append(audio);
    append(encodeMetadata({42, "<tally on=\"1\"/>"}));

    // Byte by byte and all at once read the same.
    for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
        // Pieces of 1 and 7 bytes split headers and fields at awkward places, and the last size
        // hands over all four messages in a single feed.
        std::vector<Message> messages;
        std::string error;
        ASSERT_TRUE(readAll(stream, kAcceptedByReceiver, messages, error, piece)) << error;
        ASSERT_EQ(messages.size(), 4u);
        Hello hello;
        ASSERT_TRUE(decodeHello(messages[0], hello, error)) << error;
        EXPECT_EQ(hello.role, Role::receiver);
        EXPECT_EQ(hello.name, "HOST (viewer)");
        EXPECT_EQ(hello.bandwidth, NDIlib_recv_bandwidth_audio_only);
        Video video;
        // Video and audio messages are moved into their decoders, so those two must not be used
        // again afterwards. The vector is built anew for each piece size.
        ASSERT_TRUE(decodeVideo(std::move(messages[1]), video, error)) << error;
        EXPECT_EQ(video.fields.xres, 6u);
        EXPECT_EQ(video.fields.fourcc, uint32_t{NDIlib_FourCC_video_type_UYVY});
        EXPECT_EQ(video.metadata, "<m/>");
        EXPECT_EQ(video.dataBytes, 6u * 2 * 3);
        Audio decoded;
        ASSERT_TRUE(decodeAudio(std::move(messages[2]), decoded, error)) << error;
        EXPECT_EQ(decoded.fields.timecode, -5);
        // The samples are compared as bytes, so the floats must come back bit for bit.
        EXPECT_EQ(memcmp(decoded.data(), samples, sizeof samples), 0);
        Metadata metadata;
        ASSERT_TRUE(decodeMetadata(messages[3], metadata, error)) << error;
        EXPECT_EQ(metadata.timecode, 42);
        EXPECT_EQ(metadata.text, "<tally on=\"1\"/>");
    }

    std::vector<Message> messages;
    std::string error;
    // Source lists are read with the finder's mask, because the accepted types depend on which end
    // is reading.
    ASSERT_TRUE(
        readAll(encodeSourceList({{"A (x)", "public", "0.0.0.0", 7}, {"B (y)", "a,b", "10.0.0.1", 9}}),
                kAcceptedByFinder, messages, error));
    std::vector<SourceEntry> sources;
    ASSERT_TRUE(decodeSourceList(messages.at(0), sources, error)) << error;
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[1].groups, "a,b");
    EXPECT_EQ(sources[1].port, 9);
}

TEST(NdiProtocol, HostileHeadersAreRefusedBeforeAnyPayloadIsTaken) {
    // A small valid message to damage. Bytes 0 to 3 hold the magic, byte 4 the version, byte 5 the
    // type and bytes 8 to 11 the payload length.
    const std::vector<uint8_t> good = encodeTally({true, false});
    struct Case {
        // `what` is also the exact error text expected, which is why several rows share the same
        // words.
        const char *what;
        size_t at;
        uint32_t value;
        uint32_t accepted;
    } cases[] = {
        {"bad magic", 0, 0x12345678, kAcceptedBySender},
        {"unsupported protocol version", 4, 0x0502, kAcceptedBySender},  // version 2, type tally
        {"unexpected message type", 4, 0x0801, kAcceptedBySender},       // type 8
        {"unexpected message type", 4, 0x0201, kAcceptedBySender},       // video sent to a sender
        {"unexpected message type", 4, 0x0501, kAcceptedByReceiver},     // tally sent to a receiver
        {"message longer than its type allows", 8, 3, kAcceptedBySender},
        {"message longer than its type allows", 8, 0xFFFFFFFF, kAcceptedBySender},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.at == 4) {
            // Offset 4 holds two single-byte fields and not one number. A value of 0x0502 puts 2
            // into the version and 5 into the type, leaving the two bytes after them untouched.
            bytes[4] = static_cast<uint8_t>(c.value & 0xff);
            bytes[5] = static_cast<uint8_t>(c.value >> 8);
        } else {
            putU32(bytes, c.at, c.value);
        }
        std::vector<Message> messages;
        std::string error;
        EXPECT_FALSE(readAll(bytes, c.accepted, messages, error)) << c.what;
        // The exact text shows that the reader stopped for the intended reason and not at some
        // other check that the damaged header also fails.
        EXPECT_EQ(error, c.what);
        EXPECT_TRUE(messages.empty());
    }

    // A header announcing a huge (but allowed) video takes memory only as the bytes arrive.
    std::vector<uint8_t> header = videoMessage(2, 2, NDIlib_FourCC_video_type_BGRA);
    // Cut down to the bare header, so that the length can be changed without any payload following
    // it.
    header.resize(kHeaderSize);
    // Announces 100 * 1,048,576 = 104,857,600 bytes of payload. The length is within what a video
    // may have, so the reader takes the header and then waits for the rest.
    putU32(header, 8, 100u << 20);
    MessageReader reader(kAcceptedByReceiver);
    std::vector<Message> messages;
    std::string error;
    EXPECT_TRUE(reader.feed(header.data(), header.size(), messages, error));
    EXPECT_TRUE(reader.isMidMessage());
    EXPECT_TRUE(messages.empty());
}

TEST(NdiProtocol, MalformedPayloadsAreRefused) {
    struct Case {
        // `what` only labels a failure here. Which error a decoder gives is not compared, only
        // that it refuses.
        const char *what;
        std::vector<uint8_t> bytes;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    // In a video the width is at 0, the height at 4, the format at 8, the metadata length at 44
    // and the metadata itself from 48. In audio the sample rate is at 0, the channels at 4 and the
    // samples at 8.
    const size_t fixed = kHeaderSize;  // payload offsets below count from here
    // Each damage changes values without changing the message's size, so the header still fits and
    // the refusal has to come from the decoder. A height of 5 on a 4 x 4 BGRA frame, for example,
    // asks for 80 bytes of pixels where 64 are present.
    std::vector<Case> cases = {
        {"zero width", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA),
         [&](auto &b) { putU32(b, fixed, 0); }},
        {"width past the limit", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA),
         [&](auto &b) { putU32(b, fixed, kMaxDimension + 1); }},
        {"size not matching", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA),
         [&](auto &b) { putU32(b, fixed + 4, 5); }},
        {"odd UYVY width", videoMessage(4, 4, NDIlib_FourCC_video_type_UYVY),
         [&](auto &b) { putU32(b, fixed, 3); }},
        {"unsupported format", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA),
         [&](auto &b) { putU32(b, fixed + 8, NDIlib_FourCC_video_type_NV12); }},
        {"metadata length past the payload", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA),
         [&](auto &b) { putU32(b, fixed + 44, 1u << 19); }},
        {"zero inside metadata", videoMessage(4, 4, NDIlib_FourCC_video_type_BGRA, "<ab/>"),
         [&](auto &b) { b[fixed + 48 + 2] = 0; }},
        {"tally flag not 0 or 1", encodeTally({true, true}), [&](auto &b) { b[fixed] = 2; }},
        {"hello role unknown", encodeHello({Role::receiver, "x", 100}), [&](auto &b) { b[fixed] = 9; }},
        {"hello name length past the payload", encodeHello({Role::receiver, "x", 100}),
         [&](auto &b) { b[fixed + 5] = 200; }},
        {"zero inside metadata text", encodeMetadata({0, "ab"}), [&](auto &b) { b[fixed + 9] = 0; }},
    };
    {
        AudioFields af;
        af.sampleRate = 48000;
        af.channels = 2;
        af.samples = 8;
        size_t offset;
        std::vector<uint8_t> audio = encodeAudio(af, "", offset);
        cases.push_back(
            {"too many channels", audio, [&](auto &b) { putU32(b, fixed + 4, kMaxChannels + 1); }});
        cases.push_back({"zero sample rate", audio, [&](auto &b) { putU32(b, fixed, 0); }});
        // Two channels of 9 samples need 72 bytes, but the message was made for 8 samples and
        // holds 64.
        cases.push_back({"samples not matching", audio, [&](auto &b) { putU32(b, fixed + 8, 9); }});
    }
    for (Case &c : cases) {
        c.damage(c.bytes);
        std::vector<Message> messages;
        std::string error;
        // With every bit of the mask set, no type is turned away by the reader, so each case gets
        // as far as its decoder.
        ASSERT_TRUE(readAll(c.bytes, ~0u, messages, error)) << c.what << ": " << error;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        Message &m = messages[0];
        // Starts as true so that a message type without a branch below fails the check instead of
        // passing as refused.
        bool decoded = true;
        switch (m.type) {
            case MessageType::video: {
                Video v;
                decoded = decodeVideo(std::move(m), v, error);
                break;
            }
            case MessageType::audio: {
                Audio a;
                decoded = decodeAudio(std::move(m), a, error);
                break;
            }
            case MessageType::tally: {
                Tally t;
                decoded = decodeTally(m, t, error);
                break;
            }
            case MessageType::hello: {
                Hello h;
                decoded = decodeHello(m, h, error);
                break;
            }
            case MessageType::metadata: {
                Metadata md;
                decoded = decodeMetadata(m, md, error);
                break;
            }
            default:
                break;
        }
        EXPECT_FALSE(decoded) << c.what;
    }
}

TEST(NdiProtocol, LargePayloadsAreReadIntoTheBufferOfAMessageGivenBack) {
    // Read as the socket loop reads: the header through feed(), large stretches of payload written
    // straight into the message, the tail through feed() again.
    const auto read = [](MessageReader &reader, const std::vector<uint8_t> &bytes) {
        // Returns the one message read from `bytes`. The reader is passed in and not created here,
        // because the buffers it has been given back must last from one call to the next.
        std::vector<Message> out;
        std::string error;
        EXPECT_TRUE(reader.feed(bytes.data(), kHeaderSize, out, error)) << error;
        size_t at = kHeaderSize;
        uint8_t *window = nullptr;
        size_t room = 0;
        // The reader offers room inside the message's own buffer until too little is left to be
        // worth it. The loop fills all of `room` each time, and `commitDirect` must be told
        // exactly how much was written.
        while (reader.directWindow(100000, window, room)) {
            memcpy(window, bytes.data() + at, room);
            at += room;
            // Takes `out` as well, since the bytes committed may be the ones that complete the
            // message.
            reader.commitDirect(room, out);
        }
        EXPECT_TRUE(reader.feed(bytes.data() + at, bytes.size() - at, out, error)) << error;
        EXPECT_EQ(out.size(), 1u);
        // A blank message stands in when nothing was read, so that the failed check above is
        // reported without a crash on an empty vector.
        return out.empty() ? Message{} : std::move(out.front());
    };
    const std::vector<uint8_t> large = videoMessage(320, 240, NDIlib_FourCC_video_type_BGRA);
    const std::vector<uint8_t> larger = videoMessage(640, 240, NDIlib_FourCC_video_type_BGRA);
    const std::vector<uint8_t> payload(large.begin() + kHeaderSize, large.end());

    MessageReader reader(kAcceptedByReceiver);
    Message first = read(reader, large);
    // Giving both ends of each range also compares the lengths, so a payload that is too short or
    // too long fails.
    EXPECT_TRUE(std::equal(first.payload.begin(), first.payload.end(), payload.begin(), payload.end()));

    // Given back, the first payload's memory takes the next message of its size, whole and unchanged.
    const uint8_t *memory = first.payload.data();
    reader.recycle(std::move(first.payload));
    Message second = read(reader, large);
    EXPECT_EQ(second.payload.data(), memory);
    EXPECT_TRUE(std::equal(second.payload.begin(), second.payload.end(), payload.begin(), payload.end()));

    // A buffer too small for the next message is kept for a later one rather than grown.
    reader.recycle(std::move(second.payload));
    Message third = read(reader, larger);
    // The larger frame has 640 * 240 * 4 = 614,400 bytes of pixels, twice what the buffer given
    // back was made for, so it has to get memory of its own.
    EXPECT_NE(third.payload.data(), memory);
    EXPECT_EQ(third.payload.size(), larger.size() - kHeaderSize);
    // `third` is still alive with its own buffer, so this address can only come from the one the
    // reader held on to.
    EXPECT_EQ(read(reader, large).payload.data(), memory);
}

TEST(NdiPixels, RowsArePackedTopDownFromAnyStride) {
    // Three rows of 4 bytes stored bottom-up with 2 bytes of padding.
    const uint8_t memory[] = {30, 31, 32, 33, 0, 0, 20, 21, 22, 23, 0, 0, 10, 11, 12, 13, 0, 0};
    uint8_t out[12];
    // Starts at offset 12, the last row in memory and the top one of the picture, and steps back 6
    // bytes a row: 12, 6, 0. The two padding bytes of each row are left out.
    pixels::packRows(memory + 12, -6, 4, 3, out);
    const uint8_t expected[] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
    // With a positive stride the rows keep their order in memory, so byte 4 of the output is the
    // first of the second row, 20.
    pixels::packRows(memory, 6, 4, 3, out);
    EXPECT_EQ(out[4], 20);
}

TEST(NdiPixels, ReceiverColorFormatsConvert) {
    struct Case {
        // Every case is a picture of 2 x 1 pixels: 8 bytes in the four-byte formats, but 4 in
        // UYVY, where two pixels share one U and one V. In the white and black row U and V are
        // both 128, so no colour is added; 235 becomes 255 and 16 becomes 0.
        uint32_t from;
        NDIlib_recv_color_format_e color;
        uint32_t to;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {NDIlib_FourCC_video_type_RGBA,
         NDIlib_recv_color_format_BGRX_BGRA,
         NDIlib_FourCC_video_type_BGRA,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {NDIlib_FourCC_video_type_BGRX,
         NDIlib_recv_color_format_RGBX_RGBA,
         NDIlib_FourCC_video_type_RGBX,
         {1, 2, 3, 255, 5, 6, 7, 255},
         {3, 2, 1, 255, 7, 6, 5, 255}},
        {NDIlib_FourCC_video_type_BGRA,
         NDIlib_recv_color_format_UYVY_BGRA,
         NDIlib_FourCC_video_type_BGRA,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // Limited-range white and black.
        {NDIlib_FourCC_video_type_UYVY,
         NDIlib_recv_color_format_BGRX_BGRA,
         NDIlib_FourCC_video_type_BGRX,
         {128, 235, 128, 16},
         {255, 255, 255, 255, 0, 0, 0, 255}},
        {NDIlib_FourCC_video_type_UYVY,
         NDIlib_recv_color_format_fastest,
         NDIlib_FourCC_video_type_UYVY,
         {128, 235, 128, 16},
         {128, 235, 128, 16}},
    };
    for (const Case &c : cases) {
        // The format is chosen before any pixels are touched, and a wrong choice ends the test,
        // because `out` is sized for the expected format.
        ASSERT_EQ(pixels::receivedFormat(c.from, c.color), c.to);
        std::vector<uint8_t> out(c.out.size());
        // Where the format stays as it is there is nothing to convert, so such a row checks the
        // choice of format alone.
        if (c.from == c.to)
            out = c.in;
        else
            pixels::convert(c.in.data(), c.from, 2, 1, out.data(), c.to);
        EXPECT_EQ(out, c.out) << std::hex << c.from << " -> " << c.to;
    }
}

TEST(NdiNames, GroupsAndAddressesParse) {
    EXPECT_EQ(parseGroups(""), std::vector<std::string>{"public"});
    // Names are trimmed and lowercased, blank items are dropped, and a repeat that differs only in
    // case is kept once, which leaves two of the four items.
    EXPECT_EQ(parseGroups(" Public , STUDIO,,studio"), (std::vector<std::string>{"public", "studio"}));
    EXPECT_TRUE(groupsIntersect(parseGroups("a,B"), parseGroups("b")));
    EXPECT_FALSE(groupsIntersect(parseGroups("a"), parseGroups("")));

    // Two of five items survive. "bad:port" has no number, ":7" has no host, and 70000 is beyond
    // 65535, the highest port. A bad item is skipped without spoiling those around it.
    const std::vector<HostPort> hosts =
        parseHostList("127.0.0.1:5000, example.invalid ,bad:port,:7,host:70000");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].host, "127.0.0.1");
    EXPECT_EQ(hosts[0].port, 5000);
    EXPECT_EQ(hosts[1].host, "example.invalid");
    // A port of 0 marks an item that named none.
    EXPECT_EQ(hosts[1].port, 0);

    std::string upper = hostName();
    // The cast matters because islower is undefined for negative values, which a plain char may
    // hold.
    for (char c : upper) EXPECT_FALSE(islower(static_cast<unsigned char>(c)));
    EXPECT_EQ(fullSourceName("Nox Glimmerpane"), upper + " (Nox Glimmerpane)");
}

TEST(NdiProtocol, AVideoMessageLeavesItsPixelRoomUnwritten) {
    // A sender reuses its message buffers and writes every pixel itself: the room must not be zero-filled
    // first (8 MB per full-HD frame).
    Payload storage;
    // Marks the memory with a known byte and then clears the size, not the capacity. The message
    // is far smaller than 4096 bytes, so it fits into this buffer without a new allocation.
    storage.resize(4096, 0xAB);
    storage.clear();
    VideoFields f;
    f.xres = 16;
    f.yres = 8;
    f.fourcc = NDIlib_FourCC_video_type_BGRA;
    size_t offset = 0;
    const Payload message = encodeVideo(f, "<m/>", 16 * 8 * 4, offset, std::move(storage));
    ASSERT_EQ(message.size(), offset + 16 * 8 * 4);
    // The 16 * 8 * 4 = 512 bytes of room must still show the marker. Zero-filling, or a move to
    // other memory, would show up here.
    EXPECT_TRUE(std::all_of(message.begin() + static_cast<ptrdiff_t>(offset), message.end(),
                            [](uint8_t b) { return b == 0xAB; }));
    // The fields before it are written as ever.
    Message m{MessageType::video, Payload(message.begin() + kHeaderSize, message.end())};
    Video video;
    std::string error;
    ASSERT_TRUE(decodeVideo(std::move(m), video, error)) << error;
    EXPECT_EQ(video.metadata, "<m/>");
    EXPECT_EQ(video.fields.xres, 16u);
}

TEST(NdiProtocol, HeartbeatsAreEmptyAndTakenOnlyBySendersAndReceivers) {
    const std::vector<uint8_t> heartbeat = encodeHeartbeat();
    // The header is the whole message, so its length field has to be 0.
    ASSERT_EQ(heartbeat.size(), kHeaderSize);
    struct Case {
        const char *endpoint;
        uint32_t accepted;
        bool taken;
    } cases[] = {
        {"sender", kAcceptedBySender, true},
        {"receiver", kAcceptedByReceiver, true},
        {"finder", kAcceptedByFinder, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endpoint);
        std::vector<Message> out;
        std::string error;
        EXPECT_EQ(readAll(heartbeat, c.accepted, out, error), c.taken) << error;
        if (c.taken) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].type, MessageType::heartbeat);
        }
    }
    // One carrying a payload is refused before it is read.
    std::vector<uint8_t> padded = heartbeat;
    // Sets the lowest byte of the length, announcing one byte of payload, and the next line adds
    // that byte. The message is then consistent in itself, and only the rule that heartbeats are
    // empty can refuse it.
    padded[8] = 1;
    padded.push_back(0);
    std::vector<Message> out;
    std::string error;
    EXPECT_FALSE(readAll(padded, kAcceptedByReceiver, out, error));
}

TEST(NdiProtocol, AReaderLimitedInVideoRefusesLargerFramesAtTheHeader) {
    const std::vector<uint8_t> frame =
        videoMessage(8, 8, NDIlib_FourCC_video_type_BGRA);  // 256 bytes of pixels
    const struct Case {
        // The limit counts pixel bytes alone: 8 * 8 * 4 = 256 passes a limit of 256 although the
        // payload also carries its fields. SIZE_MAX has to pass too, so allowing for those fields
        // must not wrap around.
        size_t limit;
        bool taken;
    } cases[] = {{256, true}, {255, false}, {SIZE_MAX, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        MessageReader reader(kAcceptedByReceiver);
        // Set before the first feed, because the decision falls as soon as the header is complete.
        reader.limitVideo(c.limit);
        std::vector<Message> out;
        std::string error;
        // The header alone decides.
        EXPECT_EQ(reader.feed(frame.data(), kHeaderSize, out, error), c.taken) << error;
        if (!c.taken) {
            // The number is fixed in the text because the only row refused is the one with a limit
            // of 255.
            EXPECT_NE(error.find("past this receiver's limit of 255"), std::string::npos) << error;
        }
    }
}
