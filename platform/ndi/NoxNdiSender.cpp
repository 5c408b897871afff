// The built-in transport's sender: listens for receivers, copies each frame once into a message that every
// connection's bounded queue shares, and gathers the tally and metadata that receivers send back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/log/NoxLog.h"
#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiPixels.hh"

namespace nox::ndi {

namespace {

// Serves one sender's receivers from a single I/O thread, run(), while the application's threads
// call the send and query methods. Outgoing frames are encoded by the calling thread, queued by
// broadcast under mutex_, and written by run(), which wake_ rouses from poll. Incoming messages go
// from run() to handle(), which updates the tally and the metadata queue and signals changed_ to
// callers waiting in capture, getTally or getConnections. Connections are marked dead first and
// erased only at the end of a pass, because run() holds raw pointers to them until then.
constexpr size_t kMaxIncomingMetadata = 64;
// And at most this many bytes of them: 64 texts of 1 MiB would be 64 MiB.
constexpr size_t kMaxIncomingMetadataBytes = size_t{4} << 20;
// What one connection may send in metadata each second; the rest is dropped.
constexpr unsigned kMetadataTextsPerSecond = 100;
constexpr size_t kMetadataBytesPerSecond = size_t{4} << 20;
// Counted from accept. It limits both a peer that never says hello and a finder that doesn't take
// its answer.
constexpr auto kHelloTimeout = std::chrono::seconds(5);
// Measured from the last message queued for a peer, so a connection busy with frames gets no extra
// heartbeats.
constexpr auto kHeartbeatAfter = std::chrono::milliseconds(protocol::kHeartbeatAfterMs);
constexpr auto kSilenceTimeout = std::chrono::milliseconds(protocol::kSilenceTimeoutMs);

/// The peer's "address:port" for log lines, and its IPv4 address in host byte order (0 if unknown).
std::string peerName(int fd, uint32_t &address) {
    address = 0;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.ss_family != AF_INET) return "?";
    auto *in = reinterpret_cast<sockaddr_in *>(&sa);
    address = ntohl(in->sin_addr.s_addr);
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}

/// The text of a metadata frame from the caller: up to its terminating zero, reading no more than `length`
/// bytes when a length is given (it counts the zero); 0 means measure the text.
std::string metadataText(const NDIlib_metadata_frame_t *frame) {
    if (!frame || !frame->p_data) return "";
    // Without a length the scan stops one byte past the limit. That is enough for sendMetadata to
    // see that the text is too long and refuse it, however long it really is.
    size_t limit = frame->length > 0 ? static_cast<size_t>(frame->length) : protocol::kMaxMetadataBytes + 1;
    // For "hello" with length 6, strnlen finds the zero at 5 and the text has five characters. A
    // text with no zero within the limit is cut there.
    return std::string(frame->p_data, strnlen(frame->p_data, limit));
}

// Replaces the library's "synthesize" marker with the current time; any other timecode passes
// through unchanged.
int64_t timecodeOf(int64_t timecode) {
    return timecode == NDIlib_send_timecode_synthesize ? nowIn100ns() : timecode;
}

}  // namespace

// ---- Metadata handed to callers

void MetadataLoans::lend(const std::string &text, int64_t timecode, NDIlib_metadata_frame_t &frame) {
    // The string sits on the heap, so moving the unique_ptr into the map leaves its characters
    // where they are, even for short texts stored inside the string object. The caller's p_data
    // stays valid until giveBack. The length counts the terminating zero: "ok" gives 3, and an
    // empty text gives 1.
    auto copy = std::make_unique<std::string>(text);
    frame.length = static_cast<int>(copy->size() + 1);
    frame.timecode = timecode;
    frame.p_data = copy->data();
    nox::Lock lock(mutex_);
    loans_.emplace(frame.p_data, std::move(copy));
}

// The data pointer is the key, so the caller must hand back the p_data it was given. A pointer
// that was never lent, or was already returned, erases nothing.
void MetadataLoans::giveBack(const NDIlib_metadata_frame_t *frame) {
    if (!frame || !frame->p_data) return;
    nox::Lock lock(mutex_);
    loans_.erase(frame->p_data);
}

// ---- Buffers

protocol::Payload BufferPool::take() {
    nox::Lock lock(mutex_);
    // An empty payload is a valid answer: it just has no storage to reuse.
    if (spares_.empty()) return {};
    protocol::Payload bytes = std::move(spares_.back());
    spares_.pop_back();
    return bytes;
}

std::shared_ptr<const protocol::Payload> BufferPool::share(const std::shared_ptr<BufferPool> &pool,
                                                           protocol::Payload &&bytes) {
    // The deleter runs when the last queue lets go of the message, and puts the storage back into
    // the pool instead of freeing it. It captures the pool's shared_ptr, so the pool outlives
    // messages still in flight. It can run while the sender's mutex_ is held, for instance when a
    // connection is erased, so code holding the pool's mutex must not take mutex_.
    return std::shared_ptr<const protocol::Payload>(
        new protocol::Payload(std::move(bytes)), [pool](const protocol::Payload *shared) {
            // Declared before the lock so that it is destroyed after it: a buffer the full pool
            // has no place for is freed with the pool already unlocked.
            std::unique_ptr<protocol::Payload> owned(const_cast<protocol::Payload *>(shared));
            nox::Lock lock(pool->mutex_);
            if (pool->spares_.size() < kSpares) pool->spares_.push_back(std::move(*owned));
        });
}

