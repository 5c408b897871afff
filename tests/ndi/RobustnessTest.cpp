// Peers that vanish, stall or lie: the transport stays up, keeps serving the others and bounds its memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiFunctions.hh"
#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiPlatform.h"
#include "platform/ndi/NoxNdiProtocol.hh"
#include "tests/ndi/NdiTestEnvironment.hh"

using namespace test_support;
using namespace test_support::ndi;
namespace protocol = nox::ndi::protocol;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

/// A full-HD BGRA frame whose first pixel byte carries `index`.
struct BigFrame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, 0x55);
    NDIlib_video_frame_v2_t frame() {
        NDIlib_video_frame_v2_t f = videoFrame(NDIlib_FourCC_video_type_BGRA, kWidth, kHeight, pixels.data());
        return f;
    }
    void send(NDIlib_send_instance_t sender, uint8_t index) {
        pixels[0] = index;
        NDIlib_video_frame_v2_t f = frame();
        NDIlib_send_send_video_v2(sender, &f);
    }
};

/// A raw connection to a sender's port that says hello as a receiver.
int rawReceiver(uint16_t port, int receiveBuffer = 0) {
    int fd = connectRaw(port);
    if (fd >= 0 && receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (fd >= 0)
        writeAll(fd, protocol::encodeHello({protocol::Role::receiver, "raw", NDIlib_recv_bandwidth_highest}));
    return fd;
}

/// Listens on 127.0.0.1 at a port of the system's choosing, as a sender played by hand: the socket, or -1
/// with `error` saying why; "127.0.0.1:<port>" in `address`, the port in `port` when given.
int listenAsFakeSender(std::string &address, std::string &error, uint16_t *port = nullptr) {
    uint16_t chosen = 0;
    const int listener = nox::ndi::listenTcp("127.0.0.1", 0, chosen, error);
    address = "127.0.0.1:" + std::to_string(chosen);
    if (port) *port = chosen;
    return listener;
}

/// A receiver pointed at `address` (and at the source `name` there, when given), its other settings zero.
ReceiverPtr receiverAt(const std::string &address, const char *name = nullptr) {
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to.p_ndi_name = name;
    settings.source_to_connect_to.p_url_address = address.c_str();
    return ReceiverPtr(NDIlib_recv_create_v3(&settings));
}

/// Receives the newest frame index from a well-behaved receiver within the timeout, or -1.
int latestIndex(NDIlib_recv_instance_t receiver, int wanted, int timeoutMs = 10000) {
    int last = -1;
    pollUntil(
        [&] {
            NDIlib_video_frame_v2_t got{};
            if (NDIlib_recv_capture_v3(receiver, &got, nullptr, nullptr, 50) == NDIlib_frame_type_video) {
                last = got.p_data[0];
                NDIlib_recv_free_video_v2(receiver, &got);
            }
            return last == wanted;
        },
        std::chrono::milliseconds(timeoutMs));
    return last;
}

}  // namespace

