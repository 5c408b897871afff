#pragma once

// How glimmerpane-ctl ends: its exit statuses, the failure that carries one, and the interruption that
// Ctrl-C asks for.

#include <atomic>
#include <string>
#include <utility>

namespace nox::ctl {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

/// Set by SIGINT and SIGTERM: whatever waits (a watch, the prompt, a run) returns and the tool ends in
/// order. Any thread may read it.
inline std::atomic<bool> interrupted{false};

/// A failure with the exit status it ends the tool with.
struct Failure {
    std::string message;
    int status = exitFailure;
};

[[noreturn]] inline void fail(std::string message, int status = exitFailure) {
    throw Failure{std::move(message), status};
}

}  // namespace nox::ctl
