/*
 * Drives noxParseCommandLine and the wrapper functions directly, without starting the program. The
 * command line tests hand parse() a list of options and a parent process id, then read the
 * resulting settings from a Parsed, which frees the channel strings at the end of its scope. The
 * wrapper tests call the same functions first with no runtime state and then through a composition
 * state built on a local one, where a returned directory belongs to the caller and must be freed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/NoxRuntime.h"

namespace {

// Frees the two channel strings when the scope ends, also when an assertion leaves the test early.
// free accepts null, so a command line without channels needs no check. It is filled through a
// reference and not returned, as a copy would hold the same pointers and free them twice.
struct Parsed {
    NoxCommandLine settings;
    ~Parsed() {
        free(settings.controlChannel);
        free(settings.telemetryChannel);
    }
};

// Puts a program name in front, since argv[0] is not an option. The argv pointers lead into the
// local strings, which die on return, so the settings can be read afterwards only because the
// channel strings are copies.
void parse(std::vector<std::string> arguments, pid_t parentPid, Parsed &parsed) {
    arguments.insert(arguments.begin(), "glimmerpane");
    std::vector<char *> argv;
    for (auto &argument : arguments) argv.push_back(argument.data());
    parsed.settings = noxParseCommandLine(static_cast<int>(argv.size()), argv.data(), parentPid);
}

// Building a std::string from null is undefined, so a missing channel becomes a visible value that
// fails the comparison instead.
std::string text(const char *value) {
    return value ? value : "(null)";
}

}  // namespace

TEST(CommandLine, DefaultsWithoutOptions) {
    Parsed parsed;
    parse({}, 4242, parsed);
    const NoxCommandLine &s = parsed.settings;
    EXPECT_EQ(s.controlChannel, nullptr);
    EXPECT_EQ(s.telemetryChannel, nullptr);
    EXPECT_FALSE(s.startPaused || s.continueIfRunnerDies || s.showHelp || s.showLicenses ||
                 s.initializeAppSupport);
    EXPECT_EQ(s.runnerPid, 0);
    // -1 marks "no pipe", because 0 is a valid file descriptor.
    EXPECT_EQ(s.runnerPipe, -1);
}

TEST(CommandLine, EveryOptionSetsItsSetting) {
    Parsed parsed;
    parse({"--nox-control", "ipc:///tmp/c", "--nox-telemetry", "ipc:///tmp/t", "--nox-pause",
           "--nox-runner-pipe", "7", "--nox-continue-if-runner-dies", "--nox-runner-pid", "1234",
           "--nox-licenses", "--help"},
          4242, parsed);
    const NoxCommandLine &s = parsed.settings;
    EXPECT_EQ(text(s.controlChannel), "ipc:///tmp/c");
    EXPECT_EQ(text(s.telemetryChannel), "ipc:///tmp/t");
    EXPECT_TRUE(s.startPaused && s.continueIfRunnerDies && s.showLicenses && s.showHelp);
    EXPECT_EQ(s.runnerPipe, 7);
    EXPECT_EQ(s.runnerPid, 1234);
}

TEST(CommandLine, LaterOccurrencesOverrideAndUnknownOptionsAreSkipped) {
    Parsed parsed;
    // Covers both spellings, a separate argument and --name=value; the second must replace
    // "first". The process id option comes last on purpose, so nothing is left for it to take.
    parse({"--nox-control", "first", "--bogus", "--nox-loader", "anything", "--nox-control=second",
           "--nox-runner-pid"},
          4242, parsed);
    EXPECT_EQ(text(parsed.settings.controlChannel), "second");
    EXPECT_EQ(parsed.settings.runnerPid, 0);  // missing argument: skipped
}

TEST(CommandLine, AppSupportFollowsTheLauncherRules) {
    struct Case {
        std::vector<std::string> arguments;
        pid_t parentPid;
        bool initializeAppSupport;
    } cases[] = {
        {{"-psn_0_12345"}, 4242, true},             // the desktop launcher's process serial number
        {{}, 1, true},                              // started by the system launcher
        {{}, 4242, false},                          // started from a shell
        {{"--nox-control", "ipc:///c"}, 1, false},  // orphaned runner child: not a desktop launch
        {{"-psn_0_1", "--nox-pause"}, 4242, true},
    };
    for (const Case &c : cases) {
        Parsed parsed;
        parse(c.arguments, c.parentPid, parsed);
        EXPECT_EQ(parsed.settings.initializeAppSupport, c.initializeAppSupport)
            << (c.arguments.empty() ? "" : c.arguments[0]) << " parent " << c.parentPid;
    }
    Parsed parsed;
    parse({"-psn_0_1", "--nox-pause"}, 4242, parsed);
    EXPECT_TRUE(parsed.settings.startPaused);  // removed before parsing, never reported as unknown
}

TEST(Wrappers, FallBackWithoutARuntimeState) {
    // The fallbacks below are taken while this global is null, so a state left behind by another
    // test would invalidate the whole test.
    ASSERT_EQ(noxRuntimeState, nullptr);
    EXPECT_EQ(noxGetRunnerPid(nullptr), -1);
    char *directory = noxGetWorkingDirectory(nullptr);
    EXPECT_EQ(std::string(directory), NoxRuntimePersistentState::getCurrentWorkingDirectory());
    free(directory);
    EXPECT_TRUE(noxIsCurrentCompositionStopped());
    // These three have no result to compare: the check is that they return when there is no state
    // to act on.
    noxStopComposition(nullptr);
    noxDisableTermination(nullptr);
    noxEnableTermination(nullptr);
}

TEST(Wrappers, TheWorkingDirectoryIsAlwaysAnOwnedCopy) {
    // Through a composition state, as the composition's code asks: the runtime state's directory, copied.
    NoxRuntimeState state;
    NoxCompositionState *compositionState = noxCreateCompositionState(&state, "Top");
    char *first = noxGetWorkingDirectory(compositionState);
    char *second = noxGetWorkingDirectory(compositionState);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::string(first), state.persistentState->getWorkingDirectory());
    // Compares addresses, not text: equal contents at a different address prove that a copy was
    // made.
    EXPECT_NE(first, state.persistentState->getWorkingDirectory());
    EXPECT_NE(first, second);
    free(first);  // freeing one copy leaves the state's and the other copy intact
    EXPECT_EQ(std::string(second), state.persistentState->getWorkingDirectory());
    free(second);
    noxFreeCompositionState(compositionState);
}
