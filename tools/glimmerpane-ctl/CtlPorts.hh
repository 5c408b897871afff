#pragma once

// Port matching: the ports the program reports, the closest names to a mistyped one, and values checked
// against the type a port wants before they are sent.

#include <string>
#include <vector>

namespace nox::ctl {

/// A port as the program's `ports` reply lists it; type and role may be "".
struct Port {
    std::string identifier;
    std::string type;
    std::string role;
};

/// Up to three port names close to `name`: the nearest by edit distance, and those containing it.
std::vector<std::string> closestPorts(const std::string &name, const std::vector<Port> &ports);

/// "No port …", with the closest names when there are any.
std::string unknownPortMessage(const std::string &name, const std::vector<Port> &ports);

/// Checks a value given on the command line against the port's type and answers it as compact JSON;
/// fails (usage) with what the port wants.
std::string checkedValue(const Port &port, const std::string &text);

}  // namespace nox::ctl
