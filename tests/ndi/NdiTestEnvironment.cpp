// The NDI tests' in-process helpers.

#include "tests/ndi/NdiTestEnvironment.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ndi/NoxNdiNet.hh"

namespace nditest {

ReceiverPtr makeReceiver(NDIlib_send_instance_t sender, NDIlib_recv_color_format_e color,
                         NDIlib_recv_bandwidth_e bandwidth) {
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to = *NDIlib_send_get_source_name(sender);
    settings.color_format = color;
    settings.bandwidth = bandwidth;
    settings.p_ndi_recv_name = "test receiver";
    return ReceiverPtr(NDIlib_recv_create_v3(&settings));
}

bool waitForConnections(NDIlib_send_instance_t sender, int count, std::chrono::milliseconds timeout) {
    // The sender announces nothing: ask it.
    return pollUntil([&] { return NDIlib_send_get_no_connections(sender, 0) == count; }, timeout);
}

std::vector<std::string> visibleSources(const char *groups, bool showLocal, const char *extraIps) {
    NDIlib_find_create_t settings{showLocal, groups, extraIps};
    FinderPtr finder(NDIlib_find_create_v2(&settings));
    uint32_t count = 0;
    const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(sources[i].p_ndi_name);
    return names;
}

uint16_t portOf(NDIlib_send_instance_t sender) {
    nox::ndi::HostPort hp;
    nox::ndi::parseAddress(NDIlib_send_get_source_name(sender)->p_url_address, hp);
    return hp.port;
}

int connectRaw(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace nditest
