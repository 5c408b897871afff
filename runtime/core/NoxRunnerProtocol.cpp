// Reading runner requests and writing replies and telemetry bodies (docs/runner-protocol.md).

#include "runtime/core/NoxRunnerProtocol.hh"

#include <json-c/json.h>

#include <cstring>
#include <iterator>

#include "platform/json/NoxJson.hh"

namespace nox::runner {

namespace {

// A ParsedRequest without a request marks the failure, and its error text is what the runner gets
// as the reply.
ParsedRequest failure(std::string text) {
    return {std::nullopt, std::move(text)};
}

/// A JSON text member without zero bytes, or nullopt.
std::optional<std::string> textOf(json_object *value) {
    // json-c hands over JSON null as a null pointer, which has no text type, so a null member ends
    // here as well.
    if (!json_object_is_type(value, json_type_string)) return std::nullopt;
    const char *text = json_object_get_string(value);
    int length = json_object_get_string_len(value);
    if (length < 0 || memchr(text, 0, static_cast<size_t>(length))) return std::nullopt;
    return std::string(text, static_cast<size_t>(length));
}

// The four characters JSON counts as whitespace. isspace would also accept vertical tab and form
// feed, and depends on the locale.
bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One row of the table that both parseRequest and operationName search, so reading and writing an
// operation can't drift apart. An operation without a row can't be requested and has the name "".
struct OperationName {
    const char *name;
    Operation operation;
};
constexpr OperationName operationNames[] = {
    {"hello", Operation::hello},
    {"ports", Operation::ports},
    {"get", Operation::get},
    {"set", Operation::set},
    {"fire", Operation::fire},
    {"pause", Operation::pause},
    {"resume", Operation::resume},
    {"stop", Operation::stop},
    {"subscribe", Operation::subscribe},
    {"unsubscribe", Operation::unsubscribe},
    {"resources", Operation::resources},
};

// Indexed by the numeric value of Form, so the order here must follow the enumerators: summary 0,
// json 1, interprocess 2.
constexpr const char *formNames[] = {"summary", "json", "interprocess"};

/// Checks a text against JSON's grammar (RFC 8259), more strictly than the JSON reader does: UTF-8
/// without overlong forms, encoded surrogates or code points past U+10FFFF; `\u` escapes whose surrogates
/// come in pairs; numbers only in JSON's form (no `NaN`, `Infinity`, `1.` or `01`); no unescaped control
/// characters in texts; objects and arrays nested at most maximumRequestDepth deep.
class StrictJson {
public:
    // tooDeep is kept apart from invalid because parseRequest answers the two with different error
    // texts.
    enum class Verdict { valid, invalid, tooDeep };

    // Runs the grammar over the whole buffer: one value with optional whitespace around it.
    // Anything left after that value, as in "{} x", makes the text invalid, and so does a buffer
    // of whitespace alone. No values are built; json-c does that in a second pass.
    static Verdict check(const char *data, size_t size) {
        StrictJson json(reinterpret_cast<const unsigned char *>(data), size);
        json.skipWhitespace();
        // A failed value doesn't say why it failed; tooDeep_ is the one reason that is remembered
        // on the way out of the recursion.
        if (!json.value(0)) return json.tooDeep_ ? Verdict::tooDeep : Verdict::invalid;
        json.skipWhitespace();
        return json.at_ == json.end_ ? Verdict::valid : Verdict::invalid;
    }

private:
    StrictJson(const unsigned char *data, size_t size) : at_(data), end_(data + size) {}