TEST(NdiRobustness, AReceiverVanishingMidFrameLeavesTheOthersServed) {
    SenderPtr sender = makeSender(uniqueName("vanish"));
    ASSERT_TRUE(sender);
    ReceiverPtr good = makeReceiver(sender.get());
    int raw = rawReceiver(portOf(sender.get()));
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(waitForConnections(sender.get(), 2));

    BigFrame big;
    big.send(sender.get(), 1);
    // Take part of the frame, then vanish with a reset.
    char part[100000];
    size_t taken = 0;
    while (taken < sizeof part) {
        ssize_t n = recv(raw, part, sizeof part - taken, 0);
        ASSERT_GT(n, 0);
        taken += static_cast<size_t>(n);
    }
    linger hard{1, 0};
    setsockopt(raw, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(raw);

    EXPECT_TRUE(waitForConnections(sender.get(), 1));
    big.send(sender.get(), 2);
    EXPECT_EQ(latestIndex(good.get(), 2), 2);
}

TEST(NdiRobustness, ASlowReceiverNeitherStallsTheSenderNorGrowsMemory) {
    // The sender comes from this test's own copy of the transport, so its queues can be looked at.
    const nox::ndi::Functions &transport = nox::ndi::builtinFunctions();
    const std::string name = uniqueName("slow");
    NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = transport.send_create(&settings);
    ASSERT_TRUE(sender);
    NDIlib_recv_create_v3_t receiverSettings{};
    receiverSettings.source_to_connect_to = *transport.send_get_source_name(sender);
    receiverSettings.color_format = NDIlib_recv_color_format_fastest;
    ReceiverPtr good(NDIlib_recv_create_v3(&receiverSettings));
    nox::ndi::HostPort address;
    nox::ndi::parseAddress(transport.send_get_source_name(sender)->p_url_address, address);
    int stalled = rawReceiver(address.port, 4096);  // never reads
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(pollUntil([&] { return transport.send_get_no_connections(sender, 0) == 2; }));

    BigFrame big;
    auto send = [&](uint8_t index) {
        big.pixels[0] = index;
        NDIlib_video_frame_v2_t f = big.frame();
        transport.send_send_video_v2(sender, &f);
    };
    send(0);  // warm up allocations
    const size_t before = residentBytes();
    std::atomic<bool> draining{true};
    std::thread drain([&] {  // the good receiver keeps up
        while (draining) {
            NDIlib_video_frame_v2_t got{};
            if (NDIlib_recv_capture_v3(good.get(), &got, nullptr, nullptr, 20) == NDIlib_frame_type_video)
                NDIlib_recv_free_video_v2(good.get(), &got);
        }
    });
    // Kept for the stalled peer, every frame would stay: 8 MB each.
    const int frames = 60;
    const size_t frameBytes = big.pixels.size();
    double slowest = 0;
    size_t longestQueue = 0;
    for (int i = 1; i <= frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        send(static_cast<uint8_t>(i));
        slowest = std::max(slowest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        longestQueue =
            std::max(longestQueue, reinterpret_cast<nox::ndi::Sender *>(sender)->longestQueueBytes());
    }
    const size_t grown = residentBytes() - std::min(before, residentBytes());
    draining = false;
    drain.join();

    EXPECT_LT(slowest, 1.0) << "a send waited on the stalled receiver";
    // Two frames waiting and one being written, at most.
    EXPECT_LE(longestQueue, 3 * (frameBytes + 1024));
#if !defined(__SANITIZE_THREAD__)  // its shadow memory grows with every block touched
    // Room for what AddressSanitizer holds back (freed blocks stay in quarantine, up to 256 MB).
#if defined(__SANITIZE_ADDRESS__)
    const size_t limit = size_t{400} << 20;
#else
    const size_t limit = size_t{200} << 20;
#endif
    EXPECT_LT(grown, limit) << "memory grew with the frames sent";
#else
    (void)grown;
#endif
    send(200);
    EXPECT_EQ(latestIndex(good.get(), 200), 200);
    EXPECT_EQ(transport.send_get_no_connections(sender, 0), 2);
    close(stalled);
    good.reset();
    transport.send_destroy(sender);
}

TEST(NdiRobustness, MalformedInputFromAReceiverClosesOnlyThatConnection) {
    SenderPtr sender = makeSender(uniqueName("hostile"));
    ASSERT_TRUE(sender);
    ReceiverPtr good = makeReceiver(sender.get());
    ASSERT_TRUE(waitForConnections(sender.get(), 1));

    std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::receiver, "raw", 100});
    std::vector<uint8_t> lying = hello;
    lying[10] = 0xFF;  // a hello claiming a length far past its limit
    std::vector<uint8_t> video(protocol::kHeaderSize + 4, 0);
    video[0] = 'G', video[1] = 'L', video[2] = 'P', video[3] = 'N', video[4] = 1, video[5] = 2, video[8] = 4;
    std::vector<uint8_t> badTally = protocol::encodeTally({true, false});
    badTally[protocol::kHeaderSize] = 7;
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage", std::vector<uint8_t>(64, 0xAB)},
        {"an HTTP request",
         [] {
             std::string r = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
             return std::vector<uint8_t>(r.begin(), r.end());
         }()},
        {"a length past the limit", lying},
        {"metadata before hello", protocol::encodeMetadata({0, "<x/>"})},
        {"video sent to a sender", join(hello, video)},
        {"a malformed tally", join(hello, badTally)},
        {"a second hello", join(hello, hello)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectRaw(portOf(sender.get()));
        ASSERT_GE(fd, 0);
        writeAll(fd, c.bytes);
        EXPECT_TRUE(waitForClose(fd));
        close(fd);
    }
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 1);
    uint8_t pixel[4] = {9, 9, 9, 9};
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_BGRA, 1, 1, pixel);
    NDIlib_send_send_video_v2(sender.get(), &frame);
    NDIlib_video_frame_v2_t got{};
    ASSERT_EQ(NDIlib_recv_capture_v3(good.get(), &got, nullptr, nullptr, 10000), NDIlib_frame_type_video);
    NDIlib_recv_free_video_v2(good.get(), &got);
}

TEST(NdiRobustness, ConnectionsPastTheLimitAreRefused) {
    SenderPtr sender = makeSender(uniqueName("crowded"));
    ASSERT_TRUE(sender);
    std::vector<int> crowd;
    for (int i = 0; i < 64; ++i) crowd.push_back(rawReceiver(portOf(sender.get())));
    ASSERT_TRUE(waitForConnections(sender.get(), 64));
    int extra = connectRaw(portOf(sender.get()));
    EXPECT_TRUE(waitForClose(extra));
    close(extra);
    for (int fd : crowd) close(fd);
    ASSERT_TRUE(waitForConnections(sender.get(), 0));
    ReceiverPtr receiver = makeReceiver(sender.get());
    EXPECT_TRUE(waitForConnections(sender.get(), 1));
}

