// Sockets, queues and small helpers the built-in transport's endpoints share.

#include "platform/ndi/NoxNdiNet.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace nox::ndi {

// Turns environment text and address lists into ports, hosts and groups, and gives the transport
// non-blocking TCP with bounded sending and reading. An unset variable reads as empty text, so
// callers need no null check. Data leaves through an OutQueue, which keeps its place in a
// half-sent message between writeTo calls, and comes in through readAvailable, which fills a
// MessageReader until the socket is empty or a budget is spent. querySources runs the whole path
// once: connect, queue a hello, poll, write, read and decode the source list.
std::string environment(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

namespace {

// Five characters at most keep value below 100,000, so the sum can't overflow before the range
// check; 0 and 65536 are then refused. `out` is written on success alone, which lets callers
// preset a default.
bool parsePort(std::string_view text, uint16_t &out) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A list with n separators gives n + 1 items, so an empty list still yields one empty item and
// "a,,b" yields three; callers skip the empty ones. The items are views into `list` and must not
// outlive its text.
std::vector<std::string_view> split(std::string_view list, char separator) {
    std::vector<std::string_view> items;
    while (true) {
        size_t at = list.find(separator);
        items.push_back(trim(list.substr(0, at)));
        if (at == std::string_view::npos) break;
        list.remove_prefix(at + 1);
    }
    return items;
}

}  // namespace

uint16_t configuredBasePort() {
    uint16_t port = 0;
    // The string environment() returns lives until the end of this statement, just long enough for
    // the view into it. If the text is unset or no valid port, `port` keeps its 0.
    parsePort(trim(environment("GLIMMERPANE_NDI_PORT")), port);
    return port;
}

uint16_t discoveryPort() {
    uint16_t port = configuredBasePort();
    return port ? port : kDefaultBasePort;
}

bool parseAddress(std::string_view address, HostPort &out) {
    address = trim(address);
    // Searching from the right takes the last colon, so "a:b:80" splits into host "a:b" and port
    // 80. A space after the colon isn't trimmed and makes parsePort fail.
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!parsePort(address.substr(colon + 1), out.port)) return false;
    out.host = std::string(address.substr(0, colon));
    return true;
}

std::vector<HostPort> parseHostList(std::string_view list) {
    std::vector<HostPort> hosts;
    for (std::string_view item : split(list, ',')) {
        if (item.empty() || item.size() > protocol::kMaxAddressBytes) continue;
        HostPort hp;
        // A bare host keeps HostPort's default port 0; an item with a colon must have a valid
        // port, so "studio:" is skipped rather than treated as bare.
        if (item.find(':') == std::string_view::npos) {
            hp.host = std::string(item);
        } else if (!parseAddress(item, hp)) {
            continue;
        }
        hosts.push_back(std::move(hp));
    }
    return hosts;
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) strcpy(name, "localhost");
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string fullSourceName(std::string_view name) {
    return hostName() + " (" + std::string(name) + ")";
}

std::vector<std::string> parseGroups(std::string_view groups) {
    std::vector<std::string> out;
    for (std::string_view item : split(groups, ',')) {
        if (item.empty()) continue;
        std::string group(item);
        for (char &c : group) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Lower-casing comes before the duplicate check, so "News, news,,Sport" gives news and
        // sport.
        if (std::find(out.begin(), out.end(), group) == out.end()) out.push_back(std::move(group));
    }
    if (out.empty()) out.push_back("public");
    return out;
}

std::string joinGroups(const std::vector<std::string> &groups) {
    std::string joined;
    for (const std::string &g : groups) {
        if (!joined.empty()) joined += ',';
        joined += g;
    }
    return joined;
}

// Names are compared byte for byte, so both lists should have gone through parseGroups, which
// lower-cases them. An empty list on either side matches nothing.
bool groupsIntersect(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    for (const std::string &g : a)
        if (std::find(b.begin(), b.end(), g) != b.end()) return true;
    return false;
}

int64_t nowIn100ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// ---- Sockets

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

