#pragma once

// NoxOsStatus: readable text for the status codes that the capture and graphics layers report in
// their log messages.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A newly allocated text (free it with `free`): the description of the status code; for a code that
/// the table does not know, the code as a four-character code between single quotes when all four of
/// its bytes (most significant first) are printable, else the code in decimal.
char *NoxOsStatus_getText(int32_t status);

#ifdef __cplusplus
}
#endif
