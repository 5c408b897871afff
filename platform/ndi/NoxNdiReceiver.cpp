// The built-in transport's receiver: connects to one sender (by address, or by name through discovery),
// reconnects when the sender goes away, and keeps a short queue of what arrived for recv_capture_v3.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/log/NoxLog.h"
#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiPixels.hh"

namespace nox::ndi {

namespace {

constexpr int kConnectTimeoutMs = 1000;
// Counted from linkedAt_, so a peer that accepts the connection but sends no hello is dropped by
// run().
constexpr auto kHelloTimeout = std::chrono::seconds(5);
constexpr auto kHeartbeatAfter = std::chrono::milliseconds(protocol::kHeartbeatAfterMs);
constexpr auto kSilenceTimeout = std::chrono::milliseconds(protocol::kSilenceTimeoutMs);

// Limits are per type, so a flood of one kind can't push another out of the queue. Metadata takes
// the default branch.
size_t queueLimit(NDIlib_frame_type_e type, size_t video) {
    switch (type) {
        case NDIlib_frame_type_video:
            return video;
        case NDIlib_frame_type_audio:
            return 32;
        default:
            return 64;
    }
}

}  // namespace

// Returns the stored delay with random spread and doubles the stored one for next time. A stored
// 400 ms gives a wait near 400 ms and leaves 800 ms, or kLongest if that is shorter. The spread is
// applied after the cap, so a wait can come out somewhat longer than kLongest.
std::chrono::milliseconds Backoff::next() {
    const auto base = delay_;
    delay_ = std::min(delay_ * 2, kLongest);
    std::uniform_real_distribution<double> spread(1 - kJitter, 1 + kJitter);
    return std::chrono::milliseconds(
        static_cast<int64_t>(static_cast<double>(base.count()) * spread(random_)));
}

void Backoff::reset() {
    delay_ = kShortest;
}

// Returns null when the source name or address exceeds the protocol's limits; otherwise the caller
// owns the result. A missing source is not refused here: connect() then fails on each try.
Receiver *Receiver::create(const NDIlib_recv_create_v3_t *settings) {
    std::unique_ptr<Receiver> r(new Receiver);
    if (settings) {
        // Null strings are skipped because assigning a null pointer to std::string is undefined.
        if (settings->source_to_connect_to.p_ndi_name)
            r->sourceName_ = settings->source_to_connect_to.p_ndi_name;
        if (settings->source_to_connect_to.p_url_address)
            r->sourceAddress_ = settings->source_to_connect_to.p_url_address;
        r->colorFormat_ = settings->color_format;
        r->bandwidth_ = settings->bandwidth;
        if (settings->p_ndi_recv_name) r->receiverName_ = settings->p_ndi_recv_name;
    }
    if (r->receiverName_.empty()) r->receiverName_ = fullSourceName(program_invocation_short_name);
    const std::string source = r->sourceName_.empty() ? r->sourceAddress_ : r->sourceName_;
    r->broken_ = std::make_unique<nox::log::Limiter>("Receiver of \"" + source + "\": connections closed");
    r->lost_ = std::make_unique<nox::log::Limiter>("Receiver of \"" + source + "\": connections lost");
    if (r->sourceName_.size() > protocol::kMaxNameBytes ||
        r->sourceAddress_.size() > protocol::kMaxAddressBytes) {
        NOX_LOG(NoxLogError, "Source name or address too long.");
        return nullptr;
    }
    // Started last, since run() reads the settings above without a lock. The raw pointer stays
    // valid because the destructor joins the thread before any member goes away.
    r->thread_ = std::thread([raw = r.get()] { raw->run(); });
    return r.release();
}

// The order matters: stopping_ is set first so that whoever wakes sees it, and the socket is
// closed only after the join, because the thread may still be using it.
Receiver::~Receiver() {
    {
        nox::Lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // The condition variable reaches the back-off wait and capture(); a thread blocked in poll()
    // notices only the wake descriptor.
    wake_.wake();
    if (thread_.joinable()) thread_.join();
    closeFd(fd_);
}

// Runs on the receiver's thread. Success means a TCP link with our hello queued (linked_);
// connected_ follows only when handle() gets the sender's hello.
bool Receiver::connect() {
    // Drained before stopping_ is checked, never after: the destructor sets the flag before it
    // wakes, so a wake-up swallowed here is still caught by the check. The other way round, one
    // arriving in between would be lost.
    wake_.drain();
    {
        nox::Lock lock(mutex_);
        if (stopping_) return false;  // its wake-up may just have been drained
    }
    HostPort target;
    // An explicit address wins; the name is resolved only when there is none.
    if (!sourceAddress_.empty()) {
        if (!parseAddress(sourceAddress_, target)) return false;
    } else if (sourceName_.empty() || !resolveSource(sourceName_, wake_.fd(), target)) {
        return false;
    }
    std::string error;
    int fd = connectTcp(target.host, target.port, kConnectTimeoutMs, wake_.fd(), error);
    if (fd < 0) return false;
    fd_ = fd;
    linkedAt_ = lastHeard_ = std::chrono::steady_clock::now();
    // Heartbeats are agreed per connection, so the previous sender's announcement must not carry
    // over.
    heartbeats_ = false;
    peer_ = target.host + ":" + std::to_string(target.port);
    reader_ = std::make_unique<protocol::MessageReader>(protocol::kAcceptedByReceiver);
    protocol::Hello hello{protocol::Role::receiver, receiverName_, bandwidth_};
    nox::Lock lock(mutex_);
    // Read once per connection: a later call to limit() changes the frame size accepted only from
    // the next connection on.
    reader_->limitVideo(maxFrameBytes_);
    linked_ = true;
    lastQueued_ = linkedAt_;
    // Clearing, queueing the hello and setting linked_ happen under one lock, so sendMetadata()
    // and setTally() can only queue behind the hello.
    out_.clear();
    out_.push(protocol::MessageType::hello,
              std::make_shared<const std::vector<uint8_t>>(protocol::encodeHello(hello)));
    // Restores the tally set before or between connections, as setTally() only stores it while
    // there is no link.
    if (tally_.on_program || tally_.on_preview) {
        protocol::Tally t{tally_.on_program, tally_.on_preview};
        out_.push(protocol::MessageType::tally,
                  std::make_shared<const std::vector<uint8_t>>(protocol::encodeTally(t)));
    }
    return true;
}

// `malformed` picks the log level and limiter, nothing else. Frames already in queue_ stay there
// for capture(), while unsent messages are dropped; of those, only a tally that is on gets sent
// again, by connect().
void Receiver::disconnect(const std::string &why, bool malformed) {
    const char *source = sourceName_.empty() ? sourceAddress_.c_str() : sourceName_.c_str();
    if (malformed)
        NOX_LOG_LIMITED(*broken_, NoxLogWarning, "Receiver of \"%s\": connection to %s closed: %s.", source,
                        peer_.c_str(), why.c_str());
    else
        NOX_LOG_LIMITED(*lost_, NoxLogInfo, "Receiver of \"%s\": connection to %s closed: %s.", source,
                        peer_.c_str(), why.c_str());
    {
        nox::Lock lock(mutex_);
        connected_ = false;
        linked_ = false;
        out_.clear();
        changed_.notify_all();
    }
    // Closed only once the state says so, so no one sees the connection gone but still counted.
    closeFd(fd_);
    // Discards a half-read message with the reader; connect() makes a new one for the next stream.
    reader_.reset();
}

// At the limit, the oldest item of the same type makes room. With a video limit of 2, a queue of
// V1 A1 V2 becomes A1 V2 V3 when V3 arrives.
void Receiver::enqueue(Received &&item) {
    // Only media counts as success: a sender that greets, or sends metadata, and then hangs up
    // still meets growing waits.
    if (item.type == NDIlib_frame_type_video || item.type == NDIlib_frame_type_audio) backoff_.reset();
    nox::Lock lock(mutex_);
    const size_t limit = queueLimit(item.type, maxQueuedVideo_);
    size_t count = 0;
    for (const Received &r : queue_) count += r.type == item.type;
    if (count >= limit) {
        auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Received &r) { return r.type == item.type; });
        // Saves the dropped frame's buffer for the reader before erase() destroys the item.
        keepSpare(std::move(*oldest));
        queue_.erase(oldest);
    }
    queue_.push_back(std::move(item));
    changed_.notify_all();
}

