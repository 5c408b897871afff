// Two processes on loopback, and the runtime loader choosing its backend in a fresh process each time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/ndi/NoxNdiNet.hh"
#include "tests/ndi/NdiTestEnvironment.hh"
#include "tests/support/TemporaryFolder.h"

using namespace test_support;
using namespace test_support::ndi;

namespace {

// Cleared for each peer so that a setting in the shell running the tests can't pick the child's
// backend. A variable the child needs has to be passed in `env`, even if the test process has it
// set.
const std::vector<std::string> kLoaderVariables = {"GLIMMERPANE_NDI_BACKEND", "NDI_RUNTIME_DIR_V6",
                                                   "NDI_RUNTIME_DIR_V5", "LD_LIBRARY_PATH"};

/// A peer with the loader's variables cleared, then set as given.
std::unique_ptr<ChildProcess> peer(const std::vector<std::string> &args,
                                   const std::vector<std::string> &env = {}) {
    // The child gets only the environment changes named here, so each call starts the loader's
    // choice afresh. A failed start is recorded without ending the test, and the caller's next
    // wait on the child then has to report it.
    auto child = std::make_unique<ChildProcess>(NDI_TEST_PEER, args, env, kLoaderVariables);
    EXPECT_TRUE(child->started());
    return child;
}

// The index goes both into the pixels and into the metadata, so a receiver can read it from the
// text and rebuild the exact frame to compare, whichever frames it happened to get. The frame is
// 64 x 32 BGRA, so 256 bytes a row and 8192 in all.
void sendPattern(NDIlib_send_instance_t sender, uint32_t index) {
    std::vector<uint8_t> pixels = patternFrame(64 * 4, 32, index);
    const std::string metadata = "<frame index=\"" + std::to_string(index) + "\"/>";
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_BGRA, 64, 32, pixels.data());
    // The frame only borrows the text and the pixels. Both are locals that outlive the synchronous
    // send below, which is what makes the pointers valid for it.
    frame.p_metadata = metadata.c_str();
    NDIlib_send_send_video_v2(sender, &frame);
}

}  // namespace

/// Streams pattern frames to a `receive` peer until it answers with its tally and metadata, then says bye.
void serveReceivingPeer(NDIlib_send_instance_t sender, ChildProcess &child) {
    // An ASSERT in a helper returns from the helper alone, not from the test that called it. Both
    // callers make this their last step, so nothing runs on after a failure here.
    ASSERT_TRUE(waitForConnections(sender, 1, 15s)) << child.output();
    NDIlib_tally_t tally{};
    // Keep sending until the child has its frames and says so with its tally.
    ASSERT_TRUE(pollUntil(
        [&, index = 0u]() mutable {
            // The counter lives in the lambda itself, hence `mutable`: every poll sends a new
            // frame, numbered 0, 1, 2 and so on.
            sendPattern(sender, index++);
            // Waits up to 20 ms for a tally change, which also paces the sending. The loop ends
            // once the child reports itself on program.
            NDIlib_send_get_tally(sender, &tally, 20);
            return tally.on_program;
        },
        20s))
        << child.output();
    NDIlib_metadata_frame_t metadata{};
    // The child's text arrives over the same connection as its tally, and up to 10 seconds are
    // allowed for it. The captured text belongs to the library, so it is compared first and handed
    // back with the free call after.
    ASSERT_EQ(NDIlib_send_capture(sender, &metadata, 10000), NDIlib_frame_type_metadata);
    EXPECT_STREQ(metadata.p_data, "<from-child/>");
    NDIlib_send_free_metadata(sender, &metadata);
    // A length of 0 tells the library to measure the null-terminated text itself. The cast is
    // needed because `p_data` is not const, though sending only reads it.
    NDIlib_metadata_frame_t bye{0, 0, const_cast<char *>("<bye/>")};
    NDIlib_send_send_metadata(sender, &bye);
    // The exit is awaited first, since the connection count can only be expected to fall to zero
    // once the child has let go of its end.
    EXPECT_EQ(child.wait(), 0) << child.output();
    EXPECT_TRUE(waitForConnections(sender, 0));
}

TEST(NdiProcesses, AReceiverInAnotherProcessGetsFramesAndAnswers) {
    SenderPtr sender = makeSender(uniqueName("two processes"));
    ASSERT_TRUE(sender);
    auto child = peer({"receive", NDIlib_send_get_source_name(sender.get())->p_ndi_name, "5"},
                      {"GLIMMERPANE_NDI_BACKEND=builtin"});
    serveReceivingPeer(sender.get(), *child);
}

