// The NDI source type: library records, JSON forms, summaries, order, and resolving a partly given source
// against a list of sources.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "node/nox.ndi/NoxList_NoxNdiSource.h"
#include "node/nox.ndi/NoxNdiSource.h"
#include "tests/support/Values.h"

namespace {

using test_support::take;

/// Holds a source made for a test (texts at count zero) and lets it go afterwards.
struct HeldSource {
    explicit HeldSource(NoxNdiSource source) : source(source) { NoxNdiSource_retain(source); }
    ~HeldSource() { NoxNdiSource_release(source); }
    HeldSource(const HeldSource &) = delete;
    HeldSource &operator=(const HeldSource &) = delete;
    NoxNdiSource source;
};

NoxNdiSource make(const char *name, const char *address, NoxInteger port) {
    return NoxNdiSource{name ? NoxText_make(name) : nullptr, address ? NoxText_make(address) : nullptr, port};
}

std::string textOf(NoxText text) {
    return text ? text : "(null)";
}

TEST(NoxNdiSource, ReadsLibraryRecords) {
    struct Case {
        const char *name;
        const char *address;
        const char *expectedName;
        const char *expectedAddress;
        NoxInteger expectedPort;
    } cases[] = {
        {"HOST (Nox Glimmerpane)", "127.0.0.1:5961", "HOST (Nox Glimmerpane)", "127.0.0.1", 5961},
        {"A (b)", "host:", "A (b)", "host", 0},
        {"A (b)", "host:12ab", "A (b)", "host", 12},
        {"A (b)", "host:x12", "A (b)", "host", 0},
        {"A (b)", "h:1:2", "A (b)", "h", 1},
        {"A (b)", "h:99999999999999999999999", "A (b)", "h", INT64_MAX},
        // An address without a colon gives an all-empty source.
        {"A (b)", "no-colon", nullptr, nullptr, 0},
        {"A (b)", nullptr, nullptr, nullptr, 0},
        {nullptr, "h:5", nullptr, "h", 5},
    };
    for (const Case &c : cases) {
        NDIlib_source_t record{};
        record.p_ndi_name = c.name;
        record.p_url_address = c.address;
        HeldSource held(NoxNdiSource_makeFromNLS(&record));
        SCOPED_TRACE(std::string(c.address ? c.address : "(null address)"));
        EXPECT_EQ(textOf(held.source.name), textOf(c.expectedName));
        EXPECT_EQ(textOf(held.source.ipAddress), textOf(c.expectedAddress));
        EXPECT_EQ(held.source.port, c.expectedPort);
    }
    HeldSource none(NoxNdiSource_makeFromNLS(nullptr));
    EXPECT_FALSE(none.source.name || none.source.ipAddress || none.source.port);
}

TEST(NoxNdiSource, MakesLibraryRecords) {
    HeldSource held(make("HOST (x)", "10.1.2.3", 5960));
    NDIlib_source_t *record = NoxNdiSource_toNLS(held.source);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->p_ndi_name, "HOST (x)");
    EXPECT_STREQ(record->p_url_address, "10.1.2.3:5960");
    HeldSource back(NoxNdiSource_makeFromNLS(record));
    EXPECT_TRUE(NoxNdiSource_areEqual(back.source, held.source));
    NoxNdiSource_freeNLS(record);

    NDIlib_source_t *empty = NoxNdiSource_toNLS(NoxNdiSource{nullptr, nullptr, 0});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->p_ndi_name, nullptr);
    EXPECT_EQ(empty->p_url_address, nullptr);
    NoxNdiSource_freeNLS(empty);
}