// Enforces one hello, and that first, then decodes the message and queues it. False, with a reason
// in `error`, makes run() drop the connection.
bool Receiver::handle(protocol::Message &&m, std::string &error) {
    bool greeted;
    {
        nox::Lock lock(mutex_);
        // The copy stays valid after unlocking because connected_ changes only on this thread.
        greeted = connected_;
    }
    if (!greeted && m.type != protocol::MessageType::hello) {
        error = "message before hello";
        return false;
    }
    Received item;
    switch (m.type) {
        case protocol::MessageType::hello: {
            protocol::Hello hello;
            if (greeted) {
                error = "second hello";
                return false;
            }
            if (!protocol::decodeHello(m, hello, error)) return false;
            if (hello.role != protocol::Role::sender) {
                error = "peer is not a sender";
                return false;
            }
            nox::Lock lock(mutex_);
            connected_ = true;
            changed_.notify_all();
            // In a sender's hello this field holds feature bits, not a bandwidth.
            if (hello.bandwidth & protocol::kFeatureHeartbeat) {
                // Answered at once: that tells the sender this receiver takes heartbeats too.
                heartbeats_ = true;
                out_.push(protocol::MessageType::heartbeat,
                          std::make_shared<const std::vector<uint8_t>>(protocol::encodeHeartbeat()));
                // Restarts the idle time, so run() doesn't queue a second heartbeat straight after
                // this one.
                lastQueued_ = std::chrono::steady_clock::now();
            }
            return true;
        }
        case protocol::MessageType::heartbeat:
            if (!heartbeats_) {
                error = "heartbeat from a sender that didn't announce them";
                return false;
            }
            // Nothing to do: run() notes the time of whatever arrives in lastHeard_.
            return true;
        case protocol::MessageType::video: {
            if (!protocol::decodeVideo(std::move(m), item.video, error)) return false;
            protocol::VideoFields &f = item.video.fields;
            const uint32_t to = pixels::receivedFormat(f.fourcc, colorFormat_);
            if (to != f.fourcc) {
                // Payload leaves its bytes uninitialised, so convert() provides the whole content.
                // Rows are packed, matching the stride capture() later derives from the same
                // rowBytes().
                protocol::Payload converted(pixels::rowBytes(to, f.xres) * f.yres);
                pixels::convert(item.video.data(), f.fourcc, f.xres, f.yres, converted.data(), to);
                item.video.payload = std::move(converted);
                // The new buffer holds pixels alone, without the fields and metadata that came
                // before them in the message. The decoded metadata lives in its own string and
                // survives the swap.
                item.video.dataOffset = 0;
                item.video.dataBytes = item.video.payload.size();
                // Must change along with the pixels, since capture() reports this format and
                // computes the stride from it.
                f.fourcc = to;
            }
            item.type = NDIlib_frame_type_video;
            break;
        }
        case protocol::MessageType::audio:
            if (!protocol::decodeAudio(std::move(m), item.audio, error)) return false;
            item.type = NDIlib_frame_type_audio;
            break;
        case protocol::MessageType::metadata:
            if (!protocol::decodeMetadata(m, item.metadata, error)) return false;
            item.type = NDIlib_frame_type_metadata;
            break;
        default:
            error = "unexpected message";
            return false;
    }
    enqueue(std::move(item));
    return true;
}

