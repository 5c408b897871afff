// A receiver that sends metadata faster than a connection's rate: what the sender reads of it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiProtocol.hh"
#include "tests/support/NdiLoopback.h"
#include "tests/support/Wait.h"

namespace protocol = nox::ndi::protocol;
using namespace std::chrono_literals;

namespace {

/// A non-blocking TCP connection to the sender that has said hello as a receiver, or -1.
int connectAsReceiver(NDIlib_send_instance_t sender) {
    nox::ndi::HostPort address;
    if (!nox::ndi::parseAddress(NDIlib_send_get_source_name(sender)->p_url_address, address)) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<uint8_t> hello =
        protocol::encodeHello({protocol::Role::receiver, "flood", NDIlib_recv_bandwidth_metadata_only});
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

TEST(NdiHostilePeer, AReceiverPastItsMetadataRateIsNotReadUntilItsSecondIsOver) {
    // Texts past a connection's rate are dropped. Read and dropped as fast as they come, a flood of them
    // would cost the sender's thread a copy of every byte; held back instead, the peer gets no further than
    // the rate, a read's worth past it each second and the sockets' buffers let it.
    test_support::ndi::SenderPtr sender =
        test_support::ndi::makeSender(test_support::ndi::uniqueName("metadata held back"));
    ASSERT_TRUE(sender);
    const int fd = connectAsReceiver(sender.get());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(
        test_support::pollUntil([&] { return NDIlib_send_get_no_connections(sender.get(), 0) == 1; }));
    const std::vector<uint8_t> text =
        protocol::encodeMetadata({0, "<a>" + std::string(protocol::kMaxMetadataBytes - 7, 'x') + "</a>"});

    testing::internal::CaptureStderr();  // the sender's lines about the texts it drops
    size_t written = 0;
    std::chrono::steady_clock::duration longestStall{};
    auto lastProgress = std::chrono::steady_clock::now();
    const auto start = lastProgress;
    while (std::chrono::steady_clock::now() - start < 3s) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) > 0) {
            const size_t at = written % text.size();
            const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            ASSERT_TRUE(n > 0 || errno == EAGAIN) << strerror(errno);
            if (n > 0) {
                written += static_cast<size_t>(n);
                lastProgress = std::chrono::steady_clock::now();
            }
        }
        longestStall = std::max(longestStall, std::chrono::steady_clock::now() - lastProgress);
    }
    testing::internal::GetCapturedStderr();

    // Four seconds begun, each with at most 4 MiB taken and 8 MiB read (one read's budget), and the
    // buffers of loopback TCP (a few MiB): under 64 MiB. Read as it came, the flood runs to hundreds of MiB
    // in an optimised build.
    EXPECT_LT(written, size_t{64} << 20) << written;
    EXPECT_GE(written, size_t{4} << 20) << written;
    // Once the buffers were full, the peer could write nothing for the rest of a second: at least 0.75 s
    // without progress, where a sender that reads on lets it on as soon as it has taken one read's worth
    // (within milliseconds in an optimised build, and half a second at most in a debug build, which takes
    // that long to go through 8 MiB of texts).
    EXPECT_GE(longestStall, 750ms) << std::chrono::duration<double>(longestStall).count() << " s";
    // Held back, not closed: the connection is still a receiver's, and the texts within the rate came in.
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 1);
    EXPECT_TRUE(test_support::pollUntil([&] {
        NDIlib_metadata_frame_t m{};
        if (NDIlib_send_capture(sender.get(), &m, 50) != NDIlib_frame_type_metadata) return false;
        NDIlib_send_free_metadata(sender.get(), &m);
        return true;
    }));
    close(fd);
}
