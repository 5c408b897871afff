// glimmerpane-ctl as a user drives it: against a program started with --nox-listen (the test composition as
// a program, and the real program), and starting a program itself with `run`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/runner/RunnerPeer.h"
#include "tests/support/NdiLoopback.h"

// Runs the controller and the programs it drives as real child processes and checks them by exit
// status, printed text and, in some tests, messages on the control link. Process spawns a child
// and gathers its output; ListeningProgram pairs a program on an endpoint of its own with short
// controller calls that each return a Result. Output is read only inside the waiting calls, so a
// test has to wait before it looks at the text. Children still running when a test returns early
// are killed by the destructor of Process. Programs take time to react, so several tests poll with
// a bounded number of attempts.
extern char **environ;

using namespace std::chrono_literals;

namespace {

/// A process with its standard output and error collected; killed if still running at the end.
class Process {
public:
    // Makes three pipes, starts the child on them and keeps just the parent's ends. If a pipe or
    // the spawn fails, pid_ stays or becomes -1; wait() then returns -1 at once and signal() does
    // nothing.
    Process(const std::string &program, const std::vector<std::string> &arguments,
            const std::string &input = "", bool keepInputOpen = false) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // argv points into the strings of `all`, so `all` must stay alive and unchanged until
        // posix_spawn has returned. The list has to end with a null pointer.
        std::vector<char *> argv;
        for (auto &argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int out[2], err[2], in[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2
        // below lose the flag and survive. Otherwise the child would hold the write end of its own
        // standard input and never read an end of file there.
        if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        // The path is used as given, without a search in PATH. The child gets the environment as
        // it is now, so a variable set by a test must be set before the Process is made.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its copies of the child's ends. With a write end still open here,
        // the output pipes would never report a hang-up after the child exits.
        close(out[1]);
        close(err[1]);
        close(in[0]);
        out_ = out[0];
        err_ = err[0];
        // Written in one go before the child needs to read: the pipe holds the text meanwhile. The
        // input has to fit the pipe's buffer, or this call blocks until the child takes some of
        // it.
        if (!input.empty()) {
            ssize_t written = write(in[1], input.data(), input.size());
            (void)written;
        }
        // Closing the write end makes the child read end of file after the input. Kept open, the
        // child sees no end of input until the destructor closes in_.
        if (keepInputOpen)
            in_ = in[1];
        else
            close(in[1]);
    }
    ~Process() {
        // pid_ is positive just while the child has not been reaped, so a process number that the
        // system may have reused is not signalled. The waitpid after the kill leaves no zombie
        // behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_, in_})
            if (fd >= 0) close(fd);
    }

    /// Waits for the end (collecting its output); the exit status, or -1 on timeout.
    int wait(std::chrono::seconds timeout = 30s) {
        // Alternates between draining the pipes and asking for the exit status, because a child
        // that fills a pipe nobody reads would block and never exit. After a timeout pid_ is kept,
        // so the destructor still kills the child.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            collect(50);
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal is reported as the shell does, 128 plus the signal: SIGINT (2)
                // gives 130 and SIGKILL (9) gives 137. Tests that expect 0 after SIGINT therefore
                // check that the signal was handled.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
        }
        // Takes what the child wrote between the last read and its exit.
        collect(0);
        return status_;
    }
    /// Collects output until `text` has appeared on standard output or error, or the timeout passes.
    bool waitForOutput(const std::string &text, std::chrono::seconds timeout = 20s) {
        // Searches all the output gathered since the start, so text that came earlier matches at
        // once. The exit of the child doesn't end the wait; only the text or the deadline does.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.find(text) == std::string::npos && err.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            collect(50);
        }
        return true;
    }
    void signal(int number) {
        if (pid_ > 0) kill(pid_, number);
    }
    pid_t pid() const { return pid_; }

    std::string out, err;

private:
    // Waits up to the given time for either stream, then makes one read of at most 4096 bytes from
    // each that is ready. Callers loop to get more. poll ignores negative descriptors, so this is
    // harmless when the pipes were not made.
    void collect(int timeoutMilliseconds) {
        struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(fds, 2, timeoutMilliseconds) <= 0) return;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as ready too, since output may remain in the pipe after the child
            // has closed it. At end of file read returns 0 and nothing is appended.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1, err_ = -1, in_ = -1;
};