// ---- Places

Admission admitConnection(const std::vector<SlotView> &slots, uint32_t address,
                          std::chrono::steady_clock::time_point now) {
    // Decides in a fixed order: the limit per address, then a free place, then a stalled
    // connection to evict, then refusal. It changes nothing itself; `evict` is an index into
    // `slots` that the caller acts on.
    Admission a;
    // Loopback peers are exempt from the limit per address, but not from the total. An address at
    // its limit is refused even when places are free, and can't cause an eviction.
    if (!isLoopbackAddress(address)) {
        const size_t fromThere = static_cast<size_t>(std::count_if(
            slots.begin(), slots.end(), [&](const SlotView &s) { return s.address == address; }));
        if (fromThere >= kMaxConnectionsPerAddress) {
            a.refusal = "already " + std::to_string(fromThere) + " connections from that address";
            return a;
        }
    }
    if (slots.size() < kMaxConnections) {
        a.admit = true;
        return a;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        const SlotView &s = slots[i];
        // A connection counts as stalled only if messages for it were dropped and its socket has
        // taken no whole message for longer than the limit. An idle peer with nothing to receive
        // is not a candidate.
        if (!s.dropping || now - s.lastProgress <= kStallBeforeEviction) continue;
        // Keeps the one that has been stuck longest: of two stalled for 12 s and 20 s, the second
        // is chosen.
        if (a.evict < 0 || s.lastProgress < slots[static_cast<size_t>(a.evict)].lastProgress)
            a.evict = static_cast<ptrdiff_t>(i);
    }
    if (a.evict >= 0) {
        a.admit = true;
        return a;
    }
    a.refusal = "already " + std::to_string(slots.size()) + " connections, none of them stalled";
    return a;
}

// ---- Sender

/// One peer. Thread-safety: `out`, `dead`, `receiver`, `wants…`, `tally`, `dropping` and `lastProgress`
/// are read and written under the sender's mutex (callers push to `out` from their threads); the rest
/// belong to the I/O thread.
struct Sender::Connection {
    int fd = -1;
    std::string peer;
    uint32_t address = 0;  // IPv4, host byte order
    // Lives as long as the connection, because a message may arrive spread over several reads.
    protocol::MessageReader reader{protocol::kAcceptedBySender};
    OutQueue out;
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point lastHeard;     // bytes last came from it
    std::chrono::steady_clock::time_point lastQueued;    // a message for it was last queued
    std::chrono::steady_clock::time_point lastProgress;  // its socket last took a whole message
    uint64_t writtenBefore = 0;                          // out.messagesWritten() at lastProgress
    bool dropping = false;                               // a message for it was dropped since lastProgress
    bool greeted = false;                                // its hello arrived
    bool receiver = false;                               // it is a receiver (finders only ask for sources)
    bool heartbeats = false;  // it sent a heartbeat: it takes them and is dropped when silent
    bool wantsVideo = true, wantsAudio = true;
    // Set for a finder: its connection ends once the source list has been written out.
    bool closeWhenFlushed = false;
    // Only the I/O thread sets this, and under the mutex, so that thread may read it without
    // locking while callers need the lock.
    bool dead = false;
    NDIlib_tally_t tally{};
    // Its metadata in the current second.
    std::chrono::steady_clock::time_point metadataSecond;
    unsigned metadataTexts = 0;
    size_t metadataBytes = 0;
    // Past its metadata rate, it isn't read until the second is over: TCP then holds the peer back, instead
    // of this thread reading (and dropping) whatever it sends as fast as it sends it.
    std::chrono::steady_clock::time_point readAfter;
};

