#pragma once

// Sockets, queues and small helpers the built-in transport's endpoints share.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ndi/NoxNdiProtocol.hh"

namespace nox::ndi {

// ---- Configuration from the environment

/// The variable's value, or "" when it is unset.
std::string environment(const char *name);
/// GLIMMERPANE_NDI_PORT: the first port senders try (0: the system chooses).
uint16_t configuredBasePort();
/// The port assumed for a listed host without one: GLIMMERPANE_NDI_PORT, else kDefaultBasePort.
constexpr uint16_t kDefaultBasePort = 49200;
uint16_t discoveryPort();

struct HostPort {
    std::string host;
    uint16_t port = 0;  ///< 0: try the discovery ports
};
/// Parses "host[:port],host[:port],..." (spaces allowed around items); items that don't parse are skipped.
std::vector<HostPort> parseHostList(std::string_view list);
/// Parses "host:port"; false if there is no valid port.
bool parseAddress(std::string_view address, HostPort &out);

// ---- Names and groups

/// This machine's host name, upper-cased.
std::string hostName();
/// "HOST (name)".
std::string fullSourceName(std::string_view name);
/// Comma-separated groups, trimmed and lower-cased; none means {"public"}.
std::vector<std::string> parseGroups(std::string_view groups);
std::string joinGroups(const std::vector<std::string> &groups);
bool groupsIntersect(const std::vector<std::string> &a, const std::vector<std::string> &b);

/// 100-nanosecond units since the Unix epoch.
int64_t nowIn100ns();

// ---- Sockets

/// A listening TCP socket on `address` ("" for every interface). With a base port, the first free port
/// from it upward (100 tries); with 0, one the system chooses.
int listenTcp(const std::string &address, uint16_t basePort, uint16_t &boundPort, std::string &error);
/// A connected, non-blocking TCP socket, or -1. Gives up after `timeoutMs`, or as soon as `abortFd`
/// (if not -1) becomes readable.
int connectTcp(const std::string &host, uint16_t port, int timeoutMs, int abortFd, std::string &error);
void closeFd(int &fd);

/// An eventfd that wakes a poll loop.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;
    int fd() const { return fd_; }
    void wake();
    void drain();

private:
    int fd_ = -1;
};

/// Messages waiting to be written to one peer. Bounded per kind: when a kind has too many waiting, its
/// oldest waiting message is dropped (never the one being written), so a slow peer costs a fixed amount
/// of memory and never holds up anyone else.
class OutQueue {
public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    using PayloadBytes = std::shared_ptr<const protocol::Payload>;
    /// Adds a message; answers true if an older one of the same kind was dropped to make room.
    bool push(protocol::MessageType type, Bytes bytes);
    bool push(protocol::MessageType type, PayloadBytes bytes);
    bool empty() const { return items_.empty(); }
    /// Writes what the socket takes without blocking. False on a socket error.
    bool writeTo(int fd, std::string &error);
    void clear();
    size_t waitingBytes() const;
    /// Messages written whole to the socket so far, over the queue's life.
    uint64_t messagesWritten() const { return written_; }

private:
    static size_t limitFor(protocol::MessageType type);
    /// A message, kept alive by `owner` (shared with the other peers' queues).
    struct Item {
        protocol::MessageType type;
        std::shared_ptr<const void> owner;
        const uint8_t *data;
        size_t size;
    };
    bool pushItem(Item item);
    std::deque<Item> items_;
    size_t headOffset_ = 0;
    uint64_t written_ = 0;
};

enum class ReadResult { open, closed, malformed };
/// Reads what the socket has (without blocking, at most a few megabytes) into `reader`, appending whole
/// messages to `out`. `buffer` is scratch space.
ReadResult readAvailable(int fd, protocol::MessageReader &reader, std::vector<uint8_t> &buffer,
                         std::vector<protocol::Message> &out, std::string &error);

/// Asks the sender at host:port for the sources of its host (the finder's query). False if it could not
/// be asked or answered badly within `timeoutMs`, or `abortFd` (if not -1) became readable.
bool querySources(const std::string &host, uint16_t port, int timeoutMs, int abortFd,
                  std::vector<protocol::SourceEntry> &out);

}  // namespace nox::ndi
