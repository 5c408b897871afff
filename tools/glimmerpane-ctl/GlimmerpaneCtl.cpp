// glimmerpane-ctl: controls the program through its runner link (docs/runner-protocol.md). `run` starts the
// program as its runner, on private endpoints; the other commands attach to a program started with
// --nox-listen, read and set its ports, fire its triggers, pause, resume or stop it, follow its
// telemetry, and show the counts of what it holds.
//
// Exit status: 0 success, 1 failure (the program refused or didn't answer), 2 usage error.

#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <zmq.hpp>

namespace {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted.store(true);
}

/// A failure with the exit status it ends the tool with.
struct Failure {
    std::string message;
    int status = exitFailure;
};

[[noreturn]] void fail(std::string message, int status = exitFailure) {
    throw Failure{std::move(message), status};
}

void printUsage(FILE *out) {
    fputs(
        "Usage: glimmerpane-ctl [--endpoint ENDPOINT] [--server-key KEY] [--timeout SECONDS] COMMAND ...\n"
        "\n"
        "Start the program under control:\n"
        "  run [OPTIONS] [-- PROGRAM OPTIONS]   start the program on private endpoints, apply the settings,\n"
        "                                       then follow its telemetry (--watch) or offer a prompt;\n"
        "                                       Ctrl-C stops the program\n"
        "      --set PORT=JSON       set a port once the program runs (repeatable)\n"
        "      --device NAME         camera (ReceiveLiveVideo:device)\n"
        "      --size WxH            capture size (ReceiveLiveVideo:width, :height)\n"
        "      --name NAME           NDI source name (SendNDIVideo:sourceName)\n"
        "      --groups LIST         NDI groups, comma-separated (MakeList4:1)\n"
        "      --watch               follow the telemetry instead of the prompt\n"
        "      --events              with --watch: one line per event instead of one per second\n"
        "      --pause               start with events paused (it starts at the first resume)\n"
        "      --tcp                 use TCP on 127.0.0.1 instead of ipc sockets, encrypted with a\n"
        "                            CURVE key pair made for the run\n"
        "      --duration SECONDS    stop the program after this long\n"
        "      --program PATH        the program (default: glimmerpane beside this tool, or "
        "$GLIMMERPANE_PROGRAM)\n"
        "\n"
        "Attach to a program started with --nox-listen ENDPOINT:\n"
        "  ports [--json]                       list the ports with their types and roles\n"
        "  get PORT [--json|--interprocess]     a port's value (default: its summary)\n"
        "  set PORT JSON                        set an input port\n"
        "  fire PORT                            fire a trigger port\n"
        "  pause | resume | stop                pause or resume events, stop the program\n"
        "  resources [--json]                   what the program holds: GL objects in the pools,\n"
        "                                       registered values, telemetry waiting\n"
        "  watch [--events] [--duration SECONDS] [PORT...]\n"
        "                                       follow the telemetry (with PORTs: their values as they "
        "change)\n"
        "  endpoint                             print the default endpoint (in a folder only you can enter)\n"
        "  keygen FILE                          make a CURVE key pair: the secret key in FILE (for\n"
        "                                       --nox-curve-secret-key), the public key in FILE.pub\n"
        "\n"
        "Options:\n"
        "  --endpoint ENDPOINT   the program's control endpoint (default: $GLIMMERPANE_CTL_ENDPOINT, else "
        "the\n"
        "                        one `endpoint` prints)\n"
        "  --server-key KEY      the program's CURVE public key (40 characters, or a file holding it)\n"
        "  --timeout SECONDS     how long to wait for an answer (default: 5)\n"
        "  -h, --help            show this help and exit\n"
        "\n"
        "Exit status: 0 success, 1 failure (refused, no answer), 2 usage error.\n",
        out);
}

// ---- JSON

