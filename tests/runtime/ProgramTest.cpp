// The program as a user runs it: usage, licence notices, and a clean stop on an interrupt.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

struct Result {
    int status = -1;
    std::string out;
};

/// Runs the program with the arguments; if `interruptAfter` is positive, sends SIGINT after that many
/// milliseconds (the program runs that long first). Collects standard output and the exit status.
Result run(std::vector<std::string> arguments, int interruptAfter = 0) {
    test_support::ChildProcess program(GLIMMERPANE_PATH, arguments);
    Result result;
    if (!program.started()) return result;
    if (interruptAfter > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interruptAfter));
        program.signal(SIGINT);
    }
    const int status = program.wait();
    result.status = program.terminationSignal() ? 128 + program.terminationSignal() : status;
    result.out = program.output();
    return result;
}

}  // namespace

TEST(Program, HelpWinsOverEveryOtherOption) {
    for (auto arguments : std::vector<std::vector<std::string>>{{"--help"}, {"--nox-licenses", "--help"}}) {
        Result result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out,
                  std::string("Usage: ") + GLIMMERPANE_PATH +
                      " [options]\nOptions:\n"
                      "  --help                                   Display this information.\n"
                      "  --nox-licenses                           Display license information.\n");
    }
}

TEST(Program, LicensesListsTheShippedNotices) {
    Result result = run({"--nox-licenses"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out.rfind("This composition may include software licensed under the following terms:\n\n", 0),
        0u);
    EXPECT_NE(result.out.find("=== json-c ====="), std::string::npos);
}

TEST(Program, RunsUntilInterruptedAndStopsCleanly) {
    Result result = run({}, 500);
    EXPECT_EQ(result.status, 0);
}
