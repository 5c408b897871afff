#pragma once

// In-process helpers of the NDI tests. Every test process runs in the NDI loopback environment of
// tests/support/NdiLoopback.h: the built-in transport, loopback only, a private sender registry. Finding,
// receiving and frames come from tests/support/NdiReceive.h, raw connections from
// tests/support/RawSocket.h.

#include <cstddef>
#include <cstdint>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/ndi/NdiTestSupport.hh"
#include "tests/support/ChildProcess.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/NdiReceive.h"
#include "tests/support/RawSocket.h"
#include "tests/support/Wait.h"

namespace test_support::ndi {

/// The port a sender listens on.
uint16_t portOf(NDIlib_send_instance_t sender);
/// Bytes of memory the process holds (resident set).
size_t residentBytes();

}  // namespace test_support::ndi
