#pragma once

// Plain TCP connections for tests that play a peer by hand (a client that says hello and then lies, or
// stalls, or floods): connecting, writing everything, waiting for the other end to hang up.
//
//     const int fd = test_support::connectTcp("127.0.0.1", port);
//     ASSERT_GE(fd, 0);
//     test_support::writeAll(fd, bytes);
//     EXPECT_TRUE(test_support::waitForClose(fd));
//     close(fd);
//
// Thread-safety: any thread; one connection is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

/// A blocking TCP connection to `host` (a dotted IPv4 address) at `port`, or -1.
int connectTcp(const std::string &host, uint16_t port);
/// A blocking TCP connection to 127.0.0.1:port, or -1.
int connectRaw(uint16_t port);
/// A blocking TCP connection to "host:port", or -1 when the address has no port.
int connectToAddress(const std::string &address);
/// Writes all of `bytes`; false if the peer is gone.
bool writeAll(int fd, const std::vector<uint8_t> &bytes);
/// Reads and discards until the peer closes the connection; false if it is still open after the timeout.
bool waitForClose(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_support
