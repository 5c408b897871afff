/*
 * Runs a thread that waits for the runner to disappear and then reports it once. Each round polls
 * a stop descriptor and, if given, the runner's pipe, and then probes the process id. The
 * destructor writes to the stop descriptor, joins the thread and only then closes the descriptor.
 */
#include "runtime/core/NoxRunnerWatcher.hh"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nox::runtime {

namespace {
// Bounds how long the death of a runner known only by its process id goes unnoticed.
constexpr int pollIntervalMilliseconds = 250;
}

RunnerWatcher::RunnerWatcher(pid_t runnerPid, int runnerPipe, std::function<void()> onRunnerEnded)
    : runnerPid_(runnerPid),
      runnerPipe_(runnerPipe),
      onRunnerEnded_(std::move(onRunnerEnded)),
      stopFd_(eventfd(0, EFD_CLOEXEC)),
      thread_([this] { watch(); }) {}

RunnerWatcher::~RunnerWatcher() {
    uint64_t one = 1;
    ssize_t written = write(stopFd_, &one, sizeof one);
    (void)written;
    if (thread_.joinable()) thread_.join();
    close(stopFd_);
}

bool RunnerWatcher::runnerEnded() {
    // Signal 0 delivers nothing and just tests for existence. Other errors, such as EPERM, mean
    // that the process exists.
    if (runnerPid_ > 0 && kill(runnerPid_, 0) == -1 && errno == ESRCH) return true;
    return false;
}

void RunnerWatcher::watch() {
    struct pollfd fds[2] = {{stopFd_, POLLIN, 0}, {runnerPipe_, POLLIN, 0}};
    // Without a pipe the second entry is left out of the poll.
    nfds_t count = runnerPipe_ >= 0 ? 2 : 1;
    while (true) {
        int ready = poll(fds, count, pollIntervalMilliseconds);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents) return;  // asked to stop watching
        bool ended = false;
        if (count == 2 && fds[1].revents) {
            char buffer[64];
            ssize_t got = read(runnerPipe_, buffer, sizeof buffer);
            // End of file or a hang-up means the writing end is closed; data that arrives is
            // discarded.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) ||
                (fds[1].revents & (POLLHUP | POLLERR)))
                ended = true;
        }
        if (ended || runnerEnded()) {
            onRunnerEnded_();
            return;
        }
    }
}

}  // namespace nox::runtime
