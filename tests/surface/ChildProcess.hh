#pragma once

// Running a second process for the interprocess tests: the test executable starts itself again with
// NOX_TEST_CHILD=<role>:<surface id> in its environment; a hook that runs before main (registered with
// NOX_TEST_CHILD_ROLE) does the child's part and ends the process with its verdict as exit status.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/ChildProcess.h"

namespace nox_test {

/// Starts this executable again as the child of `role` for surface `id` and waits for it. Answers its
/// exit status, or -1 when it couldn't run or didn't exit normally.
inline int runChild(const char *role, uint32_t id) {
    test_support::ChildProcess child("/proc/self/exe", {},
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

}  // namespace nox_test

/// Registers the child's part of `role`: `int function(uint32_t id)` answering 0 on success.
#define NOX_TEST_CHILD_ROLE(role, function) \
    static const bool noxTestChildHook_##function = nox_test::runAsChildIfAsked(role, function)