TEST(NdiRobustness, MalformedInputFromASenderClosesTheReceiversConnection) {
    // A fake sender on loopback, which the receiver is pointed at.
    std::string address, error;
    int listener = listenAsFakeSender(address, error);
    ASSERT_GE(listener, 0) << error;
    ReceiverPtr receiver = receiverAt(address, "FAKE (sender)");

    std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::sender, "FAKE (sender)", 0});
    protocol::VideoFields f;
    f.xres = 4;
    f.yres = 4;
    f.fourcc = NDIlib_FourCC_video_type_BGRA;
    size_t offset = 0;
    const protocol::Payload encoded = protocol::encodeVideo(f, "", 64, offset);
    std::vector<uint8_t> lyingVideo(encoded.begin(), encoded.end());
    lyingVideo[protocol::kHeaderSize] = 5;  // width 5: the pixels no longer match
    std::vector<uint8_t> withVideo = hello;
    withVideo.insert(withVideo.end(), lyingVideo.begin(), lyingVideo.end());
    std::vector<uint8_t> asReceiver = protocol::encodeHello({protocol::Role::receiver, "x", 0});
    const std::vector<uint8_t> cases[] = {std::vector<uint8_t>(32, 0x00), asReceiver, withVideo};
    for (const std::vector<uint8_t> &bytes : cases) {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        writeAll(fd, bytes);
        EXPECT_TRUE(waitForClose(fd));
        close(fd);
    }
    EXPECT_EQ(NDIlib_recv_get_no_connections(receiver.get()), 0);
    NDIlib_video_frame_v2_t got{};
    EXPECT_EQ(NDIlib_recv_capture_v3(receiver.get(), &got, nullptr, nullptr, 0), NDIlib_frame_type_none);
    receiver.reset();
    close(listener);
}

// ---- A scripted hostile peer: what docs/ndi-protocol.md promises holds while it plays.

