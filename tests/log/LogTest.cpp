// The logging path: each line names its source file below the source root without extension, and the
// severity puts the system's "Error: " / "Warning: " prefix in front of the message.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/log/NoxLog.h"

namespace {

template <nox::log::SourceName Name>
constexpr bool named(const char *expected) {
    // The string_view makes this a comparison of characters, not of addresses, that can run at
    // compile time.
    return std::string_view(nox::log::sourceName<Name>()) == expected;
}

static_assert(named<nox::log::SourceName("type/NoxImage.cpp")>("type/NoxImage"));
// Leading "../" steps are dropped, so the name does not depend on how deep the directory is that
// the compiler was run from.
static_assert(named<nox::log::SourceName("../../type/NoxImage.cpp")>("type/NoxImage"));
static_assert(named<nox::log::SourceName("./library/NoxImageBlur.cpp")>("library/NoxImageBlur"));
// Dots in folder and file names stay; only the extension goes.
static_assert(named<nox::log::SourceName("node/nox.ndi/nox.ndi.send.cpp")>("node/nox.ndi/nox.ndi.send"));
static_assert(named<nox::log::SourceName("platform/heap/NoxHeap.h")>("platform/heap/NoxHeap"));
static_assert(named<nox::log::SourceName("Makefile")>("Makefile"));

// Takes a plain function pointer, so the lambdas handed in cannot capture anything from the test.
std::string logged(void (*write)()) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

TEST(Log, LinesNameTheSourceAndCarryTheSeverityPrefix) {
    struct Case {
        void (*write)();
        const char *message;
    };
    const Case cases[] = {
        {[] { NOX_LOG(NoxLogError, "Couldn't create %s.", "NDI sender"); },
         "Error: Couldn't create NDI sender.\n"},
        {[] { NOX_LOG(NoxLogWarning, "%d left", 3); }, "Warning: 3 left\n"},
        {[] { NOX_LOG(NoxLogInfo, "Actual name: \"%s\"", "x"); }, "Actual name: \"x\"\n"},
        {[] { NOX_LOG_AS("type/NoxMesh", NoxLogInfo, "as a module"); }, "as a module\n"},
    };
    for (const Case &c : cases) {
        const std::string line = logged(c.write);
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
        // The first newline must also be the last character, which rules out both a second line
        // and a missing line end. An empty capture would pass, since npos equals size() - 1 when
        // the size is 0; the check above catches that case.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    }
    // Rows 0 and 3 are picked by index, so reordering the cases changes what is checked: NOX_LOG
    // takes the name from this source file, NOX_LOG_AS from its first argument.
    EXPECT_NE(logged(cases[0].write).find(" tests/log/LogTest:"), std::string::npos);
    EXPECT_NE(logged(cases[3].write).find(" type/NoxMesh:"), std::string::npos);
}

TEST(Log, PlainEntryPointStripsTheSourceRootAndExtension) {
    // This call has no severity argument, so the message brings its own "Error: " and must come
    // out unchanged.
    const std::string line = logged([] { NoxLog("runtime/NoxRuntime.cpp", 7, "f", "Error: as given"); });
    EXPECT_NE(line.find(" runtime/NoxRuntime:7 f()  Error: as given\n"), std::string::npos) << line;
}

}  // namespace