// Each pass either tries to connect or does one round of poll, read, timers and write. Only this
// thread uses the socket and reader_; others queue into out_ under mutex_ and wake it.
void Receiver::run() {
    std::vector<uint8_t> buffer;
    std::vector<protocol::Message> messages;
    bool reportedUnreachable = false;
    bool firstTry = true;
    while (true) {
        {
            nox::Lock lock(mutex_);
            if (stopping_) break;
        }
        NOX_LOG_LIMITED_FLUSH(*broken_, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*lost_, NoxLogInfo);
        if (fd_ < 0) {
            // Every try but the first waits, longer after each one that brought no frame, so a sender that
            // is full, restarting or hanging up at once is not asked again and again.
            if (!firstTry) {
                const auto wait = backoff_.next();
                nox::Lock lock(mutex_);
                // Only stopping_ ends the wait early; other notifications on changed_ leave it
                // running.
                if (changed_.wait_for(lock.native(), wait, [&]() NOX_REQUIRES(mutex_) { return stopping_; }))
                    break;
            }
            firstTry = false;
            if (connect()) {
                reportedUnreachable = false;
                continue;
            }
            if (!reportedUnreachable) {
                NOX_LOG(NoxLogInfo, "Receiver of \"%s\": source not reachable yet; trying again.",
                        sourceName_.empty() ? sourceAddress_.c_str() : sourceName_.c_str());
                reportedUnreachable = true;
            }
            continue;
        }
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
        {
            nox::Lock lock(mutex_);
            // Asked for only with something to send: an idle socket is nearly always writable, and
            // poll() would return at once on every pass.
            if (!out_.empty()) fds[1].events |= POLLOUT;
        }
        // The 250 ms cap keeps the heartbeat and timeout checks below running when nothing
        // arrives. An interrupted poll simply goes on to them.
        if (poll(fds, 2, 250) < 0 && errno != EINTR) {
            disconnect(std::string("poll: ") + strerror(errno), false);
            continue;
        }
        if (fds[0].revents & POLLIN) wake_.drain();
        std::string error;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            protocol::Payload spare;
            {
                nox::Lock lock(mutex_);
                // Taken under the lock but handed over outside it, as other threads fill spare_
                // while reader_ belongs to this one.
                spare = std::exchange(spare_, {});
            }
            if (spare.capacity()) reader_->recycle(std::move(spare));
            lastHeard_ = std::chrono::steady_clock::now();
            ReadResult r = readAvailable(fd_, *reader_, buffer, messages, error);
            bool malformed = r == ReadResult::malformed;
            // Handled before the read result is examined, so frames that arrived just ahead of a
            // close are still queued.
            for (protocol::Message &m : messages) {
                if (!handle(std::move(m), error)) {
                    malformed = true;
                    break;
                }
            }
            messages.clear();
            if (malformed || r != ReadResult::open) {
                disconnect(error, malformed);
                continue;
            }
            // Silence counts from here: turning a large frame into the asked-for format takes a while.
            lastHeard_ = std::chrono::steady_clock::now();
        }
        bool failed, silent;
        const auto now = std::chrono::steady_clock::now();
        // A sender that went quiet halfway through a message, or that takes heartbeats and sent nothing,
        // not even one, for the silence timeout, is gone.
        const bool quiet = (heartbeats_ || reader_->isMidMessage()) && now - lastHeard_ > kSilenceTimeout;
        {
            nox::Lock lock(mutex_);
            // Anything queued already counts as a sign of life. After metadata queued at 10.0 s, a
            // heartbeat is due from 11.0 s, at the first pass that finds out_ empty.
            if (heartbeats_ && out_.empty() && now - lastQueued_ >= kHeartbeatAfter) {
                out_.push(protocol::MessageType::heartbeat,
                          std::make_shared<const std::vector<uint8_t>>(protocol::encodeHeartbeat()));
                lastQueued_ = now;
            }
            // Tried whenever something is queued, even without POLLOUT, so a heartbeat added just
            // above goes out in this pass.
            failed = !out_.empty() && !out_.writeTo(fd_, error);
            silent = !connected_ && now - linkedAt_ > kHelloTimeout;
        }
        // Acted on after unlocking, because disconnect() takes mutex_ itself.
        if (failed)
            disconnect(error, false);
        else if (silent)
            disconnect("no hello from a sender in time", true);
        else if (quiet)
            disconnect("sender silent for " + std::to_string(protocol::kSilenceTimeoutMs / 1000) + " s",
                       true);
    }
}