struct JsonDeleter {
    void operator()(json_object *object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

std::string print(json_object *object) {
    return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

/// Whether every number in the value is finite: the reader takes NaN and Infinity, which JSON hasn't got
/// (and the program refuses).
bool hasOnlyFiniteNumbers(json_object *value) {
    switch (json_object_get_type(value)) {
        case json_type_double:
            return std::isfinite(json_object_get_double(value));
        case json_type_array:
            for (size_t i = 0; i < json_object_array_length(value); ++i)
                if (!hasOnlyFiniteNumbers(json_object_array_get_idx(value, i))) return false;
            return true;
        case json_type_object: {
            json_object_object_foreach(value, key, member) {
                (void)key;
                if (!hasOnlyFiniteNumbers(member)) return false;
            }
            return true;
        }
        default:
            return true;
    }
}

/// Parses a whole JSON text (nullopt if it isn't one). The parsed value may be JSON null.
std::optional<Json> parseJson(const std::string &text) {
    json_tokener *tokener = json_tokener_new();
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    // With the terminating zero, so that a number at the very end is complete.
    json_object *value = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size() + 1));
    bool ok = json_tokener_get_error(tokener) == json_tokener_success;
    size_t end = json_tokener_get_parse_end(tokener);
    json_tokener_free(tokener);
    if (ok && text.find('\0') != std::string::npos) ok = false;
    if (ok && !hasOnlyFiniteNumbers(value)) ok = false;
    if (ok)
        for (size_t i = end; i < text.size(); ++i)
            if (!isspace(static_cast<unsigned char>(text[i]))) ok = false;
    if (!ok) {
        json_object_put(value);
        return std::nullopt;
    }
    return Json(value);
}

std::string member(json_object *object, const char *key) {
    json_object *value = nullptr;
    if (!json_object_object_get_ex(object, key, &value) || !value) return "";
    return json_object_get_string(value);
}

bool hasMember(json_object *object, const char *key) {
    json_object *value = nullptr;
    return json_object_object_get_ex(object, key, &value) && value;
}

// ---- Ports and friendly errors

struct Port {
    std::string identifier;
    std::string type;
    std::string role;
};

size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                        tolower(static_cast<unsigned char>(b[j - 1]));
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

/// Up to three port names close to `name`: the nearest by edit distance, and those containing it.
std::vector<std::string> closestPorts(const std::string &name, const std::vector<Port> &ports) {
    std::vector<std::pair<size_t, std::string>> scored;
    for (const Port &port : ports) {
        size_t distance = editDistance(name, port.identifier);
        // A port named without its node ("brightness") or with the wrong case is close, too.
        if (!name.empty() && lower(port.identifier).find(lower(name)) != std::string::npos) distance = 0;
        scored.emplace_back(distance, port.identifier);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> names;
    size_t limit = std::max<size_t>(3, name.size() / 2);
    for (const auto &[distance, identifier] : scored)
        if (distance <= limit && names.size() < 3) names.push_back(identifier);
    return names;
}

std::string unknownPortMessage(const std::string &name, const std::vector<Port> &ports) {
    std::string message = "No port \"" + name + "\".";
    std::vector<std::string> close = closestPorts(name, ports);
    if (!close.empty()) {
        message += " Did you mean ";
        for (size_t i = 0; i < close.size(); ++i)
            message += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") + close[i];
        message += "?";
    }
    message += " (`glimmerpane-ctl ports` lists them all.)";
    return message;
}

struct TypeHint {
    const char *description;
    json_type kind;  ///< the JSON kind the type reads, or json_type_null for any
    bool integer = false;
};

TypeHint typeHint(const std::string &type) {
    if (type == "NoxReal") return {"a number, such as 0.5", json_type_double};
    if (type == "NoxInteger") return {"a whole number, such as 3", json_type_int, true};
    if (type == "NoxBoolean") return {"true or false", json_type_boolean};
    if (type == "NoxText") return {"a text in double quotes, such as '\"Studio\"'", json_type_string};
    if (type == "NoxColor")
        return {"a colour, such as '{\"r\":1,\"g\":0.5,\"b\":0,\"a\":1}'", json_type_object};
    if (type == "NoxPoint2d") return {"a point, such as '{\"x\":0,\"y\":0}'", json_type_object};
    if (type == "NoxVideoInputDevice")
        return {"a camera, such as '{\"matchType\":\"id-name\",\"id\":\"\",\"name\":\"My Camera\"}'",
                json_type_object};
    if (type == "NoxGradientNoise")
        return {"a noise kind in double quotes, such as '\"perlin\"'", json_type_string};
    if (type.rfind("NoxList_", 0) == 0) return {"a list in brackets, such as '[...]'", json_type_array};
    return {"its JSON form", json_type_null};
}

/// Checks a value given on the command line against the port's type; fails with what the port wants.
std::string checkedValue(const Port &port, const std::string &text) {
    TypeHint hint = typeHint(port.type);
    std::string wants = port.identifier + " wants " + (port.type.empty() ? "a value" : "a " + port.type) +
                        ": " + hint.description + ".";
    std::optional<Json> value = parseJson(text);
    if (!value) {
        std::string message = "'" + text + "' is not JSON. " + wants;
        if (hint.kind == json_type_string) message += " (Quote texts for the shell: '\"" + text + "\"'.)";
        fail(message, exitUsage);
    }
    json_type kind = json_object_get_type(value->get());
    bool fits = hint.kind == json_type_null || kind == hint.kind ||
                (hint.kind == json_type_double && kind == json_type_int);
    if (hint.integer && kind == json_type_double) {
        double number = json_object_get_double(value->get());
        fits = std::floor(number) == number;
    }
    if (!fits) fail("'" + text + "' doesn't fit. " + wants, exitUsage);
    return print(value->get());
}

// ---- Private folder and keys

/// The folder only this user can enter, made if missing: $XDG_RUNTIME_DIR/glimmerpane, else
/// /tmp/glimmerpane-UID. Refuses a folder that someone else owns or can enter.
std::string privateFolder() {
    std::string base;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    if (runtime && runtime[0] == '/' && stat(runtime, &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == getuid() && (status.st_mode & 077) == 0)
        base = std::string(runtime) + "/glimmerpane";
    else
        base = "/tmp/glimmerpane-" + std::to_string(getuid());
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        fail("Can't make " + base + ": " + strerror(errno));
    if (lstat(base.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 077) != 0)
        fail("Refusing to use " + base +
             ": it must be a folder of yours that only you can enter (chmod 700).");
    return base;
}

std::string defaultEndpoint() {
    if (const char *endpoint = getenv("GLIMMERPANE_CTL_ENDPOINT"); endpoint && *endpoint) return endpoint;
    return "ipc://" + privateFolder() + "/control";
}

/// A CURVE public key given as its 40 characters or as a file that holds them.
std::string readPublicKey(const std::string &keyOrFile) {
    std::string text = keyOrFile;
    if (keyOrFile.size() != 40) {
        std::ifstream file(keyOrFile);
        if (!file) fail("Can't read the server key file " + keyOrFile + ".", exitUsage);
        std::stringstream contents;
        contents << file.rdbuf();
        text = contents.str();
        size_t quoted = text.find("public-key");
        if (quoted != std::string::npos) {
            size_t open = text.find('"', quoted);
            size_t close = open == std::string::npos ? open : text.find('"', open + 1);
            text = close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
        }
        size_t begin = text.find_first_not_of(" \t\r\n");
        size_t end = text.find_last_not_of(" \t\r\n");
        text = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    }
    uint8_t key[32];
    if (text.size() != 40 || !zmq_z85_decode(key, text.c_str()))
        fail("The server key must be a CURVE public key: 40 Z85 characters.", exitUsage);
    return text;
}

int keygen(const std::string &path) {
    char publicKey[41], secretKey[41];
    if (zmq_curve_keypair(publicKey, secretKey) != 0) fail("This ZeroMQ has no CURVE support.");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Can't make " + path + ": " + strerror(errno) + ".");
    std::string secret = std::string(secretKey) + "\n";
    bool written = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    close(fd);
    std::ofstream pub(path + ".pub");
    pub << publicKey << "\n";
    if (!written || !pub) fail("Can't write the keys.");
    printf("%s\n", publicKey);
    fprintf(
        stderr,
        "Secret key in %s (start the program with --nox-curve-secret-key %s); public key in %s.pub (give it "
        "to glimmerpane-ctl --server-key).\n",
        path.c_str(), path.c_str(), path.c_str());
    return exitOk;
}

// ---- Connection to the program

struct ConnectionSettings {
    std::string serverKey;  ///< the program's CURVE public key, or ""
    int timeoutMilliseconds = 5000;
};

void applyCurve(zmq::socket_t &socket, const ConnectionSettings &settings) {
    if (settings.serverKey.empty()) return;
    char publicKey[41], secretKey[41];
    zmq_curve_keypair(publicKey, secretKey);
    socket.set(zmq::sockopt::curve_serverkey, settings.serverKey);
    socket.set(zmq::sockopt::curve_publickey, std::string(publicKey));
    socket.set(zmq::sockopt::curve_secretkey, std::string(secretKey));
}

/// Makes an ipc socket file that this tool binds readable and writable by the user only.
void restrictIpc(const std::string &endpoint) {
    if (endpoint.rfind("ipc://", 0) == 0 && endpoint.size() > 6 && endpoint[6] != '@')
        chmod(endpoint.substr(6).c_str(), 0600);
}

class Controller {
public:
    Controller(zmq::context_t &context, ConnectionSettings settings)
        : context_(context), settings_(settings) {}

    /// Attaches to a program that listens at `endpoint`.
    void connect(const std::string &endpoint) {
        endpoint_ = endpoint;
        makeSocket();
        socket_->connect(endpoint);
    }
    /// Binds `endpoint` for a program that this tool starts; answers the endpoint as bound.
    std::string bind(const std::string &endpoint) {
        endpoint_ = endpoint;
        makeSocket();
        socket_->bind(endpoint);
        restrictIpc(endpoint);
        endpoint_ = socket_->get(zmq::sockopt::last_endpoint);
        return endpoint_;
    }
    const std::string &endpoint() const { return endpoint_; }

    /// Sends a request and answers the reply, or nullopt when no answer came in time.
    std::optional<Json> tryRequest(json_object *request, int timeoutMilliseconds) {
        std::string text = print(request);
        socket_->set(zmq::sockopt::sndtimeo, timeoutMilliseconds);
        socket_->set(zmq::sockopt::rcvtimeo, timeoutMilliseconds);
        if (!socket_->send(zmq::buffer(text), zmq::send_flags::none)) return std::nullopt;
        zmq::message_t reply;
        if (!socket_->recv(reply)) return std::nullopt;
        std::optional<Json> parsed = parseJson(reply.to_string());
        if (!parsed || !json_object_is_type(parsed->get(), json_type_object))
            fail("The program answered gibberish.");
        return parsed;
    }

    /// Sends a request; fails when no answer comes or the program refuses it.
    Json request(json_object *request) {
        std::optional<Json> reply = tryRequest(request, settings_.timeoutMilliseconds);
        if (!reply)
            fail("No answer from the program at " + endpoint_ + " within " +
                 std::to_string(settings_.timeoutMilliseconds / 1000) +
                 " s. Is it running, started with --nox-listen " + endpoint_ + "?");
        json_object *ok = nullptr;
        if (!json_object_object_get_ex(reply->get(), "ok", &ok) || !json_object_get_boolean(ok))
            fail(member(reply->get(), "error").empty() ? "The program refused."
                                                       : member(reply->get(), "error"));
        return std::move(*reply);
    }

    Json request(const std::string &op,
                 const std::vector<std::pair<std::string, json_object *>> &fields = {}) {
        Json message(json_object_new_object());
        json_object_object_add(message.get(), "op", json_object_new_string(op.c_str()));
        for (const auto &[key, value] : fields) json_object_object_add(message.get(), key.c_str(), value);
        return request(message.get());
    }

    /// The program's ports (asked once). Waits while the composition is still starting.
    const std::vector<Port> &ports() {
        if (ports_) return *ports_;
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeoutMilliseconds);
        while (true) {
            try {
                Json reply = request("ports");
                std::vector<Port> list;
                json_object *entries = nullptr;
                json_object_object_get_ex(reply.get(), "ports", &entries);
                for (size_t i = 0; entries && i < json_object_array_length(entries); ++i) {
                    json_object *entry = json_object_array_get_idx(entries, i);
                    list.push_back({member(entry, "port"), member(entry, "type"), member(entry, "role")});
                }
                ports_ = std::move(list);
                return *ports_;
            } catch (const Failure &failure) {
                if (failure.message != "The composition is not running." ||
                    std::chrono::steady_clock::now() > deadline)
                    throw;
                usleep(100000);
            }
        }
    }

    const Port &port(const std::string &name) {
        for (const Port &port : ports())
            if (port.identifier == name) return port;
        fail(unknownPortMessage(name, ports()));
    }

    /// The telemetry endpoint a listening program reported in its hello.
    std::string telemetryEndpoint() {
        Json hello = request("hello");
        std::string telemetry = member(hello.get(), "telemetry");
        if (telemetry.empty()) fail("The program reports no telemetry endpoint.");
        // A program that binds every interface reports 0.0.0.0: reach it where the control endpoint does.
        for (const char *any : {"tcp://0.0.0.0:", "tcp://*:", "tcp://[::]:"}) {
            if (telemetry.rfind(any, 0) != 0) continue;
            size_t colon = endpoint_.rfind(':');
            if (endpoint_.rfind("tcp://", 0) == 0 && colon != std::string::npos)
                telemetry = endpoint_.substr(0, colon) + telemetry.substr(strlen(any) - 1);
        }
        return telemetry;
    }

    const ConnectionSettings &settings() const { return settings_; }
    zmq::context_t &context() { return context_; }

private:
    void makeSocket() {
        socket_.emplace(context_, zmq::socket_type::req);
        socket_->set(zmq::sockopt::linger, 0);
        // A request that timed out doesn't block the next one.
        socket_->set(zmq::sockopt::req_relaxed, 1);
        socket_->set(zmq::sockopt::req_correlate, 1);
        socket_->set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(64 << 20));
        applyCurve(*socket_, settings_);
    }

    zmq::context_t &context_;
    ConnectionSettings settings_;
    std::optional<zmq::socket_t> socket_;
    std::string endpoint_;
    std::optional<std::vector<Port>> ports_;
};

// ---- Telemetry

std::string clockText() {
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
             milliseconds);
    return text;
}

