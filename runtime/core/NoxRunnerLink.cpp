// The runner link: a control thread that answers requests on a REP socket, and a publisher thread that
// sends queued telemetry on an XPUB socket and follows what the subscribers asked for.

#include "runtime/core/NoxRunnerLink.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <zmq.hpp>

#include "platform/heap/NoxHeap.h"
#include "platform/heap/NoxResources.h"
#include "platform/json/NoxJson.hh"
#include "platform/log/NoxLogLimiter.hh"
#include "platform/log/NoxThreadSafety.hh"
#include "runtime/core/NoxRunnerProtocol.hh"

namespace nox::runner {

namespace {

constexpr size_t topicCount = static_cast<size_t>(TelemetryTopic::count);
/// Bytes of telemetry waiting for the publisher thread; past it the oldest messages are dropped (and
/// counted) until it catches up.
constexpr size_t maximumQueuedTelemetryBytes = 8u << 20;
/// Messages that ZeroMQ keeps for each subscriber that reads slowly; newer ones are dropped for it alone.
constexpr int subscriberQueueMessages = 1000;
/// Distinct subscription prefixes a link follows; further ones are refused.
constexpr size_t maximumTelemetryPrefixes = 256;
/// The longest subscription prefix a subscriber may send. No topic is that long, so a longer one
/// could match nothing.
constexpr int64_t maximumSubscriptionPrefix = 32;
/// The largest message a subscriber may send: a subscription of the longest prefix in its longer form (a
/// ZMTP 3.1 SUBSCRIBE command, 10 bytes before the prefix; the older form has one flag byte). ZeroMQ
/// disconnects a subscriber that sends more.
constexpr int64_t maximumSubscriptionMessage = maximumSubscriptionPrefix + 10;
/// Subscription messages handled between two looks at the queue and at a stop.
constexpr int subscriptionsPerTurn = 256;
constexpr int telemetryLingerMilliseconds = 500;
constexpr int replyLingerMilliseconds = 100;

void wake(int fd) {
    uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

void drain(int fd) {
    uint64_t count;
    ssize_t got = read(fd, &count, sizeof count);
    (void)got;
}

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "lo" || host == "::1") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

/// Reads the CURVE secret key (40 Z85 characters, alone or as `secret-key = "..."`) from a file that only
/// its owner, the user, can read. The 32-byte key, or nullopt with the reason.
std::optional<std::string> readSecretKey(const std::string &path, std::string &error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = "the secret key file " + path + " can't be read: " + strerror(errno);
        return std::nullopt;
    }
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        error = "the secret key file " + path +
                " must belong to the user and be readable by nobody else (chmod 600)";
        return std::nullopt;
    }
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    std::string text = contents.str();
    if (text.size() > 4096) text.resize(4096);
    // The key: 40 characters of the Z85 alphabet, either alone or quoted after "secret-key".
    std::string candidate;
    size_t quoted = text.find("secret-key");
    if (quoted != std::string::npos) {
        size_t open = text.find('"', quoted);
        size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close != std::string::npos) candidate = text.substr(open + 1, close - open - 1);
    } else {
        size_t begin = text.find_first_not_of(" \t\r\n");
        size_t end = text.find_last_not_of(" \t\r\n");
        if (begin != std::string::npos) candidate = text.substr(begin, end - begin + 1);
    }
    uint8_t key[32];
    if (candidate.size() != 40 || !zmq_z85_decode(key, candidate.c_str())) {
        error = "the secret key file " + path + " holds no CURVE secret key (40 Z85 characters)";
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char *>(key), sizeof key);
}

/// An ipc endpoint's socket file, or "" for other endpoints and abstract sockets.
std::string ipcPath(const std::string &endpoint) {
    if (!startsWith(endpoint, "ipc://")) return "";
    std::string path = endpoint.substr(6);
    return !path.empty() && path[0] != '@' ? path : "";
}

