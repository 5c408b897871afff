// The runner link with a real ZeroMQ peer over ipc, against the test composition running in this process:
// every op, each error reply, telemetry by topic during events, pause and resume, stop, the death of the
// runner, listening instead of connecting, CURVE, and floods of requests and of malformed messages.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/heap/NoxResources.h"
#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxEventLoop.h"
#include "runtime/core/NoxRunnerLink.hh"
#include "runtime/core/NoxRunnerProtocol.hh"
#include "tests/heap/TestCompositionHooks.h"
#include "tests/runner/RunnerPeer.h"
#include "tests/support/RuntimeFixture.h"
#include "tests/support/TestCompositionLibrary.h"

using namespace std::chrono_literals;
using namespace test_support::runner;

namespace {

using test_support::Gate;

// What a test varies when it starts the runtime. An empty `listen` means the peer binds both
// channels and the link connects to them; otherwise the link binds and the test connects the peer
// itself. `runnerPipe` is the read end of a pipe whose write end the test keeps, so closing that
// write end plays the runner's death. The test owns both descriptors and closes them itself.
struct StartOptions {
    bool paused = false;
    int runnerPipe = -1;
    bool continueIfRunnerDies = false;
    // Members without an initialiser of their own would make GCC warn about every designated
    // initialiser that leaves them out.
    std::string listen{};  ///< bind this instead of connecting to the peer's channels
    std::string curveKeyFile{};
};

// Runs the test composition in this process and plays its runner through `peer`. A test calls
// `start()` or `startListeningAndConnect()`, usually `followTelemetry()` to be sure messages
// arrive, and then sends requests. Hooks capture locals of the test by reference, so a test that
// sets one has to call `stop()` before those locals go out of scope.
class RunnerLinkTest : public test_support::RuntimeFixture {
protected:
    // The library is given the address of `hooks`, not a copy, so a test may still assign
    // `hooks.joined` after this, before it calls `start()`.
    void SetUp() override { composition_.load(TEST_COMPOSITION_PATH, &hooks); }

    void TearDown() override {
        // The base teardown comes first because the runtime executes code from the composition
        // library, which is unloaded last. The link options are set through a static call and not
        // on one runtime state, so they are cleared here to keep them from reaching the next test.
        RuntimeFixture::TearDown();
        NoxRuntimeState::setRunnerLinkOptions(nullptr, nullptr);
        composition_.unload();
    }

    /// Starts the composition as the program does, with the peer bound as the runner (or the link
    /// listening).
    void start(const StartOptions &options = {}) {
        // Declared outside the branch because the `c_str()` pointers handed to `startRuntime` must
        // stay valid until that call returns.
        std::string control, telemetry;
        if (options.listen.empty()) {
            control = folder.endpoint("control");
            telemetry = folder.endpoint("telemetry");
            // Bound before the runtime starts, so both endpoints already exist when the link
            // connects to them.
            peer.bind(control, telemetry);
        }
        // Must come before `startRuntime`, since the link is opened while the runtime starts and
        // takes its listening endpoint and key file from here.
        NoxRuntimeState::setRunnerLinkOptions(options.listen.c_str(), options.curveKeyFile.c_str());
        // With a listening endpoint both channel arguments are null, so that the link has nothing
        // to connect to and only binds.
        startRuntime(handle(), {.paused = options.paused,
                                .control = options.listen.empty() ? control.c_str() : nullptr,
                                .telemetry = options.listen.empty() ? telemetry.c_str() : nullptr,
                                .runnerPipe = options.runnerPipe,
                                .continueIfRunnerDies = options.continueIfRunnerDies});
    }
    void stop() { stopRuntime(); }

    /// Starts the composition with the link listening at `endpoint`, connects the peer to it as a client
    /// does and follows the telemetry channel its hello names (`telemetry`, when given, receives it).
    void startListeningAndConnect(const std::string &endpoint, std::string *telemetry = nullptr) {
        // A fatal assertion only returns from the function it stands in. Without this wrapper a
        // failure inside `start()` would let the code below go on against a runtime that isn't
        // there; callers wrap this helper for the same reason.
        ASSERT_NO_FATAL_FAILURE(start({.listen = endpoint}));
        peer.connect(endpoint);
        Json hello = peer.request(R"({"op":"hello"})");
        ASSERT_TRUE(hello && okOf(hello.get()));
        // The telemetry endpoint is taken from the reply and not computed here, because for TCP
        // the port is known only once the link has bound it.
        peer.connectTelemetry(text(hello.get(), "telemetry"));
        if (telemetry) *telemetry = text(hello.get(), "telemetry");
    }

    /// Subscribes to `topic` and waits until telemetry flows (subscriptions reach the program
    /// asynchronously): fires the start trigger until its event's end is seen.
    void followTelemetry(const std::string &topic = "") {
        // The topic is subscribed before `eventFinished`. ZeroMQ keeps the order of subscriptions
        // on one connection, so once an `eventFinished` arrives the topic asked for is in force as
        // well. ZeroMQ matches topics by prefix, so the default empty topic follows everything.
        // The peer also follows `eventFinished` afterwards, whatever topic was asked for.
        peer.subscribe(topic);
        peer.subscribe("eventFinished");
        bool flowing = false;
        // Up to 50 tries of 200 ms each, so about ten seconds before giving up. Each try fires a
        // real start event: unless the composition is paused, a test that counts events must allow
        // for an unknown number of them.
        for (int attempt = 0; attempt < 50 && !flowing; ++attempt) {
            ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
            flowing = peer.waitFor("eventFinished", "", "", 200ms);
        }
        ASSERT_TRUE(flowing);
        // Removes what the attempts above left behind, so that the next message a test reads comes
        // from its own action.
        peer.drain();
    }

    // Reads a port over the link, as a runner would. The names are pasted into the JSON without
    // escaping, so pass only plain ones. A missing reply becomes a text that no expected value
    // equals, which makes the comparison fail readably instead of crashing on a null reply.
    std::string value(const std::string &port, const std::string &form = "json") {
        Json reply = peer.request(R"({"op":"get","port":")" + port + R"(","form":")" + form + R"("})");
        return reply ? text(reply.get(), "value") : "(no reply)";
    }

    // Asks the runtime directly, not over the link, whether it would send a data summary for this
    // port. That shows the decision itself, without waiting for a message that may never come.
    // Needs a started runtime, because it uses `state`.
    bool wantsData(const char *port) {
        NoxCompositionState compositionState{state, "Top"};
        return noxShouldSendPortDataTelemetry(&compositionState, port);
    }

    PrivateFolder folder;
    Peer peer;
    TestCompositionHooks hooks;

