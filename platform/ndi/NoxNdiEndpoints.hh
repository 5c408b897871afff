#pragma once

// The built-in transport's three endpoints: a sender listening for receivers, a receiver connected to
// one sender, and a finder listing the senders it can see. Each runs one I/O thread of its own.
//
// Thread-safety: each endpoint's functions may be called from any thread. Its settings are fixed before
// its I/O thread starts; the fields marked NOX_GUARDED_BY are shared with that thread under the lock
// named; the rest belong to the I/O thread ("used by the I/O thread only").

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/log/NoxLogLimiter.hh"
#include "platform/log/NoxThreadSafety.hh"
#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiProtocol.hh"
#include "platform/ndi/NoxNdiRegistry.hh"

namespace nox::ndi {

/// Text handed to the caller in a metadata frame, kept until given back.
class MetadataLoans {
public:
    /// Fills `frame` with a copy of `text`.
    void lend(const std::string &text, int64_t timecode, NDIlib_metadata_frame_t &frame);
    /// Frees the copy behind `frame` if it is one of ours.
    void giveBack(const NDIlib_metadata_frame_t *frame);

private:
    nox::Mutex mutex_;
    std::unordered_map<const void *, std::unique_ptr<std::string>> loans_ NOX_GUARDED_BY(mutex_);
};

/// Spare video message buffers of a sender: a full-HD frame is 8 MB, and taking a fresh block for each
/// would fault its pages in again every time.
/// Thread-safety: any thread; the spares are guarded by `mutex_`.
class BufferPool {
public:
    protocol::Payload take();
    /// Shares `bytes` among connections; when the last one is done, the buffer comes back here.
    static std::shared_ptr<const protocol::Payload> share(const std::shared_ptr<BufferPool> &pool,
                                                          protocol::Payload &&bytes);

private:
    static constexpr size_t kSpares = 4;
    nox::Mutex mutex_;
    std::vector<protocol::Payload> spares_ NOX_GUARDED_BY(mutex_);
};

// ---- Who gets a sender's places (docs/ndi-protocol.md, "Hostile peers and the log")

/// Places a sender has for connections.
constexpr size_t kMaxConnections = 64;
/// Places one remote address other than loopback may hold.
constexpr size_t kMaxConnectionsPerAddress = 16;
/// A connection whose socket has taken no whole message for this long while messages for it were dropped
/// may be closed to make room for a new one when every place is taken.
constexpr auto kStallBeforeEviction = std::chrono::seconds(2);

/// What the sender knows of a connection when another one arrives.
struct SlotView {
    uint32_t address = 0;   ///< the peer's IPv4 address, host byte order
    bool dropping = false;  ///< a message for it was dropped since its socket last took one
    std::chrono::steady_clock::time_point
        lastProgress;  ///< when its socket last took a whole message, or its queue was empty
};

struct Admission {
    bool admit = false;
    /// With `admit`: the index of the connection to close first, or -1.
    ptrdiff_t evict = -1;
    /// Without `admit`: why not.
    std::string refusal;
};

/// Whether 127.0.0.0/8 holds `address` (host byte order).
inline bool isLoopbackAddress(uint32_t address) {
    return (address >> 24) == 127;
}

/// Decides on a new connection from `address` given the ones the sender has: a remote address other than
/// loopback is held to kMaxConnectionsPerAddress; when all kMaxConnections places are taken, the
/// connection that has gone longest without taking bytes makes room if it has stalled (frames for it
/// dropped) for more than kStallBeforeEviction.
Admission admitConnection(const std::vector<SlotView> &slots, uint32_t address,
                          std::chrono::steady_clock::time_point now);

class Sender {
public:
    static Sender *create(const NDIlib_send_create_t *settings);
    ~Sender();

