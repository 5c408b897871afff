#pragma once

// A private temporary folder (mode 0700 under /tmp) for one test, removed with everything in it when its
// holder goes.
//
//     test_support::TemporaryFolder folder("glimmerpane-receive-test");
//     const std::string png = folder.path() + "/latest.png";
//
// Thread-safety: one holder; the path may be read from any thread.

#include <string>

namespace test_support {

class TemporaryFolder {
public:
    /// Makes "/tmp/<base>-XXXXXX"; aborts the test program if it can't (nothing else could work).
    explicit TemporaryFolder(const std::string &base);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    /// The folder's path, without a trailing "/" (borrowed, valid while held).
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/// Removes `path` and everything below it; links are removed, not followed.
void removeTree(const std::string &path);

}  // namespace test_support
