#pragma once

// Helpers for the text tests.

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxText.h"

namespace nox::test {

/// The contents of a text that an operation returned (nullopt for null), dropping the text with the
/// retain-and-release idiom when it is a registered text; a text the test still holds survives that.
inline std::optional<std::string> takeText(NoxText text) {
    if (!text) return std::nullopt;
    std::string contents(text);
    if (NoxHeap_isLive(text, free)) {
        NoxRetain(text);
        NoxRelease(text);
    }
    return contents;
}

}  // namespace nox::test
