// libFuzzer target for the built-in transport's message reader and decoders: any bytes a peer can send,
// fed in pieces of varying size, as each of the three endpoints would read them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi/NoxNdiProtocol.hh"

using namespace nox::ndi::protocol;

namespace {

void decode(Message &&m) {
    std::string error;
    switch (m.type) {
        case MessageType::hello: {
            Hello h;
            decodeHello(m, h, error);
            break;
        }
        case MessageType::video: {
            Video v;
            if (decodeVideo(std::move(m), v, error)) {
                // Touch the first and last pixel byte the decoder vouched for.
                volatile uint8_t first = v.data()[0], last = v.data()[v.dataBytes - 1];
                (void)first;
                (void)last;
            }
            break;
        }
        case MessageType::audio: {
            Audio a;
            if (decodeAudio(std::move(m), a, error)) {
                volatile uint8_t last = a.data()[a.dataBytes - 1];
                (void)last;
            }
            break;
        }
        case MessageType::metadata: {
            Metadata md;
            decodeMetadata(m, md, error);
            break;
        }
        case MessageType::tally: {
            Tally t;
            decodeTally(m, t, error);
            break;
        }
        case MessageType::sourceList: {
            std::vector<SourceEntry> list;
            decodeSourceList(m, list, error);
            break;
        }
        case MessageType::heartbeat:  // no payload: the reader has checked all there is
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the endpoint, the second the size of the pieces the rest arrives in.
    static const uint32_t accepted[] = {kAcceptedBySender, kAcceptedByReceiver, kAcceptedByFinder};
    MessageReader reader(accepted[data[0] % 3]);
    const size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    std::vector<Message> messages;
    std::string error;
    while (size > 0) {
        const size_t n = size < piece ? size : piece;
        const bool ok = reader.feed(data, n, messages, error);
        for (Message &m : messages) decode(std::move(m));
        messages.clear();
        if (!ok) break;
        data += n;
        size -= n;
    }
    return 0;
}