TEST(NdiProcesses, AReceiverThatCantSeeTheRegistryFindsTheSenderAtAListedAddress) {
    SenderPtr sender = makeSender(uniqueName("listed"));
    ASSERT_TRUE(sender);
    // An empty registry of its own, as on another host: only the listed address can lead to the sender.
    const test_support::TemporaryFolder otherHost("glimmerpane-ndi-other");
    // Three settings work together: the built-in backend, a registry folder with nothing in it,
    // and this sender's real address and port as the only lead. Without the second the child could
    // find the sender through the shared registry and the test would prove nothing about the list.
    auto child = peer({"receive", NDIlib_send_get_source_name(sender.get())->p_ndi_name, "3"},
                      {"GLIMMERPANE_NDI_BACKEND=builtin", "GLIMMERPANE_NDI_REGISTRY_DIR=" + otherHost.path(),
                       "GLIMMERPANE_NDI_EXTRA_IPS=127.0.0.1:" + std::to_string(portOf(sender.get()))});
    serveReceivingPeer(sender.get(), *child);
}

TEST(NdiProcesses, SendersListenOnTheConfiguredPort) {
    // A port that was free a moment ago.
    uint16_t port = 0;
    std::string error;
    // Port 0 lets the system choose a free port, which comes back in `port`. The probe is closed
    // at once so that the child can bind the same number.
    int probe = nox::ndi::listenTcp("127.0.0.1", 0, port, error);
    ASSERT_GE(probe, 0) << error;
    close(probe);
    auto child = peer({"backend"},
                      {"GLIMMERPANE_NDI_BACKEND=builtin", "GLIMMERPANE_NDI_PORT=" + std::to_string(port)});
    EXPECT_EQ(child->wait(), 0) << child->output();
    // The configured port, or one of the next ones if something took it in the meantime.
    nox::ndi::HostPort address;
    // The child has already exited, so this searches the output it left behind. A missing line
    // fails the parse and shows the whole output.
    ASSERT_TRUE(nox::ndi::parseAddress(child->waitForLine("address=").value_or(""), address))
        << child->output();
    EXPECT_EQ(address.host, "127.0.0.1");
    EXPECT_GE(address.port, port);
    // The range is half open: with a configured port of 40000, anything from 40000 to 40099
    // passes.
    EXPECT_LT(address.port, port + 100);
}