namespace {

bool resolveIpv4(const std::string &host, sockaddr_in &out, std::string &error) {
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    if (host.empty() || host == "*") {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
    addrinfo hints{}, *result = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        error = std::string("can't resolve ") + host + ": " + gai_strerror(rc);
        return false;
    }
    out.sin_addr = reinterpret_cast<sockaddr_in *>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

}  // namespace

// Connections the kernel completes before the sender's thread accepts them. Small, it would drop the SYNs
// of well-behaved receivers (who then wait a second or more to retry) while a flood of connections lasts.
constexpr int kListenBacklog = 128;

// Each try uses a new socket and moves one port up: base 49200 covers 49200 to 49299. With base 0
// there is one try, since the system picks a free port itself. After failed binds `error` holds
// the last reason.
int listenTcp(const std::string &address, uint16_t basePort, uint16_t &boundPort, std::string &error) {
    sockaddr_in sa;
    if (!resolveIpv4(address, sa, error)) return -1;
    const int tries = basePort ? 100 : 1;
    for (int i = 0; i < tries; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("socket: ") + strerror(errno);
            return -1;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const unsigned port = basePort ? basePort + static_cast<unsigned>(i) : 0;
        // A base near the top runs out early: from 65530 the last port tried is 65535, and without
        // this check the cast below would wrap to low ports.
        if (port > 65535) {
            close(fd);
            break;
        }
        sa.sin_port = htons(static_cast<uint16_t>(port));
        // Linux can let two sockets with SO_REUSEADDR bind the same port as long as neither
        // listens, so a port counts as won only once listen succeeds too.
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, kListenBacklog) == 0) {
            socklen_t len = sizeof sa;
            getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
            boundPort = ntohs(sa.sin_port);
            return fd;
        }
        error = std::string("bind/listen: ") + strerror(errno);
        close(fd);
    }
    return -1;
}