/// Whether the folder of a socket file that the link binds keeps other users out: it must be the user's
/// and nobody else may enter it or write in it (whoever can could connect to the socket, or put one of
/// their own in its place). False with the reason in `error`.
bool isPrivateFolderOf(const std::string &socketPath, std::string &error) {
    size_t slash = socketPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : socketPath.substr(0, slash);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        error = "the folder " + folder + " can't be used: " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    if (status.st_uid != geteuid()) {
        error = "the folder " + folder + " belongs to another user (mode " + mode +
                "); use a folder of your own that only you can enter (chmod 700)";
        return false;
    }
    if ((status.st_mode & 033) != 0) {
        error = "the folder " + folder + " can be entered or written by other users (mode " + mode +
                "); use a folder that only you can enter (chmod 700)";
        return false;
    }
    return true;
}

/// Takes the lock beside a socket file that the link binds ("PATH.lock", holding the process id), so
/// that a second program given the same endpoint refuses it instead of taking it over. The lock's file
/// descriptor (held for the link's life), or -1 with the reason in `error`.
int lockEndpoint(const std::string &socketPath, std::string &error) {
    const std::string lockPath = socketPath + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "its lock " + lockPath + " can't be opened: " + strerror(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        char text[32] = {};
        ssize_t got = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        long pid = got > 0 ? strtol(text, nullptr, 10) : 0;
        if (failure == EWOULDBLOCK && pid > 0)
            error = "endpoint in use by process " + std::to_string(pid);
        else if (failure == EWOULDBLOCK)
            error = "endpoint in use by another process";
        else
            error = "its lock " + lockPath + " can't be taken: " + strerror(failure);
        return -1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        NOX_LOG(NoxLogWarning, "Couldn't write the process id into %s: %s.", lockPath.c_str(),
                strerror(errno));
    return fd;
}

}  // namespace

bool isEndpointAllowed(const std::string &endpoint, bool withCurve, std::string &error) {
    if (startsWith(endpoint, "ipc://")) {
        if (endpoint.size() == 6) {
            error = "an ipc endpoint needs a path";
            return false;
        }
        return true;
    }
    if (startsWith(endpoint, "tcp://")) {
        std::string address = endpoint.substr(6);
        // "tcp://source;destination": the destination decides.
        size_t semicolon = address.rfind(';');
        if (semicolon != std::string::npos) address = address.substr(semicolon + 1);
        size_t colon = address.rfind(':');
        if (colon == std::string::npos) {
            error = "a tcp endpoint needs a port (tcp://127.0.0.1:PORT)";
            return false;
        }
        if (withCurve || isLoopbackHost(address.substr(0, colon))) return true;
        error = "TCP endpoints off the loopback addresses need a CURVE secret key (--nox-curve-secret-key)";
        return false;
    }
    error = "only ipc:// and tcp:// endpoints are supported";
    return false;
}

std::string telemetryEndpointFor(const std::string &listenEndpoint) {
    if (startsWith(listenEndpoint, "ipc://")) return listenEndpoint + ".telemetry";
    size_t colon = listenEndpoint.rfind(':');
    if (startsWith(listenEndpoint, "tcp://") && colon != std::string::npos && colon > 5)
        return listenEndpoint.substr(0, colon) + ":*";
    return "";
}

size_t TelemetryQueue::push(QueuedTelemetry message) {
    const size_t cost = costOf(message);
    nox::Lock guard(mutex_);
    if (cost > maximumBytes_) {  // it would push out everything and still not fit
        ++dropped_;
        return 1;
    }
    size_t dropped = 0;
    while (bytes_ + cost > maximumBytes_) {
        bytes_ -= costOf(messages_.front());
        messages_.pop_front();
        ++dropped;
    }
    bytes_ += cost;
    messages_.push_back(std::move(message));
    dropped_ += dropped;
    return dropped;
}

std::deque<QueuedTelemetry> TelemetryQueue::take() {
    std::deque<QueuedTelemetry> taken;
    nox::Lock guard(mutex_);
    taken.swap(messages_);
    bytes_ = 0;
    return taken;
}

TelemetryQueue::Counts TelemetryQueue::counts() const {
    nox::Lock guard(mutex_);
    return {messages_.size(), bytes_, dropped_};
}

/// Thread-safety: the sockets belong to their threads (control to the control thread, telemetry to the
/// publisher thread) once open() has returned; the queue and its counts are guarded by queueMutex, the
/// subscribed ports by portsMutex; the subscription prefixes are the publisher thread's alone, and what
/// others read of them is atomic.
struct RunnerLink::Impl {
    explicit Impl(RunnerLinkHost &host) : host(host) {}