    // Fires through the library, bypassing the link, so the event carries its value at once and no
    // reply has to be awaited between two calls.
    void fire(int64_t value) { composition_.fire(value); }
    void *handle() const { return composition_.handle(); }

private:
    // Declared last and so destroyed first: the library holds a pointer to `hooks`, which must
    // outlive it.
    test_support::TestCompositionLibrary composition_;
};

}  // namespace

TEST_F(RunnerLinkTest, HelloNamesTheProtocolTheCompositionAndTheProcess) {
    start();
    Json reply = peer.request(R"({"op":"hello"})");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(okOf(reply.get()));
    EXPECT_EQ(text(reply.get(), "protocol"), "1");
    EXPECT_EQ(text(reply.get(), "composition"), "Test Composition");
    // The composition runs inside the test process, so the process it names is this one.
    EXPECT_EQ(text(reply.get(), "pid"), std::to_string(getpid()));
}

TEST_F(RunnerLinkTest, PortsListsEveryPortWithItsTypeAndRole) {
    start();
    Json reply = peer.request(R"({"op":"ports"})");
    ASSERT_TRUE(reply && okOf(reply.get()));
    json_object *ports = json_object_object_get(reply.get(), "ports");
    // The exact number of ports in the test composition; adding or removing a port there means
    // changing this number.
    ASSERT_EQ(json_object_array_length(ports), 15u);
    std::map<std::string, std::pair<std::string, std::string>> listed;
    for (size_t i = 0; i < json_object_array_length(ports); ++i) {
        json_object *port = json_object_array_get_idx(ports, i);
        // Keyed by port name, so the checks below don't depend on the order of the list. A type
        // that is JSON null reads as "(null)", which is how ports that carry events without data
        // show up.
        listed[text(port, "port")] = {text(port, "type"), text(port, "role")};
    }
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(listed["Source:fired"], Entry("NoxInteger", "trig"));
    EXPECT_EQ(listed["Starter:started"], Entry("(null)", "trig"));
    EXPECT_EQ(listed["Source:refresh"], Entry("(null)", "ev-in"));
    EXPECT_EQ(listed["Join:a"], Entry("NoxInteger", "in"));
    EXPECT_EQ(listed["Double:doubled"], Entry("NoxInteger", "out"));
}

TEST_F(RunnerLinkTest, GetAnswersEachFormAndNullForAPortWithoutData) {
    start();
    // Sets a value other than the initial one, so that the answers below can't be right by
    // accident. A plain integer is written the same in all three forms, which lets one expected
    // text serve the whole loop.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"set","port":"Join:b","value":12})").get()));
    for (const char *form : {"summary", "json", "interprocess"})
        EXPECT_EQ(value("Join:b", form), "12") << form;
    Json byDefault = peer.request(R"({"op":"get","port":"Join:b"})");
    EXPECT_EQ(text(byDefault.get(), "value"), "12");

    Json eventOnly = peer.request(R"({"op":"get","port":"Starter:started"})");
    ASSERT_TRUE(eventOnly && okOf(eventOnly.get()));
    json_object *nothing = nullptr;
    // json-c represents a JSON null as a null pointer, so a plain lookup can't tell a null member
    // from an absent one. The `_ex` form returns whether the member exists: it has to be there,
    // and be null.
    EXPECT_TRUE(json_object_object_get_ex(eventOnly.get(), "value", &nothing));
    EXPECT_EQ(nothing, nullptr);
}

TEST_F(RunnerLinkTest, SetStoresTheValueThroughTheCompositionAndReportsTheInput) {
    start();
    followTelemetry("inputPortsUpdated");
    ASSERT_TRUE(okOf(peer.request(R"({"op":"set","port":"Join:a","value":42})").get()));
    EXPECT_EQ(value("Join:a"), "42");
    // Setting an input starts no event here, so after the drain in `followTelemetry` the first
    // message has to be the update for `Join:a`. `next()` waits for it, because telemetry travels
    // on another channel than the reply and may come later.
    std::optional<TelemetryMessage> update = peer.next();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->topic, "inputPortsUpdated");
    EXPECT_EQ(text(update->body.get(), "port"), "Join:a");
    EXPECT_EQ(text(update->body.get(), "data"), "true");
}

TEST_F(RunnerLinkTest, FireStartsAnEventWhoseTelemetryArrivesByTopic) {
    // Atomic because the hook runs on a thread of the runtime while the test reads the value on
    // its own.
    std::atomic<int64_t> joined{0};
    hooks.joined = [&](int64_t sum) { joined.store(sum); };
    start();
    followTelemetry();
    // Setting and firing are separate requests: the first stores 20 in the port, the second sends
    // an event that carries no data. That is why the update checked below has `event` true but
    // `data` false.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"set","port":"Source:fired","value":20})").get()));
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Source:fired"})").get()));

    std::vector<std::string> seen;
    // Ends at the event's end, or when `next()` times out and returns nothing. In the second case
    // the check of the last entry below fails instead of the loop hanging.
    while (std::optional<TelemetryMessage> message = peer.next()) {
        json_object *body = message->body.get();
        if (message->topic == "outputPortsUpdated") {
            EXPECT_EQ(nox::compactJson(body),
                      R"({"port":"Source:fired","event":true,"data":false,"summary":null})");
        }
        std::string what = message->topic;
        // `rfind` with position 0 is a prefix test, so both the started and the finished topic get
        // the node's name appended, as in "nodeExecutionStarted Join".
        if (message->topic.rfind("nodeExecution", 0) == 0) what += " " + text(body, "node");
        seen.push_back(what);
        if (message->topic == "eventFinished") break;
    }
    EXPECT_EQ(joined.load(), 61);  // 2 × 20 + (20 + 1)
    // Looks each entry up without regard to order, since `Double` and `Increment` both work from
    // the same event and neither has to come first. Only the end of the event has a fixed place,
    // checked after this.
    for (const char *expected :
         {"outputPortsUpdated", "nodeExecutionStarted Double", "nodeExecutionFinished Double",
          "nodeExecutionStarted Increment", "nodeExecutionFinished Increment", "nodeExecutionStarted Join",
          "nodeExecutionFinished Join", "eventFinished"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
    EXPECT_EQ(seen.back(), "eventFinished");
    stop();  // before the hook's counter goes
}

TEST_F(RunnerLinkTest, AnEventDroppedWhileAnotherEntersIsPublished) {
    Gate gate;
    // Whatever event reaches `Join` blocks there until the gate opens, which lets the test arrange
    // three events at known places instead of relying on timing.
    hooks.joined = [&](int64_t) { gate.wait(); };
    start();
    followTelemetry("eventDropped");
    fire(1);  // holds Join
    fire(2);  // waits for Join while it enters
    fire(3);  // dropped
    EXPECT_TRUE(peer.waitFor("eventDropped", "port", "Source:fired"));
    // Opened only after the drop has been seen, since opening it earlier could let the third event
    // through. It also has to open before `stop()`, because a node blocked in the hook can't
    // finish.
    gate.open();
    stop();  // the held events end before the gate goes
}

TEST_F(RunnerLinkTest, ASubscriberGetsOnlyTheTopicsItAskedFor) {
    start();
    followTelemetry("eventFinished");
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    std::optional<TelemetryMessage> message = peer.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->topic, "eventFinished");
    EXPECT_NE(text(message->body.get(), "event"), "(null)");
    // The event also ran nodes, whose telemetry goes out under other topics. Silence after the one
    // message shows that those were not delivered to this subscriber.
    EXPECT_FALSE(peer.next(300ms));
}