// Checks the name, opens the port, registers it and only then starts the thread. A failure on the
// way returns null, and the unique_ptr destroys what was built so far. On success the caller owns
// the result.
Sender *Sender::create(const NDIlib_send_create_t *settings) {
    std::string name = settings && settings->p_ndi_name ? settings->p_ndi_name : "";
    // The process id keeps unnamed senders of the same program apart, as in "player 4321".
    if (name.empty()) name = std::string(program_invocation_short_name) + " " + std::to_string(getpid());
    const std::string fullName = fullSourceName(name);
    // The limit applies to the full name, which the hello message carries. A control character
    // such as a newline would break the line-based registry entry. The cast to unsigned lets bytes
    // from 0x80 up pass, so UTF-8 names work.
    if (fullName.size() > protocol::kMaxNameBytes ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        if (name.size() > protocol::kMaxNameBytes)
            NOX_LOG(NoxLogError, "Invalid sender name \"%.64s...\" (%zu bytes): too long.", name.c_str(),
                    name.size());
        else
            NOX_LOG(NoxLogError, "Invalid sender name \"%s\".", name.c_str());
        return nullptr;
    }
    std::unique_ptr<Sender> s(new Sender);
    s->name_ = name;
    s->fullName_ = fullName;
    s->groups_ = parseGroups(settings && settings->p_groups ? settings->p_groups : "");
    s->clockVideo_ = settings && settings->clock_video;
    s->refusals_ = std::make_unique<nox::log::Limiter>("\"" + name + "\": connections refused at the limit");
    s->metadataDrops_ = std::make_unique<nox::log::Limiter>("\"" + name + "\": metadata over the rate");
    s->evictions_ =
        std::make_unique<nox::log::Limiter>("\"" + name + "\": stalled connections closed for room");
    s->closures_ = std::make_unique<nox::log::Limiter>("\"" + name + "\": connections closed");
    s->departures_ = std::make_unique<nox::log::Limiter>("\"" + name + "\": receivers that left");
    s->clockAudio_ = settings && settings->clock_audio;

    std::string listenAddress = environment("GLIMMERPANE_NDI_LISTEN");
    std::string error;
    uint16_t port = 0;
    // Listening comes before registering, because the entry must publish the port that was really
    // opened.
    s->listenFd_ = listenTcp(listenAddress, configuredBasePort(), port, error);
    if (s->listenFd_ < 0) {
        NOX_LOG(NoxLogError, "Couldn't listen for receivers of \"%s\": %s", name.c_str(), error.c_str());
        return nullptr;
    }
    // Both ways of asking for every interface become the one form the registry entry uses.
    if (listenAddress.empty() || listenAddress == "*") listenAddress = "0.0.0.0";

    RegistryEntry entry;
    entry.name = name;
    entry.groups = joinGroups(s->groups_);
    entry.address = listenAddress;
    entry.port = port;
    entry.pid = getpid();
    bool nameTaken = false;
    s->registration_ = Registration::create(entry, nameTaken, error);
    if (!s->registration_) {
        NOX_LOG(NoxLogError, "Couldn't create sender \"%s\": %s", name.c_str(), error.c_str());
        closeFd(s->listenFd_);
        return nullptr;
    }
    s->address_ =
        (listenAddress == "0.0.0.0" ? std::string("127.0.0.1") : listenAddress) + ":" + std::to_string(port);
    // These point into the sender's own strings, which must not be changed after this.
    s->source_.p_ndi_name = s->fullName_.c_str();
    s->source_.p_url_address = s->address_.c_str();
    // Started last: run() reads the name, the limiters and the listening socket without a lock, so
    // they must be in place by now.
    s->thread_ = std::thread([raw = s.get()] { raw->run(); });
    return s.release();
}

Sender::~Sender() {
    {
        // Setting the flag under the mutex keeps a waiting caller from checking its condition just
        // before the change and then missing the signal.
        nox::Lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    wake_.wake();
    // The join must come before the sockets are closed, since the I/O thread uses them until it
    // leaves its loop. The thread isn't joinable when create gave up before starting it.
    if (thread_.joinable()) thread_.join();
    for (auto &c : connections_) closeFd(c->fd);
    closeFd(listenFd_);
    registration_.reset();
}

// Holds the calling thread to a steady rate, with separate schedules for video and audio. With a
// period of 40 ms and the next slot at 100 ms, a call at 90 sleeps until 100 and sets the next
// slot to 140. A call at 130 doesn't sleep and sets it to 170, so lost time is not made up by a
// burst.
void Sender::pace(bool video, double seconds) {
    using namespace std::chrono;
    nox::Lock lock(pacingMutex_);
    steady_clock::time_point &next = video ? nextVideo_ : nextAudio_;
    const auto now = steady_clock::now();
    const auto period = duration_cast<steady_clock::duration>(duration<double>(seconds));
    if (next > now) {
        const auto until = next;
        // Unlocked while sleeping, so that pacing video doesn't hold up a thread pacing audio.
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
        // Advances from the planned time and not from the wake-up time, so that late wake-ups
        // don't add up to drift.
        next += period;
    } else {
        next = now + period;  // late or first: start the clock again from now
    }
}

// Queues one shared message for each greeted receiver that wants its type; metadata goes to them
// all. The bytes are shared between queues and must not change from here on.
template <typename SharedBytes>
void Sender::broadcast(protocol::MessageType type, SharedBytes shared) {
    {
        nox::Lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto &c : connections_) {
            if (c->dead || !c->receiver) continue;
            if (type == protocol::MessageType::video && !c->wantsVideo) continue;
            if (type == protocol::MessageType::audio && !c->wantsAudio) continue;
            // push returns true when it had to drop a message, which marks the connection as a
            // candidate for eviction until its socket makes progress.
            if (c->out.push(type, shared)) c->dropping = true;
            c->lastQueued = now;
        }
    }
    // The I/O thread may be in poll without watching these sockets for writing, because their
    // queues were empty. Waking it makes it build the poll list again.
    wake_.wake();
}