    RunnerLinkHost &host;
    zmq::context_t context{1};
    std::optional<zmq::socket_t> control;
    std::optional<zmq::socket_t> telemetry;
    /// The telemetry socket's connection events (ZeroMQ's monitor), read by the publisher thread.
    std::optional<zmq::socket_t> telemetryMonitor;
    bool listening = false;
    std::string telemetryEndpoint;
    int controlStopFd = -1;
    /// The lock beside a bound ipc socket (lockEndpoint), or -1.
    int endpointLockFd = -1;
    int publisherWakeFd = -1;
    std::thread controlThread;
    std::thread publisherThread;

    TelemetryQueue queue{maximumQueuedTelemetryBytes};
    std::atomic<bool> publisherStopping{false};
    nox::log::Limiter droppedLog{"Telemetry dropped for a slow runner"};

    /// Whether a subscriber wants each topic (written by the publisher thread, read by every caller).
    std::atomic<bool> topicWanted[topicCount] = {};
    /// The distinct prefixes the subscribers gave, with their counts (publisher thread only).
    std::unordered_map<std::string, int> prefixes;
    /// For each topic, how many of those prefixes match it (publisher thread only).
    size_t topicPrefixes[topicCount] = {};
    std::atomic<size_t> prefixCount{0};
    /// Connections to the telemetry socket: each may have up to subscriberQueueMessages waiting.
    std::atomic<int64_t> subscriberCount{0};
    std::atomic<uint64_t> refusedSubscriptions{0};
    nox::log::Limiter refusedLog{"Refused telemetry subscriptions"};

    // Ports whose data summaries runners asked for, counted per subscribe.
    nox::Mutex portsMutex;
    std::unordered_map<std::string, int> subscribedPorts NOX_GUARDED_BY(portsMutex);
    std::atomic<size_t> subscribedPortCount{0};

    /// Queues a message for the publisher thread; when the queue is full, the oldest go first.
    void enqueue(TelemetryTopic topic, std::string body) {
        if (queue.push({topic, std::move(body)}) != 0)
            NOX_LOG_LIMITED(droppedLog, NoxLogWarning,
                            "The runner reads telemetry too slowly; the oldest messages are dropped.");
        wake(publisherWakeFd);
    }

    bool wants(TelemetryTopic topic) const {
        return topicWanted[static_cast<size_t>(topic)].load(std::memory_order_relaxed);
    }

    void serveControl();
    void publish();
    /// Follows the telemetry socket's connections (publisher thread).
    void countSubscribers();
    void updateSubscription(const zmq::message_t &message);
    std::string handle(const char *data, size_t size);
    std::string answer(const Request &request);
    /// {"ok":true,"resources":{SECTION:{NAME:COUNT,...},...}}: the sections reported through
    /// NoxResources_report, and the link's own ("runnerLink").
    std::string resourcesReply();
};