TEST(NdiProcesses, ARegistryFolderThatIsNotPrivateIsRefused) {
    // Each a folder someone else could have made or could look into; a sender there can't be created, and
    // the log says why.
    struct Case {
        // `what` labels failures, and `logged` is a piece of text that must occur somewhere in the
        // child's error output. `prepare` is a plain function pointer, so the lambdas can't
        // capture anything and get both paths as arguments.
        const char *what;
        const char *logged;
        bool needsRoot;
        void (*prepare)(const std::string &folder, const std::string &registry);
    };
    const Case cases[] = {
        {"a folder others can open", "must belong to this user and be closed to others", false,
         [](const std::string &, const std::string &registry) {
             mkdir(registry.c_str(), 0700);
             // The mode given to mkdir is cut down by the umask, while chmod sets it exactly, so
             // the folder really is open to others whatever the umask of the test run.
             chmod(registry.c_str(), 0755);
         }},
        {"a symbolic link to a private folder", "is a symbolic link", false,
         [](const std::string &folder, const std::string &registry) {
             // The target is itself private and owned by this user, so the link is the only thing
             // left to object to.
             mkdir((folder + "/real").c_str(), 0700);
             symlink((folder + "/real").c_str(), registry.c_str());
         }},
        {"a dangling symbolic link", "is a symbolic link", false,
         [](const std::string &folder, const std::string &registry) {
             symlink((folder + "/nowhere").c_str(), registry.c_str());
         }},
        {"another user's folder", "must belong to this user", true,
         [](const std::string &, const std::string &registry) {
             mkdir(registry.c_str(), 0700);
             // The mode stays 0700, so the owner is the only thing wrong with this folder. The
             // result is stored only to quiet the compiler about an unused return value.
             [[maybe_unused]] int ignored = chown(registry.c_str(), 65534, 65534);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            // Only root can give a folder away; as anyone else, this case can't be set up.
            continue;
        }
        // A new parent for every case, so that what one `prepare` leaves behind can't make the
        // next one's mkdir or symlink fail.
        const test_support::TemporaryFolder folder("glimmerpane-ndi-refused");
        const std::string registry = folder.path() + "/registry";
        c.prepare(folder.path(), registry);
        auto child = peer({"backend"},
                          {"GLIMMERPANE_NDI_BACKEND=builtin", "GLIMMERPANE_NDI_REGISTRY_DIR=" + registry});
        // Being refused a sender is not an error for the peer: it still exits with 0, reports
        // `create=0` on its output and leaves the reason in its error output.
        EXPECT_EQ(child->wait(), 0) << child->output();
        EXPECT_EQ(child->waitForLine("create="), "0");
        EXPECT_NE(child->errorOutput().find(c.logged), std::string::npos) << child->errorOutput();
    }
}

TEST(NdiProcesses, EntriesPlantedInTheRegistryAreIgnoredWithALogLine) {
    // A sender that is alive, and beside its entry: a symbolic link under an entry's name pointing at a
    // copy of it (which a finder must not follow), and a file that is not a regular file.
    const std::string name = uniqueName("planted");
    SenderPtr sender = makeSender(name);
    ASSERT_TRUE(sender);
    const test_support::TemporaryFolder elsewhere("glimmerpane-ndi-elsewhere");
    const std::string copy = elsewhere.path() + "/copy.source";
    {
        FILE *f = fopen(copy.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // A complete entry with the pid of this very process, so neither its format nor a dead
        // owner gives a reason to skip it. The name is a marker searched for in the results below.
        fprintf(f, "glimmerpane-ndi 1\npid %d\nport 9\naddress 127.0.0.1\nname planted twin\ngroups public\n",
                static_cast<int>(getpid()));
        fclose(f);
    }
    // Held locked, as a live sender holds its entry: followed, the link would read as a live sender.
    const int held = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string link = registryDir() + "/00000000deadbeef.source";
    const std::string fifo = registryDir() + "/00000000feedf00d.source";
    ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a finder that simply
    // opened every entry would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Only the scan is captured, so the log checked below holds the lines written while the
    // registry was being read.
    testing::internal::CaptureStderr();
    const std::vector<std::string> seen = visibleSources(nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    // The planted entries go before the results are checked, so a failing check can't leave them
    // in the registry. The lock is held until after the scan, because releasing it earlier would
    // make the copy look like a dead sender's entry.
    unlink(link.c_str());
    unlink(fifo.c_str());
    close(held);

    bool sawSender = false;
    for (const std::string &source : seen) {
        EXPECT_EQ(source.find("planted twin"), std::string::npos);
        sawSender = sawSender || source.find(name) != std::string::npos;
    }
    // Ignoring the planted entries must not cut the scan short: the genuine sender beside them
    // still has to be listed.
    EXPECT_TRUE(sawSender);
    EXPECT_NE(log.find("00000000deadbeef.source in the NDI registry: it is a symbolic link"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("00000000feedf00d.source in the NDI registry: it is not a regular file"),
              std::string::npos)
        << log;
}

TEST(NdiProcesses, AReceiverProcessKilledMidStreamIsDroppedByTheSender) {
    SenderPtr sender = makeSender(uniqueName("killed"));
    ASSERT_TRUE(sender);
    auto child = peer({"sink", NDIlib_send_get_source_name(sender.get())->p_ndi_name},
                      {"GLIMMERPANE_NDI_BACKEND=builtin"});
    ASSERT_TRUE(waitForConnections(sender.get(), 1, 15s));
    // One full-HD frame is 1920 * 1080 * 4 = 8,294,400 bytes. Starting from `size_t` makes the
    // whole product use that type.
    std::vector<uint8_t> pixels(size_t{1920} * 1080 * 4, 0x40);
    NDIlib_video_frame_v2_t frame = videoFrame(NDIlib_FourCC_video_type_BGRA, 1920, 1080, pixels.data());
    NDIlib_send_send_video_v2(sender.get(), &frame);
    // The child has to confirm a frame before it is killed, otherwise the kill might land before
    // any streaming began.
    ASSERT_TRUE(child->waitForLine("got")) << child->output();
    // About 25 MB more are sent without waiting for any answer, so the kill is likely to come
    // while data is still under way.
    for (int i = 0; i < 3; ++i) NDIlib_send_send_video_v2(sender.get(), &frame);
    child->kill();
    EXPECT_TRUE(waitForConnections(sender.get(), 0));
    NDIlib_send_send_video_v2(sender.get(), &frame);  // still fine
}

TEST(NdiProcesses, ANameHeldByAKilledProcessIsFreeAgain) {
    const std::string name = uniqueName("held");
    auto child = peer({"hold", name}, {"GLIMMERPANE_NDI_BACKEND=builtin"});
    ASSERT_TRUE(child->waitForLine("ready")) << child->output();
    // The sender handle is empty when the name is taken, so this checks that a name is exclusive
    // across processes and not just within one.
    EXPECT_FALSE(makeSender(name));  // alive in the other process
    child->kill();
    // The dead process's entry is ignored by finders and replaced by the next sender.
    for (const std::string &seen : visibleSources(nullptr)) EXPECT_EQ(seen.find(name), std::string::npos);
    // The handle is a temporary, so the new sender is destroyed again at the end of this
    // statement.
    EXPECT_TRUE(makeSender(name));
}

// ---- The loader, each case in a fresh process

TEST(NdiLoader, ChoosesTheBackendAsConfigured) {
    // libndi.so.5 in a folder of its own: the built-in transport's runtime under the older name.
    const std::string v5 = registryDir() + "-v5";
    // The folder sits beside the registry, not inside it, so that the link isn't met by anything
    // reading the registry.
    mkdir(v5.c_str(), 0700);
    symlink((std::string(NDI_BUILTIN_RUNTIME_DIR) + "/libndi.so.6").c_str(), (v5 + "/libndi.so.5").c_str());

    const std::string builtinV6 = std::string(NDI_BUILTIN_RUNTIME_DIR) + "/libndi.so.6";
    struct Case {
        // `kind` and `path` must match the peer's lines exactly, while `reason` only has to occur
        // somewhere in its line. `env` is all the child gets of the loader's variables, the rest
        // being cleared by `peer`.
        const char *what;
        std::vector<std::string> env;
        const char *kind;
        std::string path;
        const char *reason;
    } cases[] = {
        {"runtime from NDI_RUNTIME_DIR_V6",
         {"NDI_RUNTIME_DIR_V6=" NDI_BUILTIN_RUNTIME_DIR},
         "runtime",
         builtinV6,
         "NDI_RUNTIME_DIR_V6"},
        {"forced built-in",
         {"NDI_RUNTIME_DIR_V6=" NDI_BUILTIN_RUNTIME_DIR, "GLIMMERPANE_NDI_BACKEND=builtin"},
         "builtin",
         "",
         "GLIMMERPANE_NDI_BACKEND=builtin"},
        {"runtime from NDI_RUNTIME_DIR_V5 when V6 has none",
         {"NDI_RUNTIME_DIR_V6=/nonexistent", "NDI_RUNTIME_DIR_V5=" + v5},
         "runtime",
         v5 + "/libndi.so.5",
         "NDI_RUNTIME_DIR_V5"},
        {"runtime from the library path",
         {"LD_LIBRARY_PATH=" NDI_BUILTIN_RUNTIME_DIR},
         "runtime",
         "libndi.so.6",
         "library path"},
        {"built-in when the folder has no runtime",
         {"NDI_RUNTIME_DIR_V6=/nonexistent"},
         "builtin",
         "",
         "/nonexistent/libndi.so.6"},
        {"built-in when the runtime lacks functions",
         {"NDI_RUNTIME_DIR_V6=" NDI_STUB_INCOMPLETE_DIR},
         "builtin",
         "",
         "lacks NDIlib_"},
        {"built-in when the runtime won't initialise",
         {"NDI_RUNTIME_DIR_V6=" NDI_STUB_REFUSING_DIR},
         "builtin",
         "",
         "NDIlib_initialize failed"},
        {"nothing when the runtime is forced and missing",
         {"NDI_RUNTIME_DIR_V6=" NDI_STUB_REFUSING_DIR, "GLIMMERPANE_NDI_BACKEND=runtime"},
         "none",
         "",
         "GLIMMERPANE_NDI_BACKEND=runtime"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto child = peer({"backend"}, c.env);
        // The peer exits with 0 whichever backend it ends up with, even none, so the choice is
        // read from its printed lines and not from its exit code.
        ASSERT_EQ(child->wait(), 0) << child->output();
        EXPECT_EQ(child->waitForLine("kind="), c.kind) << child->output();
        EXPECT_EQ(child->waitForLine("path="), c.path);
        EXPECT_NE(child->waitForLine("reason=").value_or("").find(c.reason), std::string::npos)
            << child->output();
        // strcmp gives 0 for equal strings, so a kind of "none" expects "0" and any other kind
        // expects "1": a sender can be created exactly when there is a backend.
        EXPECT_EQ(child->waitForLine("create="), std::string(strcmp(c.kind, "none") ? "1" : "0"));
    }
    // rmdir removes only empty folders, so the link has to go first.
    unlink((v5 + "/libndi.so.5").c_str());
    rmdir(v5.c_str());
}

TEST(NdiLoader, TheLoadedRuntimeServesEveryCall) {
    // No backend is forced here; the runtime folder alone leads the loader to it. The `kind=`
    // check below makes sure the loopback ran through the loaded runtime and not through the
    // built-in fallback.
    auto child = peer({"loopback", uniqueName("loaded")}, {"NDI_RUNTIME_DIR_V6=" NDI_BUILTIN_RUNTIME_DIR});
    EXPECT_EQ(child->wait(), 0) << child->output();
    EXPECT_EQ(child->waitForLine("kind="), "runtime");
    EXPECT_TRUE(child->waitForLine("loopback=ok")) << child->output();
}

TEST(NdiLoader, ASenderServedByTheLoadedRuntimeReachesABuiltInReceiver) {
    auto child =
        peer({"send", uniqueName("runtime sender"), "3"}, {"NDI_RUNTIME_DIR_V6=" NDI_BUILTIN_RUNTIME_DIR});
    EXPECT_EQ(child->waitForLine("kind="), "runtime");
    // Read while the child is still running, since the receiver below needs the name of a live
    // sender.
    const std::optional<std::string> source = child->waitForLine("source=");
    ASSERT_TRUE(source) << child->output();
    NDIlib_recv_create_v3_t settings{};
    // The settings only point at the name, so `source` must stay alive until the receiver has been
    // created.
    settings.source_to_connect_to.p_ndi_name = source->c_str();
    // Asks for the frames without conversion, so that the pixels can be compared byte for byte
    // with the pattern.
    settings.color_format = NDIlib_recv_color_format_fastest;
    ReceiverPtr receiver(NDIlib_recv_create_v3(&settings));
    int frames = 0;
    ASSERT_TRUE(pollUntil(
        [&] {
            NDIlib_video_frame_v2_t video{};
            // Null for audio and metadata means only video is wanted. Each call waits at most 50
            // ms, so the poll's own limit stays in charge.
            if (NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, nullptr, 50) ==
                NDIlib_frame_type_video) {
                // The peer sends bottom-up memory with a negative stride; rows arrive top-down.
                unsigned index = 0;
                EXPECT_TRUE(video.p_metadata &&
                            sscanf(video.p_metadata, "<frame index=\"%u\"/>", &index) == 1);
                // The expected frame is built from the index that arrived, not from a local count,
                // so frames missed before or between captures don't matter.
                std::vector<uint8_t> expected = patternFrame(64 * 4, 32, index);
                EXPECT_EQ(memcmp(video.p_data, expected.data(), expected.size()), 0);
                NDIlib_recv_free_video_v2(receiver.get(), &video);
                ++frames;
            }
            // Each poll captures at most one frame, so the count can't step over 3.
            return frames == 3;
        },
        20s))
        << child->output();
    NDIlib_tally_t tally{true, false};
    NDIlib_recv_set_tally(receiver.get(), &tally);
    NDIlib_metadata_frame_t metadata{0, 0, const_cast<char *>("<hi/>")};
    // Sending reports false while there is no connection to carry the text, so it is retried until
    // it has been accepted.
    ASSERT_TRUE(pollUntil([&] { return NDIlib_recv_send_metadata(receiver.get(), &metadata); }));
    // The child is expected to finish after it has seen both the tally and the text. Its output is
    // searched only then, when both lines must be there.
    EXPECT_EQ(child->wait(), 0) << child->output();
    EXPECT_TRUE(child->waitForLine("tally=program"));
    EXPECT_EQ(child->waitForLine("metadata="), "<hi/>");
}