// Hands out the oldest item of a wanted type and discards queued items whose output pointer is
// null. Video and audio are lent without a copy and stay in lent_ until freeVideo() or
// freeAudio().
NDIlib_frame_type_e Receiver::capture(NDIlib_video_frame_v2_t *video, NDIlib_audio_frame_v3_t *audio,
                                      NDIlib_metadata_frame_t *metadata, uint32_t timeoutMs) {
    auto wanted = [&](const Received &r) {
        return (r.type == NDIlib_frame_type_video && video) || (r.type == NDIlib_frame_type_audio && audio) ||
               (r.type == NDIlib_frame_type_metadata && metadata);
    };
    nox::Lock lock(mutex_);
    // A fixed point in time, so wake-ups for unwanted items don't lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        std::erase_if(queue_, [&](const Received &r) { return !wanted(r); });
        if (!queue_.empty()) break;
        if (stopping_ || changed_.wait_until(lock.native(), deadline) == std::cv_status::timeout) {
            // An item may have been queued just as the wait timed out, so the queue gets one last
            // look.
            std::erase_if(queue_, [&](const Received &r) { return !wanted(r); });
            if (queue_.empty()) return NDIlib_frame_type_none;
            break;
        }
    }
    // Moved to the heap before pointers into it are taken. A short metadata string can live inside
    // the object itself, so its c_str() stays valid only while the object stays put; lent_ then
    // takes over the pointer, not the contents.
    auto item = std::make_unique<Received>(std::move(queue_.front()));
    queue_.pop_front();
    const NDIlib_frame_type_e type = item->type;
    if (type == NDIlib_frame_type_metadata) {
        lock.unlock();
        loans_.lend(item->metadata.text, item->metadata.timecode, *metadata);
        return type;
    }
    if (type == NDIlib_frame_type_video) {
        const protocol::VideoFields &f = item->video.fields;
        *video = NDIlib_video_frame_v2_t{};
        video->xres = static_cast<int>(f.xres);
        video->yres = static_cast<int>(f.yres);
        video->FourCC = static_cast<NDIlib_FourCC_video_type_e>(f.fourcc);
        video->frame_rate_N = f.frameRateN;
        video->frame_rate_D = f.frameRateD;
        video->picture_aspect_ratio = f.aspect;
        video->frame_format_type = static_cast<NDIlib_frame_format_type_e>(f.frameFormat);
        video->timecode = f.timecode;
        video->p_data = item->video.data();
        video->line_stride_in_bytes = static_cast<int>(pixels::rowBytes(f.fourcc, f.xres));
        video->p_metadata = item->video.metadata.empty() ? nullptr : item->video.metadata.c_str();
        video->timestamp = f.timestamp;
        lent_.emplace(video->p_data, std::move(item));
    } else {
        const protocol::AudioFields &f = item->audio.fields;
        *audio = NDIlib_audio_frame_v3_t{};
        audio->sample_rate = static_cast<int>(f.sampleRate);
        audio->no_channels = static_cast<int>(f.channels);
        audio->no_samples = static_cast<int>(f.samples);
        audio->timecode = f.timecode;
        audio->FourCC = NDIlib_FourCC_audio_type_FLTP;
        audio->p_data = item->audio.data();
        // Channels lie one after another: with 1024 samples the stride is 4096 bytes, and the
        // second channel starts there.
        audio->channel_stride_in_bytes = static_cast<int>(f.samples * sizeof(float));
        audio->p_metadata = item->audio.metadata.empty() ? nullptr : item->audio.metadata.c_str();
        audio->timestamp = f.timestamp;
        lent_.emplace(audio->p_data, std::move(item));
    }
    return type;
}