// A summary needs two things at once: the port was named in a `subscribe` request, and some
// telemetry subscriber follows port updates. The test adds one condition at a time and then takes
// the first away again.
TEST_F(RunnerLinkTest, DataSummariesAreWantedOnlyForSubscribedPortsWhileUpdatesAreFollowed) {
    start();
    EXPECT_FALSE(wantsData("Join:a"));
    ASSERT_TRUE(okOf(peer.request(R"({"op":"subscribe","ports":["Join:a"]})").get()));
    // Subscribed, but nobody follows port updates: still no summaries.
    EXPECT_FALSE(wantsData("Join:a"));
    followTelemetry("outputPortsUpdated");
    EXPECT_TRUE(wantsData("Join:a"));
    EXPECT_FALSE(wantsData("Join:b"));
    ASSERT_TRUE(okOf(peer.request(R"({"op":"unsubscribe","ports":["Join:a"]})").get()));
    EXPECT_FALSE(wantsData("Join:a"));
}

namespace {
// A reporter as the runtime calls it for `resources`: it passes each name and number to `count`,
// together with the context it was given.
void reportTestPool(NoxResourceCountFunction count, void *context) {
    count(context, "textures", 12);
    count(context, "buffers", 3);
}
}  // namespace

TEST_F(RunnerLinkTest, ResourcesAnswersEveryReportedSectionAndTheLinksOwnCounts) {
    NoxResources_setReporter("testPool", reportTestPool);
    start();
    // `Join:a` appears twice on purpose. The count expected below is 2, so a port listed twice is
    // held once.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"subscribe","ports":["Join:a","Join:b","Join:a"]})").get()));
    Json reply = peer.request(R"({"op":"resources"})");
    // Removed straight after the reply and before the assertions, which return from the test when
    // they fail and would leave the reporter registered for later tests.
    NoxResources_setReporter("testPool", nullptr);
    ASSERT_TRUE(reply && okOf(reply.get()));
    json_object *resources = json_object_object_get(reply.get(), "resources");
    ASSERT_TRUE(resources);
    json_object *pool = json_object_object_get(resources, "testPool");
    EXPECT_EQ(nox::compactJson(pool), R"({"textures":12,"buffers":3})");
    json_object *link = json_object_object_get(resources, "runnerLink");
    EXPECT_EQ(text(link, "subscribedPorts"), "2");  // counted per port, not per subscribe
    EXPECT_EQ(text(link, "droppedTelemetry"), "0");
    EXPECT_NE(text(link, "queuedTelemetry"), "(null)");
    json_object *heap = json_object_object_get(resources, "heap");
    // Only the kind of value is checked, because the number of live heap values depends on what
    // the runtime holds at the moment.
    EXPECT_TRUE(json_object_is_type(json_object_object_get(heap, "values"), json_type_int));

    // With the reporter gone its section is missing altogether, not present with zeros.
    Json after = peer.request(R"({"op":"resources"})");
    EXPECT_FALSE(json_object_object_get(json_object_object_get(after.get(), "resources"), "testPool"));
}

/// A host whose composition is not running yet.
class NotRunningHost : public nox::runner::RunnerLinkHost {
public:
    std::string compositionTitle() override { return "Not Yet"; }
    // This answer is what makes the link refuse `ports` with "The composition is not running.",
    // while `hello` and `resources` are still answered.
    bool portsAvailable() override { return false; }
    std::vector<nox::runner::PortDescription> ports() override { return {}; }
    std::optional<nox::runner::PortDescription> port(const std::string &) override { return std::nullopt; }
    std::optional<std::string> portValue(const std::string &, int) override { return std::nullopt; }
    void setPortValue(const std::string &, const std::string &) override {}
    void fireTriggerPort(const std::string &) override {}
    void pause() override {}
    void resume() override {}
    void stop() override {}
};

TEST(RunnerLinkResources, AreAnsweredBeforeTheCompositionRuns) {
    NotRunningHost host;
    std::string error;
    // Opened with default settings, so no endpoint is named. Requests go straight into `handle()`,
    // which returns the reply text, and neither a peer nor a runtime is needed.
    std::unique_ptr<nox::runner::RunnerLink> link = nox::runner::RunnerLink::open({}, host, error);
    ASSERT_TRUE(link) << error;
    auto answer = [&](const std::string &request) {
        return parse(link->handle(request.data(), request.size()));
    };
    EXPECT_EQ(text(answer(R"({"op":"ports"})").get(), "error"), "The composition is not running.");
    Json reply = answer(R"({"op":"resources","extra":[1,2]})");  // other members are ignored, as elsewhere
    ASSERT_TRUE(reply && okOf(reply.get()));
    json_object *resources = json_object_object_get(reply.get(), "resources");
    EXPECT_TRUE(json_object_object_get(resources, "heap"));
    // Compared as text, so the order of the counts is fixed here as well as their names and zeros.
    EXPECT_EQ(nox::compactJson(json_object_object_get(resources, "runnerLink")),
              R"({"queuedTelemetry":0,"queuedTelemetryBytes":0,"droppedTelemetry":0,"subscribedPorts":0,)"
              R"("telemetrySubscribers":0,"telemetryPrefixes":0,"refusedSubscriptions":0})");
}

