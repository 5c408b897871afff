// The commands on a connected program.

#include "tools/glimmerpane-ctl/CtlCommands.hh"

#include <json-c/json.h>

#include <cstdio>
#include <optional>

#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlJson.hh"
#include "tools/glimmerpane-ctl/CtlTelemetryView.hh"

namespace nox::ctl {

namespace {

/// A request about one port.
runner::Request portRequest(runner::Operation operation, const std::string &port) {
    runner::Request request = requestOf(operation);
    request.port = port;
    return request;
}

}  // namespace

// Each branch below returns by itself, so the failure at the end is reached by a name that matched
// none of them. Errors leave as a thrown Failure: a refused name or value ends the command before
// the request is sent.
int command(Controller &controller, const std::vector<std::string> &words, zmq::socket_t *subscriber,
            const std::function<bool()> &keepGoing, int stopFd) {
    // The prompt hands over a blank line as no words at all; it counts as done, and words[0] below
    // relies on this test.
    if (words.empty()) return exitOk;
    const std::string &name = words[0];
    // `count` leaves out the command name: need(2, …) for `set` wants three words.
    auto need = [&](size_t count, const char *usage) {
        if (words.size() < count + 1) fail(std::string("Usage: ") + usage, exitUsage);
    };

    if (name == "ports") {
        bool asJson = words.size() > 1 && words[1] == "--json";
        const std::vector<Port> &ports = controller.ports();
        if (asJson) {
            JsonRef list(json_object_new_array());
            for (const Port &port : ports) {
                // Each entry belongs to the list once json_object_array_add takes it, as its
                // members belong to the entry, so only the list is released.
                json_object *entry = json_object_new_object();
                json_object_object_add(entry, "port", json_object_new_string(port.identifier.c_str()));
                // A null pointer is json-c's JSON null, so a port without a type shows null here
                // and "-" in the table.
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
        runner::Request get = portRequest(runner::Operation::get, words[1]);
        // Options are read before anything is asked of the program; when both are given, the last
        // one decides the form.
        for (size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "--json")
                get.form = runner::Form::json;
            else if (words[i] == "--interprocess")
                get.form = runner::Form::interprocess;
            else
                fail("get: unknown option " + words[i] + ".", exitUsage);
        }
        // Called for its check alone: an unknown name fails here with the closest names, before
        // the get request goes out.
        controller.port(words[1]);
        JsonRef reply = controller.request(get);
        if (hasMember(reply.get(), "value"))
            printf("%s\n", member(reply.get(), "value").c_str());
        else
            fprintf(stderr, "%s carries events only; it has no value.\n", words[1].c_str());
        return exitOk;
    }
    if (name == "set") {
        need(2, "set PORT JSON");
        std::string text = words[2];
        // Joins what the shell split: `set p [1, 2]` arrives as "[1," and "2]" and becomes "[1,
        // 2]" again. From the prompt the value is one word already, and the loop does nothing.
        for (size_t i = 3; i < words.size(); ++i) text += " " + words[i];
        const Port &port = controller.port(words[1]);
        runner::Request set = portRequest(runner::Operation::set, words[1]);
        // Throws when the value doesn't suit the port's type, so what is sent has passed the check
        // and is in compact form.
        set.valueJson = checkedValue(port, text);
        controller.request(set);
        return exitOk;
    }
    if (name == "fire") {
        need(1, "fire PORT");
        const Port &port = controller.port(words[1]);
        // A port that reports no role gets through, and the program's reply decides; only a known
        // role other than "trig" is turned down here.
        if (!port.role.empty() && port.role != "trig") {
            std::string triggers;
            for (const Port &candidate : controller.ports())
                if (candidate.role == "trig")
                    triggers += (triggers.empty() ? "" : ", ") + candidate.identifier;
            fail(words[1] + " is not a trigger. Triggers: " + triggers + ".");
        }
        controller.request(portRequest(runner::Operation::fire, words[1]));
        return exitOk;
    }
    if (name == "pause" || name == "resume" || name == "stop") {
        controller.request(name == "pause"    ? runner::Operation::pause
                           : name == "resume" ? runner::Operation::resume
                                              : runner::Operation::stop);
        return exitOk;
    }
    if (name == "resources") {
        const bool asJson = words.size() == 2 && words[1] == "--json";
        if (words.size() > 2 || (words.size() == 2 && !asJson))
            fail("resources: unknown option " + words.back() + ".", exitUsage);
        JsonRef reply = controller.request(runner::Operation::resources);
        // Borrowed from `reply`, which must stay alive until the last line is printed.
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
            // The table has a line for each count of a section, so a section that is not an object
            // is left out of it; --json prints the sections as they came.
            if (!json_object_is_type(counts, json_type_object)) continue;
            json_object_object_foreach(counts, countName, value) {
                printf("%-12s %-20s %s\n", section, countName, json_object_get_string(value));
            }
        }
        return exitOk;
    }
    if (name == "watch") {
        WatchOptions options = parseWatchOptions(words, 1);
        // Checks every name first, so that a mistyped one fails before a socket is opened or a
        // port subscribed.
        for (const std::string &port : options.ports) controller.port(port);
        // Declared outside the `if` because `subscriber` may point into it until the command
        // returns.
        std::optional<zmq::socket_t> own;
        if (!subscriber) {
            own.emplace(controller.context(), zmq::socket_type::sub);
            // Must come before connect: ZeroMQ applies CURVE options to connections made after
            // they are set.
            applyCurve(*own, controller.settings());
            own->set(zmq::sockopt::linger, 0);
            own->connect(controller.telemetryEndpoint());
            subscriber = &*own;
        }
        // The socket's filter is opened before the program is asked for summaries, so the first
        // ones are not dropped.
        subscriber->set(zmq::sockopt::subscribe, "");
        {
            // Lives for this block only. The watcher is destroyed first and the subscription after
            // it, also when run() throws, and both are gone before the filter is closed below.
            PortSubscription subscription(controller, options.ports);
            Watcher watcher(*subscriber, controller.ports(), options);
            watcher.run(keepGoing, stopFd);
        }
        subscriber->set(zmq::sockopt::unsubscribe, "");
        // What arrived after the watch ended is not shown by the next one.
        zmq::message_t stale;
        // Without waiting, recv answers empty once the queue is drained, which ends the loop. This
        // matters for a borrowed socket, which the prompt passes again to its next command.
        while (subscriber->recv(stale, zmq::recv_flags::dontwait)) {
        }
        return exitOk;
    }
    fail("Unknown command \"" + name + "\". (glimmerpane-ctl --help lists the commands.)", exitUsage);
}

}  // namespace nox::ctl
