#pragma once

// Between the parts of libNoxGlPool.

#include "gpu/NoxGlContext.h"

/// Remembers whether a texture samples with a red/blue swizzle, so that the texture pool resets it before
/// handing the texture out for other contents.
void NoxGlPool_noteSwizzle(GLuint texture, bool swizzled);