    void sendVideo(const NDIlib_video_frame_v2_t *frame);
    void sendAudio(const NDIlib_audio_frame_v3_t *frame);
    void sendMetadata(const NDIlib_metadata_frame_t *frame);
    NDIlib_frame_type_e capture(NDIlib_metadata_frame_t *frame, uint32_t timeoutMs);
    void freeMetadata(const NDIlib_metadata_frame_t *frame) { loans_.giveBack(frame); }
    bool getTally(NDIlib_tally_t *tally, uint32_t timeoutMs);
    int getConnections(uint32_t timeoutMs);
    const NDIlib_source_t *sourceName() const { return &source_; }
    /// Bytes waiting in the fullest connection queue.
    size_t longestQueueBytes();
    /// Metadata texts from receivers dropped so far: over a connection's rate, or over the queue.
    uint64_t droppedMetadata();

private:
    struct Connection;
    Sender() = default;
    void run();
    bool handle(Connection &c, protocol::Message &&m, std::string &error);
    template <typename SharedBytes>
    void broadcast(protocol::MessageType type, SharedBytes bytes);
    void recount() NOX_REQUIRES(mutex_);
    /// Waits until the next video (or audio) frame is due at the given period; frames are clocked apart
    /// per kind, so the two kinds don't slow each other.
    void pace(bool video, double seconds) NOX_EXCLUDES(pacingMutex_);

    std::string name_, fullName_, address_;
    std::vector<std::string> groups_;
    NDIlib_source_t source_{};
    std::unique_ptr<Registration> registration_;
    bool clockVideo_ = false, clockAudio_ = false;
    nox::Mutex pacingMutex_;
    std::chrono::steady_clock::time_point nextVideo_ NOX_GUARDED_BY(pacingMutex_){};
    std::chrono::steady_clock::time_point nextAudio_ NOX_GUARDED_BY(pacingMutex_){};
    std::shared_ptr<BufferPool> videoBuffers_ = std::make_shared<BufferPool>();

    int listenFd_ = -1;
    WakeFd wake_;
    std::thread thread_;
    // What peers make the sender log, rate-limited (docs/ndi-protocol.md): connections refused at the
    // limit, connections closed to make room, connections closed for misbehaving or silence, receivers
    // leaving. Used by the I/O thread.
    std::unique_ptr<nox::log::Limiter> refusals_, evictions_, closures_, departures_, metadataDrops_;

    nox::Mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ NOX_GUARDED_BY(mutex_) = false;
    std::vector<std::unique_ptr<Connection>> connections_ NOX_GUARDED_BY(mutex_);
    int receivers_ NOX_GUARDED_BY(mutex_) = 0;
    NDIlib_tally_t tally_ NOX_GUARDED_BY(mutex_){};
    NDIlib_tally_t reportedTally_ NOX_GUARDED_BY(mutex_){};
    std::deque<protocol::Metadata> incoming_ NOX_GUARDED_BY(mutex_);
    size_t incomingBytes_ NOX_GUARDED_BY(mutex_) = 0;  // of the texts in incoming_
    uint64_t metadataDropped_ NOX_GUARDED_BY(mutex_) = 0;
    MetadataLoans loans_;
};

/// The waits between a receiver's tries to connect: 250 ms, doubling up to 5 s, each varied by up to 20%
/// either way so that receivers that lost the same sender don't come back in step; a frame resets them.
/// Thread-safety: one thread at a time.
class Backoff {
public:
    static constexpr auto kShortest = std::chrono::milliseconds(250);
    static constexpr auto kLongest = std::chrono::milliseconds(5000);
    static constexpr double kJitter = 0.2;
    /// The wait before the next try; the one after it doubles.
    std::chrono::milliseconds next();
    void reset();

private:
    std::chrono::milliseconds delay_ = kShortest;
    std::minstd_rand random_{std::random_device{}()};
};

class Receiver {
public:
    static Receiver *create(const NDIlib_recv_create_v3_t *settings);
    ~Receiver();

    NDIlib_frame_type_e capture(NDIlib_video_frame_v2_t *video, NDIlib_audio_frame_v3_t *audio,
                                NDIlib_metadata_frame_t *metadata, uint32_t timeoutMs);
    void freeVideo(const NDIlib_video_frame_v2_t *frame);
    void freeAudio(const NDIlib_audio_frame_v3_t *frame);
    void freeMetadata(const NDIlib_metadata_frame_t *frame) { loans_.giveBack(frame); }
    bool sendMetadata(const NDIlib_metadata_frame_t *frame);
    bool setTally(const NDIlib_tally_t *tally);
    int connections();
    /// See NoxNdiPlatform_limitReceiver; applies from the next connection on, and to the queue at once.
    void limit(uint64_t maxFrameBytes, unsigned maxQueuedVideo);

private:
    struct Received {
        NDIlib_frame_type_e type = NDIlib_frame_type_none;
        protocol::Video video;
        protocol::Audio audio;
        protocol::Metadata metadata;
    };
    Receiver() = default;
    void run();
    bool connect();
    void disconnect(const std::string &why, bool malformed);
    bool handle(protocol::Message &&m, std::string &error);
    void enqueue(Received &&item);
    /// Keeps the payload of a frame the application is done with (or that was dropped) for the reader's
    /// next one; only the largest such buffer is kept.
    void keepSpare(Received &&item) NOX_REQUIRES(mutex_);
    /// Ends the loan of a frame's data to the application.
    void giveBack(const void *data);