void Sender::sendVideo(const NDIlib_video_frame_v2_t *frame) {
    if (!frame || !frame->p_data || frame->xres <= 0 || frame->yres <= 0) return;
    const uint32_t width = static_cast<uint32_t>(frame->xres), height = static_cast<uint32_t>(frame->yres);
    const size_t row = pixels::rowBytes(frame->FourCC, width);
    // A row size of 0 means the format isn't supported. The dimensions are checked before row *
    // height is formed, which keeps that product small. At 4 bytes a pixel, 1920x1080 gives 7680 *
    // 1080 = 8294400 bytes.
    if (row == 0 || width > protocol::kMaxDimension || height > protocol::kMaxDimension ||
        row * height > protocol::kMaxPixelBytes) {
        NOX_LOG(NoxLogWarning, "Video frame not sent: %dx%d in format 0x%08x is not supported.", frame->xres,
                frame->yres, static_cast<unsigned>(frame->FourCC));
        return;
    }
    // A stride of 0 means tightly packed rows. It may be negative, so only its magnitude is
    // compared with the row size.
    const ptrdiff_t stride =
        frame->line_stride_in_bytes ? frame->line_stride_in_bytes : static_cast<ptrdiff_t>(row);
    if (static_cast<size_t>(stride < 0 ? -stride : stride) < row) {
        NOX_LOG(NoxLogWarning, "Video frame not sent: line stride %d is shorter than a row.",
                frame->line_stride_in_bytes);
        return;
    }
    // Comes before the check for receivers, so a caller that relies on the clock keeps the same
    // rate with nobody connected. A rate of 30000/1001 gives a period of about 33.37 ms.
    if (clockVideo_ && frame->frame_rate_N > 0 && frame->frame_rate_D > 0)
        pace(true, static_cast<double>(frame->frame_rate_D) / frame->frame_rate_N);
    {
        // The lock is released before the costly copy. Receivers may come or go meanwhile, and
        // broadcast looks at the connections again.
        nox::Lock lock(mutex_);
        if (receivers_ == 0) return;  // no one to copy for
    }
    protocol::VideoFields f;
    f.xres = width;
    f.yres = height;
    f.fourcc = frame->FourCC;
    f.frameRateN = frame->frame_rate_N;
    f.frameRateD = frame->frame_rate_D;
    // A ratio that is not finite, not positive or above 1000 is sent as 0.
    f.aspect = std::isfinite(frame->picture_aspect_ratio) && frame->picture_aspect_ratio > 0 &&
                       frame->picture_aspect_ratio <= 1000
                   ? frame->picture_aspect_ratio
                   : 0;
    // The conversion to unsigned turns a negative value into a large one, so the single comparison
    // below sends out-of-range values on both sides to progressive.
    f.frameFormat = static_cast<uint32_t>(frame->frame_format_type);
    if (f.frameFormat > NDIlib_frame_format_type_field_1)
        f.frameFormat = NDIlib_frame_format_type_progressive;
    f.timecode = timecodeOf(frame->timecode);
    f.timestamp = nowIn100ns();
    size_t offset = 0;
    // Builds the message around a recycled buffer and reports in `offset` where the pixels belong,
    // so they can be written straight into their final place.
    protocol::Payload message = protocol::encodeVideo(f, frame->p_metadata ? frame->p_metadata : "",
                                                      row * height, offset, videoBuffers_->take());
    // Copies row by row and leaves out the padding between rows, so receivers get tightly packed
    // pixels whatever the caller's stride was.
    pixels::packRows(frame->p_data, stride, row, height, message.data() + offset);
    broadcast(protocol::MessageType::video, BufferPool::share(videoBuffers_, std::move(message)));
}

