#pragma once

// What NoxNdiSource needs from NoxNdi: the finder's current sources, read on the sources queue.

#include <cstdint>
#include <functional>

#include "platform/ndi/NoxNdiLib.h"

namespace nox::ndi {

/// Runs `block` synchronously on the sources queue with the finder's current sources (valid only inside
/// the block). Returns false, without calling the block, when there is no queue (no use outstanding, or NDI
/// can't run on this CPU). Without a finder the block sees no sources.
bool withCurrentSources(const std::function<void(const NDIlib_source_t *sources, uint32_t count)> &block);

}  // namespace nox::ndi