TEST(RunnerTelemetryQueue, IsBoundedInBytesAndDropsTheOldestFirst) {
    using nox::runner::QueuedTelemetry;
    using nox::runner::TelemetryTopic;
    constexpr size_t overhead = nox::runner::TelemetryQueue::overheadBytes;
    // Each message costs its body plus a fixed overhead, so this bound holds exactly three
    // messages with bodies of 10 bytes. `push` returns how many messages were dropped to keep
    // within it.
    nox::runner::TelemetryQueue queue(3 * (overhead + 10));
    auto push = [&](const std::string &body) {
        return queue.push(QueuedTelemetry{TelemetryTopic::eventFinished, body});
    };
    EXPECT_EQ(push("aaaaaaaaaa"), 0u);
    EXPECT_EQ(push("bbbbbbbbbb"), 0u);
    EXPECT_EQ(push("cccccccccc"), 0u);
    EXPECT_EQ(queue.counts().bytes, 3 * (overhead + 10));
    // With o for the overhead, the bound is 3o + 30. Dropping only the first message would leave
    // 2o + 20 plus the new o + 20, which is 3o + 40 and still too much. Dropping the second as
    // well gives 2o + 30, which fits.
    EXPECT_EQ(push("dddddddddddddddddddd"), 2u);  // twice the size: the two oldest make room
    // A message that could never fit is refused without emptying the queue for it: the two
    // messages already held stay, and the total of dropped ones goes from 2 to 3.
    EXPECT_EQ(push(std::string(4 * (overhead + 10), 'x')), 1u) << "larger than the bound: dropped itself";
    const auto counts = queue.counts();
    EXPECT_EQ(counts.messages, 2u);
    EXPECT_EQ(counts.bytes, 2 * overhead + 30);
    EXPECT_EQ(counts.dropped, 3u);

    // Taking hands over the messages oldest first and empties the queue. The dropped count is a
    // running total and survives it.
    std::deque<QueuedTelemetry> taken = queue.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].body, "cccccccccc");
    EXPECT_EQ(taken[1].body, "dddddddddddddddddddd");
    EXPECT_EQ(queue.counts().bytes, 0u);
    EXPECT_EQ(queue.counts().dropped, 3u);
}

/// The runner link's own counts from `resources`, by name.
std::map<std::string, uint64_t> linkCounts(Peer &peer) {
    std::map<std::string, uint64_t> counts;
    Json reply = peer.request(R"({"op":"resources"})");
    json_object *link =
        json_object_object_get(json_object_object_get(reply.get(), "resources"), "runnerLink");
    // json-c's lookup accepts a null object and returns null, so a missing reply also ends here.
    // An empty map reads as 0 for every name, and callers that poll simply try again.
    if (!link) return counts;
    json_object_object_foreach(link, name, count) counts[name] = json_object_get_uint64(count);
    return counts;
}

TEST_F(RunnerLinkTest, SubscriptionPrefixesBeyondTheCapAreRefusedAndCounted) {
    start();
    std::map<std::string, uint64_t> counts;
    // Polls until the condition holds. `counts` is refreshed before each look and captured by
    // reference, so conditions read the latest numbers, and the test can check them exactly after
    // the wait.
    auto countsReach = [&](const std::function<bool()> &condition) {
        return pumpUntil([&] {
            peer.next(10ms);  // the subscriber sends its subscriptions as it is used
            counts = linkCounts(peer);
            return condition();
        });
    };
    // Nothing has been subscribed before this, so the whole cap is free: of 300 different prefixes
    // 256 are kept and the other 44 refused. Waiting for the sum of both to reach 300 makes sure
    // that every one has been handled before the split is checked.
    for (int i = 0; i < 300; ++i) peer.subscribe("unknownTopic" + std::to_string(i));
    ASSERT_TRUE(
        countsReach([&] { return counts["telemetryPrefixes"] + counts["refusedSubscriptions"] >= 300; }));
    EXPECT_EQ(counts["telemetryPrefixes"], 256u);
    EXPECT_EQ(counts["refusedSubscriptions"], 44u);

    peer.subscribe("eventFinished");
    // The refusal is awaited before firing. Otherwise the silence checked next could merely mean
    // that the subscription hadn't arrived yet.
    ASSERT_TRUE(countsReach([&] { return counts["refusedSubscriptions"] == 45; }));
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    EXPECT_FALSE(peer.waitFor("eventFinished", "", "", 500ms)) << "a refused prefix matches nothing";

    // Room again once a prefix goes: the same subscription is accepted.
    peer.unsubscribe("unknownTopic0");
    ASSERT_TRUE(countsReach([&] { return counts["telemetryPrefixes"] == 255; }));
    followTelemetry("eventFinished");
    // `followTelemetry` subscribes to `eventFinished` twice here, as its topic and for its own
    // wait. The count still rises by one only, from 255 to 256, because equal prefixes share one
    // place.
    EXPECT_EQ(linkCounts(peer)["telemetryPrefixes"], 256u);
}

TEST_F(RunnerLinkTest, ResourcesCountTheSubscribersThatTelemetryMayWaitFor) {
    std::string telemetry;
    // The link listens in this test so that a second subscriber can connect to its telemetry
    // endpoint. When the peer binds instead, the link is the one that connects.
    ASSERT_NO_FATAL_FAILURE(startListeningAndConnect(folder.endpoint("listen"), &telemetry));
    auto subscribers = [&] { return linkCounts(peer)["telemetrySubscribers"]; };
    EXPECT_TRUE(pumpUntil([&] { return subscribers() == 1; }));
    {
        // Never subscribes to anything, and is counted all the same: the count is of connections,
        // not of prefixes. The surrounding block closes the socket, which must bring the count
        // down to 1 again.
        zmq::socket_t another(peer.context(), zmq::socket_type::sub);
        another.set(zmq::sockopt::linger, 0);
        another.connect(telemetry);
        EXPECT_TRUE(pumpUntil([&] { return subscribers() == 2; }));
    }
    EXPECT_TRUE(pumpUntil([&] { return subscribers() == 1; })) << "one has gone";
}

TEST_F(RunnerLinkTest, AFloodOfSubscriptionsHoldsUpNeitherTelemetryNorStop) {
    std::string telemetry;
    ASSERT_NO_FATAL_FAILURE(startListeningAndConnect(folder.endpoint("listen"), &telemetry));
    // The peer's own subscription is in force before the flood begins, so what follows tests
    // delivery under load and not whether a late subscription gets through.
    followTelemetry("eventFinished");

    // Another subscriber sends 50,000 subscriptions, each of a prefix of its own.
    zmq::socket_t flood(peer.context(), zmq::socket_type::sub);
    // Closing the socket discards what is still unsent; otherwise ending the ZeroMQ context could
    // wait for the rest of the flood.
    flood.set(zmq::sockopt::linger, 0);
    flood.set(zmq::sockopt::sndhwm, 0);  // every one is sent, none dropped on the way
    flood.connect(telemetry);
    for (int i = 0; i < 50000; ++i) flood.set(zmq::sockopt::subscribe, "flood" + std::to_string(i));
    // Telemetry keeps flowing while the subscriptions are worked through, and the stop doesn't wait for
    // them.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    EXPECT_TRUE(peer.waitFor("eventFinished"));
    // Called while the flooding socket is still open, so subscriptions may still be on their way
    // when the link has to shut down.
    stop();
}

