// The program as a user runs it: usage, licence notices, and a clean stop on an interrupt.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

struct Result {
    int status = -1;
    std::string out;
};

/// Runs the program with the arguments; if `interruptAfter` is positive, sends SIGINT after that many
/// milliseconds. Collects standard output and the exit status.
Result run(std::vector<std::string> arguments, int interruptAfter = 0) {
    arguments.insert(arguments.begin(), GLIMMERPANE_PATH);
    std::vector<char *> argv;
    for (auto &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int spawned = posix_spawn(&pid, GLIMMERPANE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Result result;
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    if (interruptAfter > 0) {
        usleep(interruptAfter * 1000);
        kill(pid, SIGINT);
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

TEST(Program, HelpWinsOverEveryOtherOption) {
    for (auto arguments : std::vector<std::vector<std::string>>{{"--help"}, {"--nox-licenses", "--help"}}) {
        Result result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, std::string("Usage: ") + GLIMMERPANE_PATH +
                                  " [options]\nOptions:\n"
                                  "  --help                                   Display this information.\n"
                                  "  --nox-licenses                           Display license information.\n");
    }
}

TEST(Program, LicensesListsTheShippedNotices) {
    Result result = run({"--nox-licenses"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("This composition may include software licensed under the following terms:\n\n", 0), 0u);
    EXPECT_NE(result.out.find("=== json-c ====="), std::string::npos);
}

TEST(Program, RunsUntilInterruptedAndStopsCleanly) {
    Result result = run({}, 500);
    EXPECT_EQ(result.status, 0);
}
