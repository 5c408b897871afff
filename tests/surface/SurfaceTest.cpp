// Shared-memory surfaces: creation, the segment's name and permissions, looking up by id, validation of
// what is found, and a surface passed between two processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "platform/surface/NoxSurface.h"
#include "tests/support/ChildProcess.h"

namespace {

std::string segmentPath(uint32_t id) {
    char name[64];
    NoxSurface_getSegmentName(id, name, sizeof name);
    return std::string("/dev/shm") + name;
}

/// The byte at (x, y, channel) of the test pattern; `salt` tells the two processes' patterns apart.
uint8_t patternByte(unsigned x, unsigned y, unsigned channel, unsigned salt) {
    return static_cast<uint8_t>(x * 37 + y * 11 + channel * 5 + salt);
}

void fillPattern(NoxSurface *surface, unsigned salt) {
    auto *rows = static_cast<uint8_t *>(NoxSurface_getBaseAddress(surface));
    for (unsigned y = 0; y < NoxSurface_getHeight(surface); ++y)
        for (unsigned x = 0; x < NoxSurface_getWidth(surface); ++x)
            for (unsigned c = 0; c < 4; ++c)
                rows[y * NoxSurface_getBytesPerRow(surface) + x * 4 + c] = patternByte(x, y, c, salt);
}

bool hasPattern(NoxSurface *surface, unsigned salt) {
    const auto *rows = static_cast<const uint8_t *>(NoxSurface_getBaseAddress(surface));
    for (unsigned y = 0; y < NoxSurface_getHeight(surface); ++y)
        for (unsigned x = 0; x < NoxSurface_getWidth(surface); ++x)
            for (unsigned c = 0; c < 4; ++c)
                if (rows[y * NoxSurface_getBytesPerRow(surface) + x * 4 + c] != patternByte(x, y, c, salt))
                    return false;
    return true;
}

/// The other process: finds the surface, checks the sender's pattern, answers with its own and signals.
int readAndAnswer(uint32_t id) {
    NoxSurface *surface = NoxSurface_lookup(id);
    if (!surface) return 10;
    if (NoxSurface_isOwner(surface)) return 11;
    if (NoxSurface_getWidth(surface) != 7 || NoxSurface_getHeight(surface) != 5) return 12;
    if (NoxSurface_getFormat(surface) != NoxSurfaceFormat_BGRA8) return 13;
    if (!NoxSurface_isHandedOut(surface)) return 14;
    if (!hasPattern(surface, 1)) return 15;
    fillPattern(surface, 2);
    NoxSurface_setHandedOut(surface, false);
    NoxSurface_release(surface);
    return 0;
}
NOX_TEST_CHILD_ROLE("surface-reader", readAndAnswer);

TEST(Surface, CreateMakesAPrivateSegmentThatReleaseRemoves) {
    NoxSurface *surface = NoxSurface_create(5, 3, NoxSurfaceFormat_BGRA8);
    ASSERT_NE(surface, nullptr);
    const uint32_t id = NoxSurface_getId(surface);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(NoxSurface_getWidth(surface), 5u);
    EXPECT_EQ(NoxSurface_getHeight(surface), 3u);
    EXPECT_EQ(NoxSurface_getFormat(surface), NoxSurfaceFormat_BGRA8);
    EXPECT_EQ(NoxSurface_getBytesPerRow(surface), 20u);
    EXPECT_TRUE(NoxSurface_isOwner(surface));
    EXPECT_FALSE(NoxSurface_isHandedOut(surface));

    char name[64];
    NoxSurface_getSegmentName(id, name, sizeof name);
    char expected[64];
    snprintf(expected, sizeof expected, "/glimmerpane-%u-%08x", static_cast<unsigned>(geteuid()), id);
    EXPECT_STREQ(name, expected);

    struct stat status;
    ASSERT_EQ(stat(segmentPath(id).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());

    // Rows start zeroed.
    const auto *bytes = static_cast<const uint8_t *>(NoxSurface_getBaseAddress(surface));
    for (size_t i = 0; i < 20 * 3; ++i) ASSERT_EQ(bytes[i], 0) << i;

    NoxSurface_retain(surface);
    NoxSurface_release(surface);
    EXPECT_EQ(stat(segmentPath(id).c_str(), &status), 0) << "still referenced";
    NoxSurface_release(surface);
    EXPECT_NE(stat(segmentPath(id).c_str(), &status), 0);
    EXPECT_EQ(NoxSurface_lookup(id), nullptr);
}

TEST(Surface, LookupSharesPixelsAndTheHandedOutFlag) {
    NoxSurface *created = NoxSurface_create(4, 2, NoxSurfaceFormat_RGBA8);
    ASSERT_NE(created, nullptr);
    fillPattern(created, 3);

    NoxSurface *found = NoxSurface_lookup(NoxSurface_getId(created));
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(NoxSurface_isOwner(found));
    EXPECT_EQ(NoxSurface_getWidth(found), 4u);
    EXPECT_EQ(NoxSurface_getHeight(found), 2u);
    EXPECT_EQ(NoxSurface_getFormat(found), NoxSurfaceFormat_RGBA8);
    EXPECT_TRUE(hasPattern(found, 3));

    NoxSurface_setHandedOut(created, true);
    EXPECT_TRUE(NoxSurface_isHandedOut(found));
    NoxSurface_setHandedOut(found, false);
    EXPECT_FALSE(NoxSurface_isHandedOut(created));

    // The owner removes the name; a reader that mapped the surface keeps its pixels.
    NoxSurface_release(created);
    EXPECT_TRUE(hasPattern(found, 3));
    NoxSurface_release(found);
}

TEST(Surface, RefusesBadSizesAndFormats) {
    EXPECT_EQ(NoxSurface_create(0, 4, NoxSurfaceFormat_RGBA8), nullptr);
    EXPECT_EQ(NoxSurface_create(4, 0, NoxSurfaceFormat_RGBA8), nullptr);
    EXPECT_EQ(NoxSurface_create(65536, 1, NoxSurfaceFormat_RGBA8), nullptr);
    EXPECT_EQ(NoxSurface_create(4, 4, static_cast<NoxSurfaceFormat>(1234)), nullptr);
    NoxSurface *largest = NoxSurface_create(65535, 1, NoxSurfaceFormat_RGBA8);
    EXPECT_NE(largest, nullptr);
    NoxSurface_release(largest);
}

TEST(Surface, LookupIgnoresWhatIsNotAPrivateSurface) {
    EXPECT_EQ(NoxSurface_lookup(0), nullptr);

    // Segments under a surface's name that aren't surfaces, or that others could read.
    struct Case {
        const char *what;
        mode_t mode;
        size_t size;
        bool validHeader;
    };
    const Case cases[] = {
        {"absent", 0, 0, false},
        {"too small", 0600, 8, false},
        {"not a surface", 0600, 4096, false},
        {"readable by others", 0644, 0, true},
    };
    for (const Case &c : cases) {
        NoxSurface *model = NoxSurface_create(2, 2, NoxSurfaceFormat_RGBA8);
        ASSERT_NE(model, nullptr);
        const uint32_t id = NoxSurface_getId(model);
        char name[64];
        NoxSurface_getSegmentName(id, name, sizeof name);
        if (c.validHeader) {
            // The real segment, with its permissions widened.
            ASSERT_EQ(chmod(segmentPath(id).c_str(), c.mode), 0);
        } else {
            // Take the name over with other contents.
            shm_unlink(name);
            if (c.mode) {
                int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, c.mode);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
                const char junk[] = "definitely not a surface header";
                ASSERT_EQ(pwrite(fd, junk, std::min(sizeof junk, c.size), 0),
                          static_cast<ssize_t>(std::min(sizeof junk, c.size)));
                close(fd);
            }
        }
        EXPECT_EQ(NoxSurface_lookup(id), nullptr) << c.what;
        shm_unlink(name);
        NoxSurface_release(model);
    }
}

/// Looks up `id` with standard error captured: the surface found (null when refused) and the log.
std::pair<NoxSurface *, std::string> lookupLogged(uint32_t id) {
    testing::internal::CaptureStderr();
    NoxSurface *found = NoxSurface_lookup(id);
    return {found, testing::internal::GetCapturedStderr()};
}

TEST(Surface, RefusesASegmentWithAForgedHeader) {
    // A segment of the right user, mode and size, whose header was written by someone who wants the reader
    // to read or write past the mapping, or to take it for another surface.
    struct Case {
        const char *what;
        std::function<void(uint8_t *header)> forge;
    };
    auto set32 = [](uint8_t *header, size_t at, uint32_t value) { memcpy(header + at, &value, 4); };
    auto set64 = [](uint8_t *header, size_t at, uint64_t value) { memcpy(header + at, &value, 8); };
    // Header fields: magic 0, version 4, header size 8, id 12, width 16, height 24, format 32, bytes per row
    // 36, handed out 40, creator 44.
    const Case cases[] = {
        {"another surface's id", [&](uint8_t *h) { set32(h, 12, 0x1234); }},
        {"a bigger height than the segment holds", [&](uint8_t *h) { set64(h, 24, 4096); }},
        {"a huge width", [&](uint8_t *h) { set64(h, 16, uint64_t{1} << 40); }},
        {"a zero width", [&](uint8_t *h) { set64(h, 16, 0); }},
        {"rows shorter than the width", [&](uint8_t *h) { set32(h, 36, 4); }},
        {"rows that run past the end", [&](uint8_t *h) { set32(h, 36, 0x7fffffff); }},
        {"an unknown format", [&](uint8_t *h) { set32(h, 32, 0xdeadbeef); }},
        {"another version", [&](uint8_t *h) { set32(h, 4, 2); }},
        {"a different header size", [&](uint8_t *h) { set32(h, 8, 16); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NoxSurface *surface = NoxSurface_create(8, 8, NoxSurfaceFormat_RGBA8);
        ASSERT_NE(surface, nullptr);
        const uint32_t id = NoxSurface_getId(surface);
        c.forge(static_cast<uint8_t *>(NoxSurface_getBaseAddress(surface)) - 64);
        auto [found, log] = lookupLogged(id);
        EXPECT_EQ(found, nullptr);
        EXPECT_NE(log.find("its header is not that of a surface"), std::string::npos) << log;
        NoxSurface_release(found);
        NoxSurface_release(surface);
    }
}

TEST(Surface, RefusesAnotherUsersSegment) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a segment to another user needs root; as any other user, the kernel already "
                        "keeps us from opening another user's private segment";
    // A segment under our surface's name that belongs to someone else (as if planted in /dev/shm by them),
    // with a header that is otherwise perfect.
    NoxSurface *surface = NoxSurface_create(4, 4, NoxSurfaceFormat_BGRA8);
    ASSERT_NE(surface, nullptr);
    const uint32_t id = NoxSurface_getId(surface);
    ASSERT_EQ(chown(segmentPath(id).c_str(), 65534, 65534), 0);
    auto [found, log] = lookupLogged(id);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(log.find("it isn't private to this user"), std::string::npos) << log;
    NoxSurface_release(found);
    NoxSurface_release(surface);
}

TEST(Surface, RefusesASymbolicLinkPlantedUnderASurfacesName) {
    // A link in /dev/shm under a surface's name to a file that looks like a surface: never followed.
    NoxSurface *model = NoxSurface_create(2, 2, NoxSurfaceFormat_RGBA8);
    ASSERT_NE(model, nullptr);
    const uint32_t id = NoxSurface_getId(model);
    const std::string target = segmentPath(id) + "-target";
    ASSERT_EQ(link(segmentPath(id).c_str(), target.c_str()), 0);  // a second name for the real segment
    ASSERT_EQ(unlink(segmentPath(id).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), segmentPath(id).c_str()), 0);
    auto [found, log] = lookupLogged(id);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(log.find("Couldn't open the shared memory segment"), std::string::npos) << log;
    NoxSurface_release(found);
    unlink(segmentPath(id).c_str());
    unlink(target.c_str());
    NoxSurface_release(model);
}

TEST(Surface, PassesBetweenTwoProcesses) {
    NoxSurface *surface = NoxSurface_create(7, 5, NoxSurfaceFormat_BGRA8);
    ASSERT_NE(surface, nullptr);
    fillPattern(surface, 1);
    NoxSurface_setHandedOut(surface, true);

    EXPECT_EQ(test_support::runChild("surface-reader", NoxSurface_getId(surface)), 0);
    EXPECT_FALSE(NoxSurface_isHandedOut(surface)) << "the reader signals";
    EXPECT_TRUE(hasPattern(surface, 2)) << "the reader's answer arrives";
    NoxSurface_release(surface);
}

}  // namespace