namespace {

/// Lines of `log` that contain `text`.
size_t countLines(const std::string &log, const std::string &text) {
    size_t count = 0;
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        count += log.substr(start, end - start).find(text) != std::string::npos;
    return count;
}

std::vector<uint8_t> header(protocol::MessageType type, uint32_t length) {
    std::vector<uint8_t> bytes = {'G', 'L', 'P', 'N', protocol::kVersion, static_cast<uint8_t>(type), 0, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    return bytes;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

/// What the hostile peer sends on one connection to a sender, by kind.
std::vector<uint8_t> hostileToSender(int kind) {
    const std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::receiver, "hostile", 100});
    std::vector<uint8_t> metadata = protocol::encodeMetadata({0, "<tally on_program=\"true\"/>"});
    switch (kind) {
        case 0:  // garbage
            return std::vector<uint8_t>(48, 0xA5);
        case 1:  // a hello that claims almost 4 GiB
            return header(protocol::MessageType::hello, 0xFFFFFFF0u);
        case 2: {  // a hello cut short
            std::vector<uint8_t> cut(hello.begin(), hello.begin() + static_cast<ptrdiff_t>(hello.size() / 2));
            return cut;
        }
        case 3: {  // metadata whose text holds a zero byte
            metadata[protocol::kHeaderSize + 8 + 3] = 0;
            return joined({hello, metadata});
        }
        case 4:  // metadata past its limit
            return joined({hello, header(protocol::MessageType::metadata, protocol::kMaxMetadataBytes + 9)});
        case 5:  // metadata cut short
            metadata.resize(metadata.size() - 4);
            return joined({hello, metadata});
        case 6:  // a hello claiming to be a sender
            return protocol::encodeHello({protocol::Role::sender, "HOST (fake)", 0});
        case 7:  // video, which a sender never takes
            return joined({hello, header(protocol::MessageType::video, 64), std::vector<uint8_t>(64, 0)});
        default:  // nothing at all
            return {};
    }
}

/// Waits until the peer has closed every one of `fds`, discarding what they send; false on timeout.
bool waitForAllClosed(const std::vector<int> &fds, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pollfd> open;
    for (int fd : fds) open.push_back({fd, POLLIN, 0});
    char sink[4096];
    while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
        if (poll(open.data(), open.size(), 100) <= 0) continue;
        std::erase_if(open, [&](const pollfd &p) {
            return (p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                   recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0;
        });
    }
    return open.empty();
}

/// Sends numbered 64×32 frames every few milliseconds until stopped.
struct FrameSource {
    NDIlib_send_instance_t sender;
    std::atomic<bool> running{true};
    std::thread thread;
    explicit FrameSource(NDIlib_send_instance_t s) : sender(s) {
        thread = std::thread([this] {
            std::vector<uint8_t> pixels(64 * 32 * 4, 0x33);
            for (uint8_t index = 0; running; ++index) {
                pixels[0] = index;
                NDIlib_video_frame_v2_t f = videoFrame(NDIlib_FourCC_video_type_BGRA, 64, 32, pixels.data());
                NDIlib_send_send_video_v2(sender, &f);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FrameSource() {
        running = false;
        thread.join();
    }
};

/// Counts a receiver's frames on a thread of its own, and the longest wait between two of them.
struct FrameCounter {
    NDIlib_recv_instance_t receiver;
    std::atomic<bool> running{true};
    std::atomic<int> frames{0};
    std::atomic<double> longestGap{0};
    std::thread thread;
    explicit FrameCounter(NDIlib_recv_instance_t r) : receiver(r) {
        thread = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            while (running) {
                NDIlib_video_frame_v2_t got{};
                if (NDIlib_recv_capture_v3(receiver, &got, nullptr, nullptr, 50) != NDIlib_frame_type_video)
                    continue;
                NDIlib_recv_free_video_v2(receiver, &got);
                const auto now = std::chrono::steady_clock::now();
                if (frames++ > 0)
                    longestGap =
                        std::max(longestGap.load(), std::chrono::duration<double>(now - last).count());
                last = now;
            }
        });
    }
    ~FrameCounter() { stop(); }
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

TEST(NdiHostilePeer, AThousandHostileConnectionsLeaveTheReceiverServedAndTheLogShort) {
    const std::string name = uniqueName("flooded");
    SenderPtr sender = makeSender(name);
    ASSERT_TRUE(sender);
    const uint16_t port = portOf(sender.get());
    ReceiverPtr good = makeReceiver(sender.get());
    ASSERT_TRUE(waitForConnections(sender.get(), 1));
    FrameSource source(sender.get());
    FrameCounter counter(good.get());
    ASSERT_TRUE(pollUntil([&] { return counter.frames > 0; }));
    const size_t memoryBefore = residentBytes();

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // 1,000 connections in waves of 80, more than the sender takes at once (but within its listen backlog,
    // so that none waits for the kernel to retry): each says something hostile, or nothing, and goes.
    constexpr int kConnections = 1000, kWave = 80;
    for (int made = 0; made < kConnections;) {
        std::vector<int> fds;
        for (int i = 0; i < kWave && made < kConnections; ++i, ++made) {
            int fd = connectRaw(port);
            if (fd < 0) continue;
            writeAll(fd, hostileToSender(made % 9));
            fds.push_back(fd);
        }
        // Our side done (after what was sent, so the sender reads all of it), wait for the sender to close
        // each connection, reading what it sends meanwhile.
        for (int fd : fds) shutdown(fd, SHUT_WR);
        EXPECT_TRUE(waitForAllClosed(fds, 15s));
        for (int fd : fds) close(fd);
    }
    const double floodSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sender gets through what is left, then the well-behaved receiver is the only one.
    EXPECT_TRUE(waitForConnections(sender.get(), 1, 20s));
    const int framesBefore = counter.frames;
    EXPECT_TRUE(pollUntil([&] { return counter.frames > framesBefore + 10; }, 10s));
    const std::string log = testing::internal::GetCapturedStderr();
    counter.stop();

    EXPECT_LT(counter.longestGap.load(), 3.0) << "the good receiver waited for frames during the flood";
    // Each kind of line about peers: five, a note that counting began, and a summary per 10 s.
    const size_t aboutPeers = countLines(log, "\"" + name + "\"");
    const size_t bound = 3 * (5 + 1 + static_cast<size_t>(floodSeconds / 10 + 2));
    EXPECT_LE(aboutPeers, bound) << log.substr(0, 4000);
    EXPECT_GE(countLines(log, "the rest are counted"), 1u) << log.substr(0, 4000);
    const size_t memoryGrown = residentBytes() - std::min(memoryBefore, residentBytes());
    EXPECT_LT(memoryGrown, size_t{128} << 20);
}

TEST(NdiHostilePeer, SlowPeersAreClosedWhileTheReceiverIsServed) {
    SenderPtr sender = makeSender(uniqueName("slowloris"));
    ASSERT_TRUE(sender);
    const uint16_t port = portOf(sender.get());
    ReceiverPtr good = makeReceiver(sender.get());
    ASSERT_TRUE(waitForConnections(sender.get(), 1));
    FrameSource source(sender.get());
    FrameCounter counter(good.get());

    // Twenty peers dripping a hello one byte at a time, never finishing within the 5 s allowed.
    const std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::receiver, "drip", 100});
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) slow.push_back(connectRaw(port));
    std::vector<bool> closed(slow.size(), false);
    size_t closedCount = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t byte = 0; closedCount < slow.size() && std::chrono::steady_clock::now() - start < 12s;
         ++byte) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (closed[i]) continue;
            const uint8_t b = hello[byte % (hello.size() - 1)];  // never the last byte
            char sink[256];
            if (send(slow[i], &b, 1, MSG_NOSIGNAL) != 1 ||
                recv(slow[i], sink, sizeof sink, MSG_DONTWAIT) == 0) {
                closed[i] = true;
                ++closedCount;
            }
        }
        std::this_thread::sleep_for(300ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : slow) close(fd);
    EXPECT_EQ(closedCount, slow.size()) << "slow peers still connected after " << seconds << " s";
    EXPECT_GE(seconds, 4.5) << "closed before their time was up";
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 1);
    EXPECT_GT(counter.frames, 100);
    EXPECT_LT(counter.longestGap.load(), 3.0);
}

