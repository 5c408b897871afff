/*
 * Runs a program with posix_spawn and gathers its standard output and error through two pipes. The
 * waiting methods both pull data in through readSome, which appends to output_ and errorOutput_;
 * consumed_ marks how far waitForLine has searched. Only reap collects the exit: it sets pid_ to
 * -1, after which signalling, killing and waiting find no process to act on. A descriptor of -1
 * likewise means that its pipe is closed.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char **environ;

namespace test_support {

namespace {

// The '=' must follow directly, so "PATHS=x" doesn't match the name PATH.
bool hasName(const std::string &item, const std::string &name) {
    return item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=';
}

}  // namespace

ChildProcess::ChildProcess(const std::string &path, const std::vector<std::string> &arguments,
                           const std::vector<std::string> &set, const std::vector<std::string> &unset) {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable) {
        const std::string item = *variable;
        bool drop = false;
        for (const std::string &name : unset) drop = drop || hasName(item, name);
        for (const std::string &setting : set)
            drop = drop || hasName(item, setting.substr(0, setting.find('=')));
        if (!drop) environment.push_back(item);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    std::vector<std::string> argumentStrings{path};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings above, which must not change or go away before the
    // spawn.
    std::vector<char *> argv, envp;
    for (std::string &argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string &variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the child's copies of both pipe ends when the program starts; the dup2
    // copies on its output and error stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    started_ = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    if (!started_) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept a write end open, the pipes would never report their end.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    kill();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

std::optional<std::string> ChildProcess::waitForLine(const std::string &prefix,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        size_t end;
        // Lines that don't match are consumed too, so a later call can't find them. With
        // "a\nkind=x\n" and prefix "kind=", consumed_ moves to 2, then 9, and the answer is "x".
        while ((end = output_.find('\n', consumed_)) != std::string::npos) {
            std::string line = output_.substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return std::nullopt;
    }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child reaped earlier skips the loop, and its stored status is returned again.
    while (pid_ > 0) {
        // Output is read while waiting, so a child that writes a lot never blocks on a full pipe.
        const bool got = readSome(20);
        if (reap(false)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            return -1;
        }
        // Both pipes closed: nothing signals the exit here, so look again shortly.
        if (!got && out_ < 0 && err_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Output written just before the exit may still be in the pipes.
    while (readSome(0)) {
    }
    return exitStatus_;
}

void ChildProcess::signal(int signal) {
    // The check matters: a pid of -1 would signal every process this one may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

bool ChildProcess::reap(bool block) {
    int status = 0;
    // Without blocking, waitpid answers 0 while the child runs, which counts as not reaped.
    if (pid_ <= 0 || waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    pid_ = -1;
    // An exit with 3 gives status 3 and signal 0; SIGKILL gives -1 and 9.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    terminationSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

bool ChildProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // A closed write end may raise only POLLHUP; the read then returns 0 and the descriptor is
        // closed below.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int &fd = i == 0 ? out_ : err_;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? output_ : errorOutput_).append(buffer, static_cast<size_t>(n));
            got = true;
        } else {
            close(fd);
            fd = -1;  // poll ignores negative descriptors
        }
    }
    return got;
}

}  // namespace test_support
