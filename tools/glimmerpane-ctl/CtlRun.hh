#pragma once

// `run`: starts the program as its runner on private endpoints, applies the settings, then follows its
// telemetry or offers the prompt, and stops the program when it ends.

#include <string>
#include <utility>
#include <vector>

#include "tools/glimmerpane-ctl/CtlClient.hh"

namespace nox::ctl {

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

/// The options of `run` (`words[0]` is "run"); fails (usage) on a mistake. Without --program: the program
/// $GLIMMERPANE_PROGRAM names, else glimmerpane beside this tool.
RunOptions parseRunOptions(const std::vector<std::string> &words);

/// Runs `run` and answers the exit status: the program's (0 if it ended well), or the failure's.
int run(const std::vector<std::string> &words, const ConnectionSettings &givenSettings);

}  // namespace nox::ctl