TEST(NdiHostilePeer, TheReceiverToolOutlastsAHostileSender) {
    // A fake sender on loopback plays one hostile part per connection of glimmerpane-receive, which comes
    // back after each; the last connection behaves, and the tool must get its frames.
    std::string address, error;
    int listener = listenAsFakeSender(address, error);
    ASSERT_GE(listener, 0) << error;
    ChildProcess tool(GLIMMERPANE_RECEIVE,
                      {"--frames", "3", "--duration", "120", "--quiet", "--wait", "0", address});
    ASSERT_TRUE(tool.started());

    const std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::sender, "HOST (hostile)", 0});
    protocol::VideoFields f;
    f.xres = 4;
    f.yres = 2;
    f.fourcc = NDIlib_FourCC_video_type_BGRA;
    size_t offset = 0;
    const protocol::Payload encoded = protocol::encodeVideo(f, "<frame/>", 32, offset);
    std::vector<uint8_t> video(encoded.begin(), encoded.end());
    std::fill(video.begin() + static_cast<ptrdiff_t>(offset), video.end(), 0x40);
    std::vector<uint8_t> lyingVideo = video;
    lyingVideo[protocol::kHeaderSize] = 5;  // width 5: the pixels no longer add up
    std::vector<uint8_t> zeroInMetadata = protocol::encodeMetadata({0, "<a>b</a>"});
    zeroInMetadata[protocol::kHeaderSize + 8 + 2] = 0;
    const std::vector<uint8_t> cutVideo(video.begin(),
                                        video.begin() + static_cast<ptrdiff_t>(video.size() - 7));
    const struct Part {
        const char *what;
        std::vector<uint8_t> bytes;
        bool slow;    // dripped, a byte every 300 ms
        bool hangUp;  // the fake sender goes away after it
    } parts[] = {
        {"garbage", std::vector<uint8_t>(40, 0x5A), false, false},
        {"a length past every limit", joined({hello, header(protocol::MessageType::video, 0xFFFFFFF0u)}),
         false, false},
        {"a video frame whose sizes lie", joined({hello, lyingVideo}), false, false},
        {"a video frame cut short", joined({hello, cutVideo}), false, true},
        {"metadata holding a zero byte", joined({hello, zeroInMetadata}), false, false},
        {"a source list, which a receiver never takes", joined({hello, protocol::encodeSourceList({})}),
         false, false},
        {"a hello from a receiver", protocol::encodeHello({protocol::Role::receiver, "x", 0}), false, false},
        {"a hello too slow to finish in time", hello, true, false},
    };
    for (const Part &part : parts) {
        SCOPED_TRACE(part.what);
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 15000), 1);
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (part.slow) {
            // One byte every 300 ms: the 5 s for a hello run out with the hello unfinished.
            bool closed = false;
            for (size_t i = 0; i + 1 < part.bytes.size() && !closed; ++i) {
                closed = send(fd, &part.bytes[i], 1, MSG_NOSIGNAL) != 1;
                pollfd q{fd, POLLIN, 0};
                char sink[256];
                closed = closed || (poll(&q, 1, 300) == 1 && recv(fd, sink, sizeof sink, 0) <= 0);
            }
            EXPECT_TRUE(closed || waitForClose(fd, 8s));
        } else {
            writeAll(fd, part.bytes);
            if (part.hangUp) shutdown(fd, SHUT_WR);
            EXPECT_TRUE(waitForClose(fd, 10s));
        }
        close(fd);
    }

    // Now a well-behaved sender on the same address: the tool gets its three frames and ends. Every
    // connection it makes is served, with a frame every 100 ms for as long as it stays: one it made while the
    // test was still busy with the last hostile part may have waited in the listen queue past the tool's
    // hello timeout, and a tool slowed by a loaded machine may have dropped frames from its two-frame queue.
    std::atomic<bool> serving{true};
    std::vector<int> served;
    std::thread server([&] {
        while (serving) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    served.push_back(fd);
                    writeAll(fd, hello);
                }
            }
            for (int fd : served) writeAll(fd, video);
        }
    });
    // Backing off after the broken connections, the tool may take up to 5 s to come back.
    EXPECT_EQ(tool.wait(50s), 0) << tool.errorOutput();
    serving = false;
    server.join();
    EXPECT_FALSE(served.empty());
    for (int fd : served) close(fd);
    close(listener);
    // Seven connections broken for misbehaving and one lost, a line each at most: backing off, the tool
    // comes back too seldom for the limiter to start counting.
    const std::string &log = tool.errorOutput();
    EXPECT_GE(countLines(log, "connection to 127.0.0.1"), 5u) << log;
    EXPECT_LE(countLines(log, "connection to 127.0.0.1"), 8u) << log;
    EXPECT_LE(countLines(log, "Receiver of"), 9u) << log;
}

