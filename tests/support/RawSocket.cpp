/*
 * Opens blocking IPv4 connections, sends whole buffers and waits for the peer to hang up, all on
 * plain descriptors. Both connectRaw and connectToAddress go through connectTcp, which closes its
 * socket when connecting fails. A descriptor that is returned belongs to the caller, and
 * waitForClose leaves it open.
 */
#include "tests/support/RawSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

int connectTcp(const std::string &host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectRaw(uint16_t port) {
    return connectTcp("127.0.0.1", port);
}

int connectToAddress(const std::string &address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    return connectTcp(address.substr(0, colon), static_cast<uint16_t>(atoi(address.c_str() + colon + 1)));
}

bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test program by default.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool waitForClose(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in 50 ms slices rechecks the deadline while the peer is silent.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close; an error such as a reset counts as closed too.
        if (n <= 0) return true;
    }
    return false;
}

}  // namespace test_support