int connectTcp(const std::string &host, uint16_t port, int timeoutMs, int abortFd, std::string &error) {
    sockaddr_in sa;
    if (!resolveIpv4(host, sa, error)) return -1;
    sa.sin_port = htons(port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + strerror(errno);
            close(fd);
            return -1;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {abortFd, POLLIN, 0}};
        int ready;
        do {
            ready = poll(fds, abortFd >= 0 ? 2 : 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // If abortFd alone woke the poll, the socket has no events and the attempt ends here; if
        // both are ready, the connect result is used.
        if (ready <= 0 || !(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            error = ready == 0 ? "connect: timed out" : "connect: interrupted";
            close(fd);
            return -1;
        }
        // A refused connection also makes the socket ready, so the outcome has to be read from
        // SO_ERROR.
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            error = std::string("connect: ") + strerror(soError);
            close(fd);
            return -1;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

WakeFd::WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
WakeFd::~WakeFd() {
    closeFd(fd_);
}
void WakeFd::wake() {
    uint64_t one = 1;
    // The eventfd adds up wakes, so several before a drain cause one wake-up. If the counter is
    // full the write fails, but the descriptor is then already readable, so the result can be
    // ignored.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}
void WakeFd::drain() {
    uint64_t value;
    [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

// ---- Outgoing queue

size_t OutQueue::limitFor(protocol::MessageType type) {
    switch (type) {
        case protocol::MessageType::video:
            return 2;
        case protocol::MessageType::audio:
            return 16;
        case protocol::MessageType::metadata:
            return 64;
        default:
            return 16;
    }
}

bool OutQueue::push(protocol::MessageType type, Bytes bytes) {
    // Pointer and size are taken before the move empties `bytes`. They stay valid while the item's
    // owner holds the vector, which must not be changed once queued.
    const uint8_t *data = bytes->data();
    const size_t size = bytes->size();
    return pushItem(Item{type, std::move(bytes), data, size});
}

bool OutQueue::push(protocol::MessageType type, PayloadBytes bytes) {
    const uint8_t *data = bytes->data();
    const size_t size = bytes->size();
    return pushItem(Item{type, std::move(bytes), data, size});
}

bool OutQueue::pushItem(Item item) {
    bool dropped = false;
    size_t waiting = 0;
    // Cutting a half-sent message would leave the peer reading the next header as payload. With
    // one video under way and two waiting, a further video push drops the older of the two
    // waiting, so the queue still holds three.
    const size_t first = headOffset_ > 0 ? 1 : 0;  // the message being written stays
    for (size_t i = first; i < items_.size(); ++i)
        if (items_[i].type == item.type) ++waiting;
    if (waiting >= limitFor(item.type)) {
        for (size_t i = first; i < items_.size(); ++i) {
            if (items_[i].type == item.type) {
                items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
                dropped = true;
                break;
            }
        }
    }
    items_.push_back(std::move(item));
    return dropped;
}

bool OutQueue::writeTo(int fd, std::string &error) {
    while (!items_.empty()) {
        const Item &item = items_.front();
        ssize_t n = send(fd, item.data + headOffset_, item.size - headOffset_, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full socket buffer isn't a failure: headOffset_ stays, and the next call goes on
            // from there. If 600 of 1000 bytes went out, it resumes at byte 600.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            error = std::string("send: ") + strerror(errno);
            return false;
        }
        headOffset_ += static_cast<size_t>(n);
        if (headOffset_ == item.size) {
            ++written_;
            items_.pop_front();
            headOffset_ = 0;
        }
    }
    return true;
}

// Forgets a half-sent head as well, so the peer of that connection could no longer find the next
// header; written_ keeps its count.
void OutQueue::clear() {
    items_.clear();
    headOffset_ = 0;
}

size_t OutQueue::waitingBytes() const {
    size_t total = 0;
    for (const Item &item : items_) total += item.size;
    return total - headOffset_;
}

ReadResult readAvailable(int fd, protocol::MessageReader &reader, std::vector<uint8_t> &buffer,
                         std::vector<protocol::Message> &out, std::string &error) {
    constexpr size_t kChunk = 256 * 1024;
    constexpr size_t kBudget = 8u << 20;
    constexpr size_t kDirectChunk = 512 * 1024;
    if (buffer.size() < kChunk) buffer.resize(kChunk);
    size_t total = 0;
    // The budget bounds how long one fast peer can hold the caller. Returning open then may leave
    // data in the socket, which a level-triggered poll reports again. The last read may pass the
    // budget by up to its own size.
    while (total < kBudget) {
        // Large payloads go straight into their message; the rest through the scratch buffer.
        uint8_t *target = buffer.data();
        size_t room = buffer.size();
        const bool direct = reader.directWindow(kDirectChunk, target, room);
        ssize_t n = recv(fd, target, room, 0);
        // Must run before the error checks: directWindow has already lengthened the payload, and
        // committing 0 after a failed read trims it back.
        if (direct) reader.commitDirect(n > 0 ? static_cast<size_t>(n) : 0, out);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::open;
            error = std::string("recv: ") + strerror(errno);
            return ReadResult::closed;
        }
        if (n == 0) {
            error = reader.isMidMessage() ? "peer closed the connection mid-message"
                                          : "peer closed the connection";
            return ReadResult::closed;
        }
        total += static_cast<size_t>(n);
        if (!direct && !reader.feed(buffer.data(), static_cast<size_t>(n), out, error))
            return ReadResult::malformed;
    }
    return ReadResult::open;
}

bool querySources(const std::string &host, uint16_t port, int timeoutMs, int abortFd,
                  std::vector<protocol::SourceEntry> &out) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    std::string error;
    int fd = connectTcp(host, port, timeoutMs, abortFd, error);
    if (fd < 0) return false;
    protocol::Hello hello;
    hello.role = protocol::Role::finder;
    OutQueue queue;
    queue.push(protocol::MessageType::hello,
               std::make_shared<std::vector<uint8_t>>(protocol::encodeHello(hello)));
    protocol::MessageReader reader(protocol::kAcceptedByFinder);
    std::vector<uint8_t> buffer;
    std::vector<protocol::Message> messages;
    bool answered = false;
    while (!answered) {
        const int left =
            static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
        if (left <= 0) break;
        // POLLOUT is asked for only while the hello is unsent; an idle socket is usually writable,
        // and the loop would spin.
        pollfd p[2] = {{fd, static_cast<short>(POLLIN | (queue.empty() ? 0 : POLLOUT)), 0},
                       {abortFd, POLLIN, 0}};
        if (poll(p, abortFd >= 0 ? 2 : 1, left) <= 0 || (p[1].revents & POLLIN)) break;
        if ((p[0].revents & POLLOUT) && !queue.writeTo(fd, error)) break;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ReadResult r = readAvailable(fd, reader, buffer, messages, error);
            // Messages are looked at before the read result, so a list that arrives just before
            // the peer closes still counts.
            for (protocol::Message &m : messages) {
                if (m.type == protocol::MessageType::sourceList) {
                    answered = protocol::decodeSourceList(m, out, error);
                    break;
                }
            }
            messages.clear();
            if (r != ReadResult::open) break;
        }
    }
    close(fd);
    return answered;
}

}  // namespace nox::ndi