    bool more() const { return at_ < end_; }
    // Tests for the end of the buffer before reading, so callers may use it at any position.
    bool peekIs(unsigned char c) const { return more() && *at_ == c; }
    // Consumes the byte if it matches and otherwise leaves the position alone, which lets the
    // callers try alternatives one after another.
    bool take(unsigned char c) {
        if (!peekIs(c)) return false;
        ++at_;
        return true;
    }
    void skipWhitespace() {
        while (more() && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    // Picks the rule from the first byte. `depth` is the number of containers already open around
    // this value, 0 for the root.
    bool value(int depth) {
        if (!more()) return false;
        switch (*at_) {
            case '{':
            case '[':
                // The root container is met at depth 0 and the 32nd nested one at depth 31, which
                // still passes; the 33rd finds depth 32 and is refused. The limit also bounds the
                // recursion through value, object and array, and with it the stack used.
                if (depth >= maximumRequestDepth) {
                    tooDeep_ = true;
                    return false;
                }
                return *at_ == '{' ? object(depth + 1) : array(depth + 1);
            case '"':
                return text();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                // Any other byte is tried as a number, so a stray character such as "]" or "x" is
                // refused there.
                return number();
        }
    }

    bool object(int depth) {
        ++at_;  // {
        skipWhitespace();
        // The empty object is accepted only here, before the loop. After a comma another member
        // must follow, so {"a":1,} fails when the closing brace is found where a text should
        // start.
        if (take('}')) return true;
        while (true) {
            skipWhitespace();
            if (!peekIs('"') || !text()) return false;
            skipWhitespace();
            if (!take(':')) return false;
            skipWhitespace();
            // The depth was already raised by value when it entered this object, so it is passed
            // on unchanged.
            if (!value(depth)) return false;
            skipWhitespace();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(int depth) {
        ++at_;  // [
        skipWhitespace();
        // As with objects, the empty case is settled before the loop, so that [1,] is refused:
        // after the comma, value sees "]" and finds no number.
        if (take(']')) return true;
        while (true) {
            skipWhitespace();
            if (!value(depth)) return false;
            skipWhitespace();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    bool word(const char *literal) {
        const size_t length = strlen(literal);
        // The remaining length is compared first so that memcmp doesn't read past the end when the
        // text stops in the middle of a word, as in "tru".
        if (static_cast<size_t>(end_ - at_) < length || memcmp(at_, literal, length) != 0) return false;
        at_ += length;
        return true;
    }

    // Consumes a run of decimal digits and reports whether there was at least one. The fraction
    // and the exponent depend on this to refuse "1." and "1e".
    bool digits() {
        const unsigned char *begin = at_;
        while (more() && *at_ >= '0' && *at_ <= '9') ++at_;
        return at_ > begin;
    }

    // Takes the longest number it can and stops at the first byte that doesn't belong to it. For
    // "12x" it succeeds after "12", and the caller then refuses the "x" because it expected a
    // comma, a closing bracket or the end.
    bool number() {
        take('-');
        if (take('0')) {
            if (more() && *at_ >= '0' && *at_ <= '9') return false;  // no leading zeros
        } else if (!digits()) {
            return false;  // NaN, Infinity, +1, .5 and anything else that isn't a number
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            // At most one sign is taken: the minus is tried only if there was no plus, so "1e+-5"
            // fails for want of digits.
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    /// Four hexadecimal digits of a \u escape, or -1.
    long hexQuad() {
        // All four digits must be present before any is read, so the loop needs no end check of
        // its own.
        if (end_ - at_ < 4) return -1;
        long code = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *at_++;
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return -1;
            // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14 and then
            // 14 * 16 + 9 = 233. The result lies between 0 and 0xFFFF, which leaves -1 free to
            // mean failure.
            code = code * 16 + digit;
        }
        return code;
    }

    // Expects the position to be on the opening quote, which both callers have checked. Succeeds
    // just past the closing quote, and fails if the buffer ends first.
    bool text() {
        ++at_;  // "
        while (more()) {
            const unsigned char c = *at_;
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;  // control characters must be escaped
            if (c == '\\') {
                ++at_;
                if (!more()) return false;
                const unsigned char escaped = *at_++;
                if (escaped == 'u') {
                    long code = hexQuad();
                    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;  // a lone low surrogate
                    if (code >= 0xD800 && code <= 0xDBFF) {  // a high surrogate: its low one must follow
                        if (!take('\\') || !take('u')) return false;
                        long low = hexQuad();
                        // A failed hexQuad gives -1, which lies below 0xDC00 and is therefore
                        // caught by the same comparison.
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                    }
                } else if (!strchr("\"\\/bfnrt", escaped) || escaped == 0) {
                    return false;
                }
                continue;
            }
            // Unescaped characters are stepped over as whole UTF-8 sequences. The length passed is
            // what remains of the buffer, so a sequence cut off by the end counts as malformed.
            const size_t length = utf8SequenceLength(at_, static_cast<size_t>(end_ - at_));
            if (length == 0) return false;
            at_ += length;
        }
        return false;
    }

    // The next byte to read. It moves towards end_ and doesn't go back, so the check takes one
    // pass over the text.
    const unsigned char *at_;
    const unsigned char *end_;
    bool tooDeep_ = false;
};

}  // namespace

// Decides by the first byte how long the sequence must be and which second bytes it allows, then
// tests the rest. C3 A9 gives 2, while C0 80 gives 0 because C0 and C1 could only begin overlong
// forms.
size_t utf8SequenceLength(const unsigned char *bytes, size_t available) {
    if (available == 0) return 0;
    const unsigned char first = bytes[0];
    if (first < 0x80) return 1;
    // The second byte's range depends on the first (this is what excludes overlong forms, the
    // surrogates and code points past U+10FFFF); later ones are any continuation byte.
    size_t length;
    // The usual range of a continuation byte. The four special first bytes below narrow one end of
    // it: E0 and F0 raise the lower end against overlong forms, ED lowers the upper end against
    // surrogates, and F4 lowers it against code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so bytes[1] is read only when the whole sequence is there.
    if (available < length || bytes[1] < low || bytes[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xC0) != 0x80) return 0;
    return length;
}

std::string validUtf8Reply(std::string reply) {
    // The first loop only looks for the first malformed byte. A reply that is well-formed
    // throughout, the usual case, is returned without building a second string.
    const auto *bytes = reinterpret_cast<const unsigned char *>(reply.data());
    size_t at = 0;
    while (at < reply.size()) {
        size_t length = utf8SequenceLength(bytes + at, reply.size() - at);
        if (length == 0) break;
        at += length;
    }
    if (at == reply.size()) return reply;
    // Everything before `at` is known to be well-formed and is copied in one piece; the slower
    // byte-by-byte repair starts from there.
    std::string valid(reply, 0, at);
    while (at < reply.size()) {
        size_t length = utf8SequenceLength(bytes + at, reply.size() - at);
        if (length == 0) {
            // Six ASCII characters, not the character itself, so this is meaningful only inside a
            // JSON text. Just one byte is skipped, so each malformed byte gets its own escape: a
            // three-byte sequence cut to E2 82 becomes two of them.
            valid += "\\ufffd";
            ++at;
        } else {
            valid.append(reply, at, length);
            at += length;
        }
    }
    return valid;
}

ParsedRequest parseRequest(const char *data, size_t size) {
    // Tested before any byte is looked at, which bounds the work for a request. It also keeps size
    // + 1 well within the int that json-c takes further down.
    if (size > maximumRequestSize) return failure("The request is larger than 1 MiB.");
    if (!data || size == 0) return failure("The request is empty.");
    if (memchr(data, 0, size)) return failure("The request is not valid JSON.");
    // The strict check runs before json-c sees the text, because json-c is more lenient. What
    // passes here is plain JSON, and json-c then only has to build the values.
    switch (StrictJson::check(data, size)) {
        case StrictJson::Verdict::valid:
            break;
        case StrictJson::Verdict::tooDeep:
            return failure("The request is nested too deeply.");
        case StrictJson::Verdict::invalid:
            return failure("The request is not valid JSON.");
    }

    // json-c counts nesting by its own rule, so its depth error is still handled below and gets
    // the same reply as the strict check's.
    JsonTokenerRef tokener(json_tokener_new_ex(maximumRequestDepth));
    if (!tokener) return failure("The request couldn't be read.");
    json_tokener_set_flags(tokener.get(), JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    // With its terminating zero, so that a number at the very end is complete.
    const std::string text(data, size);
    JsonRef root(json_tokener_parse_ex(tokener.get(), text.c_str(), static_cast<int>(size + 1)));
    if (json_tokener_get_error(tokener.get()) == json_tokener_error_depth)
        return failure("The request is nested too deeply.");
    if (!root || json_tokener_get_error(tokener.get()) != json_tokener_success)
        return failure("The request is not valid JSON.");
    for (size_t i = json_tokener_get_parse_end(tokener.get()); i < size; ++i)
        if (!isWhitespace(text[i])) return failure("The request is not valid JSON.");
    if (!json_object_is_type(root.get(), json_type_object))
        return failure("The request must be a JSON object.");

    json_object *opValue = nullptr;
    // This asks whether the member exists, not whether it has a value: "op":null gets past here
    // and is refused as not being a text.
    if (!json_object_object_get_ex(root.get(), "op", &opValue)) return failure("The request has no \"op\".");
    std::optional<std::string> opName = textOf(opValue);
    if (!opName) return failure("\"op\" must be a text.");

    Request request;
    bool known = false;
    for (const auto &entry : operationNames)
        if (*opName == entry.name) {
            request.operation = entry.operation;
            known = true;
        }
    // The name comes from the request and may be nearly as long as the request itself, so it is
    // shortened like a port identifier before it is quoted.
    if (!known) return failure("Unknown op \"" + quotedPort(*opName) + "\".");

    // A missing port and a port that isn't a text both give nullopt, so the operations that need
    // one answer both cases with the same error.
    auto readPort = [&]() -> std::optional<std::string> {
        json_object *port = nullptr;
        if (!json_object_object_get_ex(root.get(), "port", &port)) return std::nullopt;
        return textOf(port);
    };

    switch (request.operation) {
        case Operation::get: {
            auto port = readPort();
            if (!port) return failure("\"port\" must be a text.");
            request.port = std::move(*port);
            json_object *form = nullptr;
            // "form" may be left out, and the request then keeps its default, summary. If it is
            // there it must name a form: "form":null is an error, not the default.
            if (json_object_object_get_ex(root.get(), "form", &form)) {
                std::optional<std::string> name = textOf(form);
                bool named = false;
                for (Form candidate : {Form::summary, Form::json, Form::interprocess})
                    if (name && *name == formName(candidate)) {
                        request.form = candidate;
                        named = true;
                    }
                if (!named) return failure("\"form\" must be \"summary\", \"json\" or \"interprocess\".");
            }
            break;
        }
        case Operation::set: {
            auto port = readPort();
            if (!port) return failure("\"port\" must be a text.");
            request.port = std::move(*port);
            json_object *value = nullptr;
            // Absence and null are different here. Without a "value" the request fails, while
            // "value":null is a value to set.
            if (!json_object_object_get_ex(root.get(), "value", &value))
                return failure("The request has no \"value\".");
            // json-c gives JSON null as a null object, which it prints as "null".
            request.valueJson = value ? compactJson(value) : "null";
            break;
        }
        case Operation::fire: {
            auto port = readPort();
            if (!port) return failure("\"port\" must be a text.");
            request.port = std::move(*port);
            break;
        }
        case Operation::subscribe:
        case Operation::unsubscribe: {
            json_object *ports = nullptr;
            if (!json_object_object_get_ex(root.get(), "ports", &ports) ||
                !json_object_is_type(ports, json_type_array))
                return failure("\"ports\" must be a list of texts.");
            size_t count = json_object_array_length(ports);
            // One element that isn't a text refuses the whole request. An empty list is accepted,
            // and repeated identifiers are kept in the order given.
            for (size_t i = 0; i < count; ++i) {
                std::optional<std::string> port = textOf(json_object_array_get_idx(ports, i));
                if (!port) return failure("\"ports\" must be a list of texts.");
                request.ports.push_back(std::move(*port));
            }
            break;
        }
        default:
            // The remaining operations read nothing but "op". Members an operation doesn't use are
            // ignored here, as they are in the cases above.
            break;
    }
    return {std::move(request), {}};
}

const char *operationName(Operation operation) {
    for (const auto &entry : operationNames)
        if (entry.operation == operation) return entry.name;
    // Reached for a value that has no row in the table; callers get an empty text, not a null
    // pointer.
    return "";
}

const char *formName(Form form) {
    // A negative value turns into a very large index through this cast, so the one comparison
    // below covers both ends of the range.
    const auto index = static_cast<size_t>(form);
    return index < std::size(formNames) ? formNames[index] : "";
}

// The counterpart of parseRequest. json-c prints members in the order they were added, so the
// order of the calls below is the order in the message.
std::string requestText(const Request &request) {
    JsonRef message(json_object_new_object());
    json_object_object_add(message.get(), "op", json_object_new_string(operationName(request.operation)));
    auto addPort = [&] {
        json_object_object_add(
            message.get(), "port",
            json_object_new_string_len(request.port.data(), static_cast<int>(request.port.size())));
    };
    switch (request.operation) {
        case Operation::get:
            addPort();
            // Written even for summary, although parseRequest would assume that form if the member
            // were absent.
            json_object_object_add(message.get(), "form", json_object_new_string(formName(request.form)));
            break;
        case Operation::set:
            addPort();
            // JSON null, and text that isn't JSON, read as a null value (which json-c prints as null).
            json_object_object_add(message.get(), "value", json_tokener_parse(request.valueJson.c_str()));
            break;
        case Operation::fire:
            addPort();
            break;
        case Operation::subscribe:
        case Operation::unsubscribe: {
            // Not held in a JsonRef, because adding it to the message below hands over its
            // ownership.
            json_object *ports = json_object_new_array();
            for (const std::string &port : request.ports)
                json_object_array_add(ports,
                                      json_object_new_string_len(port.data(), static_cast<int>(port.size())));
            json_object_object_add(message.get(), "ports", ports);
            break;
        }
        default:
            break;
    }
    return compactJson(message.get());
}

// The text goes through json-c, not string concatenation, so quotes, backslashes and control
// characters in it are escaped.
std::string errorReply(const std::string &text) {
    JsonRef reply(json_object_new_object());
    json_object_object_add(reply.get(), "ok", json_object_new_boolean(false));
    json_object_object_add(reply.get(), "error",
                           json_object_new_string_len(text.data(), static_cast<int>(text.size())));
    return compactJson(reply.get());
}

std::string okReply() {
    return "{\"ok\":true}";
}

std::string quotedPort(const std::string &port) {
    constexpr size_t limit = 200;
    if (port.size() <= limit) return port;
    // port[cut] is the first byte to be dropped. If it is a continuation byte, its character began
    // earlier, so the cut moves back to that start. With a two-byte character at positions 199 and
    // 200 the cut becomes 199, and the character is dropped whole. The ellipsis comes on top of
    // the 200 bytes.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(port[cut]) & 0xC0) == 0x80) --cut;
    return port.substr(0, cut) + "…";
}

const char *topicName(TelemetryTopic topic) {
    // There is no default label, so compilers that check switches over enumerations can point out
    // a new topic without a name. count is the number of topics, not a topic, and gets the empty
    // name.
    switch (topic) {
        case TelemetryTopic::nodeExecutionStarted:
            return "nodeExecutionStarted";
        case TelemetryTopic::nodeExecutionFinished:
            return "nodeExecutionFinished";
        case TelemetryTopic::inputPortsUpdated:
            return "inputPortsUpdated";
        case TelemetryTopic::outputPortsUpdated:
            return "outputPortsUpdated";
        case TelemetryTopic::eventFinished:
            return "eventFinished";
        case TelemetryTopic::eventDropped:
            return "eventDropped";
        case TelemetryTopic::nodeFailed:
            return "nodeFailed";
        case TelemetryTopic::stopped:
            return "stopped";
        case TelemetryTopic::count:
            break;
    }
    return "";
}

namespace {
// json-c represents JSON null as a null pointer, so returning nullptr makes the member appear as
// null; it isn't left out.
json_object *textOrNull(const char *text) {
    return text ? json_object_new_string(text) : nullptr;
}
}  // namespace

std::string nodeBody(const char *nodeIdentifier) {
    JsonRef body(json_object_new_object());
    json_object_object_add(body.get(), "node", textOrNull(nodeIdentifier));
    return compactJson(body.get());
}

// Without a summary the body reads, for example,
// {"port":"A:x","event":true,"data":false,"summary":null}.
std::string portUpdateBody(const char *portIdentifier, bool event, bool data, const char *summary) {
    JsonRef body(json_object_new_object());
    json_object_object_add(body.get(), "port", textOrNull(portIdentifier));
    json_object_object_add(body.get(), "event", json_object_new_boolean(event));
    json_object_object_add(body.get(), "data", json_object_new_boolean(data));
    json_object_object_add(body.get(), "summary", textOrNull(summary));
    return compactJson(body.get());
}

std::string eventBody(unsigned long eventId) {
    JsonRef body(json_object_new_object());
    // The unsigned constructor keeps identifiers above the signed 64-bit maximum from being
    // printed as negative numbers.
    json_object_object_add(body.get(), "event", json_object_new_uint64(eventId));
    return compactJson(body.get());
}

std::string portBody(const char *portIdentifier) {
    JsonRef body(json_object_new_object());
    json_object_object_add(body.get(), "port", textOrNull(portIdentifier));
    return compactJson(body.get());
}

std::string nodeFailedBody(const char *nodeIdentifier, const char *message) {
    // A missing message is written as an empty text, unlike a missing node identifier, which
    // becomes null.
    std::string text = message ? message : "";
    if (text.size() > maxFailureMessageBytes) {
        // Cut in the same way as in quotedPort, back to the start of the character that crosses
        // the limit. The limit applies to the raw message: the ellipsis and any JSON escapes come
        // on top, so the body can be longer than 1024 bytes.
        size_t cut = maxFailureMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "…";
    }
    JsonRef body(json_object_new_object());
    json_object_object_add(body.get(), "node", textOrNull(nodeIdentifier));
    json_object_object_add(body.get(), "message",
                           json_object_new_string_len(text.data(), static_cast<int>(text.size())));
    // The message can hold arbitrary bytes, and json-c copies those from 0x80 upwards unchanged.
    // The repair runs on the finished JSON, where such bytes occur only inside texts.
    return validUtf8Reply(compactJson(body.get()));
}

}  // namespace nox::runner
