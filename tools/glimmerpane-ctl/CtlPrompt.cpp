// The prompt of `run`.

#include "tools/glimmerpane-ctl/CtlPrompt.hh"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tools/glimmerpane-ctl/CtlCommands.hh"
#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlUsage.hh"

namespace nox::ctl {

// Splits at white space, but after `set PORT` the rest of the line stays one word with its inner
// spaces: `set a {"x": 1}` gives "set", "a" and `{"x": 1}`.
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
            // Without a value only two words come back, and command() answers with the usage of
            // `set`.
            if (begin != std::string::npos) words.push_back(rest.substr(begin));
            break;
        }
    }
    return words;
}

void prompt(Controller &controller, zmq::socket_t &subscriber, const std::function<bool()> &keepGoing) {
    // The hint and the prompt text are for a terminal only; with piped input neither is printed.
    bool tty = isatty(STDIN_FILENO);
    if (tty)
        fprintf(stderr,
                "The program runs. Commands: ports, get PORT [--json|--interprocess], set PORT JSON, "
                "fire PORT, "
                "pause, resume, watch [PORT...] (Enter ends it), stop. Ctrl-C or Ctrl-D stops the "
                "program.\n");
    // Keeps the unfinished end of the input between reads, as one read may bring half a line or
    // several lines.
    std::string pending;
    bool showPrompt = true;
    while (keepGoing() && !interrupted.load()) {
        if (showPrompt && tty) {
            fputs("glimmerpane> ", stderr);
            fflush(stderr);
        }
        showPrompt = false;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms, so that `keepGoing` and `interrupted` are looked at about ten
        // times a second without any input. A poll broken off by a signal goes round the same way.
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
            // Leaves both loops; lines that came after it in the same read are not run.
            if (!lineWords.empty() && (lineWords[0] == "quit" || lineWords[0] == "exit")) quit = true;
            if (quit) break;
            if (!lineWords.empty() && lineWords[0] == "help") {
                printUsage(stdout);
                continue;
            }
            try {
                // Standard input doubles as the stop signal of a watch: a typed line makes it
                // readable. A Failure is caught below and printed, so a wrong command doesn't end
                // the prompt.
                command(controller, lineWords, &subscriber, keepGoing, STDIN_FILENO);
                if (!lineWords.empty() && lineWords[0] == "watch" && tty) {
                    // The line that ended the watch.
                    std::string rest;
                    // Read one byte at a time, so that nothing beyond the newline is taken from
                    // the next command.
                    char c;
                    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') rest += c;
                }
            } catch (const Failure &failure) {
                fprintf(stderr, "%s\n", failure.message.c_str());
            }
            // Piped output is buffered in blocks; flushing here lets a reader see each command's
            // result before the next one runs.
            fflush(stdout);
        }
        showPrompt = true;
        if (quit) break;
    }
}

}  // namespace nox::ctl