struct WatchOptions {
    bool events = false;
    double duration = 0;  ///< seconds; 0 for until interrupted
    std::vector<std::string> ports;
};

/// Follows the telemetry: one line per event, or one per second with rates, drops and node timings.
/// Returns when interrupted, when the duration passes, when `keepGoing` says so, or when the program
/// reports that it stopped.
class Watcher {
public:
    Watcher(zmq::socket_t &subscriber, std::vector<Port> ports, WatchOptions options)
        : subscriber_(subscriber), options_(std::move(options)) {
        for (const Port &port : ports)
            if (port.role == "trig") triggers_.push_back(port.identifier);
    }

    /// True if the program said it stopped.
    bool run(const std::function<bool()> &keepGoing, int extraFd = -1) {
        auto start = std::chrono::steady_clock::now();
        auto nextReport = start + std::chrono::seconds(1);
        while (!interrupted.load() && keepGoing()) {
            auto now = std::chrono::steady_clock::now();
            if (options_.duration > 0 && now - start >= std::chrono::duration<double>(options_.duration))
                break;
            zmq::pollitem_t items[] = {{subscriber_.handle(), 0, ZMQ_POLLIN, 0},
                                       {nullptr, extraFd, ZMQ_POLLIN, 0}};
            try {
                zmq::poll(items, extraFd >= 0 ? 2 : 1, std::chrono::milliseconds(100));
            } catch (const zmq::error_t &failure) {
                if (failure.num() == EINTR) continue;
                throw;
            }
            if (extraFd >= 0 && (items[1].revents & ZMQ_POLLIN)) return false;
            while (items[0].revents & ZMQ_POLLIN) {
                zmq::message_t topic, body;
                if (!subscriber_.recv(topic, zmq::recv_flags::dontwait)) break;
                if (!subscriber_.get(zmq::sockopt::rcvmore)) continue;
                if (!subscriber_.recv(body, zmq::recv_flags::dontwait)) break;
                while (subscriber_.get(zmq::sockopt::rcvmore))
                    if (!subscriber_.recv(body, zmq::recv_flags::dontwait)) break;
                if (take(topic.to_string(), body.to_string())) return true;
            }
            if (!options_.events && options_.ports.empty() &&
                std::chrono::steady_clock::now() >= nextReport) {
                report();
                nextReport += std::chrono::seconds(1);
            }
        }
        return false;
    }

private:
    bool take(const std::string &topic, const std::string &bodyText) {
        std::optional<Json> body = parseJson(bodyText);
        if (!body) return false;
        json_object *object = body->get();
        if (topic == "stopped") {
            printf("%s stopped\n", clockText().c_str());
            fflush(stdout);
            return true;
        }
        std::string port = member(object, "port");
        if (!options_.ports.empty()) {
            if ((topic == "inputPortsUpdated" || topic == "outputPortsUpdated") &&
                std::find(options_.ports.begin(), options_.ports.end(), port) != options_.ports.end()) {
                std::string summary = hasMember(object, "summary") ? member(object, "summary") : "";
                printf("%s %s%s%s%s\n", clockText().c_str(), port.c_str(),
                       json_object_get_boolean(json_object_object_get(object, "event")) ? " event" : "",
                       summary.empty() ? "" : " = ", summary.c_str());
                fflush(stdout);
            }
            return false;
        }
        if (options_.events) {
            std::string what = hasMember(object, "node") ? member(object, "node") : port;
            if (topic == "eventFinished") what = member(object, "event");
            std::string summary = hasMember(object, "summary") ? " = " + member(object, "summary") : "";
            printf("%s %s %s%s\n", clockText().c_str(), topic.c_str(), what.c_str(), summary.c_str());
            fflush(stdout);
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (topic == "eventFinished") ++events_;
        if (topic == "eventDropped") ++dropped_;
        if (topic == "outputPortsUpdated" &&
            std::find(triggers_.begin(), triggers_.end(), port) != triggers_.end())
            ++fired_[port];
        if (topic == "nodeExecutionStarted") started_[member(object, "node")] = now;
        if (topic == "nodeExecutionFinished") {
            std::string node = member(object, "node");
            auto it = started_.find(node);
            if (it != started_.end()) {
                auto &timing = timings_[node];
                timing.first += std::chrono::duration<double, std::milli>(now - it->second).count();
                ++timing.second;
                started_.erase(it);
            }
        }
        return false;
    }

    void report() {
        std::string line =
            clockText() + "  events " + std::to_string(events_) + "/s  dropped " + std::to_string(dropped_);
        for (const auto &[port, count] : fired_) line += "  " + port + " " + std::to_string(count) + "/s";
        if (!timings_.empty()) {
            line += "  nodes:";
            for (const auto &[node, timing] : timings_) {
                char text[64];
                snprintf(text, sizeof text, " %.2f ms", timing.first / static_cast<double>(timing.second));
                line += " " + node + text;
            }
        }
        printf("%s\n", line.c_str());
        fflush(stdout);
        events_ = dropped_ = 0;
        fired_.clear();
        timings_.clear();
    }

    zmq::socket_t &subscriber_;
    WatchOptions options_;
    std::vector<std::string> triggers_;
    size_t events_ = 0, dropped_ = 0;
    std::map<std::string, size_t> fired_;
    std::map<std::string, std::chrono::steady_clock::time_point> started_;
    std::map<std::string, std::pair<double, size_t>> timings_;
};

/// Subscribes to data summaries of the ports for as long as it lives.
class PortSubscription {
public:
    PortSubscription(Controller &controller, const std::vector<std::string> &ports)
        : controller_(controller), ports_(ports) {
        if (!ports_.empty()) controller_.request("subscribe", {{"ports", list()}});
    }
    ~PortSubscription() {
        if (ports_.empty()) return;
        try {
            controller_.request("unsubscribe", {{"ports", list()}});
        } catch (const Failure &) {
            // The program may have stopped; its subscriptions went with it.
        }
    }

private:
    json_object *list() {
        json_object *array = json_object_new_array();
        for (const auto &port : ports_) json_object_array_add(array, json_object_new_string(port.c_str()));
        return array;
    }
    Controller &controller_;
    std::vector<std::string> ports_;
};

WatchOptions parseWatchOptions(const std::vector<std::string> &arguments, size_t first) {
    WatchOptions options;
    for (size_t i = first; i < arguments.size(); ++i) {
        if (arguments[i] == "--events")
            options.events = true;
        else if (arguments[i] == "--duration" && i + 1 < arguments.size())
            options.duration = atof(arguments[++i].c_str());
        else if (arguments[i].rfind("--", 0) == 0)
            fail("watch: unknown option " + arguments[i] + ".", exitUsage);
        else
            options.ports.push_back(arguments[i]);
    }
    return options;
}

// ---- Commands on a connected program

/// Runs one command (the words after the global options, or a line typed at the prompt).
int command(
    Controller &controller, const std::vector<std::string> &words, zmq::socket_t *subscriber = nullptr,
    const std::function<bool()> &keepGoing = [] { return true; }, int stopFd = -1) {
    if (words.empty()) return exitOk;
    const std::string &name = words[0];
    auto need = [&](size_t count, const char *usage) {
        if (words.size() < count + 1) fail(std::string("Usage: ") + usage, exitUsage);
    };

    if (name == "ports") {
        bool asJson = words.size() > 1 && words[1] == "--json";
        const std::vector<Port> &ports = controller.ports();
        if (asJson) {
            Json list(json_object_new_array());
            for (const Port &port : ports) {
                json_object *entry = json_object_new_object();
                json_object_object_add(entry, "port", json_object_new_string(port.identifier.c_str()));
                json_object_object_add(
                    entry, "type", port.type.empty() ? nullptr : json_object_new_string(port.type.c_str()));
                json_object_object_add(
                    entry, "role", port.role.empty() ? nullptr : json_object_new_string(port.role.c_str()));
                json_object_array_add(list.get(), entry);
            }
            printf("%s\n", json_object_to_json_string_ext(list.get(), JSON_C_TO_STRING_PRETTY));
        } else {
            printf("%-40s %-26s %s\n", "PORT", "TYPE", "ROLE");
            for (const Port &port : ports)
                printf("%-40s %-26s %s\n", port.identifier.c_str(),
                       port.type.empty() ? "-" : port.type.c_str(),
                       port.role.empty() ? "-" : port.role.c_str());
        }
        return exitOk;
    }
    if (name == "get") {
        need(1, "get PORT [--json|--interprocess]");
        std::string form = "summary";
        for (size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "--json")
                form = "json";
            else if (words[i] == "--interprocess")
                form = "interprocess";
            else
                fail("get: unknown option " + words[i] + ".", exitUsage);
        }
        controller.port(words[1]);
        Json reply = controller.request("get", {{"port", json_object_new_string(words[1].c_str())},
                                                {"form", json_object_new_string(form.c_str())}});
        if (hasMember(reply.get(), "value"))
            printf("%s\n", member(reply.get(), "value").c_str());
        else
            fprintf(stderr, "%s carries events only; it has no value.\n", words[1].c_str());
        return exitOk;
    }
    if (name == "set") {
        need(2, "set PORT JSON");
        std::string text = words[2];
        for (size_t i = 3; i < words.size(); ++i) text += " " + words[i];
        const Port &port = controller.port(words[1]);
        std::string value = checkedValue(port, text);
        controller.request("set", {{"port", json_object_new_string(words[1].c_str())},
                                   {"value", json_tokener_parse(value.c_str())}});
        return exitOk;
    }
    if (name == "fire") {
        need(1, "fire PORT");
        const Port &port = controller.port(words[1]);
        if (!port.role.empty() && port.role != "trig") {
            std::string triggers;
            for (const Port &candidate : controller.ports())
                if (candidate.role == "trig")
                    triggers += (triggers.empty() ? "" : ", ") + candidate.identifier;
            fail(words[1] + " is not a trigger. Triggers: " + triggers + ".");
        }
        controller.request("fire", {{"port", json_object_new_string(words[1].c_str())}});
        return exitOk;
    }
    if (name == "pause" || name == "resume" || name == "stop") {
        controller.request(name);
        return exitOk;
    }
    if (name == "resources") {
        const bool asJson = words.size() == 2 && words[1] == "--json";
        if (words.size() > 2 || (words.size() == 2 && !asJson))
            fail("resources: unknown option " + words.back() + ".", exitUsage);
        Json reply = controller.request("resources");
        json_object *sections = nullptr;
        if (!json_object_object_get_ex(reply.get(), "resources", &sections) ||
            !json_object_is_type(sections, json_type_object))
            fail("The program's answer has no resources.");
        if (asJson) {
            printf("%s\n", json_object_to_json_string_ext(sections, JSON_C_TO_STRING_PRETTY));
            return exitOk;
        }
        printf("%-12s %-20s %s\n", "SECTION", "COUNT", "VALUE");
        json_object_object_foreach(sections, section, counts) {
            if (!json_object_is_type(counts, json_type_object)) continue;
            json_object_object_foreach(counts, countName, value) {
                printf("%-12s %-20s %s\n", section, countName, json_object_get_string(value));
            }
        }
        return exitOk;
    }
    if (name == "watch") {
        WatchOptions options = parseWatchOptions(words, 1);
        for (const std::string &port : options.ports) controller.port(port);
        std::optional<zmq::socket_t> own;
        if (!subscriber) {
            own.emplace(controller.context(), zmq::socket_type::sub);
            applyCurve(*own, controller.settings());
            own->set(zmq::sockopt::linger, 0);
            own->connect(controller.telemetryEndpoint());
            subscriber = &*own;
        }
        subscriber->set(zmq::sockopt::subscribe, "");
        {
            PortSubscription subscription(controller, options.ports);
            Watcher watcher(*subscriber, controller.ports(), options);
            watcher.run(keepGoing, stopFd);
        }
        subscriber->set(zmq::sockopt::unsubscribe, "");
        // What arrived after the watch ended is not shown by the next one.
        zmq::message_t stale;
        while (subscriber->recv(stale, zmq::recv_flags::dontwait)) {
        }
        return exitOk;
    }
    fail("Unknown command \"" + name + "\". (glimmerpane-ctl --help lists the commands.)", exitUsage);
}