TEST_F(RunnerLinkTest, EachMalformedRequestGetsItsErrorAndTheLinkKeepsServing) {
    start();
    // Pairs of a request and the exact error it gets. The checks go from form to meaning: size and
    // JSON syntax, then the object, `op`, the members and last the port. So a well-formed number
    // such as -0.5e+3 gets as far as the unknown port. A name with an embedded NUL is refused as
    // not a text, since cutting it there would give the existing port `Join:a`. The last request
    // has 1,048,576 bytes of padding and 23 around them, just over 1 MiB.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "The request is not valid JSON."},
        {R"({"op":"hello"} trailing)", "The request is not valid JSON."},
        {"\xff\xfe", "The request is not valid JSON."},
        {"{\"op\":\"hello\",\"x\":\"\xc3\"}", "The request is not valid JSON."},
        {"", "The request is empty."},
        {"[1,2]", "The request must be a JSON object."},
        {"5", "The request must be a JSON object."},
        {"{}", "The request has no \"op\"."},
        {R"({"op":7})", "\"op\" must be a text."},
        {R"({"op":"dance"})", "Unknown op \"dance\"."},
        {R"({"op":"get"})", "\"port\" must be a text."},
        {R"({"op":"get","port":17})", "\"port\" must be a text."},
        {R"({"op":"get","port":"Nowhere:x"})", "Unknown port \"Nowhere:x\"."},
        {R"({"op":"get","port":"Join:a\u0000b"})", "\"port\" must be a text."},
        {R"({"op":"get","port":"Join:a","form":"xml"})",
         "\"form\" must be \"summary\", \"json\" or \"interprocess\"."},
        {R"({"op":"set","port":"Join:a"})", "The request has no \"value\"."},
        {R"({"op":"set","port":"Nowhere:x","value":1})", "Unknown port \"Nowhere:x\"."},
        {R"({"op":"set","port":"Starter:started","value":1})",
         "Port \"Starter:started\" carries events only; it has no value to set."},
        {R"({"op":"fire","port":"Join:a"})", "Port \"Join:a\" is not a trigger."},
        {R"({"op":"fire","port":"Nowhere:x"})", "Unknown port \"Nowhere:x\"."},
        {R"({"op":"subscribe","ports":"Join:a"})", "\"ports\" must be a list of texts."},
        {R"({"op":"subscribe","ports":[1]})", "\"ports\" must be a list of texts."},
        {R"({"op":"subscribe","ports":["Join:a","Nowhere:x"]})", "Unknown port \"Nowhere:x\"."},
        {R"({"op":"unsubscribe"})", "\"ports\" must be a list of texts."},
        {std::string(40, '[') + std::string(40, ']'), "The request is nested too deeply."},
        // Strictly JSON: no literals beyond JSON's, numbers only in its form, no raw control characters.
        {R"({"op":"set","port":"Join:a","value":NaN})", "The request is not valid JSON."},
        {R"({"op":"set","port":"Join:a","value":Infinity})", "The request is not valid JSON."},
        {R"({"op":"set","port":"Join:a","value":-Infinity})", "The request is not valid JSON."},
        {R"({"op":"set","port":"Join:a","value":1.})", "The request is not valid JSON."},
        {R"({"op":"set","port":"Join:a","value":01})", "The request is not valid JSON."},
        {"{\"op\":\"get\",\"port\":\"Join:a\t\"}", "The request is not valid JSON."},
        // Strictly UTF-8: overlong forms, encoded surrogates, past U+10FFFF, cut short; lone surrogate
        // escapes.
        {"{\"op\":\"get\",\"port\":\"\xc0\xaf\"}", "The request is not valid JSON."},
        {"{\"op\":\"get\",\"port\":\"\xe0\x80\xaf\"}", "The request is not valid JSON."},
        {"{\"op\":\"get\",\"port\":\"\xed\xa0\x80\"}", "The request is not valid JSON."},
        {"{\"op\":\"get\",\"port\":\"\xf4\x90\x80\x80\"}", "The request is not valid JSON."},
        {"{\"op\":\"get\",\"port\":\"\xe2\x82\"}", "The request is not valid JSON."},
        {R"({"op":"get","port":"\ud800"})", "The request is not valid JSON."},
        {R"({"op":"get","port":"\udc00\ud800"})", "The request is not valid JSON."},
        {R"({"op":"get","port":"\ud800\u0041"})", "The request is not valid JSON."},
        // What is well-formed is read and echoed as it is.
        {R"({"op":"get","port":"\ud83d\ude00 \u00e9"})", "Unknown port \"\U0001F600 \u00e9\"."},
        {"{\"op\":\"get\",\"port\":\"\xf0\x9f\x98\x80\"}", "Unknown port \"\U0001F600\"."},
        {R"({"op":"set","port":"Nowhere:x","value":-0.5e+3})", "Unknown port \"Nowhere:x\"."},
        {"{\"op\":\"hello\",\"pad\":\"" + std::string(1 << 20, 'x') + "\"}",
         "The request is larger than 1 MiB."},
    };
    for (const auto &[request, error] : cases) {
        // Sent as raw bytes, because many of these requests couldn't be built by a JSON library.
        std::optional<std::string> reply = peer.send(request);
        ASSERT_TRUE(reply) << request.substr(0, 80);
        // The message goes through json-c so that its quotes are escaped as in a real reply; the
        // whole reply is then compared, which also rules out extra members.
        Json errorText(json_object_new_string(error.c_str()));
        EXPECT_EQ(*reply, R"({"ok":false,"error":)" + nox::compactJson(errorText.get()) + "}")
            << request.substr(0, 80);
    }
    std::optional<std::string> multipart = peer.send(std::vector<std::string>{R"({"op":"hello"})", "more"});
    ASSERT_TRUE(multipart);
    EXPECT_EQ(*multipart, R"({"ok":false,"error":"A request is one message, not several parts."})");

    EXPECT_TRUE(okOf(peer.request(R"({"op":"hello"})").get()));
    // Several of the refused requests were a `set` on this port, so it must still have its initial
    // value.
    EXPECT_EQ(value("Join:a"), "0");  // nothing a bad request named was touched
}

