#pragma once

// Shaders kept for reuse between draws, for modules that draw with one of a few fixed sources and keep no
// instance of their own (NoxImage_mapColors, the camera's 4:2:2 conversion): a draw takes a shader of its
// variant, sets its values, draws, clears what it must not keep alive (its images) and gives it back. A
// shader is never handed to two draws at once, so no frame builds a shader or its GLSL text after the
// first, and concurrent draws don't share uniforms.
//
// Thread-safety: any thread; mutex_ guards the free lists.

#include <functional>
#include <map>
#include <vector>

#include "platform/log/NoxThreadSafety.hh"
#include "type/NoxShader.h"

namespace nox {

class ShaderPool {
public:
    /// `make` makes a new shader of a variant (count 0); it runs without the pool's lock held.
    explicit ShaderPool(std::function<NoxShader(int variant)> make) : make_(std::move(make)) {}
    ShaderPool(const ShaderPool &) = delete;
    ShaderPool &operator=(const ShaderPool &) = delete;

    /// A shader of the variant, retained for the caller, who gives it back; null when none could be made.
    NoxShader take(int variant) NOX_EXCLUDES(mutex_);
    /// Gives a shader of `take` back for the next draw of its variant (at most a few are kept per variant;
    /// the rest are released).
    void giveBack(int variant, NoxShader shader) NOX_EXCLUDES(mutex_);

private:
    std::function<NoxShader(int variant)> make_;
    nox::Mutex mutex_;
    std::map<int, std::vector<NoxShader>> free_ NOX_GUARDED_BY(mutex_);
};

}  // namespace nox