// ---- run

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> settings;  ///< port, JSON text
    bool watch = false;
    bool events = false;
    bool pause = false;
    bool tcp = false;
    double duration = 0;
    std::string program;
    std::vector<std::string> programOptions;
};

std::string jsonText(const std::string &text) {
    Json value(json_object_new_string(text.c_str()));
    return print(value.get());
}

RunOptions parseRunOptions(const std::vector<std::string> &words) {
    RunOptions options;
    auto value = [&](size_t &i) -> std::string {
        if (i + 1 >= words.size()) fail("run: " + words[i] + " needs a value.", exitUsage);
        return words[++i];
    };
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--") {
            options.programOptions.assign(words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        } else if (word == "--set") {
            std::string setting = value(i);
            size_t equals = setting.find('=');
            if (equals == std::string::npos || equals == 0) fail("run: --set wants PORT=JSON.", exitUsage);
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (word == "--device") {
            std::string device = value(i);
            options.settings.emplace_back("ReceiveLiveVideo:device",
                                          "{\"matchType\":\"id-name\",\"id\":" + jsonText(device) +
                                              ",\"name\":" + jsonText(device) + "}");
        } else if (word == "--size") {
            std::string size = value(i);
            unsigned width = 0, height = 0;
            char extra;
            if (sscanf(size.c_str(), "%ux%u%c", &width, &height, &extra) != 2 || width == 0 || height == 0)
                fail("run: --size wants WIDTHxHEIGHT, such as 1280x720.", exitUsage);
            options.settings.emplace_back("ReceiveLiveVideo:width", std::to_string(width));
            options.settings.emplace_back("ReceiveLiveVideo:height", std::to_string(height));
        } else if (word == "--name") {
            options.settings.emplace_back("SendNDIVideo:sourceName", jsonText(value(i)));
        } else if (word == "--groups") {
            options.settings.emplace_back("MakeList4:1", jsonText(value(i)));
        } else if (word == "--watch") {
            options.watch = true;
        } else if (word == "--events") {
            options.events = true;
        } else if (word == "--pause") {
            options.pause = true;
        } else if (word == "--tcp") {
            options.tcp = true;
        } else if (word == "--duration") {
            options.duration = atof(value(i).c_str());
            if (options.duration <= 0) fail("run: --duration wants a number of seconds.", exitUsage);
        } else if (word == "--program") {
            options.program = value(i);
        } else {
            fail("run: unknown option " + word + ". (Options for the program go after --.)", exitUsage);
        }
    }
    if (options.program.empty()) {
        if (const char *program = getenv("GLIMMERPANE_PROGRAM"); program && *program) {
            options.program = program;
        } else {
            char self[4096];
            ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
            folder = folder.substr(0, folder.rfind('/') + 1);
            options.program = folder + "glimmerpane";
        }
    }
    return options;
}