// ---- Places, liveness and reconnecting

TEST(NdiPlaces, WhoGetsAPlace) {
    using nox::ndi::Admission;
    using nox::ndi::SlotView;
    const auto now = std::chrono::steady_clock::now();
    const uint32_t local = 0x7F000001, remote = 0x0A000005, other = 0x0A000006;
    auto slots = [&](size_t count, uint32_t address) {
        return std::vector<SlotView>(count, {address, false, now});
    };
    const SlotView stalledLong{local, true, now - 3s}, stalledLonger{local, true, now - 4s},
        stalledBriefly{local, true, now - 1s}, slowButUndropped{local, false, now - 10s};
    auto with = [](std::vector<SlotView> v, std::initializer_list<std::pair<size_t, SlotView>> changes) {
        for (const auto &[at, slot] : changes) v[at] = slot;
        return v;
    };
    const struct Case {
        const char *what;
        std::vector<SlotView> slots;
        uint32_t address;
        bool admit;
        ptrdiff_t evict;
    } cases[] = {
        {"room", slots(10, local), local, true, -1},
        {"sixteen from a remote address", slots(16, remote), remote, false, -1},
        {"fifteen from a remote address", slots(15, remote), remote, true, -1},
        {"sixteen from another address", slots(16, other), remote, true, -1},
        {"any number from loopback", slots(40, local), local, true, -1},
        {"full, none stalled", slots(64, local), local, false, -1},
        {"full, one slow but nothing dropped", with(slots(64, local), {{3, slowButUndropped}}), local, false,
         -1},
        {"full, one stalled only briefly", with(slots(64, local), {{3, stalledBriefly}}), local, false, -1},
        {"full, one stalled past 2 s", with(slots(64, local), {{7, stalledLong}}), local, true, 7},
        {"full, the longest stalled goes",
         with(slots(64, local), {{7, stalledLong}, {9, stalledLonger}, {11, stalledBriefly}}), remote, true,
         9},
        {"full, but past the remote address's share", with(slots(64, remote), {{7, stalledLong}}), remote,
         false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Admission a = nox::ndi::admitConnection(c.slots, c.address, now);
        EXPECT_EQ(a.admit, c.admit) << a.refusal;
        EXPECT_EQ(a.evict, c.evict);
        EXPECT_EQ(a.refusal.empty(), c.admit);
    }
}

TEST(NdiPlaces, AReceiverGetsFramesWhileIdleAndStalledPeersHoldEveryPlace) {
    SenderPtr sender = makeSender(uniqueName("crowded by idlers"));
    ASSERT_TRUE(sender);
    const uint16_t port = portOf(sender.get());
    // Half say hello and never read; half read a little of what comes, then stop.
    std::vector<int> idle, stalled;
    for (int i = 0; i < 32; ++i) idle.push_back(rawReceiver(port, 4096));
    for (int i = 0; i < 32; ++i) stalled.push_back(rawReceiver(port, 4096));
    ASSERT_TRUE(waitForConnections(sender.get(), 64));
    // 640×360 frames (900 KB): a few fill what the sockets of peers that don't read can hold.
    std::vector<uint8_t> pixels(640 * 360 * 4, 0x44);
    auto send = [&](uint8_t index) {
        pixels[0] = index;
        NDIlib_video_frame_v2_t f = videoFrame(NDIlib_FourCC_video_type_BGRA, 640, 360, pixels.data());
        NDIlib_send_send_video_v2(sender.get(), &f);
    };
    send(1);
    char part[4096];
    for (int fd : stalled) (void)recv(fd, part, sizeof part, MSG_DONTWAIT);
    std::atomic<bool> sending{true};
    std::atomic<int> index{2};
    std::thread source([&] {
        while (sending) {
            send(static_cast<uint8_t>(index.load()));
            std::this_thread::sleep_for(20ms);
        }
    });
    // Frames for every peer are being dropped; give them the 2 s after which a stalled one may go.
    std::this_thread::sleep_for(2500ms);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    ReceiverPtr good = makeReceiver(sender.get());
    index = 77;
    const int got = latestIndex(good.get(), 77, 3000);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sending = false;
    source.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 77) << "no frame within 3 s (" << waited << " s)\n" << log;
    EXPECT_LE(NDIlib_send_get_no_connections(sender.get(), 0), 64);
    EXPECT_GE(countLines(log, "to make room for"), 1u) << log;
    for (int fd : idle) close(fd);
    for (int fd : stalled) close(fd);
}

