// The built-in transport's wire format: writing messages, and reading them back from untrusted bytes.

#include "platform/ndi/NoxNdiProtocol.hh"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiPixels.hh"

namespace nox::ndi::protocol {

namespace {

// Builds the transport's messages in memory and turns a received byte stream back into checked
// values. A message is a short header, with magic, version, type and payload length, followed by
// its payload. The encode functions fill a Writer, whose finish() patches in the length. On the
// way in, MessageReader joins arbitrary chunks into whole payloads, through feed or through a
// directWindow and commitDirect pair, and refuses a bad header before storing payload. The decode
// functions then read the payload with a Cursor and test sizes and ranges before reporting
// success.
constexpr size_t kVideoFixedBytes = 48;
// Three 32-bit fields, two 64-bit times and the metadata length: 12 + 16 + 4. It must match what
// encodeAudio writes and decodeAudio reads.
constexpr size_t kAudioFixedBytes = 32;
constexpr size_t kSourceEntryMaxBytes = 2 + kMaxNameBytes + 2 + kMaxGroupsBytes + 2 + kMaxAddressBytes + 2;

/// Appends little-endian values to a message under construction, in a vector of bytes of type `Bytes`.
template <typename Bytes = std::vector<uint8_t>>
class Writer {
public:
    explicit Writer(MessageType type, size_t payloadReserve = 0, Bytes storage = {})
        : bytes_(std::move(storage)) {
        bytes_.clear();
        bytes_.reserve(kHeaderSize + payloadReserve);
        u32(kMagic);
        u8(kVersion);
        u8(static_cast<uint8_t>(type));
        u16(0);
        u32(0);  // payload length, filled in by finish()
    }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
    void f32(float v) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        u32(bits);
    }
    void raw(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    /// A text of at most `limit` bytes, preceded by its 16-bit length (longer texts are cut).
    void str16(std::string_view s, size_t limit) {
        // The cut must come before the length is written, so both agree. `limit` has to fit in 16
        // bits or the cast would shorten the count.
        s = s.substr(0, limit);
        u16(static_cast<uint16_t>(s.size()));
        raw(s);
    }
    /// Leaves `n` bytes for the caller and answers where they start (zeroed only if `Bytes` zeroes what
    /// resize() adds).
    size_t reserve(size_t n) {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        return at;
    }
    Bytes finish() {
        const uint32_t length = static_cast<uint32_t>(bytes_.size() - kHeaderSize);
        // Overwrites the four zero bytes the constructor left at offset 8, lowest byte first: a
        // length of 300 becomes 44, 1, 0, 0. The buffer is then moved out, so the writer is spent.
        for (int i = 0; i < 4; ++i) bytes_[8 + i] = static_cast<uint8_t>(length >> (8 * i));
        return std::move(bytes_);
    }

private:
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    Bytes bytes_;
};

/// Reads little-endian values from a payload; any read past the end sets `ok` to false and yields 0.
class Cursor {
public:
    Cursor(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool ok = true;
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    uint64_t get(int n) {
        // The failure sticks: after one short read the later ones also give 0, so a decoder can
        // read a run of fields and test `ok` once. pos_ stays within size_, so remaining() can't
        // wrap.
        if (!ok || remaining() < static_cast<size_t>(n)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t{data_[pos_ + i]} << (8 * i);
        pos_ += n;
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(get(1)); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(get(8)); }
    float f32() {
        uint32_t bits = u32();
        float v;
        memcpy(&v, &bits, 4);
        return v;
    }
    /// `n` bytes as text; fails past the end or on a zero byte.
    bool text(size_t n, std::string &out) {
        if (!ok || remaining() < n) return ok = false;
        const char *start = reinterpret_cast<const char *>(data_ + pos_);
        // memchr over 0 bytes finds nothing, so empty text passes. A zero byte inside is refused
        // because it would cut the text short for anyone reading it as a C string.
        if (memchr(start, 0, n)) return ok = false;
        out.assign(start, n);
        pos_ += n;
        return true;
    }
    bool str16(size_t limit, std::string &out) {
        const uint16_t n = u16();
        if (!ok || n > limit) return ok = false;
        return text(n, out);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

bool fail(std::string &error, const char *reason) {
    error = reason;
    return false;
}

}  // namespace

// feed checks the announced length against this before storing payload, so these sums must be
// changed together with the encoders. Heartbeats carry nothing, and values outside the enum get 0
// as well.
size_t maxPayload(MessageType type) {
    switch (type) {
        case MessageType::hello:
            return 1 + 4 + 2 + kMaxNameBytes;
        case MessageType::video:
            return kVideoFixedBytes + kMaxMetadataBytes + kMaxPixelBytes;
        case MessageType::audio:
            return kAudioFixedBytes + kMaxMetadataBytes + kMaxAudioBytes;
        case MessageType::metadata:
            return 8 + kMaxMetadataBytes;
        case MessageType::tally:
            return 2;
        case MessageType::sourceList:
            return 2 + kMaxSources * kSourceEntryMaxBytes;
        case MessageType::heartbeat:
            return 0;
    }
    return 0;
}

// ---- Writing

std::vector<uint8_t> encodeHello(const Hello &hello) {
    Writer<> w(MessageType::hello, 7 + hello.name.size());
    w.u8(static_cast<uint8_t>(hello.role));
    w.i32(hello.bandwidth);
    w.str16(hello.name, kMaxNameBytes);
    return w.finish();
}

std::vector<uint8_t> encodeMetadata(const Metadata &metadata) {
    std::string_view text = std::string_view(metadata.text).substr(0, kMaxMetadataBytes);
    Writer<> w(MessageType::metadata, 8 + text.size());
    w.i64(metadata.timecode);
    w.raw(text);
    return w.finish();
}

std::vector<uint8_t> encodeTally(const Tally &tally) {
    Writer<> w(MessageType::tally, 2);
    w.u8(tally.onProgram ? 1 : 0);
    w.u8(tally.onPreview ? 1 : 0);
    return w.finish();
}

std::vector<uint8_t> encodeSourceList(const std::vector<SourceEntry> &sources) {
    // Limited here so that the count written and the entries that follow agree, and stay within
    // what decodeSourceList accepts.
    const size_t count = std::min(sources.size(), kMaxSources);
    Writer<> w(MessageType::sourceList);
    w.u16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.str16(sources[i].name, kMaxNameBytes);
        w.str16(sources[i].groups, kMaxGroupsBytes);
        w.str16(sources[i].address, kMaxAddressBytes);
        w.u16(sources[i].port);
    }
    return w.finish();
}

std::vector<uint8_t> encodeHeartbeat() {
    return Writer<>(MessageType::heartbeat).finish();
}

Payload encodeVideo(const VideoFields &f, std::string_view metadata, size_t pixelBytes, size_t &pixelOffset,
                    Payload storage) {
    metadata = metadata.substr(0, kMaxMetadataBytes);
    Writer<Payload> w(MessageType::video, kVideoFixedBytes + metadata.size() + pixelBytes,
                      std::move(storage));
    // The ten fields from here to the metadata length take 12 + 8 + 4 + 4 + 16 + 4 = 48 bytes,
    // which is kVideoFixedBytes; decodeVideo reads them in the same order.
    w.u32(f.xres);
    w.u32(f.yres);
    w.u32(f.fourcc);
    w.i32(f.frameRateN);
    w.i32(f.frameRateD);
    w.f32(f.aspect);
    w.u32(f.frameFormat);
    w.i64(f.timecode);
    w.i64(f.timestamp);
    w.u32(static_cast<uint32_t>(metadata.size()));
    w.raw(metadata);
    // The pixels aren't written here: the caller fills pixelBytes bytes from pixelOffset, counted
    // from the start of the message. With 10 bytes of metadata that is 12 + 48 + 10 = 70.
    pixelOffset = w.reserve(pixelBytes);
    return w.finish();
}

std::vector<uint8_t> encodeAudio(const AudioFields &f, std::string_view metadata, size_t &sampleOffset) {
    metadata = metadata.substr(0, kMaxMetadataBytes);
    const size_t sampleBytes = size_t{f.channels} * f.samples * sizeof(float);
    Writer<> w(MessageType::audio, kAudioFixedBytes + metadata.size() + sampleBytes);
    w.u32(f.sampleRate);
    w.u32(f.channels);
    w.u32(f.samples);
    w.i64(f.timecode);
    w.i64(f.timestamp);
    w.u32(static_cast<uint32_t>(metadata.size()));
    w.raw(metadata);
    sampleOffset = w.reserve(sampleBytes);
    return w.finish();
}

// ---- Reading

bool MessageReader::feed(const uint8_t *data, size_t size, std::vector<Message> &out, std::string &error) {
    if (failed_) return fail(error, "reader already failed");
    while (size > 0) {
        if (!inPayload_) {
            // A header may arrive in pieces, say 5 bytes now and 7 later; headerFill_ carries the
            // count between calls.
            const size_t take = std::min(size, kHeaderSize - headerFill_);
            memcpy(header_ + headerFill_, data, take);
            headerFill_ += take;
            data += take;
            size -= take;
            if (headerFill_ < kHeaderSize) break;
            headerFill_ = 0;

            Cursor c(header_, kHeaderSize);
            const uint32_t magic = c.u32();
            const uint8_t version = c.u8();
            const uint8_t type = c.u8();
            const uint16_t reserved = c.u16();
            const uint32_t length = c.u32();
            // Set before the checks so that each early return leaves the reader failed for good,
            // as the place of the next header is then unknown. It is cleared once this header has
            // passed.
            failed_ = true;
            if (magic != kMagic) return fail(error, "bad magic");
            if (version != kVersion) return fail(error, "unsupported protocol version");
            if (reserved != 0) return fail(error, "reserved header bits set");
            if (type >= 32 || !(accepted_ & (1u << type))) return fail(error, "unexpected message type");
            type_ = static_cast<MessageType>(type);
            if (length > maxPayload(type_)) return fail(error, "message longer than its type allows");
            // Testing the length first keeps the subtraction from wrapping. What remains counts
            // metadata as well as pixels.
            if (type_ == MessageType::video && length > kVideoFixedBytes &&
                length - kVideoFixedBytes > videoLimit_) {
                error = "video frame of " + std::to_string(length - kVideoFixedBytes) +
                        " bytes, past this receiver's limit of " + std::to_string(videoLimit_);
                return false;
            }
            failed_ = false;
            length_ = length;
            inPayload_ = true;
            // Large payloads take over the recycled buffer when it is big enough, which saves
            // growing a new one step by step; clear() below drops its old content and keeps the
            // capacity.
            if (length_ >= kDirectMinimum && spare_.capacity() >= length_)
                payload_ = std::exchange(spare_, {});
            payload_.clear();
        }
        // Runs even when the header used up the input: with length 0, as for a heartbeat, take is
        // 0 and finishPayload delivers the message at once.
        const size_t take = std::min<size_t>(size, length_ - payload_.size());
        grow(payload_.size() + take);
        payload_.insert(payload_.end(), data, data + take);
        data += take;
        size -= take;
        finishPayload(out);
    }
    return true;
}

// Keeps a peer that announces a large message and sends little from costing its full size: with no
// capacity yet and 1000 bytes arrived, feed has 1000 reserved. Doubling keeps the copying low as
// more comes in.
void MessageReader::grow(size_t needed) {
    // Grow with what has arrived, never beyond the announced length.
    if (payload_.capacity() < needed)
        payload_.reserve(std::min<size_t>(length_, std::max(payload_.capacity() * 2, needed)));
}

void MessageReader::finishPayload(std::vector<Message> &out) {
    if (!inPayload_ || payload_.size() != length_) return;
    out.push_back(Message{type_, std::move(payload_)});
    payload_ = {};
    inPayload_ = false;
}

void MessageReader::limitVideo(size_t bytes) {
    // The limit is read when a header arrives, so a video already under way isn't affected.
    videoLimit_ = std::min(bytes, maxPayload(MessageType::video));
}

void MessageReader::recycle(Payload &&payload) {
    if (payload.capacity() > spare_.capacity()) spare_ = std::move(payload);
}

// Lengthens payload_ ahead of the data so the caller can receive into it. commitDirect must follow
// before feed or another window, since payload_ now counts bytes that haven't arrived. `at` is
// good until payload_ next changes.
bool MessageReader::directWindow(size_t most, uint8_t *&at, size_t &room) {
    if (failed_ || !inPayload_ || length_ - payload_.size() < kDirectMinimum) return false;
    room = std::min<size_t>(most, length_ - payload_.size());
    const size_t old = payload_.size();
    grow(old + room);
    payload_.resize(old + room);
    at = payload_.data() + old;
    pendingDirect_ = room;
    return true;
}

void MessageReader::commitDirect(size_t received, std::vector<Message> &out) {
    // Removes the part of the window that wasn't filled: 100,000 bytes plus a window of 500,000
    // with 1,460 received leaves 101,460.
    payload_.resize(payload_.size() - pendingDirect_ + std::min(received, pendingDirect_));
    pendingDirect_ = 0;
    finishPayload(out);
}

// `out` may be partly filled when this returns false. Leftover bytes are refused, so the payload
// has to match the fields exactly.
bool decodeHello(const Message &m, Hello &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    const uint8_t role = c.u8();
    out.bandwidth = c.i32();
    if (!c.str16(kMaxNameBytes, out.name) || c.remaining() != 0) return fail(error, "malformed hello");
    if (role < 1 || role > 3) return fail(error, "unknown role in hello");
    out.role = static_cast<Role>(role);
    return true;
}

bool decodeVideo(Message &&m, Video &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    VideoFields &f = out.fields;
    f.xres = c.u32();
    f.yres = c.u32();
    f.fourcc = c.u32();
    f.frameRateN = c.i32();
    f.frameRateD = c.i32();
    f.aspect = c.f32();
    f.frameFormat = c.u32();
    f.timecode = c.i64();
    f.timestamp = c.i64();
    const uint32_t metadataBytes = c.u32();
    if (!c.ok) return fail(error, "short video message");
    if (metadataBytes > kMaxMetadataBytes || !c.text(metadataBytes, out.metadata))
        return fail(error, "bad video metadata");
    if (!pixels::isSupported(f.fourcc)) return fail(error, "unsupported video format");
    if (f.xres == 0 || f.yres == 0 || f.xres > kMaxDimension || f.yres > kMaxDimension)
        return fail(error, "bad video dimensions");
    const size_t row = pixels::rowBytes(f.fourcc, f.xres);
    if (row == 0) return fail(error, "bad video width for its format");
    const size_t bytes = row * f.yres;
    if (bytes > kMaxPixelBytes) return fail(error, "video frame too large");
    // An exact match lets later code walk row by row from the dimensions without leaving the
    // payload; 1920 by 1080 in UYVY must bring 4,147,200 bytes.
    if (c.remaining() != bytes) return fail(error, "video size does not match its dimensions");
    // NaN is neither below 0 nor above 1000, so it needs the isfinite test.
    if (!std::isfinite(f.aspect) || f.aspect < 0 || f.aspect > 1000) return fail(error, "bad aspect ratio");
    if (f.frameFormat > NDIlib_frame_format_type_field_1) return fail(error, "bad frame format");
    // An offset within the payload, without the header: 58 for 10 bytes of metadata. The payload
    // is moved last because the cursor reads from it; on failure it stays with `m`.
    out.dataOffset = c.position();
    out.dataBytes = bytes;
    out.payload = std::move(m.payload);
    return true;
}

bool decodeAudio(Message &&m, Audio &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    AudioFields &f = out.fields;
    f.sampleRate = c.u32();
    f.channels = c.u32();
    f.samples = c.u32();
    f.timecode = c.i64();
    f.timestamp = c.i64();
    const uint32_t metadataBytes = c.u32();
    if (!c.ok) return fail(error, "short audio message");
    if (metadataBytes > kMaxMetadataBytes || !c.text(metadataBytes, out.metadata))
        return fail(error, "bad audio metadata");
    if (f.sampleRate == 0 || f.sampleRate > kMaxSampleRate) return fail(error, "bad sample rate");
    if (f.channels == 0 || f.channels > kMaxChannels || f.samples == 0) return fail(error, "bad audio shape");
    // Computed in 64 bits, as a large sample count times channels could pass 32 bits and wrap to a
    // size that seems to fit.
    const uint64_t bytes = uint64_t{f.channels} * f.samples * sizeof(float);
    if (bytes > kMaxAudioBytes) return fail(error, "audio frame too large");
    if (c.remaining() != bytes) return fail(error, "audio size does not match its shape");
    out.dataOffset = c.position();
    out.dataBytes = static_cast<size_t>(bytes);
    out.payload = std::move(m.payload);
    return true;
}

bool decodeMetadata(const Message &m, Metadata &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    out.timecode = c.i64();
    if (!c.ok) return fail(error, "short metadata message");
    if (c.remaining() > kMaxMetadataBytes || !c.text(c.remaining(), out.text))
        return fail(error, "bad metadata text");
    return true;
}

bool decodeTally(const Message &m, Tally &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    const uint8_t program = c.u8(), preview = c.u8();
    if (!c.ok || c.remaining() != 0 || program > 1 || preview > 1) return fail(error, "malformed tally");
    out.onProgram = program;
    out.onPreview = preview;
    return true;
}

bool decodeSourceList(const Message &m, std::vector<SourceEntry> &out, std::string &error) {
    Cursor c(m.payload.data(), m.payload.size());
    const uint16_t count = c.u16();
    if (!c.ok || count > kMaxSources) return fail(error, "bad source count");
    out.clear();
    for (uint16_t i = 0; i < count; ++i) {
        SourceEntry e;
        c.str16(kMaxNameBytes, e.name);
        c.str16(kMaxGroupsBytes, e.groups);
        c.str16(kMaxAddressBytes, e.address);
        e.port = c.u16();
        // Groups and address may be empty, name and port may not. One test serves the four reads
        // above because a failure sticks in `ok`. On failure `out` holds the entries read before
        // the bad one.
        if (!c.ok || e.name.empty() || e.port == 0) return fail(error, "malformed source entry");
        out.push_back(std::move(e));
    }
    if (c.remaining() != 0) return fail(error, "trailing bytes after source list");
    return true;
}

}  // namespace nox::ndi::protocol
