#pragma once

// The NDI loopback environment of a test program: the built-in transport, listening on 127.0.0.1 only,
// on a port of its own choosing, with the sender registry in a private temporary folder (removed at
// exit), so that a test sees only the senders it starts itself and never reaches the network.
//
// Linking this file's object into a test program sets the variables before main runs, that is before
// any NDI call (the backend is chosen on the first one); child processes inherit them. Any test that
// calls one of the functions below has the object linked.
//
//     const std::string name = test_support::ndi::uniqueName("Finder Test");
//     test_support::ndi::SenderPtr sender = test_support::ndi::makeSender(name);
//
// Thread-safety: every function may be called from any thread.

#include <memory>
#include <string>

#include "platform/ndi/NoxNdiLib.h"

namespace test_support::ndi {

/// The registry folder of this test program (borrowed, valid until the program exits).
const std::string &registryDir();

/// "<base> <pid>-<n>": a sender name that no other test, and no other test program, uses.
std::string uniqueName(const std::string &base);

struct SenderDeleter {
    void operator()(NDIlib_send_instance_type *sender) const { NDIlib_send_destroy(sender); }
};
/// An NDI sender, destroyed with its holder.
using SenderPtr = std::unique_ptr<NDIlib_send_instance_type, SenderDeleter>;

/// A sender named `name` in `groups` (null: the default group), or null if it couldn't be made (for
/// example because the name is taken). Defined here so that this library needs no NDI library itself.
inline SenderPtr makeSender(const std::string &name, const char *groups = nullptr) {
    NDIlib_send_create_t settings{name.c_str(), groups, false, false};
    return SenderPtr(NDIlib_send_create(&settings));
}

}  // namespace test_support::ndi