// Call with mutex_ held. Keeps the larger of the two buffers. A metadata item ends up at its empty
// video payload, whose zero capacity never replaces anything.
void Receiver::keepSpare(Received &&item) {
    protocol::Payload &payload =
        item.type == NDIlib_frame_type_audio ? item.audio.payload : item.video.payload;
    if (payload.capacity() > spare_.capacity()) spare_ = std::move(payload);
}

void Receiver::giveBack(const void *data) {
    if (!data) return;
    nox::Lock lock(mutex_);
    const auto lent = lent_.find(data);
    // Pointers not on loan are ignored, such as a frame already given back.
    if (lent == lent_.end()) return;
    keepSpare(std::move(*lent->second));
    lent_.erase(lent);
}

void Receiver::freeVideo(const NDIlib_video_frame_v2_t *frame) {
    if (frame) giveBack(frame->p_data);
}

void Receiver::freeAudio(const NDIlib_audio_frame_v3_t *frame) {
    if (frame) giveBack(frame->p_data);
}

bool Receiver::sendMetadata(const NDIlib_metadata_frame_t *frame) {
    if (!frame) return false;
    protocol::Metadata m;
    if (frame->p_data) {
        // Without a length, the scan stops one byte past the maximum: longer text measures 1048577
        // bytes and is refused below instead of being cut short.
        const size_t limit =
            frame->length > 0 ? static_cast<size_t>(frame->length) : protocol::kMaxMetadataBytes + 1;
        m.text.assign(frame->p_data, strnlen(frame->p_data, limit));
    }
    if (m.text.size() > protocol::kMaxMetadataBytes) return false;
    m.timecode = frame->timecode == NDIlib_send_timecode_synthesize ? nowIn100ns() : frame->timecode;
    {
        nox::Lock lock(mutex_);
        // linked_ rather than connected_: metadata may be queued before the sender's hello has
        // arrived.
        if (!linked_) return false;
        out_.push(protocol::MessageType::metadata,
                  std::make_shared<const std::vector<uint8_t>>(protocol::encodeMetadata(m)));
        lastQueued_ = std::chrono::steady_clock::now();
    }
    // Gets run() out of poll() so the message doesn't wait for the 250 ms timeout.
    wake_.wake();
    return true;
}

// True means the state was stored, not that it was delivered.
bool Receiver::setTally(const NDIlib_tally_t *tally) {
    if (!tally) return false;
    {
        nox::Lock lock(mutex_);
        tally_ = *tally;
        if (!linked_) return true;  // sent on connecting
        protocol::Tally t{tally->on_program, tally->on_preview};
        out_.push(protocol::MessageType::tally,
                  std::make_shared<const std::vector<uint8_t>>(protocol::encodeTally(t)));
        lastQueued_ = std::chrono::steady_clock::now();
    }
    wake_.wake();
    return true;
}

void Receiver::limit(uint64_t maxFrameBytes, unsigned maxQueuedVideo) {
    nox::Lock lock(mutex_);
    maxFrameBytes_ = static_cast<size_t>(std::min<uint64_t>(maxFrameBytes, SIZE_MAX));
    // At least one, because enqueue() with a limit of 0 would look for an oldest frame in an empty
    // queue and dereference its end.
    maxQueuedVideo_ = std::max(1u, maxQueuedVideo);
}

// Counts a sender only once its hello was accepted, not from the TCP connection on.
int Receiver::connections() {
    nox::Lock lock(mutex_);
    return connected_ ? 1 : 0;
}

}  // namespace nox::ndi
