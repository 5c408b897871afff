#pragma once

// Spawning: the program started as a runner's child.

#include <sys/types.h>

#include <string>
#include <vector>

namespace nox::ctl {

/// The program started as a runner's child; stopped and reaped when this ends.
///
/// Thread-safety: one thread at a time.
class Child {
public:
    /// Starts `program` with `arguments` in a process group of its own, `keptFd` left open in it; fails
    /// when it can't be started.
    Child(const std::string &program, const std::vector<std::string> &arguments, int keptFd);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    /// True once the program has ended (its exit status is then in exitStatus() and describe()).
    bool ended();
    /// Waits up to `seconds` for the program to end.
    bool waitFor(double seconds);
    /// Sends the signal while the program runs.
    void signal(int number);
    /// The exit status for this tool: 0 if the program ended well.
    int exitStatus() const;
    /// How the program ended ("exited with status 1", "ended by signal …").
    std::string describe() const;

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

}  // namespace nox::ctl
