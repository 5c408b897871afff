// glimmerpane-ctl: controls the program through its runner link (docs/runner-protocol.md). `run` starts the
// program as its runner, on private endpoints; the other commands attach to a program started with
// --nox-listen, read and set its ports, fire its triggers, pause, resume or stop it, follow its
// telemetry, and show the counts of what it holds.
//
// Exit status: 0 success, 1 failure (the program refused or didn't answer), 2 usage error.
//
// This file holds the command line: the global options and the choice of command. The rest lives beside
// it, a file for each part: CtlClient (the runner link's client side, over the shared protocol code of
// runtime/core/NoxRunnerProtocol.hh), CtlCommands (the commands on a connected program), CtlTelemetryView
// (`watch`), CtlPorts (port matching and value checks), CtlRun with CtlChild and CtlPrompt (`run`: the
// program as this tool's child, and the prompt), CtlEndpoints (the private folder, endpoints and CURVE
// keys), CtlUsage (the help text), CtlJson and CtlExit.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "tools/glimmerpane-ctl/CtlClient.hh"
#include "tools/glimmerpane-ctl/CtlCommands.hh"
#include "tools/glimmerpane-ctl/CtlEndpoints.hh"
#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlRun.hh"
#include "tools/glimmerpane-ctl/CtlUsage.hh"

using namespace nox::ctl;

namespace {

void onInterrupt(int) {
    interrupted.store(true);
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
