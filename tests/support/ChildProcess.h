#pragma once

// A child process with its standard output and standard error captured, and a clean end: the destructor
// kills a child still running and reaps it, so no test leaves a process behind.
//
//     test_support::ChildProcess child(GLIMMERPANE_PATH, {"--help"});
//     ASSERT_TRUE(child.started());
//     EXPECT_EQ(child.wait(), 0);
//     EXPECT_EQ(child.output(), "Usage: …");
//
//     test_support::ChildProcess peer(NDI_TEST_PEER, {"receive", name}, {"GLIMMERPANE_NDI_BACKEND=builtin"});
//     EXPECT_EQ(peer.waitForLine("kind="), "builtin");   // the rest of the first line starting "kind="
//
// The child inherits the environment (less the variables named in `unset`, plus the "NAME=value" items of
// `set`, which replace variables of the same name); its standard input is /dev/null.
//
// Thread-safety: one thread uses a ChildProcess.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    ChildProcess(const std::string &path, const std::vector<std::string> &arguments,
                 const std::vector<std::string> &set = {}, const std::vector<std::string> &unset = {});
    /// Kills the child if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    /// False when the program couldn't be started.
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

    /// Reads output until a line starting with `prefix` arrives after the lines already matched; answers
    /// the rest of that line, or nothing on timeout or end of output.
    std::optional<std::string> waitForLine(const std::string &prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15));
    /// Reads all output and waits for the exit: the exit status, or -1 when the child ended by a signal
    /// (see `terminationSignal`) or is still running after `timeout` (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// The signal that ended the child, or 0.
    int terminationSignal() const { return terminationSignal_; }
    /// Sends `signal` to the child if it still runs.
    void signal(int signal);
    /// Kills the child (SIGKILL) if it still runs, and reaps it.
    void kill();

    /// Standard output and standard error so far (borrowed, valid until the next call).
    const std::string &output() const { return output_; }
    const std::string &errorOutput() const { return errorOutput_; }

private:
    /// Reads what is there within `timeoutMs`; false when nothing was read.
    bool readSome(int timeoutMs);
    bool reap(bool block);

    bool started_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int terminationSignal_ = 0;
    int exitStatus_ = -1;
    std::string output_;
    std::string errorOutput_;
    size_t consumed_ = 0;
};

// The test program as its own child, for tests across two processes: the test starts this executable again
// with NOX_TEST_CHILD=<role>:<id> in its environment; a hook that runs before main (registered with
// NOX_TEST_CHILD_ROLE) does the child's part and ends the process with its verdict as exit status.

/// Starts this executable again as the child of `role` for `id` (a surface, say) and waits for it. Answers
/// its exit status, or -1 when it couldn't run or didn't exit normally.
inline int runChild(const char *role, uint32_t id) {
    ChildProcess child("/proc/self/exe", {},
                       {std::string("NOX_TEST_CHILD=") + role + ":" + std::to_string(id)});
    return child.started() ? child.wait(std::chrono::seconds(60)) : -1;
}

/// Runs `child` and exits with its answer when this process was started as the child of `role`.
inline bool runAsChildIfAsked(const char *role, int (*child)(uint32_t id)) {
    const char *asked = getenv("NOX_TEST_CHILD");
    const size_t length = strlen(role);
    if (!asked || strncmp(asked, role, length) != 0 || asked[length] != ':') return false;
    const int status = child(static_cast<uint32_t>(strtoul(asked + length + 1, nullptr, 10)));
    fflush(nullptr);
    _exit(status);
}

}  // namespace test_support

/// Registers the child's part of `role`: `int function(uint32_t id)` answering 0 on success.
#define NOX_TEST_CHILD_ROLE(role, function) \
    static const bool noxTestChildHook_##function = test_support::runAsChildIfAsked(role, function)