TEST_F(RunnerLinkTest, StartedPausedItStartsAtTheFirstResumeAndPausesAndResumesEvents) {
    start({.paused = true});
    // Reads the counter over the link, which also shows that `get` is answered during a pause.
    auto count = [&] { return value("Counter:count"); };
    followTelemetry("eventFinished");  // paused events still end
    EXPECT_EQ(count(), "0");           // the start event is held; the hand-fired ones were discarded

    // The held start event runs once at the resume: the events fired by hand during the pause don't.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"resume"})").get()));
    ASSERT_TRUE(peer.waitFor("eventFinished"));
    EXPECT_EQ(count(), "1");
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    ASSERT_TRUE(peer.waitFor("eventFinished"));
    EXPECT_EQ(count(), "2");

    // Paused again, the start trigger's events are discarded like any other, and nothing is held.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"pause"})").get()));
    // During a pause an event still ends and reports `eventFinished`, but its nodes don't run, so
    // waiting for that end is enough before checking that the count hasn't moved.
    ASSERT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    ASSERT_TRUE(peer.waitFor("eventFinished"));
    EXPECT_EQ(count(), "2");
    EXPECT_TRUE(state->isPaused());
    ASSERT_TRUE(okOf(peer.request(R"({"op":"resume"})").get()));
    // No event may follow this resume. Unlike the first one, there is no held start, and the event
    // fired during the pause is gone for good.
    EXPECT_FALSE(peer.waitFor("eventFinished", "", "", 300ms));
    EXPECT_EQ(count(), "2");
}

TEST_F(RunnerLinkTest, AStartHeldByAPauseIsDroppedWhenTheCompositionStops) {
    start({.paused = true});
    followTelemetry("eventFinished");
    // Stops while the start event is still held. Unpausing afterwards is what would release it, so
    // the stop must have discarded it by then.
    noxStopComposition(nullptr);
    ASSERT_TRUE(state->isStopped());
    state->unpauseComposition();
    // Gives an event that was wrongly released time to run and raise the counter. The read after
    // it also needs the link to be still answering once the composition has stopped.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(value("Counter:count"), "0");  // no event after the stop
}

TEST_F(RunnerLinkTest, StopStopsTheCompositionAndPublishesStopped) {
    start();
    followTelemetry("stopped");
    ASSERT_TRUE(okOf(peer.request(R"({"op":"stop"})").get()));
    // The reply to `stop` may arrive before the composition has stopped, so the state is polled
    // instead of checked once.
    ASSERT_TRUE(pumpUntil([&] { return state->isStopped(); }));
    EXPECT_TRUE(peer.waitFor("stopped"));
}

TEST_F(RunnerLinkTest, ARunnerThatDiesStopsTheComposition) {
    int pipeFds[2];
    // Close-on-exec keeps the descriptors out of any program started meanwhile. A copy of the
    // write end held elsewhere would keep the pipe open, and closing it here would go unnoticed.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    start({.runnerPipe = pipeFds[0]});
    // Closing the last write end puts the read end at end of file, just as happens when a real
    // runner exits for whatever reason. The peer itself stays alive.
    close(pipeFds[1]);
    EXPECT_TRUE(pumpUntil([&] { return state->isStopped(); }));
    stop();  // the watcher reads the pipe until the runtime state is gone
    close(pipeFds[0]);
}

TEST_F(RunnerLinkTest, WithContinueIfRunnerDiesTheLinkKeepsServingAfterTheRunnerEnds) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    start({.runnerPipe = pipeFds[0], .continueIfRunnerDies = true});
    // The same sign of death as in the test before. Only the pipe ends, so the peer can go on and
    // check that requests and events still work.
    close(pipeFds[1]);
    // The watcher looks every quarter of a second; give it a few looks.
    EXPECT_FALSE(pumpUntil([&] { return state->isStopped(); }, 1s));
    EXPECT_TRUE(okOf(peer.request(R"({"op":"hello"})").get()));
    EXPECT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
    stop();
    close(pipeFds[0]);
}

TEST_F(RunnerLinkTest, ServesAFloodOfRequestsAndOfMalformedMessages) {
    start();
    size_t answered = 0;
    for (int i = 0; i < 10000; ++i) {
        Json reply = peer.request(i % 2 ? R"({"op":"get","port":"Counter:count"})" : R"({"op":"hello"})");
        if (reply && okOf(reply.get())) ++answered;
    }
    EXPECT_EQ(answered, 10000u);

    // A fixed seed makes each run send the same messages, so the number in a failure message
    // identifies the one that caused it.
    std::mt19937 random(1234);
    const std::string valid = R"({"op":"set","port":"Join:a","value":{"deep":[1,2,{"x":null}]}})";
    size_t refused = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string message;
        switch (i % 3) {
            case 0:  // random bytes
                // Lengths run from 0 to 199, so empty messages are among them, and they too must
                // get a reply.
                message.resize(random() % 200);
                for (char &c : message) c = static_cast<char>(random());
                break;
            case 1:  // a valid request cut short
                // The length is at most one less than the whole, so the closing brace is missing
                // each time and none of these can be accepted.
                message = valid.substr(0, random() % valid.size());
                break;
            default:  // a valid request with one byte changed
                message = valid;
                // The changed byte may give another valid request, for instance one digit in place
                // of another, or even be the same byte as before. Such messages may rightly be
                // accepted.
                message[random() % message.size()] = static_cast<char>(random());
                break;
        }
        Json reply = peer.request(message);
        ASSERT_TRUE(reply) << "no reply to message " << i;
        if (!okOf(reply.get())) ++refused;
    }
    // Of 10,000 messages 3,334 are random bytes and 3,333 are cut short, about 6,667 that are
    // practically all refused. The bound stays below that, so it holds however many of the changed
    // requests happen to be valid.
    EXPECT_GT(refused, 6000u);
    EXPECT_TRUE(okOf(peer.request(R"({"op":"hello"})").get()));
    EXPECT_TRUE(okOf(peer.request(R"({"op":"fire","port":"Starter:started"})").get()));
}