void Sender::sendAudio(const NDIlib_audio_frame_v3_t *frame) {
    if (!frame || !frame->p_data || frame->no_channels <= 0 || frame->no_samples <= 0 ||
        frame->sample_rate <= 0)
        return;
    // Computed in 64 bits: even two counts of 2^31 - 1 times 4 stay below 2^64, so the size check
    // can't be fooled by wrapping. Two channels of 1024 samples take 8192 bytes.
    const uint64_t bytes = uint64_t(frame->no_channels) * uint64_t(frame->no_samples) * sizeof(float);
    if (frame->FourCC != NDIlib_FourCC_audio_type_FLTP || frame->no_channels > int(protocol::kMaxChannels) ||
        frame->sample_rate > int(protocol::kMaxSampleRate) || bytes > protocol::kMaxAudioBytes) {
        NOX_LOG(NoxLogWarning,
                "Audio frame not sent: %d channels of %d samples at %d Hz in format 0x%08x is not "
                "supported.",
                frame->no_channels, frame->no_samples, frame->sample_rate,
                static_cast<unsigned>(frame->FourCC));
        return;
    }
    const size_t channelBytes = size_t(frame->no_samples) * sizeof(float);
    // A stride of zero or less means that the channels follow each other directly.
    const size_t stride =
        frame->channel_stride_in_bytes > 0 ? size_t(frame->channel_stride_in_bytes) : channelBytes;
    if (stride < channelBytes) {
        NOX_LOG(NoxLogWarning, "Audio frame not sent: channel stride %d is shorter than a channel.",
                frame->channel_stride_in_bytes);
        return;
    }
    // The period is the playing time of the block: 1024 samples at 48000 Hz take about 21.3 ms. As
    // with video, it is kept even without receivers.
    if (clockAudio_) pace(false, static_cast<double>(frame->no_samples) / frame->sample_rate);
    {
        nox::Lock lock(mutex_);
        if (receivers_ == 0) return;
    }
    protocol::AudioFields f;
    f.sampleRate = static_cast<uint32_t>(frame->sample_rate);
    f.channels = static_cast<uint32_t>(frame->no_channels);
    f.samples = static_cast<uint32_t>(frame->no_samples);
    f.timecode = timecodeOf(frame->timecode);
    f.timestamp = nowIn100ns();
    size_t offset = 0;
    std::vector<uint8_t> message =
        protocol::encodeAudio(f, frame->p_metadata ? frame->p_metadata : "", offset);
    // Each channel is one contiguous run of floats. With 1024 samples and a stride of 8192,
    // channel 1 is read from byte 8192 and written 4096 bytes after the start of the audio data,
    // which drops the gap.
    for (uint32_t ch = 0; ch < f.channels; ++ch)
        memcpy(message.data() + offset + ch * channelBytes, frame->p_data + ch * stride, channelBytes);
    broadcast(protocol::MessageType::audio, std::make_shared<const std::vector<uint8_t>>(std::move(message)));
}

// Not paced, and encoded even when no receiver is connected. A frame with null data goes out as an
// empty text.
void Sender::sendMetadata(const NDIlib_metadata_frame_t *frame) {
    if (!frame) return;
    protocol::Metadata m;
    m.text = metadataText(frame);
    if (m.text.size() > protocol::kMaxMetadataBytes) {
        NOX_LOG(NoxLogWarning, "Metadata frame of %zu bytes not sent (the limit is %zu).", m.text.size(),
                protocol::kMaxMetadataBytes);
        return;
    }
    m.timecode = timecodeOf(frame->timecode);
    broadcast(protocol::MessageType::metadata,
              std::make_shared<const std::vector<uint8_t>>(protocol::encodeMetadata(m)));
}

// Waits for metadata from a receiver and hands over the oldest text. Its p_data is on loan and
// must be given back through the loans. A text already waiting is still delivered when the sender
// is stopping.
NDIlib_frame_type_e Sender::capture(NDIlib_metadata_frame_t *frame, uint32_t timeoutMs) {
    if (!frame) return NDIlib_frame_type_none;
    nox::Lock lock(mutex_);
    changed_.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                      [&]() NOX_REQUIRES(mutex_) { return stopping_ || !incoming_.empty(); });
    if (incoming_.empty()) return NDIlib_frame_type_none;
    protocol::Metadata m = std::move(incoming_.front());
    incoming_.pop_front();
    incomingBytes_ -= m.text.size();
    // Releases the sender's mutex first, so that copying the text doesn't hold up the I/O thread.
    lock.unlock();
    loans_.lend(m.text, m.timecode, *frame);
    return NDIlib_frame_type_metadata;
}

// Waits until the combined tally differs from the one last reported, and returns whether it does.
// A change that reverts before the call goes unnoticed.
bool Sender::getTally(NDIlib_tally_t *tally, uint32_t timeoutMs) {
    auto differs = [](const NDIlib_tally_t &a, const NDIlib_tally_t &b) {
        return a.on_program != b.on_program || a.on_preview != b.on_preview;
    };
    nox::Lock lock(mutex_);
    changed_.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                      [&]() NOX_REQUIRES(mutex_) { return stopping_ || differs(tally_, reportedTally_); });
    const bool changed = differs(tally_, reportedTally_);
    // Marks the state as reported even when `tally` is null, so with several callers only one of
    // them is told about a given change.
    reportedTally_ = tally_;
    if (tally) *tally = tally_;
    return changed;
}

// Waits only while there are no receivers; with one connected it returns at once. After the
// timeout it returns 0.
int Sender::getConnections(uint32_t timeoutMs) {
    nox::Lock lock(mutex_);
    changed_.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                      [&]() NOX_REQUIRES(mutex_) { return stopping_ || receivers_ > 0; });
    return receivers_;
}

uint64_t Sender::droppedMetadata() {
    nox::Lock lock(mutex_);
    return metadataDropped_;
}

size_t Sender::longestQueueBytes() {
    nox::Lock lock(mutex_);
    size_t longest = 0;
    for (auto &c : connections_) longest = std::max(longest, c->out.waitingBytes());
    return longest;
}

