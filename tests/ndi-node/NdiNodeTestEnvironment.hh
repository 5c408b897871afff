#pragma once

// The NDI node tests run with the built-in transport, listening on loopback only, with their sender
// registry in a private temporary folder, so that they see only the senders they start themselves.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ndi/NoxNdiLib.h"

namespace ndinodetest {

/// "<base> <pid>-<n>": a sender name no other test uses.
std::string uniqueName(const std::string &base);

struct SenderFree {
    void operator()(NDIlib_send_instance_type *sender) const { NDIlib_send_destroy(sender); }
};
using Sender = std::unique_ptr<NDIlib_send_instance_type, SenderFree>;

Sender makeSender(const std::string &name, const char *groups = nullptr);

/// Calls `condition` until it holds or `timeoutMs` pass.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace ndinodetest