namespace {

/// Reads whole messages from a raw peer's socket, as the endpoint of `accepted` would.
struct RawPeer {
    int fd;
    protocol::MessageReader reader;
    std::vector<uint8_t> buffer;
    bool closed = false;
    RawPeer(int f, uint32_t accepted) : fd(f), reader(accepted) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    /// The messages that arrive within `ms`; sets `closed` when the other end closes.
    std::vector<protocol::Message> read(int ms) {
        std::vector<protocol::Message> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            std::string error;
            closed = nox::ndi::readAvailable(fd, reader, buffer, out, error) != nox::ndi::ReadResult::open;
        }
        return out;
    }
};

size_t countOf(const std::vector<protocol::Message> &messages, protocol::MessageType type) {
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                             [&](const protocol::Message &m) { return m.type == type; }));
}

}  // namespace

TEST(NdiLiveness, TheSenderKeepsHeartbeatsWithPeersThatTakeThemAndDropsThemWhenSilent) {
    SenderPtr sender = makeSender(uniqueName("heartbeats"));
    ASSERT_TRUE(sender);
    const uint16_t port = portOf(sender.get());
    // A peer that takes heartbeats answers the sender's hello with one, then says nothing more; a peer of
    // the first protocol version says hello and nothing more, and must never be sent a heartbeat.
    RawPeer current(rawReceiver(port), protocol::kAcceptedByReceiver);
    RawPeer old(rawReceiver(port), protocol::kAcceptedByReceiver);
    std::vector<protocol::Message> first = current.read(1000);
    ASSERT_GE(first.size(), 1u);
    protocol::Hello hello;
    std::string error;
    ASSERT_TRUE(protocol::decodeHello(first[0], hello, error)) << error;
    EXPECT_TRUE(hello.bandwidth & protocol::kFeatureHeartbeat);
    writeAll(current.fd, protocol::encodeHeartbeat());
    ASSERT_TRUE(waitForConnections(sender.get(), 2));

    std::vector<protocol::Message> toCurrent, toOld;
    const auto start = std::chrono::steady_clock::now();
    while (!current.closed && std::chrono::steady_clock::now() - start < 9s) {
        for (protocol::Message &m : current.read(100)) toCurrent.push_back(std::move(m));
        for (protocol::Message &m : old.read(20)) toOld.push_back(std::move(m));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(current.closed) << "a silent peer is still connected after " << seconds << " s";
    EXPECT_GE(seconds, 4.0);
    // About one a second while it lasted.
    EXPECT_GE(countOf(toCurrent, protocol::MessageType::heartbeat), 3u);
    EXPECT_FALSE(old.closed);
    EXPECT_EQ(countOf(toOld, protocol::MessageType::heartbeat), 0u);
    EXPECT_TRUE(waitForConnections(sender.get(), 1));
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 1);
    close(current.fd);
    close(old.fd);
}

TEST(NdiLiveness, AReceiverDropsASenderThatFallsSilentAndKeepsAnOldOneThatIsMerelyQuiet) {
    struct FakeSender {
        int listener = -1;
        uint16_t port = 0;
        std::string address;
        ReceiverPtr receiver;
        int fd = -1;
    };
    std::string error;
    std::vector<uint8_t> cut;
    {
        protocol::VideoFields f;
        f.xres = 64;
        f.yres = 64;
        f.fourcc = NDIlib_FourCC_video_type_BGRA;
        size_t offset = 0;
        const protocol::Payload video = protocol::encodeVideo(f, "", 64 * 64 * 4, offset);
        cut.assign(video.begin(), video.begin() + static_cast<ptrdiff_t>(video.size() / 2));
    }
    const struct Case {
        const char *what;
        int32_t features;
        bool halfAFrame;
        bool dropped;
    } cases[] = {
        {"a sender that announced heartbeats and sends none", protocol::kFeatureHeartbeat, false, true},
        {"a sender of the first version that sends nothing", 0, false, false},
        {"a sender of the first version that stops halfway through a frame", 0, true, true},
    };
    std::vector<FakeSender> fakes(std::size(cases));
    for (size_t i = 0; i < fakes.size(); ++i) {
        FakeSender &fake = fakes[i];
        fake.listener = listenAsFakeSender(fake.address, error, &fake.port);
        ASSERT_GE(fake.listener, 0) << error;
        fake.receiver = receiverAt(fake.address);
        pollfd p{fake.listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        fake.fd = accept4(fake.listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fake.fd, 0);
        writeAll(fake.fd, protocol::encodeHello({protocol::Role::sender, "HOST (fake)", cases[i].features}));
        if (cases[i].halfAFrame) writeAll(fake.fd, cut);
    }
    for (FakeSender &fake : fakes)
        ASSERT_TRUE(pollUntil([&] { return NDIlib_recv_get_no_connections(fake.receiver.get()) == 1; }));
    std::vector<RawPeer> peers;
    for (FakeSender &fake : fakes) peers.emplace_back(fake.fd, protocol::kAcceptedBySender);
    std::vector<std::vector<protocol::Message>> heard(fakes.size());
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 7s) {
        for (size_t i = 0; i < peers.size(); ++i)
            for (protocol::Message &m : peers[i].read(30)) heard[i].push_back(std::move(m));
    }
    for (size_t i = 0; i < fakes.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(peers[i].closed, cases[i].dropped);
        // The receiver's hello first; heartbeats only to a sender that announced them.
        ASSERT_GE(heard[i].size(), 1u);
        EXPECT_EQ(heard[i][0].type, protocol::MessageType::hello);
        const size_t heartbeats = countOf(heard[i], protocol::MessageType::heartbeat);
        if (cases[i].features)
            EXPECT_GE(heartbeats, 3u);
        else
            EXPECT_EQ(heartbeats, 0u);
    }
    for (FakeSender &fake : fakes) {
        fake.receiver.reset();
        close(fake.fd);
        close(fake.listener);
    }
}