/// The program started as a runner's child; stopped and reaped when this ends.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &arguments, int keptFd) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (auto &argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) fail("Can't start the program: " + std::string(strerror(errno)));
        pid_ = fork();
        if (pid_ < 0) fail("Can't start the program: " + std::string(strerror(errno)));
        if (pid_ == 0) {
            // Its own process group: Ctrl-C reaches this tool, which stops the program in order.
            setpgid(0, 0);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            fcntl(keptFd, F_SETFD, 0);
            execv(argv[0], argv.data());
            int error = errno;
            ssize_t written = write(ready[1], &error, sizeof error);
            (void)written;
            _exit(127);
        }
        close(ready[1]);
        int error = 0;
        if (read(ready[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
            close(ready[0]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            fail("Can't start " + program + ": " + strerror(error) + ". (Give the program with --program.)");
        }
        close(ready[0]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    /// True once the program has ended (its exit status is then in status()).
    bool ended() {
        if (pid_ <= 0) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
        }
        return pid_ <= 0;
    }
    /// Waits up to `seconds` for the program to end.
    bool waitFor(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ended()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            usleep(20000);
        }
        return true;
    }
    void signal(int number) {
        if (pid_ > 0) kill(pid_, number);
    }
    /// The exit status for this tool: 0 if the program ended well.
    int exitStatus() const {
        if (WIFEXITED(status_)) return WEXITSTATUS(status_) == 0 ? exitOk : exitFailure;
        return exitFailure;
    }
    std::string describe() const {
        if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_)) return std::string("ended by signal ") + strsignal(WTERMSIG(status_));
        return "ended";
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

/// Splits a prompt line into words; the rest of a `set` line after the port is one word (JSON may hold
/// spaces).
std::vector<std::string> splitLine(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
        if (words.size() == 2 && words[0] == "set") {
            std::string rest;
            std::getline(stream, rest);
            size_t begin = rest.find_first_not_of(" \t");
            if (begin != std::string::npos) words.push_back(rest.substr(begin));
            break;
        }
    }
    return words;
}