std::unique_ptr<RunnerLink> RunnerLink::open(const RunnerLinkSettings &settings, RunnerLinkHost &host,
                                             std::string &error) {
    std::unique_ptr<RunnerLink> link(new RunnerLink(host));
    Impl &impl = *link->impl_;
    impl.listening = !settings.listenEndpoint.empty();
    const std::string controlEndpoint = impl.listening ? settings.listenEndpoint : settings.controlUrl;
    const std::string telemetryEndpoint =
        impl.listening ? telemetryEndpointFor(settings.listenEndpoint) : settings.telemetryUrl;
    const bool withCurve = !settings.curveSecretKeyFile.empty();

    for (const std::string *endpoint : {&controlEndpoint, &telemetryEndpoint}) {
        if (endpoint->empty()) continue;
        std::string why;
        if (!isEndpointAllowed(*endpoint, withCurve, why)) {
            error = *endpoint + " is refused: " + why;
            return nullptr;
        }
        if (impl.listening && !withCurve && startsWith(*endpoint, "ipc://@")) {
            error = *endpoint +
                    " is refused: an abstract ipc socket can't be kept private; use a path in a "
                    "private folder";
            return nullptr;
        }
    }
    std::optional<std::string> secretKey;
    if (withCurve) {
        secretKey = readSecretKey(settings.curveSecretKeyFile, error);
        if (!secretKey) return nullptr;
    }
    if (impl.listening) {
        const std::string path = ipcPath(controlEndpoint);
        std::string why;
        if (!path.empty() && !isPrivateFolderOf(path, why)) {
            error = controlEndpoint + " is refused: " + why;
            return nullptr;
        }
        if (!path.empty() && (impl.endpointLockFd = lockEndpoint(path, why)) < 0) {
            error = controlEndpoint + ": " + why;
            return nullptr;
        }
        if (startsWith(controlEndpoint, "tcp://") && !withCurve)
            NOX_LOG(NoxLogWarning,
                    "The runner link listens on %s without a CURVE key: any account on this machine can "
                    "connect, read and set ports and stop the program. Give --nox-curve-secret-key to "
                    "allow only runners that know the public key.",
                    controlEndpoint.c_str());
    }

    try {
        auto configure = [&](zmq::socket_t &socket) {
            if (secretKey) {
                socket.set(zmq::sockopt::curve_server, 1);
                socket.set(zmq::sockopt::curve_secretkey,
                           zmq::const_buffer(secretKey->data(), secretKey->size()));
            }
        };
        auto attach = [&](zmq::socket_t &socket, const std::string &endpoint) {
            if (impl.listening) {
                socket.bind(endpoint);
                std::string path = ipcPath(endpoint);
                if (!path.empty()) chmod(path.c_str(), 0600);
            } else {
                socket.connect(endpoint);
            }
        };
        if (!controlEndpoint.empty()) {
            impl.control.emplace(impl.context, zmq::socket_type::rep);
            impl.control->set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(maximumReceivedSize));
            impl.control->set(zmq::sockopt::linger, replyLingerMilliseconds);
            configure(*impl.control);
            attach(*impl.control, controlEndpoint);
        }
        if (!telemetryEndpoint.empty()) {
            impl.telemetry.emplace(impl.context, zmq::socket_type::xpub);
            impl.telemetry->set(zmq::sockopt::linger, telemetryLingerMilliseconds);
            impl.telemetry->set(zmq::sockopt::sndhwm, subscriberQueueMessages);
            impl.telemetry->set(zmq::sockopt::maxmsgsize, maximumSubscriptionMessage);
            // Subscriptions are applied by the publisher thread, which counts and caps them.
            impl.telemetry->set(zmq::sockopt::xpub_manual, 1);
            const std::string monitor =
                "inproc://nox-runner-telemetry-" + std::to_string(reinterpret_cast<uintptr_t>(&impl));
            if (zmq_socket_monitor(impl.telemetry->handle(), monitor.c_str(),
                                   ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED) == 0) {
                impl.telemetryMonitor.emplace(impl.context, zmq::socket_type::pair);
                impl.telemetryMonitor->connect(monitor);
            }
            configure(*impl.telemetry);
            attach(*impl.telemetry, telemetryEndpoint);
            impl.telemetryEndpoint = impl.telemetry->get(zmq::sockopt::last_endpoint);
            if (impl.telemetryEndpoint.empty()) impl.telemetryEndpoint = telemetryEndpoint;
        }
    } catch (const zmq::error_t &failure) {
        error = (controlEndpoint.empty() ? telemetryEndpoint : controlEndpoint) +
                " couldn't be opened: " + failure.what();
        return nullptr;
    }

    impl.controlStopFd = eventfd(0, EFD_CLOEXEC);
    impl.publisherWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.control) impl.controlThread = std::thread([&impl] { impl.serveControl(); });
    if (impl.telemetry) impl.publisherThread = std::thread([&impl] { impl.publish(); });
    return link;
}

RunnerLink::RunnerLink(RunnerLinkHost &host) : impl_(std::make_unique<Impl>(host)) {}

