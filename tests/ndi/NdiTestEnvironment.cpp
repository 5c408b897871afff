// The NDI tests' in-process helpers.

#include "tests/ndi/NdiTestEnvironment.hh"

#include <unistd.h>

#include <cstdio>

#include "platform/ndi/NoxNdiNet.hh"

namespace test_support::ndi {

uint16_t portOf(NDIlib_send_instance_t sender) {
    nox::ndi::HostPort hp;
    nox::ndi::parseAddress(NDIlib_send_get_source_name(sender)->p_url_address, hp);
    return hp.port;
}

size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    // The second number in statm counts resident pages, not bytes, hence the multiplication: 1000
    // pages of 4096 bytes give 4,096,000. A file that cannot be opened or parsed gives 0.
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace test_support::ndi
