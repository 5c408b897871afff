// Peers that vanish, stall or lie: the transport stays up, keeps serving the others and bounds its memory.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiFunctions.hh"
#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiProtocol.hh"
#include "tests/ndi/NdiTestEnvironment.hh"

using namespace nditest;
namespace protocol = nox::ndi::protocol;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

/// A full-HD BGRA frame whose first pixel byte carries `index`.
struct BigFrame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, 0x55);
    NDIlib_video_frame_v2_t frame() {
        NDIlib_video_frame_v2_t f{};
        f.xres = kWidth;
        f.yres = kHeight;
        f.FourCC = NDIlib_FourCC_video_type_BGRA;
        f.p_data = pixels.data();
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
    NDIlib_video_frame_v2_t frame{};
    frame.xres = frame.yres = 1;
    frame.FourCC = NDIlib_FourCC_video_type_BGRA;
    frame.p_data = pixel;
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
    uint16_t port = 0;
    std::string error;
    int listener = nox::ndi::listenTcp("127.0.0.1", 0, port, error);
    ASSERT_GE(listener, 0) << error;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to.p_ndi_name = "FAKE (sender)";
    settings.source_to_connect_to.p_url_address = address.c_str();
    ReceiverPtr receiver(NDIlib_recv_create_v3(&settings));

    std::vector<uint8_t> hello = protocol::encodeHello({protocol::Role::sender, "FAKE (sender)", 0});
    protocol::VideoFields f;
    f.xres = 4;
    f.yres = 4;
    f.fourcc = NDIlib_FourCC_video_type_BGRA;
    size_t offset = 0;
    std::vector<uint8_t> lyingVideo = protocol::encodeVideo(f, "", 64, offset);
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