struct Result {
    int status;
    std::string out, err;
};

/// A program started with --nox-listen in a private folder, and the controller pointed at it.
class ListeningProgram {
public:
    explicit ListeningProgram(const std::string &program)
        : endpoint_(folder_.endpoint("control")), process_(program, {"--nox-listen", endpoint_}) {}

    // Runs one controller command to its end. The endpoint and timeout options are put in front of
    // the command, and the timeout is passed as decimal text, 10 becoming "10.000000". The status
    // is -1 if the controller itself didn't end in time.
    Result ctl(std::vector<std::string> arguments, double timeoutSeconds = 10) {
        arguments.insert(arguments.begin(),
                         {"--endpoint", endpoint_, "--timeout", std::to_string(timeoutSeconds)});
        Process ctl(GLIMMERPANE_CTL, arguments);
        int status = ctl.wait();
        return {status, ctl.out, ctl.err};
    }
    Process &process() { return process_; }
    const std::string &endpoint() const { return endpoint_; }

private:
    // The order of these members matters: the endpoint is made from the folder and the process is
    // started with the endpoint. Destruction runs backwards, so the program is killed before the
    // folder object goes.
    test_support::runner::PrivateFolder folder_;
    std::string endpoint_;
    Process process_;
};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int countLines(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The first `ports` call also shows that the program is up and answering before the other commands
// depend on it.
TEST(Ctl, ReadsSetsAndFiresThePortsOfAListeningProgram) {
    ListeningProgram program(RUNNER_TEST_PROGRAM);
    Result ports = program.ctl({"ports"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    EXPECT_EQ(countLines(ports.out), 16);  // the header and 15 ports
    EXPECT_NE(ports.out.find("Source:fired"), std::string::npos);

    EXPECT_EQ(program.ctl({"get", "Join:a"}).out, "0\n");
    EXPECT_EQ(program.ctl({"set", "Join:a", "5"}).status, 0);
    EXPECT_EQ(program.ctl({"get", "Join:a", "--json"}).out, "5\n");

    EXPECT_EQ(program.ctl({"fire", "Starter:started"}).status, 0);
    Result count;
    // Polls up to 100 times with 50 ms between, about 5 seconds plus the time of the commands
    // themselves. The check after the loop reports the last value read.
    for (int attempt = 0; attempt < 100; ++attempt) {  // the event runs after fire returns
        count = program.ctl({"get", "Counter:count"});
        if (count.out == "2\n") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(count.out, "2\n");

    EXPECT_EQ(program.ctl({"pause"}).status, 0);
    EXPECT_EQ(program.ctl({"resume"}).status, 0);
    EXPECT_EQ(program.ctl({"stop"}).status, 0);
    EXPECT_EQ(program.process().wait(), 0);
}

// One program serves all the cases. Status 1 goes with a port that is unknown or of the wrong kind
// for the command, and status 2 with a command line or value that can't be accepted.
TEST(Ctl, ExplainsMistakesWithTheClosestPortsAndTheTypeAPortWants) {
    ListeningProgram program(RUNNER_TEST_PROGRAM);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"get", "Join:c"}, 1, "Did you mean Join:a"},
        {{"get", "count"}, 1, "Did you mean Counter:count"},
        {{"set", "Join:a", "five"}, 2, "Join:a wants a NoxInteger: a whole number"},
        {{"set", "Join:a", "1.5"}, 2, "doesn't fit. Join:a wants a NoxInteger"},
        {{"set", "Join:a", "\"5\""}, 2, "doesn't fit"},
        {{"fire", "Join:a"}, 1, "Join:a is not a trigger. Triggers: Source:fired, Starter:started."},
        {{"get"}, 2, "Usage: get PORT"},
        {{"get", "Join:a", "--xml"}, 2, "unknown option --xml"},
        {{"dance"}, 2, "Unknown command \"dance\""},
        {{"set", "Starter:started", "1"}, 1, "carries events only"},
    };
    for (const Case &c : cases) {
        Result result = program.ctl(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[0] << " " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Three of the cases tried to set Join:a, so a value that slipped through would show here.
    EXPECT_EQ(program.ctl({"get", "Join:a"}).out, "0\n");  // nothing was set
}

// The endpoint lies in a fresh folder where nothing listens, so the short timeout of 0.3 has to
// run out. That failure gives 1, while a call without any command gives 2 and the usage text.
TEST(Ctl, WithoutAProgramSaysSoAndFails) {
    test_support::runner::PrivateFolder folder;
    Process ctl(GLIMMERPANE_CTL, {"--endpoint", folder.endpoint("nobody"), "--timeout", "0.3", "ports"});
    EXPECT_EQ(ctl.wait(), 1);
    EXPECT_NE(ctl.err.find("No answer from the program"), std::string::npos) << ctl.err;

    Process usage(GLIMMERPANE_CTL, {});
    EXPECT_EQ(usage.wait(), 2);
    EXPECT_NE(usage.err.find("Usage: glimmerpane-ctl"), std::string::npos);
}

TEST(Ctl, WatchFollowsTheEventsOfAListeningProgram) {
    ListeningProgram program(RUNNER_TEST_PROGRAM);
    Process watch(GLIMMERPANE_CTL, {"--endpoint", program.endpoint(), "watch", "--events", "--duration", "20",
                                    "Counter:count"});
    // The subscription reaches the program a moment after the watch starts: fire until it shows.
    bool seen = false;
    // Each attempt sets another value, 10, then 11 and so on, and gives the watcher up to a second
    // to show it. One set alone could come before the subscription and be missed.
    for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
        program.ctl({"set", "Counter:count", std::to_string(attempt + 10)});
        seen = watch.waitForOutput("Counter:count", 1s);
    }
    EXPECT_TRUE(seen) << watch.out << watch.err;
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_TRUE(watch.out.find("Counter:count = ") != std::string::npos) << watch.out;
}

// The commands arrive on standard input, one per line. The output must be exactly the three values
// asked for, so the settings have to be in place before the first `get`, and `set` must print
// nothing on standard output.
TEST(Ctl, RunStartsTheProgramAppliesSettingsAndTakesCommands) {
    Process run(GLIMMERPANE_CTL,
                {"run", "--program", RUNNER_TEST_PROGRAM, "--set", "Join:a=9", "--set", "Join:b=4"},
                "get Join:a\nget Join:b --json\nset Counter:count 40\nget Counter:count\nquit\n");
    EXPECT_EQ(run.wait(), 0) << run.err;
    EXPECT_EQ(run.out, "9\n4\n40\n");
}

TEST(Ctl, RunRefusesAnUnknownSettingAndStopsTheProgram) {
    Process run(GLIMMERPANE_CTL, {"run", "--program", RUNNER_TEST_PROGRAM, "--set", "Jion:a=9"});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.err.find("Did you mean Join:a"), std::string::npos) << run.err;
}

TEST(Ctl, RunWatchesUntilInterruptedAndThenStopsTheProgram) {
    // The empty input with its pipe kept open means the controller meets no end of input, so the
    // interrupt is what ends the watch.
    Process run(GLIMMERPANE_CTL, {"run", "--program", RUNNER_TEST_PROGRAM, "--watch"}, "", true);
    ASSERT_TRUE(run.waitForOutput("events ")) << run.err;  // the once-a-second line
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 0) << run.err;  // the program stopped cleanly
}

