// The built-in transport under the NDI runtime's own names, for the libndi.so.6 built beside the program
// (build/.../lib/ndi-builtin/): pointing NDI_RUNTIME_DIR_V6 at that folder makes the runtime loader
// load and serve it like an installed runtime.

#include "platform/ndi/NoxNdiFunctions.hh"

extern "C" {

#define NOX_NDI_EXPORT_BUILTIN(ret, name, params, args) \
    ret NDIlib_##name params {                          \
        return nox::ndi::builtinFunctions().name args;  \
    }
NOX_NDI_FUNCTIONS(NOX_NDI_EXPORT_BUILTIN)
#undef NOX_NDI_EXPORT_BUILTIN

}  // extern "C"
