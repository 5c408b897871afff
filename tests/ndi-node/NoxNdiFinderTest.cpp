// The process-wide finder: shared by its users, listing the senders it sees, and resolving sources
// against them. Loopback only, with the built-in transport.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "node/nox.ndi/NoxNdi.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/Values.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

/// The finder lists what it has seen on its own schedule: nothing announces a change, so poll.
bool waitFor(const std::function<bool()> &condition) {
    return test_support::pollUntil(condition, 10s, 20ms);
}

/// The NDI names the finder sees now.
std::vector<std::string> visibleNames() {
    NoxList_NoxNdiSource sources = NoxNdi_getSources();
    test_support::Held<NoxList_NoxNdiSource> held(sources);
    std::vector<std::string> names;
    NoxListForeach_NoxNdiSource(sources, [&](NoxNdiSource source) {
        names.push_back(source.name ? source.name : "");
        return true;
    });
    return names;
}

bool isVisible(const std::string &ndiName) {
    for (const std::string &name : visibleNames())
        if (name == ndiName) return true;
    return false;
}

/// One use of the finder for the length of a test.
struct Use {
    Use() { NoxNdi_use(); }
    ~Use() { NoxNdi_disuse(); }
};

TEST(NoxNdi, ListsAndResolvesASenderOnThisMachine) {
    Use use;
    const std::string name = test_support::ndi::uniqueName("Finder Test");
    test_support::ndi::SenderPtr sender = test_support::ndi::makeSender(name);
    ASSERT_TRUE(sender);
    const NDIlib_source_t *published = NDIlib_send_get_source_name(sender.get());
    const std::string ndiName = published->p_ndi_name;
    const std::string address = published->p_url_address;
    ASSERT_NE(ndiName.find("(" + name + ")"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return isVisible(ndiName); })) << ndiName;

    NoxList_NoxNdiSource sources = NoxNdi_getSources();
    test_support::Held<NoxList_NoxNdiSource> heldSources(sources);
    bool listed = false;
    NoxListForeach_NoxNdiSource(sources, [&](NoxNdiSource source) {
        if (ndiName != source.name) return true;
        listed = true;
        EXPECT_EQ(std::string(source.ipAddress) + ":" + std::to_string(source.port), address);
        return false;
    });
    EXPECT_TRUE(listed);

    struct Case {
        const char *what;
        std::string name;
        std::string ipAddress;
        NoxInteger port;
    };
    const std::string host = address.substr(0, address.find(':'));
    const NoxInteger port = std::stoll(address.substr(address.find(':') + 1));
    const Case cases[] = {
        {"a pattern of the name, in another case", "*(" + name + ")", "", 0},
        {"the address and port", "", host, port},
        {"the whole name in lower case",
         [&] {
             std::string lower = ndiName;
             for (char &c : lower) c = static_cast<char>(tolower(c));
             return lower;
         }(),
         "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NoxNdiSource wanted{c.name.empty() ? nullptr : c.name.c_str(),
                            c.ipAddress.empty() ? nullptr : c.ipAddress.c_str(), c.port};
        NoxNdiSource out{};
        ASSERT_TRUE(NoxNdiSource_realize(wanted, &out));
        NoxNdiSource_retain(out);
        EXPECT_STREQ(out.name, ndiName.c_str());
        EXPECT_STREQ(out.ipAddress, host.c_str());
        EXPECT_EQ(out.port, port);
        NoxNdiSource_release(out);
    }
    NoxNdiSource missing{"*(no such sender here)", nullptr, 0};
    EXPECT_FALSE(NoxNdiSource_realize(missing, nullptr));

    sender.reset();
    EXPECT_TRUE(waitFor([&] { return !isVisible(ndiName); })) << "a sender that is gone leaves the list";
}

TEST(NoxNdi, WithoutAUseThereIsNoFinder) {
    ASSERT_EQ(NoxNdi_getUseCount(), 0);
    NoxList_NoxNdiSource sources = NoxNdi_getSources();
    test_support::Held<NoxList_NoxNdiSource> held(sources);
    EXPECT_NE(sources, nullptr);
    EXPECT_EQ(NoxListGetCount_NoxNdiSource(sources), 0u);
    NoxNdiSource first{nullptr, nullptr, 0};
    EXPECT_FALSE(NoxNdiSource_realize(first, nullptr));
}

TEST(NoxNdi, MoreDisusesThanUsesAreLoggedAndIgnored) {
    ASSERT_EQ(NoxNdi_getUseCount(), 0);
    testing::internal::CaptureStderr();
    NoxNdi_disuse();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error: Unbalanced NoxNdi_use() / _disuse() calls."), std::string::npos) << log;
    EXPECT_EQ(NoxNdi_getUseCount(), 0);

    // The count is still sound: one use makes a finder that works, its disuse ends it.
    NoxNdi_use();
    EXPECT_EQ(NoxNdi_getUseCount(), 1);
    const std::string name = test_support::ndi::uniqueName("Balance Test");
    test_support::ndi::SenderPtr sender = test_support::ndi::makeSender(name);
    const std::string ndiName = NDIlib_send_get_source_name(sender.get())->p_ndi_name;
    EXPECT_TRUE(waitFor([&] { return isVisible(ndiName); }));
    NoxNdi_disuse();
    EXPECT_EQ(NoxNdi_getUseCount(), 0);
}

TEST(NoxNdi, UsesFromManyThreadsShareOneFinder) {
    const std::string name = test_support::ndi::uniqueName("Shared Test");
    test_support::ndi::SenderPtr sender = test_support::ndi::makeSender(name);
    const std::string ndiName = NDIlib_send_get_source_name(sender.get())->p_ndi_name;

    // One use held throughout: the threads' uses and disuses around it never end the finder, and every
    // query they make finds the queue in place.
    Use held;
    ASSERT_TRUE(waitFor([&] { return isVisible(ndiName); }));
    std::atomic<int> blind{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                NoxNdi_use();
                if (!isVisible(ndiName)) ++blind;
                NoxNdi_disuse();
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(blind.load(), 0);
    EXPECT_EQ(NoxNdi_getUseCount(), 1);

    // Racing first uses and last disuses (no use held): queries made inside a use always get an answer.
    std::atomic<int> failures{0};
    threads.clear();
    NoxNdi_disuse();
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                NoxNdi_use();
                NoxList_NoxNdiSource sources = NoxNdi_getSources();
                if (!sources) ++failures;
                NoxList_NoxNdiSource_retain(sources);
                NoxList_NoxNdiSource_release(sources);
                NoxNdi_disuse();
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(NoxNdi_getUseCount(), 0);
    NoxNdi_use();  // for `held` to give back
}

}  // namespace
