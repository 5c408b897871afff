#pragma once

// The built-in transport's wire format (docs/ndi-protocol.md): framing, the messages, their limits, and
// the incremental reader that turns bytes from a peer into validated messages. Nothing here touches a
// socket, so the reader can be fed any bytes (platform/ndi/fuzz/NoxNdiProtocolFuzzer.cpp does).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nox::ndi::protocol {

/// Allocates like std::allocator but leaves bytes added by resize() uninitialised: a payload is sized
/// before the socket writes into it, and zeroing megabytes that are overwritten at once costs as much as
/// receiving them.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *at) noexcept {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U *at, Arguments &&...arguments) {
        ::new (static_cast<void *>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

/// A received payload, or a message whose bulk the caller writes after encoding.
using Payload = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

/// "GLPN" in byte order.
constexpr uint32_t kMagic = 0x4E504C47u;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 12;

enum class MessageType : uint8_t {
    hello = 1,
    video = 2,
    audio = 3,
    metadata = 4,
    tally = 5,
    sourceList = 6,
    /// Liveness, both ways, between peers that both announced it (see Hello::features); no payload.
    heartbeat = 7,
};

/// Which kinds of message an endpoint accepts from its peer.
constexpr uint32_t typeBit(MessageType type) {
    return 1u << static_cast<unsigned>(type);
}
constexpr uint32_t kAcceptedBySender = typeBit(MessageType::hello) | typeBit(MessageType::metadata) |
                                       typeBit(MessageType::tally) | typeBit(MessageType::heartbeat);
constexpr uint32_t kAcceptedByReceiver = typeBit(MessageType::hello) | typeBit(MessageType::video) |
                                         typeBit(MessageType::audio) | typeBit(MessageType::metadata) |
                                         typeBit(MessageType::heartbeat);
constexpr uint32_t kAcceptedByFinder = typeBit(MessageType::hello) | typeBit(MessageType::sourceList);

enum class Role : uint8_t { sender = 1, receiver = 2, finder = 3 };

/// Features a sender announces in the 32-bit field of its hello (a receiver's carries its bandwidth there).
/// Receivers of the first version read the field and ignore it, so a sender may set bits there.
/// - kFeatureHeartbeat: the sender sends and understands heartbeats. A receiver that does too answers
///   with a heartbeat at once; from then on each side sends one after a second without sending anything
///   else, and drops the other when it has heard nothing from it for kSilenceTimeout. Heartbeats go only
///   to a peer that announced them, so peers of the first version never see one.
constexpr int32_t kFeatureHeartbeat = 1;
constexpr int kHeartbeatAfterMs = 1000;
constexpr int kSilenceTimeoutMs = 5000;

// ---- Limits
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxGroupsBytes = 1024;
constexpr size_t kMaxAddressBytes = 256;
constexpr size_t kMaxMetadataBytes = 1u << 20;
constexpr uint32_t kMaxDimension = 16384;
constexpr size_t kMaxPixelBytes = 160u << 20;
constexpr uint32_t kMaxChannels = 64;
constexpr uint32_t kMaxSampleRate = 768000;
constexpr size_t kMaxAudioBytes = 32u << 20;
constexpr size_t kMaxSources = 256;

/// Largest payload accepted for each message type (0 for an unknown type).
size_t maxPayload(MessageType type);

struct Hello {
    Role role = Role::receiver;
    /// Sender: its full source name; receiver: its receiver name; finder: empty.
    std::string name;
    /// Receiver: the NDIlib_recv_bandwidth_e it asked for.
    int32_t bandwidth = 100;
};

struct VideoFields {
    uint32_t xres = 0, yres = 0, fourcc = 0;
    int32_t frameRateN = 0, frameRateD = 0;
    float aspect = 0;
    uint32_t frameFormat = 1;
    int64_t timecode = 0, timestamp = 0;
};

struct AudioFields {
    uint32_t sampleRate = 0, channels = 0, samples = 0;
    int64_t timecode = 0, timestamp = 0;
};

/// A decoded video or audio message. The samples or pixels stay in the message's payload, at `dataOffset`.
template <typename Fields>
struct Media {
    Fields fields;
    std::string metadata;
    Payload payload;
    size_t dataOffset = 0;
    size_t dataBytes = 0;
    uint8_t *data() { return payload.data() + dataOffset; }
};
using Video = Media<VideoFields>;
using Audio = Media<AudioFields>;

struct Metadata {
    int64_t timecode = 0;
    std::string text;
};

struct Tally {
    bool onProgram = false, onPreview = false;
};

struct SourceEntry {
    std::string name;     ///< full source name, "HOST (name)"
    std::string groups;   ///< comma-separated
    std::string address;  ///< the address the sender listens on ("" or "0.0.0.0" for every interface)
    uint16_t port = 0;
};

/// One whole message as read from a peer: its type and payload, not yet decoded.
struct Message {
    MessageType type{};
    Payload payload;
};

// ---- Writing. Each returns a whole message (header and payload) ready to write to a socket.

std::vector<uint8_t> encodeHello(const Hello &hello);
std::vector<uint8_t> encodeMetadata(const Metadata &metadata);
std::vector<uint8_t> encodeTally(const Tally &tally);
std::vector<uint8_t> encodeSourceList(const std::vector<SourceEntry> &sources);
std::vector<uint8_t> encodeHeartbeat();
/// A video message with room for `pixelBytes` bytes of packed pixels at `pixelOffset`, which the
/// caller fills. Made in `storage` (whose old contents go), so a sender can reuse its buffers. The room
/// is left as it was, not zero-filled: the caller writes every byte of it.
Payload encodeVideo(const VideoFields &fields, std::string_view metadata, size_t pixelBytes,
                    size_t &pixelOffset, Payload storage = {});
/// An audio message with room for channels * samples planar floats at `sampleOffset`.
std::vector<uint8_t> encodeAudio(const AudioFields &fields, std::string_view metadata, size_t &sampleOffset);

// ---- Reading

/// Turns a stream of bytes into whole messages. Checks every header before taking the payload: the magic,
/// the version, a type the endpoint accepts and a length within that type's limit. The payload buffer
/// grows with the bytes actually received, never ahead of them.
class MessageReader {
public:
    explicit MessageReader(uint32_t acceptedTypes) : accepted_(acceptedTypes) {}

    /// Consumes `size` bytes and appends the messages they complete to `out`. On malformed input returns
    /// false with a reason in `error`; the reader must not be fed again.
    bool feed(const uint8_t *data, size_t size, std::vector<Message> &out, std::string &error);

    /// True while part of a message has been read.
    bool isMidMessage() const { return headerFill_ > 0 || inPayload_; }

    /// Refuses, when their header arrives, video frames whose pixels and metadata take more than `bytes`
    /// (within the type's own limit).
    void limitVideo(size_t bytes);

    /// For large payloads, lets the socket write straight into the message instead of going through
    /// feed(): while at least kDirectMinimum payload bytes are still due, answers where up to `most` of
    /// them go. commitDirect() must follow with the number of bytes actually written there.
    static constexpr size_t kDirectMinimum = 64 * 1024;
    bool directWindow(size_t most, uint8_t *&at, size_t &room);
    void commitDirect(size_t received, std::vector<Message> &out);

    /// Takes back the payload of a message its owner is done with, so that the next large payload it can
    /// hold is read into it: no allocation, no page faults and no copies as the payload grows. Keeps one
    /// such buffer, the largest offered; its memory was in use already, so a peer's announced length never
    /// makes the reader allocate ahead of the bytes that arrived.
    void recycle(Payload &&payload);

private:
    void grow(size_t needed);
    void finishPayload(std::vector<Message> &out);
    uint32_t accepted_;
    uint8_t header_[kHeaderSize]{};
    size_t headerFill_ = 0;
    bool inPayload_ = false;
    bool failed_ = false;
    MessageType type_{};
    uint32_t length_ = 0;
    Payload payload_;
    Payload spare_;
    size_t pendingDirect_ = 0;
    size_t videoLimit_ = SIZE_MAX;
};

// Decoding validates every field; on failure they return false with a reason in `error`.
bool decodeHello(const Message &message, Hello &out, std::string &error);
bool decodeVideo(Message &&message, Video &out, std::string &error);
bool decodeAudio(Message &&message, Audio &out, std::string &error);
bool decodeMetadata(const Message &message, Metadata &out, std::string &error);
bool decodeTally(const Message &message, Tally &out, std::string &error);
bool decodeSourceList(const Message &message, std::vector<SourceEntry> &out, std::string &error);

}  // namespace nox::ndi::protocol