/// Counts receivers and combines their tallies. Called with the lock held.
void Sender::recount() {
    // The tallies are combined with OR: one receiver on program and another on preview make both
    // flags true. The totals are built in locals and stored at the end; callers woken by the
    // signal check their own conditions again.
    int receivers = 0;
    NDIlib_tally_t tally{};
    for (auto &c : connections_) {
        if (c->dead || !c->receiver) continue;
        ++receivers;
        tally.on_program = tally.on_program || c->tally.on_program;
        tally.on_preview = tally.on_preview || c->tally.on_preview;
    }
    receivers_ = receivers;
    tally_ = tally;
    changed_.notify_all();
}

// Acts on one message in the I/O thread. False makes run() close the connection with `error` as
// the reason; true keeps it, even when the message was dropped. It takes mutex_ itself around
// shared state, so it must be called without the lock.
bool Sender::handle(Connection &c, protocol::Message &&m, std::string &error) {
    if (!c.greeted && m.type != protocol::MessageType::hello) {
        error = "message before hello";
        return false;
    }
    switch (m.type) {
        case protocol::MessageType::hello: {
            protocol::Hello hello;
            if (c.greeted) {
                error = "second hello";
                return false;
            }
            if (!protocol::decodeHello(m, hello, error)) return false;
            c.greeted = true;
            // A receiver's 32-bit field is its bandwidth, not features: it announces heartbeats by one.
            if (hello.role == protocol::Role::finder) {
                std::vector<protocol::SourceEntry> sources;
                // Lists the live senders on this host, not just this one. The registry files are
                // read before the mutex is taken, so the disk access doesn't block threads that
                // are sending frames.
                for (const RegistryEntry &e : listLiveEntries())
                    sources.push_back({fullSourceName(e.name), e.groups, e.address, e.port});
                nox::Lock lock(mutex_);
                c.out.push(protocol::MessageType::sourceList,
                           std::make_shared<const std::vector<uint8_t>>(protocol::encodeSourceList(sources)));
                // `receiver` stays false, so the finder gets no frames, isn't counted, and is
                // dropped by the hello timeout if it doesn't take the list.
                c.closeWhenFlushed = true;
                return true;
            }
            if (hello.role != protocol::Role::receiver) {
                error = "peer is not a receiver";
                return false;
            }
            nox::Lock lock(mutex_);
            c.receiver = true;
            // Metadata-only turns off both streams, audio-only turns off just video, and other
            // bandwidth values leave both on.
            c.wantsVideo = hello.bandwidth != NDIlib_recv_bandwidth_metadata_only &&
                           hello.bandwidth != NDIlib_recv_bandwidth_audio_only;
            c.wantsAudio = hello.bandwidth != NDIlib_recv_bandwidth_metadata_only;
            recount();
            return true;
        }
        case protocol::MessageType::tally: {
            protocol::Tally t;
            if (!c.receiver) {
                error = "tally from a peer that is not a receiver";
                return false;
            }
            if (!protocol::decodeTally(m, t, error)) return false;
            nox::Lock lock(mutex_);
            c.tally.on_program = t.onProgram;
            c.tally.on_preview = t.onPreview;
            recount();
            return true;
        }
        case protocol::MessageType::metadata: {
            protocol::Metadata meta;
            if (!c.receiver) {
                error = "metadata from a peer that is not a receiver";
                return false;
            }
            if (!protocol::decodeMetadata(m, meta, error)) return false;
            const auto now = std::chrono::steady_clock::now();
            // The allowance is counted in fixed windows: the first text a second or more after the
            // window began opens a new one.
            if (now - c.metadataSecond >= std::chrono::seconds(1)) {
                c.metadataSecond = now;
                c.metadataTexts = 0;
                c.metadataBytes = 0;
            }
            // Both limits apply, and the text at hand counts towards the bytes. After four texts
            // of 1 MiB the 4 MiB are used up exactly, so another non-empty text in the same second
            // is dropped.
            if (c.metadataTexts >= kMetadataTextsPerSecond ||
                c.metadataBytes + meta.text.size() > kMetadataBytesPerSecond) {
                NOX_LOG_LIMITED(*metadataDrops_, NoxLogWarning,
                                "\"%s\" dropped metadata from %s: more than %u texts or %zu MiB a second.",
                                name_.c_str(), c.peer.c_str(), kMetadataTextsPerSecond,
                                kMetadataBytesPerSecond >> 20);
                // Reading resumes when the current window ends. Messages already read in the same
                // batch still arrive here and are dropped one by one.
                c.readAfter = c.metadataSecond + std::chrono::seconds(1);
                nox::Lock lock(mutex_);
                ++metadataDropped_;
                return true;
            }
            ++c.metadataTexts;
            c.metadataBytes += meta.text.size();
            nox::Lock lock(mutex_);
            // Makes room by discarding the oldest texts, so a caller that rarely captures finds
            // the newest ones. With 64 waiting, one more text pushes out the first. incomingBytes_
            // must follow each change to the queue.
            while (!incoming_.empty() && (incoming_.size() >= kMaxIncomingMetadata ||
                                          incomingBytes_ + meta.text.size() > kMaxIncomingMetadataBytes)) {
                incomingBytes_ -= incoming_.front().text.size();
                incoming_.pop_front();
                ++metadataDropped_;
            }
            incomingBytes_ += meta.text.size();
            incoming_.push_back(std::move(meta));
            changed_.notify_all();
            return true;
        }
        case protocol::MessageType::heartbeat:
            if (!c.receiver) {
                error = "heartbeat from a peer that is not a receiver";
                return false;
            }
            // The peer's first heartbeat switches on both sides of the scheme: run() starts
            // sending it heartbeats and applies the silence timeout to it.
            c.heartbeats = true;
            return true;
        default:
            error = "unexpected message";
            return false;
    }
}