TEST_F(RunnerLinkTest, ListensOnAPrivateSocketAndNamesItsTelemetryEndpoint) {
    std::string endpoint = folder.endpoint("listen");
    start({.listen = endpoint});
    struct stat status {};
    // The socket's file carries the endpoint's last part as its name inside the private folder.
    // The mask leaves only the permission bits, which must let the owner alone read and write.
    ASSERT_EQ(stat((folder.path() + "/listen").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    peer.connect(endpoint);
    Json hello = peer.request(R"({"op":"hello"})");
    ASSERT_TRUE(hello && okOf(hello.get()));
    EXPECT_EQ(text(hello.get(), "telemetry"), endpoint + ".telemetry");
    peer.connectTelemetry(text(hello.get(), "telemetry"));
    followTelemetry("eventFinished");
}

TEST_F(RunnerLinkTest, WithACurveKeyOnlyAPeerThatKnowsThePublicKeyIsAnswered) {
    // A CURVE key is 40 characters of Z85 text, plus one byte for the closing NUL.
    char publicKey[41], secretKey[41];
    ASSERT_EQ(zmq_curve_keypair(publicKey, secretKey), 0);
    std::string keyFile = folder.path() + "/secret";
    {
        std::ofstream file(keyFile);
        file << secretKey << "\n";
    }
    // Needed for the start to succeed, since a key file that others can read is refused, as the
    // next test shows.
    chmod(keyFile.c_str(), 0600);
    std::string endpoint = folder.endpoint("listen");
    start({.listen = endpoint, .curveKeyFile = keyFile});

    Peer stranger(500);
    stranger.connect(endpoint);
    // Without the server's public key the CURVE handshake never completes, so the stranger gets no
    // reply at all, not an error reply.
    EXPECT_FALSE(stranger.send(R"({"op":"hello"})"));

    // Set before connecting, because ZeroMQ applies security options only to connections made
    // afterwards. The peer gets the public key; the secret one stays in the file.
    peer.useCurve(publicKey);
    peer.connect(endpoint);
    EXPECT_TRUE(okOf(peer.request(R"({"op":"hello"})").get()));
}

TEST_F(RunnerLinkTest, ASecretKeyFileOthersCanReadIsRefused) {
    char publicKey[41], secretKey[41];
    ASSERT_EQ(zmq_curve_keypair(publicKey, secretKey), 0);
    std::string keyFile = folder.path() + "/secret";
    {
        std::ofstream file(keyFile);
        file << secretKey << "\n";
    }
    chmod(keyFile.c_str(), 0644);
    std::string endpoint = folder.endpoint("listen");
    NoxRuntimeState::setRunnerLinkOptions(endpoint.c_str(), keyFile.c_str());
    // Starts the runtime by hand instead of through `start()`, because here the start is expected
    // to fail.
    state = new NoxRuntimeState;
    noxInitInProcess(nullptr, nullptr, nullptr, false, 0, -1, false, "", handle(), state, false);
    EXPECT_FALSE(state->hasStarted()) << "a program its runner can't reach doesn't start";
    struct stat status {};
    // No socket file exists, so the key file is checked before the endpoint is bound.
    EXPECT_NE(stat((folder.path() + "/listen").c_str(), &status), 0);  // nothing was opened
}

TEST(RunnerLinkListening, RefusesAFolderThatOtherUsersCanEnterOrWriteNamingItsMode) {
    PrivateFolder folder;
    const std::string inner = folder.path() + "/inner";
    // A folder of its own inside the private one, so that its mode can be loosened case by case
    // while the outer folder keeps its own.
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    NotRunningHost host;
    struct Case {
        mode_t mode;
        bool accepted;
    };
    // What counts is whether group or others may write or enter. 0711 and 0701 let them enter,
    // 0702 lets others write, and the sticky bit in 01777 doesn't help. 0740 passes because its
    // group may only list names, without entering or writing.
    for (const Case &c : {Case{0777, false}, Case{01777, false}, Case{0770, false}, Case{0711, false},
                          Case{0702, false}, Case{0701, false}, Case{0740, true}, Case{0700, true}}) {
        // `chmod` sets the mode exactly, while the mode given to `mkdir` is reduced by the
        // process's umask.
        ASSERT_EQ(chmod(inner.c_str(), c.mode), 0);
        nox::runner::RunnerLinkSettings settings;
        settings.listenEndpoint = "ipc://" + inner + "/control";
        std::string error;
        // Lives for one round of the loop only, so an accepted link has let go of the endpoint
        // before the next case uses the same one.
        std::unique_ptr<nox::runner::RunnerLink> link = nox::runner::RunnerLink::open(settings, host, error);
        char mode[8];
        // Four octal digits as in the link's message: 0711 stays "0711", and 01777 becomes "1777".
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(link != nullptr, c.accepted) << mode << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("the folder " + inner + " can be entered or written by other users (mode " +
                                 mode + ")"),
                      std::string::npos)
                << error;
        }
    }
}

TEST(RunnerLinkListening, ASecondLinkOnTheSameEndpointIsRefusedWhileTheFirstHoldsIt) {
    PrivateFolder folder;
    NotRunningHost host;
    nox::runner::RunnerLinkSettings settings;
    settings.listenEndpoint = folder.endpoint("control");
    std::string error;
    std::unique_ptr<nox::runner::RunnerLink> first = nox::runner::RunnerLink::open(settings, host, error);
    ASSERT_TRUE(first) << error;
    std::unique_ptr<nox::runner::RunnerLink> second = nox::runner::RunnerLink::open(settings, host, error);
    EXPECT_FALSE(second);
    // Both links belong to this process, so the refusal has to work within one process too, and
    // the holder it names is the test itself.
    EXPECT_EQ(error, settings.listenEndpoint + ": endpoint in use by process " + std::to_string(getpid()));

    // The first still answers on it.
    Peer peer;
    peer.connect(settings.listenEndpoint);
    // The title comes from `NotRunningHost`, so this reply is the first link's, and `hello` works
    // without a running composition.
    EXPECT_EQ(text(peer.request(R"({"op":"hello"})").get(), "composition"), "Not Yet");

    first.reset();  // gone: the endpoint is free again, its socket file and lock left behind included
    second = nox::runner::RunnerLink::open(settings, host, error);
    EXPECT_TRUE(second) << error;
}

TEST(RunnerReplies, AreValidUtf8WhateverBytesTheyEcho) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"value":"plain"})", R"({"value":"plain"})"},
        {"{\"value\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
         "{\"value\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"},               // é € and an emoji stay
        {"{\"value\":\"a\xff\"}", R"({"value":"a\ufffd"})"},                    // never in UTF-8
        {"{\"value\":\"\xc0\xaf\"}", R"({"value":"\ufffd\ufffd"})"},            // overlong
        {"{\"value\":\"\xed\xa0\x80\"}", R"({"value":"\ufffd\ufffd\ufffd"})"},  // a surrogate
        {"{\"value\":\"\xf4\x90\x80\x80\"}", R"({"value":"\ufffd\ufffd\ufffd\ufffd"})"},  // past U+10FFFF
        {"{\"value\":\"\xe2\x82\"}", R"({"value":"\ufffd\ufffd"})"},                      // cut short
        {"{\"value\":\"\x80x\"}", R"({"value":"\ufffdx"})"},  // a stray continuation
    };
    // Well-formed characters pass through byte for byte. Otherwise each bad byte gets a
    // replacement of its own: the two bytes of a euro sign cut short give two, an encoded
    // surrogate three. The replacement is written as the JSON escape of six ASCII characters, so a
    // reply can grow, and it must still parse.
    for (const auto &[reply, expected] : cases) {
        std::string valid = nox::runner::validUtf8Reply(reply);
        EXPECT_EQ(valid, expected) << reply;
        EXPECT_TRUE(parse(valid)) << valid;
    }
}

