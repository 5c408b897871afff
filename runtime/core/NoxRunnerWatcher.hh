#pragma once

// Watches the runner process that started the composition, through its process id and the pipe it
// keeps open, and calls back once when the runner is gone.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace nox::runtime {

class RunnerWatcher {
public:
    /// `runnerPid` <= 0 and `runnerPipe` < 0 are not watched. `onRunnerEnded` runs once, on the watcher's
    /// own thread, when the runner is gone; the destructor waits for it to return.
    RunnerWatcher(pid_t runnerPid, int runnerPipe, std::function<void()> onRunnerEnded);
    ~RunnerWatcher();
    RunnerWatcher(const RunnerWatcher &) = delete;
    RunnerWatcher &operator=(const RunnerWatcher &) = delete;

private:
    void watch();
    bool runnerEnded();

    pid_t runnerPid_;
    int runnerPipe_;
    std::function<void()> onRunnerEnded_;
    int stopFd_;
    std::thread thread_;
};

}  // namespace nox::runtime