/// The run's private folder (in the private one): its sockets, or over TCP the program's secret key.
/// Removed with what it holds when the run ends.
struct RunFolder {
    std::string path;
    ~RunFolder() {
        if (path.empty()) return;
        for (const char *name : {"control", "telemetry", "key"}) unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
};

/// Makes a CURVE key pair for one run: the secret key goes into `path` (made new, readable by the user
/// only) for the program; the public key is returned for this tool.
std::string makeRunKey(const std::string &path) {
    char publicKey[41], secretKey[41];
    if (zmq_curve_keypair(publicKey, secretKey) != 0)
        fail("This ZeroMQ has no CURVE support, which --tcp needs.");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Can't make " + path + ": " + strerror(errno) + ".");
    const std::string secret = std::string(secretKey) + "\n";
    const bool written = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    close(fd);
    if (!written) fail("Can't write " + path + ".");
    return publicKey;
}

int run(const std::vector<std::string> &words, const ConnectionSettings &givenSettings) {
    RunOptions options = parseRunOptions(words);
    RunFolder folder;
    std::string pattern = privateFolder() + "/run-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("Can't make a private folder: " + std::string(strerror(errno)));
    folder.path = pattern;

    // Over TCP, any account on the machine could reach the sockets: the run's traffic is encrypted and
    // only a program that holds the run's own secret key can answer (it is the CURVE server; this tool
    // checks its public key).
    ConnectionSettings settings = givenSettings;
    std::vector<std::string> keyArguments;
    if (options.tcp) {
        const std::string keyFile = folder.path + "/key";
        settings.serverKey = makeRunKey(keyFile);
        keyArguments = {"--nox-curve-secret-key", keyFile};
    }

    zmq::context_t context(1);
    Controller controller(context, settings);
    zmq::socket_t subscriber(context, zmq::socket_type::sub);
    subscriber.set(zmq::sockopt::linger, 0);
    applyCurve(subscriber, settings);

    std::string controlEndpoint, telemetryEndpoint;
    if (options.tcp) {
        controlEndpoint = controller.bind("tcp://127.0.0.1:*");
        subscriber.bind("tcp://127.0.0.1:*");
    } else {
        controlEndpoint = controller.bind("ipc://" + folder.path + "/control");
        subscriber.bind("ipc://" + folder.path + "/telemetry");
    }
    telemetryEndpoint = subscriber.get(zmq::sockopt::last_endpoint);
    restrictIpc(telemetryEndpoint);
    if (options.watch) subscriber.set(zmq::sockopt::subscribe, "");

    // The program watches this pipe: when this tool ends, however it ends, the program stops.
    int runnerPipe[2];
    if (pipe2(runnerPipe, O_CLOEXEC) != 0) fail("Can't make a pipe: " + std::string(strerror(errno)));
    std::vector<std::string> arguments = {
        "--nox-control",    controlEndpoint,          "--nox-telemetry",   telemetryEndpoint,
        "--nox-runner-pid", std::to_string(getpid()), "--nox-runner-pipe", std::to_string(runnerPipe[0])};
    if (options.pause) arguments.push_back("--nox-pause");
    arguments.insert(arguments.end(), keyArguments.begin(), keyArguments.end());
    arguments.insert(arguments.end(), options.programOptions.begin(), options.programOptions.end());
    Child child(options.program, arguments, runnerPipe[0]);
    close(runnerPipe[0]);

    auto stopProgram = [&] {
        if (child.ended()) return;
        Json stop(json_object_new_object());
        json_object_object_add(stop.get(), "op", json_object_new_string("stop"));
        try {
            controller.tryRequest(stop.get(), 2000);
        } catch (const Failure &) {
        }
        if (!child.waitFor(15)) {
            child.signal(SIGTERM);
            if (!child.waitFor(5)) child.signal(SIGKILL);
            child.waitFor(5);
        }
    };

    // Hello, once the program has connected.
    Json hello(json_object_new_object());
    json_object_object_add(hello.get(), "op", json_object_new_string("hello"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!controller.tryRequest(hello.get(), 500)) {
        if (child.ended()) fail("The program " + child.describe() + " before it answered.");
        if (interrupted.load() || std::chrono::steady_clock::now() > deadline) {
            stopProgram();
            fail("The program didn't answer on " + controlEndpoint + ".");
        }
    }

    int status = exitOk;
    try {
        for (const auto &[port, value] : options.settings) command(controller, {"set", port, value});
    } catch (const Failure &failure) {
        fprintf(stderr, "glimmerpane-ctl: %s\n", failure.message.c_str());
        stopProgram();
        return failure.status;
    }

    auto start = std::chrono::steady_clock::now();
    auto keepGoing = [&] {
        if (child.ended()) return false;
        return options.duration <= 0 ||
               std::chrono::steady_clock::now() - start < std::chrono::duration<double>(options.duration);
    };

    if (options.watch) {
        WatchOptions watchOptions;
        watchOptions.events = options.events;
        Watcher watcher(subscriber, controller.ports(), watchOptions);
        watcher.run(keepGoing);
    } else {
        bool tty = isatty(STDIN_FILENO);
        if (tty)
            fprintf(stderr,
                    "The program runs. Commands: ports, get PORT [--json|--interprocess], set PORT JSON, "
                    "fire PORT, "
                    "pause, resume, watch [PORT...] (Enter ends it), stop. Ctrl-C or Ctrl-D stops the "
                    "program.\n");
        std::string pending;
        bool prompt = true;
        while (keepGoing() && !interrupted.load()) {
            if (prompt && tty) {
                fputs("glimmerpane> ", stderr);
                fflush(stderr);
            }
            prompt = false;
            struct pollfd input = {STDIN_FILENO, POLLIN, 0};
            int ready = ::poll(&input, 1, 100);
            if (ready <= 0) continue;
            char buffer[4096];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) break;  // end of input: stop the program
            pending.append(buffer, static_cast<size_t>(got));
            size_t newline;
            bool quit = false;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                std::vector<std::string> lineWords = splitLine(line);
                if (!lineWords.empty() && (lineWords[0] == "quit" || lineWords[0] == "exit")) quit = true;
                if (quit) break;
                if (!lineWords.empty() && lineWords[0] == "help") {
                    printUsage(stdout);
                    continue;
                }
                try {
                    command(controller, lineWords, &subscriber, keepGoing, STDIN_FILENO);
                    if (!lineWords.empty() && lineWords[0] == "watch" && tty) {
                        // The line that ended the watch.
                        std::string rest;
                        char c;
                        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') rest += c;
                    }
                } catch (const Failure &failure) {
                    fprintf(stderr, "%s\n", failure.message.c_str());
                }
                fflush(stdout);
            }
            prompt = true;
            if (quit) break;
        }
    }

