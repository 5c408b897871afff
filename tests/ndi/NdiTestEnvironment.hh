#pragma once

// In-process helpers of the NDI tests. Every test process runs in the NDI loopback environment of
// tests/support/NdiLoopback.h: the built-in transport, loopback only, a private sender registry.

#include <memory>
#include <string>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/ndi/NdiTestSupport.hh"
#include "tests/support/ChildProcess.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/Wait.h"

namespace nditest {

using test_support::pollUntil;
using test_support::ndi::makeSender;
using Child = test_support::ChildProcess;
using namespace std::chrono_literals;
using test_support::ndi::registryDir;
using test_support::ndi::SenderPtr;
using test_support::ndi::uniqueName;

struct ReceiverDeleter {
    void operator()(NDIlib_recv_instance_type *r) const { NDIlib_recv_destroy(r); }
};
struct FinderDeleter {
    void operator()(NDIlib_find_instance_type *f) const { NDIlib_find_destroy(f); }
};
using ReceiverPtr = std::unique_ptr<NDIlib_recv_instance_type, ReceiverDeleter>;
using FinderPtr = std::unique_ptr<NDIlib_find_instance_type, FinderDeleter>;

/// A receiver of `sender` by its address.
ReceiverPtr makeReceiver(NDIlib_send_instance_t sender,
                         NDIlib_recv_color_format_e color = NDIlib_recv_color_format_fastest,
                         NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest);
/// Waits until the sender counts `count` receivers.
bool waitForConnections(NDIlib_send_instance_t sender, int count, std::chrono::milliseconds timeout = 10s);
/// The names a finder with these groups sees now.
std::vector<std::string> visibleSources(const char *groups, bool showLocal = true,
                                        const char *extraIps = nullptr);

/// The port a sender listens on.
uint16_t portOf(NDIlib_send_instance_t sender);
/// A blocking TCP connection to 127.0.0.1:port, or -1.
int connectRaw(uint16_t port);
/// Writes all of `bytes`; false if the peer is gone.
bool writeAll(int fd, const std::vector<uint8_t> &bytes);
/// Reads and discards until the peer closes the connection; false if it is still open after the timeout.
bool waitForClose(int fd, std::chrono::milliseconds timeout = 10s);
/// Bytes of memory the process holds (resident set).
size_t residentBytes();

}  // namespace nditest
