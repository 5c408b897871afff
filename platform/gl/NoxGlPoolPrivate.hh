#pragma once

// Between the parts of libNoxGlPool.

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"

/// Remembers whether a texture samples with a red/blue swizzle, so that the texture pool resets it before
/// handing the texture out for other contents.
void NoxGlPool_noteSwizzle(GLuint texture, bool swizzled);

/// The parts of NoxGlPool_getCounts, each read under its own pool's lock: the texture and buffer pools'
/// fields, the surface pool's and the shader caches'.
void NoxGlPool_countTexturesAndBuffers(NoxGlPoolCounts *counts);
void NoxGlSurfacePool_count(NoxGlPoolCounts *counts);
void NoxGlsl_countCaches(NoxGlPoolCounts *counts);
