#pragma once

// The USB vendor name table, generated from the USB ID database by tools/generate_usb_vendors.py.
// Rows are sorted by vendor ID, so lookups are a binary search.

#include <cstdint>

struct NoxUsbVendorRow {
    uint16_t vendorId;
    const char *name;
};

extern const NoxUsbVendorRow NoxUsbVendorTable[];
extern const unsigned NoxUsbVendorTableCount;