TEST(Ctl, AProgramStartedByRunStopsWhenTheControllerIsKilled) {
    Process run(GLIMMERPANE_CTL, {"run", "--program", RUNNER_TEST_PROGRAM, "--watch"}, "", true);
    ASSERT_TRUE(run.waitForOutput("events ")) << run.err;
    // Linux lists the children of a thread here; the main thread has the same number as the
    // process. The first number is taken as the program, which must be running already because its
    // once-a-second line has been seen.
    std::ifstream childrenFile("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) +
                               "/children");
    pid_t child = 0;
    childrenFile >> child;
    ASSERT_GT(child, 0);
    // SIGKILL can't be caught, so the controller has no chance to stop its child. The program has
    // to end without its help.
    run.signal(SIGKILL);
    run.wait();
    // The state is the third field of the stat file, provided the process name holds no space. A
    // missing file means the process is gone, and Z or X means it has ended but may not have been
    // reaped by its new parent yet.
    auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state)) return true;
        return state == "Z" || state == "X";
    };
    bool stopped = false;
    // Allows about 10 seconds, 200 tries of 50 ms.
    for (int attempt = 0; attempt < 200 && !stopped; ++attempt) {
        stopped = ended();
        if (!stopped) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(stopped);
    // The program is a grandchild that no Process object owns, so the test has to clear it away
    // itself when it fails to stop.
    if (!stopped) kill(child, SIGKILL);
}

