// `run`: the program under this tool's control.

#include "tools/glimmerpane-ctl/CtlRun.hh"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/glimmerpane-ctl/CtlChild.hh"
#include "tools/glimmerpane-ctl/CtlCommands.hh"
#include "tools/glimmerpane-ctl/CtlEndpoints.hh"
#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlPrompt.hh"
#include "tools/glimmerpane-ctl/CtlTelemetryView.hh"

namespace nox::ctl {

namespace {

/// A text as a JSON text.
std::string jsonText(const std::string &text) {
    JsonRef value(json_object_new_string(text.c_str()));
    return compactJson(value.get());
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

}  // namespace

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
        try {
            controller.tryRequest(requestOf(runner::Operation::stop), 2000);
        } catch (const Failure &) {
        }
        if (!child.waitFor(15)) {
            child.signal(SIGTERM);
            if (!child.waitFor(5)) child.signal(SIGKILL);
            child.waitFor(5);
        }
    };

    // Hello, once the program has connected.
    const runner::Request hello = requestOf(runner::Operation::hello);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!controller.tryRequest(hello, 500)) {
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
        prompt(controller, subscriber, keepGoing);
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

}  // namespace nox::ctl