TEST(RunnerTelemetryBodies, ANodesFailureIsCutAtACharacterAndStaysValidUtf8) {
    std::string manyEuros;  // 400 three-byte characters, 1,200 bytes
    for (int i = 0; i < 400; ++i) manyEuros += "\xe2\x82\xac";
    // Here a missing node name becomes JSON null and an empty message stays an empty text. In the
    // last case 341 euro signs take 1,023 bytes, and the next one would need bytes 1,024 to 1,026.
    // So the text is cut after 1,023 bytes and gets an ellipsis, which is three more bytes in
    // UTF-8.
    const struct Case {
        const char *node;
        std::string message;
        std::string expected;
    } cases[] = {
        {"SendNDIVideo", "Couldn't create NDI sender.",
         R"({"node":"SendNDIVideo","message":"Couldn't create NDI sender."})"},
        {nullptr, "", R"({"node":null,"message":""})"},
        {"N", "a\xff", R"({"node":"N","message":"a\ufffd"})"},
        // 1,024 bytes end inside the 342nd euro sign: the cut goes before it.
        {"N", manyEuros, R"({"node":"N","message":")" + manyEuros.substr(0, 341 * 3) + "\xe2\x80\xa6\"}"},
    };
    for (const Case &c : cases) {
        const std::string body = nox::runner::nodeFailedBody(c.node, c.message.c_str());
        EXPECT_EQ(body, c.expected) << c.message.substr(0, 40);
        EXPECT_TRUE(parse(body)) << body;
    }
}

TEST(RunnerRequests, AreWrittenAsTheLinkReadsThemBack) {
    using nox::runner::Form;
    using nox::runner::Operation;
    using nox::runner::Request;
    // The defaults equal what `parseRequest` leaves in members that an operation doesn't use, so
    // the loop below can compare every member for every operation.
    auto make = [](Operation operation, std::string port = "", Form form = Form::summary,
                   std::string value = "", std::vector<std::string> ports = {}) {
        Request request;
        request.operation = operation;
        request.port = std::move(port);
        request.form = form;
        request.valueJson = std::move(value);
        request.ports = std::move(ports);
        return request;
    };
    const std::vector<std::pair<Request, std::string>> cases = {
        {make(Operation::hello), R"({"op":"hello"})"},
        {make(Operation::ports), R"({"op":"ports"})"},
        {make(Operation::get, "Join:a", Form::interprocess),
         R"({"op":"get","port":"Join:a","form":"interprocess"})"},
        {make(Operation::get, "Join:a"), R"({"op":"get","port":"Join:a","form":"summary"})"},
        {make(Operation::set, "Join:a", Form::summary, R"({"x":0.5,"y":[1,"a/b"]})"),
         R"({"op":"set","port":"Join:a","value":{"x":0.5,"y":[1,"a/b"]}})"},
        {make(Operation::set, "Join:a", Form::summary, "null"),
         R"({"op":"set","port":"Join:a","value":null})"},
        {make(Operation::fire, "Fire:started"), R"({"op":"fire","port":"Fire:started"})"},
        {make(Operation::subscribe, "", Form::summary, "", {"A:b", "\xc3\xa9:\""}),
         "{\"op\":\"subscribe\",\"ports\":[\"A:b\",\"\xc3\xa9:\\\"\"]}"},
        {make(Operation::unsubscribe), R"({"op":"unsubscribe","ports":[]})"},
        {make(Operation::pause), R"({"op":"pause"})"},
        {make(Operation::resume), R"({"op":"resume"})"},
        {make(Operation::stop), R"({"op":"stop"})"},
        {make(Operation::resources), R"({"op":"resources"})"},
    };
    for (const auto &[request, expected] : cases) {
        const std::string text = nox::runner::requestText(request);
        EXPECT_EQ(text, expected);
        // The round trip checks that writer and reader agree. The value is compared as text, so it
        // has to come back with the same spelling: 0.5 stays 0.5 and the slash in "a/b" isn't
        // escaped. A value of null comes back as the text "null", distinct from having no value.
        nox::runner::ParsedRequest read = nox::runner::parseRequest(text.data(), text.size());
        ASSERT_TRUE(read.request) << text << ": " << read.error;
        EXPECT_EQ(read.request->operation, request.operation) << text;
        EXPECT_EQ(read.request->port, request.port) << text;
        EXPECT_EQ(read.request->form, request.form) << text;
        EXPECT_EQ(read.request->valueJson, request.valueJson) << text;
        EXPECT_EQ(read.request->ports, request.ports) << text;
    }
}

TEST(RunnerEndpoints, IpcAndLoopbackTcpAreAllowedOtherTcpOnlyWithCurve) {
    struct Case {
        const char *endpoint;
        bool withoutCurve;
        bool withCurve;
    };
    const Case cases[] = {
        {"ipc:///run/user/1000/glimmerpane/control", true, true},
        {"ipc://", false, false},
        {"tcp://127.0.0.1:5555", true, true},
        {"tcp://127.1.2.3:5555", true, true},
        {"tcp://localhost:5555", true, true},
        {"tcp://[::1]:5555", true, true},
        {"tcp://lo:5555", true, true},
        {"tcp://127.0.0.1:*", true, true},
        {"tcp://0.0.0.0:5555", false, true},
        {"tcp://*:5555", false, true},
        {"tcp://192.168.1.20:5555", false, true},
        {"tcp://127.0.0.1;192.168.1.20:5555", false, true},
        {"tcp://example.org:5555", false, true},
        {"tcp://127.0.0.1", false, false},
        {"inproc://x", false, false},
        {"pgm://eth0;239.192.1.1:5555", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(nox::runner::isEndpointAllowed(c.endpoint, false, error), c.withoutCurve) << c.endpoint;
        EXPECT_EQ(nox::runner::isEndpointAllowed(c.endpoint, true, error), c.withCurve) << c.endpoint;
    }
    EXPECT_EQ(nox::runner::telemetryEndpointFor("ipc:///a/b"), "ipc:///a/b.telemetry");
    // An ipc path gets a suffix, but for TCP a neighbouring port might be taken, so `*` lets the
    // system choose a free one. A client can't work that port out, which is why the reply to
    // `hello` names the endpoint.
    EXPECT_EQ(nox::runner::telemetryEndpointFor("tcp://127.0.0.1:5555"), "tcp://127.0.0.1:*");
}
