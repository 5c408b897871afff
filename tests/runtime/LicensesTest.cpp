/*
 * Checks the licence notice printer by what reaches standard output, and the folder lookup by what
 * the found folder holds. The fixture gives each test a temporary folder to fill with notices, and
 * captureStdout points the process's standard output at a temporary file while the printer runs,
 * then restores it and returns the text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "runtime/NoxRuntime.h"

namespace fs = std::filesystem;

namespace {

/// What the function writes to standard output.
std::string captureStdout(const std::function<void()> &write) {
    // Text still buffered from before would otherwise be flushed into the capture file.
    fflush(stdout);
    FILE *capture = tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    write();
    // Must come before standard output is restored, or the buffered end of the text would go to
    // the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with the capture file, so the position is
    // at the end of the written text.
    rewind(capture);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, capture)) > 0) out.append(buffer, got);
    fclose(capture);
    return out;
}

class LicensesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder = fs::temp_directory_path() / ("glimmerpane-licenses-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    void write(const std::string &name, const std::string &contents) {
        std::ofstream(folder / name) << contents;
    }
    fs::path folder;
};

}  // namespace

TEST_F(LicensesTest, EachNoticeIsPrintedWithItsHeaderAndDotFilesAreSkipped) {
    write("json-c", "MIT licence text");
    write(".DS_Store", "junk");
    std::string out = captureStdout([&] { noxPrintLicenseNoticesInFolder(folder.c_str()); });
    EXPECT_EQ(out,
              "=== json-c =====================================================\n\nMIT licence text\n\n\n");
}

TEST_F(LicensesTest, AnEmptyOrMissingFolderSaysSo) {
    write(".hidden", "x");
    // Three ways to have no notices: a folder with just a dot file, a path that doesn't exist, and
    // an empty path.
    for (std::string path : {folder.string(), (folder / "missing").string(), std::string()}) {
        std::string out = captureStdout([&] { noxPrintLicenseNoticesInFolder(path.c_str()); });
        EXPECT_EQ(out, "(No license information found.)\n") << path;
    }
}

TEST_F(LicensesTest, ALargeNoticeIsCopiedWhole) {
    std::string big(10000, 'x');
    // A newline at every 97th byte makes the text uneven, so a lost or repeated block would shift
    // the line breaks and fail the search.
    for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
    write("big", big);
    std::string out = captureStdout([&] { noxPrintLicenseNoticesInFolder(folder.c_str()); });
    EXPECT_NE(out.find(big + "\n\n\n"), std::string::npos);
}

TEST(LicenseFolder, TheBuildTreeHoldsTheNotices) {
    char path[1024];
    noxGetLicenseFolderPath(path);
    // Ends the test here, since an empty path would make the next check look for json-c in the
    // working directory.
    ASSERT_NE(path[0], '\0');
    EXPECT_TRUE(fs::exists(fs::path(path) / "json-c")) << path;
    EXPECT_NE(std::string(path).find("/Nox.framework/Versions/2/Documentation/Licenses"), std::string::npos);
}