TEST(NdiLiveness, AReceiverBacksOffFromASenderThatHangsUpAtOnce) {
    std::string address, error;
    int listener = listenAsFakeSender(address, error);
    ASSERT_GE(listener, 0) << error;
    ReceiverPtr receiver = receiverAt(address);
    // Count connections over three seconds, closing each as it comes.
    int connects = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 3s) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connects;
        close(fd);
    }
    receiver.reset();
    close(listener);
    // Waits of 250 ms, 500 ms, 1 s and 2 s (each within 20%): at most five tries in three seconds.
    EXPECT_GE(connects, 2);
    EXPECT_LE(connects, 5);
}

TEST(NdiLiveness, BackoffDoublesToItsCeilingWithJitterAndResets) {
    nox::ndi::Backoff backoff;
    const double expected[] = {250, 500, 1000, 2000, 4000, 5000, 5000};
    for (double base : expected) {
        const double wait = static_cast<double>(backoff.next().count());
        EXPECT_GE(wait, base * 0.8 - 1);
        EXPECT_LE(wait, base * 1.2 + 1);
    }
    backoff.reset();
    EXPECT_LE(backoff.next().count(), 300);
}

TEST(NdiLiveness, ALimitedReceiverQueuesAtMostItsShareOfFrames) {
    SenderPtr sender = makeSender(uniqueName("queued"));
    ASSERT_TRUE(sender);
    ReceiverPtr receiver = makeReceiver(sender.get());
    ASSERT_TRUE(NoxNdiPlatform_limitReceiver(receiver.get(), 1 << 20, 2));
    ASSERT_TRUE(waitForConnections(sender.get(), 1));
    std::vector<uint8_t> pixels(16 * 16 * 4, 0);
    for (uint8_t index = 1; index <= 6; ++index) {
        pixels[0] = index;
        NDIlib_video_frame_v2_t f = videoFrame(NDIlib_FourCC_video_type_BGRA, 16, 16, pixels.data());
        NDIlib_send_send_video_v2(sender.get(), &f);
    }
    // The last two stay; the older ones were dropped as they came. The first capture waits until all six
    // have come in (on loopback, well within half a second): a frame taken while others still arrive would
    // make room for one more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> got;
    pollUntil([&] {
        NDIlib_video_frame_v2_t frame{};
        if (NDIlib_recv_capture_v3(receiver.get(), &frame, nullptr, nullptr, 50) == NDIlib_frame_type_video) {
            got.push_back(frame.p_data[0]);
            NDIlib_recv_free_video_v2(receiver.get(), &frame);
        }
        return !got.empty() && got.back() == 6;
    });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 6);
    EXPECT_LE(got.size(), 2u);
}

TEST(NdiHostilePeer, AReceiverFloodingMetadataIsHeldToItsRate) {
    const struct Case {
        const char *what;
        size_t count, bytes;
        size_t most;  // taken in the first second at most
    } cases[] = {
        {"many small texts", 300, 16, 100},
        {"large texts", 8, 1u << 20, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("metadata flood");
        SenderPtr sender = makeSender(name);
        ASSERT_TRUE(sender);
        int fd = rawReceiver(portOf(sender.get()));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitForConnections(sender.get(), 1));
        testing::internal::CaptureStderr();
        const std::vector<uint8_t> text =
            protocol::encodeMetadata({0, "<a>" + std::string(c.bytes - 7, 'x') + "</a>"});
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            for (size_t i = 0; i < c.count; ++i) writeAll(fd, text);
            writing = false;
        });
        size_t taken = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 900ms) {
            NDIlib_metadata_frame_t m{};
            if (NDIlib_send_capture(sender.get(), &m, 20) == NDIlib_frame_type_metadata) {
                ++taken;
                NDIlib_send_free_metadata(sender.get(), &m);
            }
        }
        writer.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LE(taken, c.most);
        EXPECT_GE(taken, 1u);
        EXPECT_GE(countLines(log, "dropped metadata from"), 1u) << log.substr(0, 2000);
        EXPECT_LE(countLines(log, "\"" + name + "\""), 7u) << log.substr(0, 2000);
        close(fd);
    }
}