void Sender::run() {
    std::vector<pollfd> fds;
    std::vector<Connection *> polled;
    std::vector<uint8_t> buffer;
    std::vector<protocol::Message> messages;
    // Encoded once and shared by all connections, since the contents are the same for each peer.
    const auto hello = std::make_shared<const std::vector<uint8_t>>(protocol::encodeHello(
        protocol::Hello{protocol::Role::sender, fullName_, protocol::kFeatureHeartbeat}));
    const auto heartbeat = std::make_shared<const std::vector<uint8_t>>(protocol::encodeHeartbeat());
    while (true) {
        fds.clear();
        polled.clear();
        // An upper bound on the wait, so the hello, heartbeat and silence timers are checked about
        // four times a second even when no socket has anything to report.
        int timeoutMs = 250;
        {
            const auto polledAt = std::chrono::steady_clock::now();
            nox::Lock lock(mutex_);
            if (stopping_) break;
            // The first two places are fixed: wake-up, then listening socket. Connection i in
            // `polled` therefore has its events at i + 2, and the two lists must be filled
            // together.
            fds.push_back({wake_.fd(), POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});
            for (auto &c : connections_) {
                // A connection held back for its metadata rate is polled for writing (and hang-ups) only.
                const bool reading = polledAt >= c->readAfter;
                // Rounded up: with 12.3 ms to go it waits 13. Rounding down would wake the loop
                // too early and make it spin with a timeout of 0 until the moment came.
                if (!reading)
                    timeoutMs = std::min<int>(
                        timeoutMs,
                        static_cast<int>(
                            std::chrono::ceil<std::chrono::milliseconds>(c->readAfter - polledAt).count()));
                // Writability is asked for only when something is queued. An idle socket is nearly
                // always writable, and poll would then return at once each time.
                fds.push_back(
                    {c->fd, static_cast<short>((reading ? POLLIN : 0) | (c->out.empty() ? 0 : POLLOUT)), 0});
                polled.push_back(c.get());
            }
        }
        // An interruption by a signal goes on with the pass, where the timers are still checked.
        // Other errors pause briefly, so that a lasting failure doesn't keep a core busy.
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            NOX_LOG(NoxLogError, "poll: %s", strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents & POLLIN) wake_.drain();
        NOX_LOG_LIMITED_FLUSH(*refusals_, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*evictions_, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*metadataDrops_, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*closures_, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*departures_, NoxLogInfo);
        if (fds[1].revents & POLLIN) {
            // Takes everything that is waiting; the accept that fails ends the loop.
            while (true) {
                int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                uint32_t address = 0;
                const std::string peer = peerName(fd, address);
                const auto now = std::chrono::steady_clock::now();
                nox::Lock lock(mutex_);
                // `slots` and `live` are filled in the same order, so the index chosen for
                // eviction applies to both. Dead connections are left out, which keeps a place
                // freed earlier in this loop from being counted again.
                std::vector<SlotView> slots;
                std::vector<Connection *> live;
                for (auto &c : connections_) {
                    if (c->dead) continue;
                    slots.push_back({c->address, c->dropping, c->lastProgress});
                    live.push_back(c.get());
                }
                const Admission admission = admitConnection(slots, address, now);
                if (!admission.admit) {
                    NOX_LOG_LIMITED(*refusals_, NoxLogWarning, "\"%s\" refused %s: %s.", name_.c_str(),
                                    peer.c_str(), admission.refusal.c_str());
                    close(fd);
                    continue;
                }
                if (admission.evict >= 0) {
                    Connection &stalled = *live[static_cast<size_t>(admission.evict)];
                    NOX_LOG_LIMITED(*evictions_, NoxLogWarning,
                                    "\"%s\" closed the connection from %s to make room for %s: stalled for "
                                    "%.1f s.",
                                    name_.c_str(), stalled.peer.c_str(), peer.c_str(),
                                    std::chrono::duration<double>(now - stalled.lastProgress).count());
                    // Only marked here, since `polled` may still point to it; the object is erased
                    // at the end of the pass.
                    stalled.dead = true;
                    // Its socket goes now, so that the new one has the place at once.
                    closeFd(stalled.fd);
                }
                int one = 1;
                // Turns off the delay that TCP uses to gather small writes, so that short messages
                // and the ends of frames leave at once.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                c->peer = peer;
                c->address = address;
                // All the timers start at accept; left at their default they would look long
                // expired.
                c->accepted = c->lastHeard = c->lastQueued = c->lastProgress = now;
                // Queued before the connection joins the list, so the hello comes ahead of any
                // other message.
                c->out.push(protocol::MessageType::hello, hello);
                connections_.push_back(std::move(c));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection &c = *polled[i];
            const short revents = fds[i + 2].revents;
            std::string error;
            auto drop = [&] {
                nox::Lock lock(mutex_);
                c.dead = true;
            };
            if (c.fd < 0) continue;  // closed to make room above
            // Hang-ups and errors go through a read too. It collects what the peer sent before
            // leaving and supplies the reason for the log.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                c.lastHeard = now;
                ReadResult r = readAvailable(c.fd, c.reader, buffer, messages, error);
                // Complete messages are handled even if the same read found the connection closed.
                // After a refused message the rest of the batch is discarded.
                for (protocol::Message &m : messages) {
                    if (c.dead) break;
                    if (!handle(c, std::move(m), error)) {
                        NOX_LOG_LIMITED(*closures_, NoxLogWarning,
                                        "\"%s\" closed the connection from %s: %s.", name_.c_str(),
                                        c.peer.c_str(), error.c_str());
                        drop();
                    }
                }
                messages.clear();
                if (!c.dead && r != ReadResult::open) {
                    // Broken data is logged as a warning. An ordinary departure is logged only for
                    // a receiver or a message cut short, so finders that come and go leave no
                    // lines.
                    if (r == ReadResult::malformed)
                        NOX_LOG_LIMITED(*closures_, NoxLogWarning,
                                        "\"%s\" closed the connection from %s: %s.", name_.c_str(),
                                        c.peer.c_str(), error.c_str());
                    else if (c.receiver || c.reader.isMidMessage())
                        NOX_LOG_LIMITED(*departures_, NoxLogInfo, "\"%s\": receiver %s left (%s).",
                                        name_.c_str(), c.peer.c_str(), error.c_str());
                    drop();
                }
            }
            // Only receivers stay: a peer without a hello, or a finder not taking its answer, goes in time.
            if (!c.dead && !c.receiver && now - c.accepted > kHelloTimeout) {
                NOX_LOG_LIMITED(*closures_, NoxLogWarning,
                                "\"%s\" closed the connection from %s: %s in time.", name_.c_str(),
                                c.peer.c_str(), c.greeted ? "answer not taken" : "no hello");
                drop();
            }
            // A peer that went quiet halfway through a message, or a receiver that takes heartbeats and
            // sent nothing, not even one, for the silence timeout, is gone.
            if (!c.dead && (c.heartbeats || c.reader.isMidMessage()) && now - c.lastHeard > kSilenceTimeout) {
                NOX_LOG_LIMITED(*closures_, NoxLogWarning,
                                "\"%s\" closed the connection from %s: silent for %d s.", name_.c_str(),
                                c.peer.c_str(), protocol::kSilenceTimeoutMs / 1000);
                drop();
            }
            if (!c.dead) {
                nox::Lock lock(mutex_);
                // Sent only when nothing is waiting, since queued messages are themselves a sign
                // of life once they go out.
                if (c.heartbeats && c.out.empty() && now - c.lastQueued >= kHeartbeatAfter) {
                    c.out.push(protocol::MessageType::heartbeat, heartbeat);
                    c.lastQueued = now;
                }
                // Tries to write at once without waiting for poll to report room. The sockets are
                // non-blocking, so a slow peer can't make this wait while the mutex is held.
                const bool written = c.out.empty() || c.out.writeTo(c.fd, error);
                // A whole message written, or nothing left to write, counts as progress and clears
                // the stall mark. This also keeps idle connections from ever looking stalled to
                // admitConnection.
                if (c.out.messagesWritten() != c.writtenBefore || c.out.empty()) {
                    c.writtenBefore = c.out.messagesWritten();
                    c.lastProgress = now;
                    c.dropping = false;
                }
                if (!written) {
                    if (c.receiver)
                        NOX_LOG_LIMITED(*departures_, NoxLogInfo, "\"%s\": receiver %s left (%s).",
                                        name_.c_str(), c.peer.c_str(), error.c_str());
                    c.dead = true;
                } else if (c.closeWhenFlushed && c.out.empty()) {
                    c.dead = true;
                }
            }
        }
        // The list is changed under the mutex because callers walk it in broadcast and
        // longestQueueBytes. By now nothing in this pass uses the pointers in `polled` any more,
        // and the next pass clears them.
        nox::Lock lock(mutex_);
        const size_t before = connections_.size();
        for (auto &c : connections_)
            if (c->dead) closeFd(c->fd);
        std::erase_if(connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
        // Marking a connection dead doesn't update the totals. Without this, a departed receiver
        // would still be counted and its tally would stay lit.
        if (connections_.size() != before) recount();
    }
}

}  // namespace nox::ndi