TEST(Ctl, DrivesTheRealProgram) {
    ListeningProgram program(GLIMMERPANE_PATH);
    Result ports = program.ctl({"ports", "--json"}, 30);
    ASSERT_EQ(ports.status, 0) << ports.err;
    test_support::runner::Json list = test_support::runner::parse(ports.out);
    ASSERT_TRUE(list);
    if (json_object_array_length(list.get()) == 0) GTEST_SKIP() << "the composition registers no ports yet";
    EXPECT_EQ(json_object_array_length(list.get()), 70u);
    // Maps each port to its type and role. It is filled now but checked at the end, after the
    // program has been stopped.
    std::map<std::string, std::pair<std::string, std::string>> described;
    for (size_t i = 0; i < json_object_array_length(list.get()); ++i) {
        json_object *port = json_object_array_get_idx(list.get(), i);
        described[test_support::runner::text(port, "port")] = {test_support::runner::text(port, "type"),
                                                               test_support::runner::text(port, "role")};
    }

    EXPECT_EQ(program.ctl({"get", "FrostImage:levels", "--json"}).out, "1\n");
    EXPECT_EQ(program.ctl({"set", "FrostImage:brightness", "2.5"}).status, 0);
    EXPECT_EQ(program.ctl({"get", "FrostImage:brightness", "--json"}).out, "2.5\n");
    // These words are not part of JSON although some parsers accept them, json-c among them. The
    // last case has one inside an array, so looking at the start of the value alone would not be
    // enough.
    for (const char *notJson : {"NaN", "-Infinity", "[1,Infinity]"}) {
        Result refused = program.ctl({"set", "FrostImage:brightness", notJson});
        EXPECT_EQ(refused.status, 2) << notJson;
        EXPECT_NE(refused.err.find("is not JSON"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(program.ctl({"set", "SendNDIVideo:sourceName", "\"Ctl Test\""}).status, 0);
    EXPECT_EQ(program.ctl({"get", "SendNDIVideo:sourceName", "--json"}).out, "\"Ctl Test\"\n");
    EXPECT_EQ(program.ctl({"fire", "ManuallyFirableTrigger:spunOff"}).status, 0);
    Result stop = program.ctl({"stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(program.process().wait(), 0);

    // A real-valued port whose type reads "(null)" means that descriptions are absent, and the
    // rest is skipped. Further down the same text is the expected type of ports such as
    // FireOnStart2:started. The skip comes after the stop, so the commands and the exit status are
    // checked either way.
    if (described["FrostImage:brightness"].first == "(null)")
        GTEST_SKIP() << "the composition doesn't describe its ports' types and roles yet (noxDescribePort)";
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(described["FrostImage:brightness"], Entry("NoxReal", "in"));
    EXPECT_EQ(described["ReceiveLiveVideo:receivedFrame"], Entry("NoxVideoFrame", "trig"));
    EXPECT_EQ(described["FireOnStart2:started"], Entry("(null)", "trig"));
    EXPECT_EQ(described["ReceiveLiveVideo:start"], Entry("(null)", "ev-in"));
    EXPECT_EQ(described["FrostImage:frostedImage"], Entry("NoxImage", "out"));
}

TEST(Ctl, ResourcesShowsTheGlObjectsInThePoolsOfTheRealProgram) {
    // The GL backend draws through the pools (the CPU backend, the default without a GPU, doesn't).
    setenv("GLIMMERPANE_IMAGE_BACKEND", "gl", 1);
    // Declared before the program, so it is destroyed after it, and it also runs when an ASSERT
    // leaves the test early. Later tests in this process would otherwise pass the variable on to
    // their programs.
    struct Restore {
        ~Restore() { unsetenv("GLIMMERPANE_IMAGE_BACKEND"); }
    } restore;
    ListeningProgram program(GLIMMERPANE_PATH);
    // Frames from the test-pattern camera go through the pools once the composition runs. The
    // first frame's texture can be counted before the effects have linked their programs, so wait
    // for both.
    test_support::runner::Json resources;
    uint64_t textures = 0, programs = 0;
    // Ends as soon as both counts are above zero, or after 60 tries with half a second between,
    // about 30 seconds plus the replies. The last reply stays in `resources` for the checks below.
    for (int attempt = 0; attempt < 60 && (textures == 0 || programs == 0); ++attempt) {
        Result reply = program.ctl({"resources", "--json"}, 30);
        ASSERT_EQ(reply.status, 0) << reply.err;
        resources = test_support::runner::parse(reply.out);
        ASSERT_TRUE(resources) << reply.out;
        json_object *gl = json_object_object_get(resources.get(), "gl");
        ASSERT_TRUE(gl) << reply.out;
        textures = json_object_get_uint64(json_object_object_get(gl, "textures"));
        programs = json_object_get_uint64(json_object_object_get(gl, "programs"));
        if (textures == 0 || programs == 0) std::this_thread::sleep_for(500ms);
    }
    EXPECT_GT(textures, 0u);
    EXPECT_GT(programs, 0u);  // the effects' shaders
    // Borrowed from the tree that `resources` owns, so it must not be released here.
    json_object *gl = json_object_object_get(resources.get(), "gl");
    // A missing key yields a null object, which is not of integer type and fails the check. Zero
    // is accepted for these counts.
    for (const char *count : {"freeTextures", "buffers", "surfaces", "shaders", "programs", "bytes"})
        EXPECT_TRUE(json_object_is_type(json_object_object_get(gl, count), json_type_int)) << count;

    Result table = program.ctl({"resources"});
    EXPECT_EQ(table.status, 0) << table.err;
    // rfind with position 0 matches only at the very start, so the table must begin with its
    // header. The newlines leading the next patterns tie each of them to the start of a row.
    EXPECT_EQ(table.out.rfind("SECTION", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("\ngl           textures "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\nheap         values "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\nrunnerLink   queuedTelemetry "), std::string::npos) << table.out;

    Result usage = program.ctl({"resources", "--xml"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("resources: unknown option --xml."), std::string::npos) << usage.err;

    EXPECT_EQ(program.ctl({"stop"}).status, 0);
    EXPECT_EQ(program.process().wait(), 0);
}

TEST(RunnerLinkOfTheRealProgram, StartedPausedItOpensTheCameraAndSendsFramesOnceResumed) {
    test_support::runner::PrivateFolder folder;
    const std::string endpoint = folder.endpoint("control");
    Process program(GLIMMERPANE_PATH, {"--nox-listen", endpoint, "--nox-pause"});
    test_support::runner::Peer peer(30000);
    peer.connect(endpoint);
    test_support::runner::Json hello = peer.request(R"({"op":"hello"})");
    ASSERT_TRUE(hello && test_support::runner::okOf(hello.get())) << program.err;
    peer.connectTelemetry(test_support::runner::text(hello.get(), "telemetry"));
    // Subscribed before the resume, so the first finished frame can't be missed. The same wait
    // that must fail while paused succeeds afterwards, which shows that the silence was not due to
    // a dead subscription.
    peer.subscribe("nodeExecutionFinished");
    // Paused, the start event is held: the camera stays closed and no frame goes through.
    EXPECT_FALSE(peer.waitFor("nodeExecutionFinished", "node", "SendNDIVideo", 1s));

    ASSERT_TRUE(test_support::runner::okOf(peer.request(R"({"op":"resume"})").get()));
    EXPECT_TRUE(peer.waitFor("nodeExecutionFinished", "node", "SendNDIVideo", 20s)) << program.err;

    ASSERT_TRUE(test_support::runner::okOf(peer.request(R"({"op":"stop"})").get()));
    EXPECT_EQ(program.wait(), 0) << program.err;
}

TEST(ListeningProgram, ASecondProgramOnTheSameEndpointIsRefusedAndTheFirstKeepsIt) {
    ListeningProgram first(RUNNER_TEST_PROGRAM);
    // Without this answer the second program could reach the endpoint first, and the roles would
    // be swapped.
    ASSERT_EQ(first.ctl({"ports"}).status, 0);  // listening by now

    Process second(RUNNER_TEST_PROGRAM, {"--nox-listen", first.endpoint()});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err.find("endpoint in use by process " + std::to_string(first.process().pid())),
              std::string::npos)
        << second.err;

    // A fresh connection must still reach the first program, which the process number in its
    // greeting proves.
    test_support::runner::Peer peer;
    peer.connect(first.endpoint());
    test_support::runner::Json hello = peer.request(R"({"op":"hello"})");
    EXPECT_EQ(test_support::runner::text(hello.get(), "pid"), std::to_string(first.process().pid()));
    EXPECT_EQ(first.ctl({"stop"}).status, 0);
    EXPECT_EQ(first.process().wait(), 0);
}

TEST(ListeningProgram, RefusesAFolderOthersCanEnterAndWarnsOfTcpWithoutAKey) {
    test_support::runner::PrivateFolder folder;
    const std::string open = folder.path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // mkdir applies the umask, so asking it for 0777 could give 0755, for instance. chmod sets the
    // exact mode that the message has to quote.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    Process refused(RUNNER_TEST_PROGRAM, {"--nox-listen", "ipc://" + open + "/control"});
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(
        refused.err.find("the folder " + open + " can be entered or written by other users (mode 0777)"),
        std::string::npos)
        << refused.err;

    // The star lets the system choose a free port. Just the warning is awaited here; the program
    // is then left to the destructor.
    Process tcp(RUNNER_TEST_PROGRAM, {"--nox-listen", "tcp://127.0.0.1:*"});
    EXPECT_TRUE(tcp.waitForOutput("without a CURVE key: any account on this machine can connect")) << tcp.err;
}

// Standard input stays open after the one command, so the run goes on while its key file is
// examined.
TEST(Ctl, RunOverTcpGivesTheProgramASecretKeyOfItsOwnAndUsesThePublicKey) {
    Process run(GLIMMERPANE_CTL, {"run", "--tcp", "--program", RUNNER_TEST_PROGRAM, "--set", "Join:a=9"},
                "get Join:a\n", true);
    // The controller speaks with the program over the encrypted link.
    ASSERT_TRUE(run.waitForOutput("9\n")) << run.err;

    // The program's command line names the key, which only the user can read.
    pid_t child = 0;
    std::vector<std::string> arguments;
    // Retries until a child exists and its command line can be read. The kernel separates the
    // arguments with zero bytes, hence the delimiter of getline.
    for (int attempt = 0; attempt < 200 && arguments.empty(); ++attempt) {
        std::ifstream children("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) +
                               "/children");
        if (children >> child) {
            std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
            std::string argument;
            while (std::getline(cmdline, argument, '\0')) arguments.push_back(argument);
        }
        if (arguments.empty()) std::this_thread::sleep_for(50ms);
    }
    // Gives the argument following the option, or an empty string if the option is absent or comes
    // last.
    auto after = [&](const std::string &option) {
        auto it = std::find(arguments.begin(), arguments.end(), option);
        return it != arguments.end() && it + 1 != arguments.end() ? *(it + 1) : std::string();
    };
    EXPECT_EQ(after("--nox-control").rfind("tcp://127.0.0.1:", 0), 0u);
    const std::string keyFile = after("--nox-curve-secret-key");
    ASSERT_FALSE(keyFile.empty());
    struct stat key {};
    ASSERT_EQ(stat(keyFile.c_str(), &key), 0);
    // The mask removes the file type: a regular file's 0100600 becomes 0600. The folder holding
    // the key is checked the same way, its path being everything before the last slash.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(stat(keyFile.substr(0, keyFile.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 0) << run.err;
    EXPECT_NE(stat(keyFile.c_str(), &key), 0) << "the key goes with the run";
}

TEST(RunnerLinkOfTheRealProgram, ASourceNameTheSenderRefusesIsReportedOnceAsTheNodesFailure) {
    namespace runner = test_support::runner;
    // NDI on loopback, with a registry of this program's own, which the program inherits.
    ASSERT_FALSE(test_support::ndi::registryDir().empty());
    runner::PrivateFolder folder;
    const std::string endpoint = folder.endpoint("control");
    Process program(GLIMMERPANE_PATH, {"--nox-listen", endpoint});
    runner::Peer peer(30000);
    peer.connect(endpoint);
    runner::Json hello = peer.request(R"({"op":"hello"})");
    ASSERT_TRUE(hello && runner::okOf(hello.get())) << program.err;
    peer.connectTelemetry(runner::text(hello.get(), "telemetry"));
    peer.subscribe("nodeFailed");
    peer.subscribe("nodeExecutionFinished");
    ASSERT_TRUE(peer.waitFor("nodeExecutionFinished", "node", "SendNDIVideo", 30s)) << program.err;
    // The controller's view follows too, from its first once-a-second line on (its subscription is in).
    Process watch(GLIMMERPANE_CTL, {"--endpoint", endpoint, "watch", "--duration", "120"});
    ASSERT_TRUE(watch.waitForOutput("events ", 30s)) << watch.err;

    // The sender refuses a name of 500,000 characters; the node tries it again at most once a second, with
    // the frames that keep coming, and reports it once.
    const std::string refused(500000, 'x');
    // Takes the value as JSON text, so callers add the quotes themselves. The result tells whether
    // the program accepted the setting, not whether a sender could be made from it.
    auto setName = [&](const std::string &json) {
        return runner::okOf(
            peer.request(R"({"op":"set","port":"SendNDIVideo:sourceName","value":)" + json + "}").get());
    };
    // Gathers failures in two phases: up to 30 seconds for the first one, then `quiet` seconds
    // counted from it to catch repeats. Later failures don't extend the time. If `frames` is not
    // null, it also counts the sender node's finished runs over both phases.
    auto failuresWithin = [&](std::chrono::seconds quiet, size_t *frames) {
        std::vector<runner::Json> failures;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<runner::TelemetryMessage> message = peer.next(left);
            if (!message) break;
            if (message->topic == "nodeExecutionFinished" && frames &&
                runner::text(message->body.get(), "node") == "SendNDIVideo")
                ++*frames;
            if (message->topic != "nodeFailed") continue;
            failures.push_back(std::move(message->body));
            if (failures.size() == 1) deadline = std::chrono::steady_clock::now() + quiet;
        }
        return failures;
    };
    ASSERT_TRUE(setName("\"" + refused + "\""));
    size_t frames = 0;
    // With a retry at most once a second, 4 seconds leave room for several, so a report for each
    // try would give more than one failure.
    std::vector<runner::Json> failures = failuresWithin(4s, &frames);
    ASSERT_EQ(failures.size(), 1u);
    // A single failure proves nothing unless the node ran again, so at least two finished runs are
    // required.
    EXPECT_GE(frames, 2u) << "the node had no chance to try again";
    EXPECT_EQ(runner::text(failures[0].get(), "node"), "SendNDIVideo");
    const std::string message = runner::text(failures[0].get(), "message");
    EXPECT_EQ(message.rfind("Couldn't create NDI sender: name \"xxx", 0), 0u) << message;
    // The message has to state the full length of the name while staying within 1024 bytes itself,
    // so the name can only appear cut short.
    EXPECT_NE(message.find("(500000 bytes)"), std::string::npos) << message;
    EXPECT_LE(message.size(), 1024u);
    EXPECT_TRUE(watch.waitForOutput("SendNDIVideo failed: Couldn't create NDI sender: name \"xxx", 10s))
        << watch.out;

    // Once a sender is made again, the same refusal is a new failure.
    ASSERT_TRUE(setName("\"Ctl Failure Test\""));
    ASSERT_TRUE(peer.waitFor("nodeExecutionFinished", "node", "SendNDIVideo", 30s));
    ASSERT_TRUE(setName("\"" + refused + "\""));
    EXPECT_EQ(failuresWithin(2s, nullptr).size(), 1u);

    ASSERT_TRUE(runner::okOf(peer.request(R"({"op":"stop"})").get()));
    EXPECT_EQ(program.wait(), 0) << program.err;
    // Waits for the watcher after the program has stopped, which also collects its remaining
    // output before the lines are counted.
    watch.wait();
    size_t lines = 0;
    // Each search starts one character past the previous match. Two refusals must give two lines,
    // however often the node tried in between.
    for (size_t at = 0; (at = watch.out.find("SendNDIVideo failed: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << watch.out;
}
