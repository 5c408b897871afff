#pragma once

// Helpers shared by the NDI tests and their peer executable: frame patterns, polling, child processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"

extern char **environ;

namespace nditest {

/// The byte every test frame carries at (x, y), channel c, for frame `index`.
inline uint8_t patternByte(uint32_t x, uint32_t y, uint32_t c, uint32_t index) {
    return static_cast<uint8_t>(x * 7 + y * 13 + c * 29 + index * 3 + (x >> 3) * (y >> 2));
}

/// A packed top-down frame of `rowBytes` bytes per row following the pattern.
inline std::vector<uint8_t> patternFrame(size_t rowBytes, uint32_t height, uint32_t index) {
    std::vector<uint8_t> frame(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            frame[y * rowBytes + i] =
                patternByte(static_cast<uint32_t>(i / 4), y, static_cast<uint32_t>(i % 4), index);
    return frame;
}

/// Calls `condition` until it holds or `timeoutMs` pass.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// A child process with its standard output on a pipe.
class Child {
public:
    /// Starts `path` with `args`, with the current environment less the variables named in `unset`, plus
    /// the "NAME=value" items of `extra`.
    Child(const std::string &path, const std::vector<std::string> &args,
          const std::vector<std::string> &extra = {}, const std::vector<std::string> &unset = {}) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            std::string item = *e;
            bool drop = false;
            for (const std::string &name : unset) drop = drop || item.rfind(name + "=", 0) == 0;
            for (const std::string &x : extra)
                drop = drop || item.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
            if (!drop) env.push_back(item);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> argvStrings{path};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        for (std::string &s : argvStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        kill();
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }

    /// Reads output until a line starting with `prefix` arrives after the lines already matched;
    /// answers the rest of that line, or nothing on timeout or end of output.
    std::optional<std::string> waitForLine(const std::string &prefix, int timeoutMs = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            while (true) {
                size_t end = output_.find('\n', consumed_);
                if (end == std::string::npos) break;
                std::string line = output_.substr(consumed_, end - consumed_);
                consumed_ = end + 1;
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }
    /// Reads all output and waits for the exit; the exit status, or -1 on timeout or a signal.
    int wait(int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const bool got = readSome(20);
            int status = 0;
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (readSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string &output() const { return output_; }

private:
    bool readSome(int timeoutMs) {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    size_t consumed_ = 0;
};

}  // namespace nditest
