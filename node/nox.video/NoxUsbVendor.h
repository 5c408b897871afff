#pragma once

// NoxUsbVendor: the company name behind a USB vendor ID, for readable device names when the bus
// itself gives no vendor name.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A newly allocated text (free it with `free`): the vendor's name, or "unknown (%04x)" with the ID in
/// at least four lower-case hexadecimal digits when the table has no row for it.
char *NoxUsbVendor_getText(uint32_t vendorId);

#ifdef __cplusplus
}
#endif