TEST(NoxNdiSource, JsonFormsAndSummaries) {
    struct Case {
        const char *name;
        const char *address;
        NoxInteger port;
        const char *json;
        const char *summary;
        const char *shortSummary;
        bool populated;
    } cases[] = {
        {"HOST (a)", "127.0.0.1", 5960, R"j({"name":"HOST (a)","ipAddress":"127.0.0.1","port":5960})j",
         "HOST (a) (127.0.0.1:5960)", "HOST (a)", true},
        {"HOST (a)", nullptr, 0, R"j({"name":"HOST (a)","port":0})j", "HOST (a)", "HOST (a)", true},
        {nullptr, "10.0.0.2", 7, R"j({"ipAddress":"10.0.0.2","port":7})j", "10.0.0.2:7", "10.0.0.2:7", true},
        {nullptr, nullptr, 9, R"j({"port":9})j", "First available public source", "First", false},
        {"", "", 0, R"j({"name":"","ipAddress":"","port":0})j", " (:0)", "", false},
    };
    for (const Case &c : cases) {
        HeldSource held(make(c.name, c.address, c.port));
        SCOPED_TRACE(c.json);
        EXPECT_EQ(take(NoxNdiSource_getString(held.source)), c.json);
        EXPECT_EQ(take(NoxNdiSource_getSummary(held.source)), c.summary);
        EXPECT_EQ(take(NoxNdiSource_getShortSummary(held.source)), c.shortSummary);
        EXPECT_EQ(NoxNdiSource_isPopulated(held.source), c.populated);
        HeldSource back(NoxNdiSource_makeFromString(c.json));
        EXPECT_TRUE(NoxNdiSource_areEqual(back.source, held.source));
    }
}

TEST(NoxNdiSource, ReadingJsonNeverFails) {
    // Only a port: no name, no address, the first available public source.
    HeldSource onlyPort(NoxNdiSource_makeFromString(R"j({"port":5960})j"));
    EXPECT_EQ(onlyPort.source.name, nullptr);
    EXPECT_EQ(onlyPort.source.ipAddress, nullptr);
    EXPECT_EQ(onlyPort.source.port, 5960);
    EXPECT_FALSE(NoxNdiSource_isPopulated(onlyPort.source));
    EXPECT_EQ(take(NoxNdiSource_getSummary(onlyPort.source)), "First available public source");

    for (const char *text :
         {"", "not json", "null", "[1,2]", "42", R"j({"name":5,"ipAddress":true,"port":"x"})j"}) {
        HeldSource held(NoxNdiSource_makeFromString(text));
        SCOPED_TRACE(text);
        EXPECT_EQ(held.source.name, nullptr);
        EXPECT_EQ(held.source.ipAddress, nullptr);
        EXPECT_EQ(held.source.port, 0);
    }
}

