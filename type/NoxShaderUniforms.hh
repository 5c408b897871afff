#pragma once

// Uploading a shader's uniforms at activation (type/NoxShaderUniforms.cpp), and the uniform type names
// that the shader module and the upload share. Included by the shader type's own sources.

#include <string>

#include "type/NoxShader.h"

namespace nox::shader {

/// The type text of an image uniform.
inline const std::string imageType = "NoxImage";

/// Whether a uniform's type text names a list ("NoxList_…").
inline bool isListType(const std::string &type) {
    static const std::string listPrefix = "NoxList_";
    return type.compare(0, listPrefix.size(), listPrefix) == 0;
}

/// Uploads the shader's stored uniforms and the system's uniforms (noise textures, framebuffer snapshots
/// for "colorBuffer" and "depthBuffer", TIMEDELTA, DATE, FRAMEINDEX) to the current program. The caller
/// holds the shader's lock, inside the GL context, with `program` current. The snapshots are retained in
/// the shader until NoxShader_deactivate.
void uploadUniforms(NoxShader shader, NoxGlContext context, const NoxGlProgram &program);

}  // namespace nox::shader