RunnerLink::~RunnerLink() {
    Impl &impl = *impl_;
    if (impl.controlStopFd >= 0) wake(impl.controlStopFd);
    if (impl.controlThread.joinable()) impl.controlThread.join();
    impl.publisherStopping.store(true);
    if (impl.publisherWakeFd >= 0) wake(impl.publisherWakeFd);
    if (impl.publisherThread.joinable()) impl.publisherThread.join();
    if (impl.telemetryMonitor) {
        // The monitor stops before either socket closes: a closing socket reports its peers' disconnections
        // from ZeroMQ's I/O thread, and an event sent as its monitor closed was never freed (LeakSanitizer
        // found its address frame after a run). What it sent before stopping is read and freed here.
        zmq_socket_monitor(impl.telemetry->handle(), nullptr, 0);
        zmq::message_t unread;
        while (impl.telemetryMonitor->recv(unread, zmq::recv_flags::dontwait)) {
        }
        impl.telemetryMonitor.reset();
    }
    impl.control.reset();
    impl.telemetry.reset();
    if (impl.controlStopFd >= 0) close(impl.controlStopFd);
    if (impl.publisherWakeFd >= 0) close(impl.publisherWakeFd);
    if (impl.endpointLockFd >= 0) close(impl.endpointLockFd);  // after the sockets: the endpoint is free now
}

std::string RunnerLink::telemetryEndpoint() const {
    return impl_->telemetryEndpoint;
}

std::string RunnerLink::handle(const char *data, size_t size) {
    return impl_->handle(data, size);
}

void RunnerLink::Impl::serveControl() {
    zmq::pollitem_t items[] = {{control->handle(), 0, ZMQ_POLLIN, 0},
                               {nullptr, controlStopFd, ZMQ_POLLIN, 0}};
    while (true) {
        try {
            zmq::poll(items, 2, std::chrono::milliseconds(-1));
        } catch (const zmq::error_t &failure) {
            if (failure.num() == EINTR) continue;
            NOX_LOG(NoxLogError, "The runner link stopped serving: %s.", failure.what());
            return;
        }
        if (items[1].revents & ZMQ_POLLIN) return;
        if (!(items[0].revents & ZMQ_POLLIN)) continue;
        try {
            // A request is one message; the parts of a multi-part message are all read (REP needs the
            // whole of it before it can answer) and refused.
            std::vector<zmq::message_t> parts;
            do {
                zmq::message_t part;
                if (!control->recv(part, zmq::recv_flags::dontwait)) break;
                parts.push_back(std::move(part));
            } while (control->get(zmq::sockopt::rcvmore));
            if (parts.empty()) continue;
            std::string reply = parts.size() == 1
                                    ? handle(parts[0].data<char>(), parts[0].size())
                                    : errorReply("A request is one message, not several parts.");
            control->send(zmq::buffer(reply), zmq::send_flags::none);
        } catch (const zmq::error_t &failure) {
            if (failure.num() == ETERM) return;
            NOX_LOG(NoxLogWarning, "The runner link couldn't answer a request: %s.", failure.what());
        }
    }
}

void RunnerLink::Impl::updateSubscription(const zmq::message_t &message) {
    // The socket is in manual mode: a subscription counts (and ZeroMQ matches it for the subscriber that
    // sent it) only once it is applied here.
    if (message.size() == 0) return;
    const auto *bytes = message.data<char>();
    if (bytes[0] != 0 && bytes[0] != 1) return;
    std::string prefix(bytes + 1, message.size() - 1);
    auto setWanted = [&](const std::string &changed, int step) {
        // Only the topics this prefix matches change: a handful of comparisons, whatever the number of
        // prefixes.
        for (size_t t = 0; t < topicCount; ++t) {
            if (!startsWith(topicName(static_cast<TelemetryTopic>(t)), changed)) continue;
            topicPrefixes[t] += step;
            topicWanted[t].store(topicPrefixes[t] > 0, std::memory_order_relaxed);
        }
    };
    if (bytes[0] == 1) {
        auto it = prefixes.find(prefix);
        if (it == prefixes.end()) {
            if (prefixes.size() >= maximumTelemetryPrefixes) {
                refusedSubscriptions.fetch_add(1, std::memory_order_relaxed);
                NOX_LOG_LIMITED(refusedLog, NoxLogWarning,
                                "A telemetry subscription was refused: the link already follows %zu "
                                "distinct prefixes.",
                                maximumTelemetryPrefixes);
                return;
            }
            it = prefixes.emplace(prefix, 0).first;
            prefixCount.store(prefixes.size(), std::memory_order_relaxed);
            setWanted(prefix, 1);
        }
        ++it->second;
        telemetry->set(zmq::sockopt::subscribe, prefix);
    } else {
        // Removes the sender's own subscription; after a subscriber has gone ZeroMQ has removed it already.
        telemetry->set(zmq::sockopt::unsubscribe, prefix);
        auto it = prefixes.find(prefix);
        if (it == prefixes.end() || --it->second > 0) return;
        prefixes.erase(it);
        prefixCount.store(prefixes.size(), std::memory_order_relaxed);
        setWanted(prefix, -1);
    }
}