TEST(NoxNdiSource, OrdersByNameThenAddressThenPort) {
    HeldSource a(make("A", "h", 2)), b(make("A", "h", 10)), c(make("A", "i", 1)), d(make("B", "a", 0)),
        e(make(nullptr, "a", 0)), f(make("A", "h", 2));
    EXPECT_TRUE(NoxNdiSource_areEqual(a.source, f.source));
    EXPECT_FALSE(NoxNdiSource_areEqual(a.source, b.source));
    EXPECT_FALSE(NoxNdiSource_areEqual(d.source, e.source));

    NoxList_NoxNdiSource list = NoxListCreate_NoxNdiSource();
    test_support::Held<NoxList_NoxNdiSource> held(list);
    for (const HeldSource *s : {&e, &d, &c, &b, &a}) NoxListAppendValue_NoxNdiSource(list, s->source);
    NoxListSort_NoxNdiSource(list);
    // Present names sort before a null name.
    const std::vector<const HeldSource *> expected{&a, &b, &c, &d, &e};
    for (unsigned long i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(NoxNdiSource_areEqual(NoxListGetValue_NoxNdiSource(list, i + 1), expected[i]->source))
            << i;
    EXPECT_FALSE(NoxNdiSource_isLessThan(a.source, f.source));
    EXPECT_EQ(take(NoxList_NoxNdiSource_getString(list)).substr(0, 35),
              R"([{"name":"A","ipAddress":"h","port")");
}

/// The sources the resolution tests search.
const NDIlib_source_t network[] = {
    {"STUDIO (Camera 2)", {"10.0.0.1:5961"}},
    {"STUDIO (Camera 1)", {"10.0.0.12:5960"}},
    {"EDIT (Nox Glimmerpane)", {"10.0.0.3:5962"}},
    {"BARE", {"no-colon"}},
    {"EDIT (Four)", {"10.0.0.4:7000"}},
    {"EDIT (Zero port)", {"10.0.0.4:0"}},
};
constexpr uint32_t networkCount = sizeof network / sizeof network[0];

TEST(NoxNdiSource, ResolvesAgainstTheSourcesSeen) {
    struct Case {
        const char *what;
        const char *name;
        const char *address;
        NoxInteger port;
        const char *foundName;  // null: not found
    } cases[] = {
        {"neither name nor address: the first source", nullptr, nullptr, 0, "STUDIO (Camera 2)"},
        {"empty texts count as absent", "", "", 0, "STUDIO (Camera 2)"},
        {"a wildcard pattern, case-insensitive", "*(nox glimmerpane)", nullptr, 0, "EDIT (Nox Glimmerpane)"},
        {"the first of several matches", "studio (camera ?)", nullptr, 0, "STUDIO (Camera 2)"},
        {"a bracket pattern", "STUDIO (Camera [0-1])", nullptr, 0, "STUDIO (Camera 1)"},
        {"a plain name must match whole", "Camera 1", nullptr, 0, nullptr},
        {"address and port", nullptr, "10.0.0.1", 5961, "STUDIO (Camera 2)"},
        {"address and the wrong port: the port is not 0, so no host match", nullptr, "10.0.0.1", 1, nullptr},
        {"address alone: the whole host, never a prefix of it", nullptr, "10.0.0.1", 0, "STUDIO (Camera 2)"},
        {"a longer requested host is not matched by a shorter one", nullptr, "10.0.0.12", 0,
         "STUDIO (Camera 1)"},
        {"host and port written together", nullptr, "10.0.0.1:5961", 0, "STUDIO (Camera 2)"},
        {"host and port written together, wrong port", nullptr, "10.0.0.1:1", 0, nullptr},
        {"a prefix of a host finds nothing", nullptr, "10.0.0", 0, nullptr},
        {"port 0: the exact text host:0 comes before the host alone", "ignored", "10.0.0.4", 0,
         "EDIT (Zero port)"},
        {"address and port on a host with two sources", nullptr, "10.0.0.4", 7000, "EDIT (Four)"},
        {"port 65536 with a name is not concrete, and not 0", "X", "10.0.0.3", 65536, nullptr},
        {"the address wins over the name", "STUDIO (Camera 1)", "10.0.0.3", 5962, "EDIT (Nox Glimmerpane)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeldSource wanted(make(c.name, c.address, c.port));
        NoxNdiSource out{reinterpret_cast<NoxText>(0x1), nullptr, -1};  // must stay untouched when not found
        const bool found = NoxNdiSource_realizeAmong(wanted.source, network, networkCount, &out);
        EXPECT_EQ(found, c.foundName != nullptr);
        if (!found) {
            EXPECT_EQ(out.name, reinterpret_cast<NoxText>(0x1));
            EXPECT_EQ(out.port, -1);
            continue;
        }
        HeldSource held(out);
        EXPECT_STREQ(out.name, c.foundName);
    }
    HeldSource any(make(nullptr, nullptr, 0));
    EXPECT_FALSE(NoxNdiSource_realizeAmong(any.source, nullptr, 0, nullptr));
}

TEST(NoxNdiSource, AConcreteSourceNeedsNoFinder) {
    // Name, address and a port from 1 to 65535: a copy, even with no finder in use.
    for (NoxInteger port : {1, 5960, 65535}) {
        HeldSource wanted(make("HOST (x)", "192.0.2.1", port));
        NoxNdiSource out{};
        ASSERT_TRUE(NoxNdiSource_realize(wanted.source, &out));
        HeldSource held(out);
        EXPECT_TRUE(NoxNdiSource_areEqual(out, wanted.source));
        EXPECT_NE(out.name, wanted.source.name) << "new texts";
    }
    // Without a finder nothing else can be resolved.
    for (NoxInteger port : {0, 65536, -1}) {
        HeldSource wanted(make("HOST (x)", "192.0.2.1", port));
        NoxNdiSource out{};
        EXPECT_FALSE(NoxNdiSource_realize(wanted.source, &out)) << port;
    }
}

}  // namespace
