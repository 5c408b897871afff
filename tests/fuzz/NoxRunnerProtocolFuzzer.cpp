// The runner link's request reader on arbitrary bytes: it must answer every input with a request or an
// error text, never crash, and a request it accepts must name only what it read (a port without zero
// bytes, in well-formed UTF-8, a value that is JSON again). Whatever bytes a reply echoes, it leaves
// valid UTF-8.

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/core/NoxRunnerProtocol.hh"

namespace {

bool isUtf8(const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < text.size();) {
        size_t length = nox::runner::utf8SequenceLength(bytes + at, text.size() - at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace nox::runner;
    if (!isUtf8(validUtf8Reply(std::string(reinterpret_cast<const char *>(data), size)))) abort();
    ParsedRequest parsed = parseRequest(reinterpret_cast<const char *>(data), size);
    if (!parsed.request) {
        if (parsed.error.empty()) abort();
        std::string reply = errorReply(parsed.error);
        json_object *back = json_tokener_parse(reply.c_str());
        if (!back) abort();
        json_object_put(back);
        return 0;
    }
    const Request &request = *parsed.request;
    if (request.port.find('\0') != std::string::npos || !isUtf8(request.port)) abort();
    for (const std::string &port : request.ports)
        if (port.find('\0') != std::string::npos || !isUtf8(port)) abort();
    if (!isUtf8(request.valueJson)) abort();
    if (request.operation == Operation::set) {
        if (request.valueJson != "null") {
            json_object *value = json_tokener_parse(request.valueJson.c_str());
            if (!value) abort();
            json_object_put(value);
        }
    }
    return 0;
}
