#pragma once

// What the shader and renderer tests stand on: the shader type and the image renderer, drawing, images and
// holding values from tests/support (GlDrawing.h, ImageFixture.h, Held.h), and finding a uniform record.

#include "library/NoxImageRenderer.h"
#include "tests/support/GlDrawing.h"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "type/NoxImage.h"
#include "type/NoxShader.h"
#include "type/NoxShaderPrivate.hh"

namespace test_support {

/// The shader's uniform record named `name`, or null.
inline const NoxShaderUniform *uniformNamed(NoxShader shader, const char *name) {
    for (const NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.name == name) return &uniform;
    return nullptr;
}

}  // namespace test_support
