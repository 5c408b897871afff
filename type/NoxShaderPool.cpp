#include "type/NoxShaderPool.hh"

#include "platform/heap/NoxHeap.h"

namespace {

/// Enough for the draws of one variant that run at once (two frames under way, a few node instances).
constexpr size_t keptPerVariant = 4;

}  // namespace

namespace nox {

NoxShader ShaderPool::take(int variant) {
    {
        nox::Lock lock(mutex_);
        std::vector<NoxShader> &free = free_[variant];
        if (!free.empty()) {
            NoxShader shader = free.back();
            free.pop_back();
            return shader;
        }
    }
    NoxShader shader = make_(variant);
    if (shader) NoxRetain(shader);
    return shader;
}

void ShaderPool::giveBack(int variant, NoxShader shader) {
    if (!shader) return;
    {
        nox::Lock lock(mutex_);
        std::vector<NoxShader> &free = free_[variant];
        if (free.size() < keptPerVariant) {
            free.push_back(shader);
            return;
        }
    }
    NoxRelease(shader);
}

}  // namespace nox