    if (child.ended()) {
        fprintf(stderr, "glimmerpane-ctl: the program %s.\n", child.describe().c_str());
        status = child.exitStatus();
    } else {
        stopProgram();
        status = child.ended() ? child.exitStatus() : exitFailure;
    }
    close(runnerPipe[1]);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    ConnectionSettings settings;
    std::string endpoint;
    size_t i = 0;
    try {
        for (; i < words.size(); ++i) {
            const std::string &word = words[i];
            if (word == "-h" || word == "--help") {
                printUsage(stdout);
                return exitOk;
            } else if (word == "--endpoint" && i + 1 < words.size()) {
                endpoint = words[++i];
            } else if (word == "--server-key" && i + 1 < words.size()) {
                settings.serverKey = readPublicKey(words[++i]);
            } else if (word == "--timeout" && i + 1 < words.size()) {
                double seconds = atof(words[++i].c_str());
                if (seconds <= 0) fail("--timeout wants a number of seconds.", exitUsage);
                settings.timeoutMilliseconds = static_cast<int>(seconds * 1000);
            } else if (word.rfind("-", 0) == 0) {
                fail("Unknown option " + word + ".", exitUsage);
            } else {
                break;
            }
        }
        if (i == words.size()) {
            printUsage(stderr);
            return exitUsage;
        }
        words.erase(words.begin(), words.begin() + static_cast<long>(i));

        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        signal(SIGPIPE, SIG_IGN);

        if (words[0] == "run") return run(words, settings);
        if (words[0] == "keygen") {
            if (words.size() != 2) fail("Usage: keygen FILE", exitUsage);
            return keygen(words[1]);
        }
        if (words[0] == "endpoint") {
            printf("%s\n", defaultEndpoint().c_str());
            return exitOk;
        }
        static const char *known[] = {"ports",  "get",  "set",   "fire",     "pause",
                                      "resume", "stop", "watch", "resources"};
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char *name) { return words[0] == name; }) == std::end(known))
            fail("Unknown command \"" + words[0] + "\". (glimmerpane-ctl --help lists the commands.)",
                 exitUsage);

        zmq::context_t context(1);
        Controller controller(context, settings);
        controller.connect(endpoint.empty() ? defaultEndpoint() : endpoint);
        return command(controller, words);
    } catch (const Failure &failure) {
        fprintf(stderr, "glimmerpane-ctl: %s\n", failure.message.c_str());
        return failure.status;
    } catch (const zmq::error_t &failure) {
        fprintf(stderr, "glimmerpane-ctl: %s\n", failure.what());
        return exitFailure;
    }
}
