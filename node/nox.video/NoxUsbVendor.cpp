/*
 * Looks a vendor ID up by binary search and returns a heap copy of its name or of a placeholder.
 */
#include "node/nox.video/NoxUsbVendor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "node/nox.video/NoxUsbVendorTable.hh"

extern "C" char *NoxUsbVendor_getText(uint32_t vendorId) {
    const NoxUsbVendorRow *end = NoxUsbVendorTable + NoxUsbVendorTableCount;
    // Rows hold 16-bit IDs, so a larger one matches none: 0x12345 gives "unknown (12345)".
    const NoxUsbVendorRow *row = std::lower_bound(
        NoxUsbVendorTable, end, vendorId,
        [](const NoxUsbVendorRow &candidate, uint32_t wanted) { return candidate.vendorId < wanted; });
    if (row != end && row->vendorId == vendorId) return strdup(row->name);

    // The longest text, with eight hexadecimal digits, takes 19 bytes including the terminator.
    char fallback[32];
    snprintf(fallback, sizeof fallback, "unknown (%04x)", vendorId);
    return strdup(fallback);
}