    std::string sourceName_, sourceAddress_, receiverName_;
    NDIlib_recv_color_format_e colorFormat_ = NDIlib_recv_color_format_BGRX_BGRA;
    int32_t bandwidth_ = NDIlib_recv_bandwidth_highest;

    WakeFd wake_;
    std::thread thread_;
    int fd_ = -1;  // used by the I/O thread only
    std::chrono::steady_clock::time_point linkedAt_;
    std::chrono::steady_clock::time_point lastHeard_;  // bytes last came from the sender; I/O thread only
    bool heartbeats_ = false;                          // the sender takes heartbeats; I/O thread only
    Backoff backoff_;                                  // I/O thread only
    std::unique_ptr<protocol::MessageReader> reader_;
    std::string peer_;
    // Connections the sender broke (warnings) and connections lost (information), rate-limited: a source
    // that misbehaves is reconnected to four times a second.
    std::unique_ptr<nox::log::Limiter> broken_, lost_;

    nox::Mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ NOX_GUARDED_BY(mutex_) = false;
    bool linked_ NOX_GUARDED_BY(mutex_) =
        false;  // a socket is open (the sender's hello may not have come yet)
    bool connected_ NOX_GUARDED_BY(mutex_) = false;  // the sender's hello came
    OutQueue out_ NOX_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point lastQueued_ NOX_GUARDED_BY(mutex_);  // a message last queued
    NDIlib_tally_t tally_ NOX_GUARDED_BY(mutex_){};
    std::deque<Received> queue_ NOX_GUARDED_BY(mutex_);
    std::unordered_map<const void *, std::unique_ptr<Received>> lent_ NOX_GUARDED_BY(mutex_);
    protocol::Payload spare_ NOX_GUARDED_BY(mutex_);  // handed to the reader by the I/O thread
    size_t maxFrameBytes_ NOX_GUARDED_BY(mutex_) = SIZE_MAX;
    size_t maxQueuedVideo_ NOX_GUARDED_BY(mutex_) = 4;
    MetadataLoans loans_;
};

class Finder {
public:
    static Finder *create(const NDIlib_find_create_t *settings);
    ~Finder();
    const NDIlib_source_t *currentSources(uint32_t *count);
    bool waitForSources(uint32_t timeoutMs);

private:
    struct Source {
        std::string name, address;
        bool operator==(const Source &) const = default;
    };
    Finder() = default;
    void run();
    std::vector<Source> scan(bool askHosts);

    bool showLocal_ = true;
    std::vector<std::string> groups_;
    std::vector<HostPort> hosts_;
    WakeFd wake_;
    std::thread thread_;

    nox::Mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ NOX_GUARDED_BY(mutex_) = false;
    std::vector<Source> sources_ NOX_GUARDED_BY(mutex_);
    std::vector<protocol::SourceEntry> remote_ NOX_GUARDED_BY(mutex_);
    uint64_t generation_ NOX_GUARDED_BY(mutex_) = 0;
    uint64_t seenGeneration_ NOX_GUARDED_BY(mutex_) = 0;
    std::vector<Source> published_ NOX_GUARDED_BY(mutex_);
    std::vector<NDIlib_source_t> publishedArray_ NOX_GUARDED_BY(mutex_);
};

/// The address of a source named `fullName` ("HOST (name)"): on this host, or on the hosts listed in
/// GLIMMERPANE_NDI_EXTRA_IPS. False if none is seen now. Asking a listed host stops when `abortFd` (if not
/// -1) becomes readable.
bool resolveSource(const std::string &fullName, int abortFd, HostPort &out);

/// The sources a finder with these settings sees now (used by finders and by receivers given a name).
std::vector<protocol::SourceEntry> gatherSources(bool showLocal, const std::vector<HostPort> &hosts,
                                                 int abortFd);

}  // namespace nox::ndi
