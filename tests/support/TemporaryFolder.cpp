#include "tests/support/TemporaryFolder.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

TemporaryFolder::TemporaryFolder(const std::string &base) : path_("/tmp/" + base + "-XXXXXX") {
    if (!mkdtemp(path_.data())) abort();
}

TemporaryFolder::~TemporaryFolder() {
    removeTree(path_);
}

void removeTree(const std::string &path) {
    // Depth first, without following links or crossing into other file systems.
    nftw(
        path.c_str(),
        [](const char *entry, const struct stat *, int, struct FTW *) {
            remove(entry);  // what can't be removed stays; the walk goes on
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace test_support