void RunnerLink::Impl::countSubscribers() {
    // Each event is two frames: the event's number and value, then the peer's address.
    zmq::message_t event, address;
    while (telemetryMonitor->recv(event, zmq::recv_flags::dontwait)) {
        if (telemetryMonitor->get(zmq::sockopt::rcvmore)) (void)telemetryMonitor->recv(address);
        if (event.size() < sizeof(uint16_t)) continue;
        uint16_t number;
        memcpy(&number, event.data(), sizeof number);
        if (number == ZMQ_EVENT_ACCEPTED || number == ZMQ_EVENT_CONNECTED)
            subscriberCount.fetch_add(1, std::memory_order_relaxed);
        else if (number == ZMQ_EVENT_DISCONNECTED && subscriberCount.load(std::memory_order_relaxed) > 0)
            subscriberCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

void RunnerLink::Impl::publish() {
    zmq::pollitem_t items[] = {{telemetry->handle(), 0, ZMQ_POLLIN, 0},
                               {nullptr, publisherWakeFd, ZMQ_POLLIN, 0},
                               {telemetryMonitor ? telemetryMonitor->handle() : nullptr, -1, ZMQ_POLLIN, 0}};
    const int itemCount = telemetryMonitor ? 3 : 2;
    std::deque<QueuedTelemetry> batch;
    bool stopping = false;
    while (!stopping) {
        try {
            zmq::poll(items, itemCount, std::chrono::milliseconds(-1));
            if (itemCount > 2 && (items[2].revents & ZMQ_POLLIN)) countSubscribers();
            if (items[0].revents & ZMQ_POLLIN) {
                // A bounded number at a time: a flood of subscriptions holds up neither the telemetry
                // queued meanwhile nor a stop (the poll returns at once while more are waiting).
                zmq::message_t message;
                for (int i = 0;
                     i < subscriptionsPerTurn && telemetry->recv(message, zmq::recv_flags::dontwait); ++i)
                    updateSubscription(message);
            }
            if (items[1].revents & ZMQ_POLLIN) drain(publisherWakeFd);
            stopping = publisherStopping.load();
            batch = queue.take();
            for (auto &[topic, body] : batch) {
                const char *name = topicName(topic);
                telemetry->send(zmq::buffer(name, strlen(name)),
                                zmq::send_flags::sndmore | zmq::send_flags::dontwait);
                telemetry->send(zmq::buffer(body), zmq::send_flags::dontwait);
            }
            batch.clear();
        } catch (const zmq::error_t &failure) {
            if (failure.num() == EINTR) continue;
            if (failure.num() != EAGAIN)
                NOX_LOG(NoxLogError, "The runner link stopped publishing: %s.", failure.what());
            if (failure.num() == ETERM) return;
            batch.clear();
        }
    }
}

std::string RunnerLink::Impl::handle(const char *data, size_t size) {
    // Replies echo names and values that came from outside (ports' texts, a peer's metadata): whatever
    // bytes they hold, the reply is valid UTF-8.
    try {
        ParsedRequest parsed = parseRequest(data, size);
        if (!parsed.request) return validUtf8Reply(errorReply(parsed.error));
        return validUtf8Reply(answer(*parsed.request));
    } catch (const std::exception &failure) {
        return validUtf8Reply(errorReply(std::string("The request couldn't be answered: ") + failure.what()));
    }
}

std::string RunnerLink::Impl::answer(const Request &request) {
    const std::string notRunning = "The composition is not running.";
    auto unknownPort = [](const std::string &port) {
        return errorReply("Unknown port \"" + quotedPort(port) + "\".");
    };

    switch (request.operation) {
        case Operation::hello: {
            nox::JsonRef reply(json_object_new_object());
            json_object_object_add(reply.get(), "ok", json_object_new_boolean(true));
            json_object_object_add(reply.get(), "protocol", json_object_new_int(protocolVersion));
            json_object_object_add(reply.get(), "composition",
                                   json_object_new_string(host.compositionTitle().c_str()));
            json_object_object_add(reply.get(), "pid", json_object_new_int64(getpid()));
            if (listening && !telemetryEndpoint.empty())
                json_object_object_add(reply.get(), "telemetry",
                                       json_object_new_string(telemetryEndpoint.c_str()));
            return nox::compactJson(reply.get());
        }
        case Operation::ports: {
            if (!host.portsAvailable()) return errorReply(notRunning);
            nox::JsonRef reply(json_object_new_object());
            json_object_object_add(reply.get(), "ok", json_object_new_boolean(true));
            json_object *list = json_object_new_array();
            for (const PortDescription &port : host.ports()) {
                json_object *entry = json_object_new_object();
                json_object_object_add(entry, "port", json_object_new_string(port.identifier.c_str()));
                json_object_object_add(
                    entry, "type",
                    port.typeName.empty() ? nullptr : json_object_new_string(port.typeName.c_str()));
                json_object_object_add(
                    entry, "role", port.role.empty() ? nullptr : json_object_new_string(port.role.c_str()));
                json_object_array_add(list, entry);
            }
            json_object_object_add(reply.get(), "ports", list);
            return nox::compactJson(reply.get());
        }
        case Operation::get: {
            if (!host.portsAvailable()) return errorReply(notRunning);
            if (!host.port(request.port)) return unknownPort(request.port);
            std::optional<std::string> value = host.portValue(request.port, static_cast<int>(request.form));
            nox::JsonRef reply(json_object_new_object());
            json_object_object_add(reply.get(), "ok", json_object_new_boolean(true));
            json_object_object_add(
                reply.get(), "value",
                value ? json_object_new_string_len(value->data(), static_cast<int>(value->size())) : nullptr);
            return nox::compactJson(reply.get());
        }
        case Operation::set: {
            if (!host.portsAvailable()) return errorReply(notRunning);
            std::optional<PortDescription> port = host.port(request.port);
            if (!port) return unknownPort(request.port);
            if (!port->hasData)
                return errorReply("Port \"" + quotedPort(request.port) +
                                  "\" carries events only; it has no value to set.");
            host.setPortValue(request.port, request.valueJson);
            return okReply();
        }
        case Operation::fire: {
            if (!host.portsAvailable()) return errorReply(notRunning);
            std::optional<PortDescription> port = host.port(request.port);
            if (!port) return unknownPort(request.port);
            if (!port->isTrigger)
                return errorReply("Port \"" + quotedPort(request.port) + "\" is not a trigger.");
            host.fireTriggerPort(request.port);
            return okReply();
        }
        case Operation::pause:
            host.pause();
            return okReply();
        case Operation::resume:
            host.resume();
            return okReply();
        case Operation::stop:
            host.stop();
            return okReply();
        case Operation::subscribe:
        case Operation::unsubscribe: {
            if (!host.portsAvailable()) return errorReply(notRunning);
            for (const std::string &port : request.ports)
                if (!host.port(port)) return unknownPort(port);
            nox::Lock guard(portsMutex);
            for (const std::string &port : request.ports) {
                if (request.operation == Operation::subscribe) {
                    ++subscribedPorts[port];
                } else {
                    auto it = subscribedPorts.find(port);
                    if (it != subscribedPorts.end() && --it->second <= 0) subscribedPorts.erase(it);
                }
            }
            subscribedPortCount.store(subscribedPorts.size(), std::memory_order_relaxed);
            return okReply();
        }
        case Operation::resources:
            return resourcesReply();
    }
    return errorReply("Unknown op.");
}

std::string RunnerLink::Impl::resourcesReply() {
    nox::JsonRef sections(json_object_new_object());
    NoxResources_report(
        [](void *context, const char *section, const char *name, uint64_t value) {
            auto *all = static_cast<json_object *>(context);
            json_object *counts = nullptr;
            if (!json_object_object_get_ex(all, section, &counts)) {
                counts = json_object_new_object();
                json_object_object_add(all, section, counts);
            }
            json_object_object_add(counts, name, json_object_new_uint64(value));
        },
        sections.get());
    // The link's own: telemetry waiting for the publisher thread and dropped so far, subscribed ports,
    // the subscription prefixes followed and refused.
    const TelemetryQueue::Counts queued = queue.counts();
    uint64_t subscribed;
    {
        nox::Lock guard(portsMutex);
        subscribed = subscribedPorts.size();
    }
    json_object *link = json_object_new_object();
    json_object_object_add(link, "queuedTelemetry", json_object_new_uint64(queued.messages));
    json_object_object_add(link, "queuedTelemetryBytes", json_object_new_uint64(queued.bytes));
    json_object_object_add(link, "droppedTelemetry", json_object_new_uint64(queued.dropped));
    json_object_object_add(link, "subscribedPorts", json_object_new_uint64(subscribed));
    json_object_object_add(link, "telemetrySubscribers",
                           json_object_new_int64(subscriberCount.load(std::memory_order_relaxed)));
    json_object_object_add(link, "telemetryPrefixes",
                           json_object_new_uint64(prefixCount.load(std::memory_order_relaxed)));
    json_object_object_add(link, "refusedSubscriptions",
                           json_object_new_uint64(refusedSubscriptions.load(std::memory_order_relaxed)));
    json_object_object_add(sections.get(), "runnerLink", link);

    nox::JsonRef reply(json_object_new_object());
    json_object_object_add(reply.get(), "ok", json_object_new_boolean(true));
    json_object_object_add(reply.get(), "resources", json_object_get(sections.get()));
    return nox::compactJson(reply.get());
}

// ---- Telemetry: nothing is made for a topic that no subscriber wants.

void RunnerLink::nodeExecutionStarted(const char *nodeIdentifier) {
    if (impl_->wants(TelemetryTopic::nodeExecutionStarted))
        impl_->enqueue(TelemetryTopic::nodeExecutionStarted, nodeBody(nodeIdentifier));
}

void RunnerLink::nodeExecutionFinished(const char *nodeIdentifier) {
    if (impl_->wants(TelemetryTopic::nodeExecutionFinished))
        impl_->enqueue(TelemetryTopic::nodeExecutionFinished, nodeBody(nodeIdentifier));
}

void RunnerLink::inputPortsUpdated(const char *portIdentifier, bool receivedEvent, bool receivedData,
                                   const char *summary) {
    if (impl_->wants(TelemetryTopic::inputPortsUpdated))
        impl_->enqueue(TelemetryTopic::inputPortsUpdated,
                       portUpdateBody(portIdentifier, receivedEvent, receivedData, summary));
}

void RunnerLink::outputPortsUpdated(const char *portIdentifier, bool sentEvent, bool sentData,
                                    const char *summary) {
    if (impl_->wants(TelemetryTopic::outputPortsUpdated))
        impl_->enqueue(TelemetryTopic::outputPortsUpdated,
                       portUpdateBody(portIdentifier, sentEvent, sentData, summary));
}

void RunnerLink::eventFinished(unsigned long eventId) {
    if (impl_->wants(TelemetryTopic::eventFinished))
        impl_->enqueue(TelemetryTopic::eventFinished, eventBody(eventId));
}

void RunnerLink::eventDropped(const char *portIdentifier) {
    if (impl_->wants(TelemetryTopic::eventDropped))
        impl_->enqueue(TelemetryTopic::eventDropped, portBody(portIdentifier));
}

bool RunnerLink::wantsPortData(const char *portIdentifier) {
    if (impl_->subscribedPortCount.load(std::memory_order_relaxed) == 0 || !portIdentifier) return false;
    // A summary travels only in port updates: none is made while nobody listens to them.
    if (!impl_->wants(TelemetryTopic::inputPortsUpdated) && !impl_->wants(TelemetryTopic::outputPortsUpdated))
        return false;
    nox::Lock guard(impl_->portsMutex);
    return impl_->subscribedPorts.count(portIdentifier) != 0;
}

void RunnerLink::compositionStopped() {
    if (impl_->wants(TelemetryTopic::stopped)) impl_->enqueue(TelemetryTopic::stopped, "{}");
}

void RunnerLink::nodeFailed(const char *nodeIdentifier, const char *message) {
    if (impl_->wants(TelemetryTopic::nodeFailed))
        impl_->enqueue(TelemetryTopic::nodeFailed, nodeFailedBody(nodeIdentifier, message));
}

}  // namespace nox::runner
