// Stand-ins for a broken NDI runtime, built as libndi.so.6 in their own folders, which the loader must pass
// over: with NDI_STUB_INCOMPLETE only two functions exist; otherwise all exist but NDIlib_initialize fails.

#include "platform/ndi/NoxNdiFunctions.hh"

#ifdef NDI_STUB_INCOMPLETE

extern "C" bool NDIlib_initialize(void) {
    return true;
}
extern "C" const char *NDIlib_version(void) {
    return "stub (incomplete)";
}

#else

#pragma GCC diagnostic ignored "-Wunused-parameter"
template <typename T>
static T nothing() {
    return T();
}
template <>
void nothing<void>() {}

extern "C" {
#define NDI_STUB(ret, name, params, args) \
    ret NDIlib_##name params {            \
        return nothing<ret>();            \
    }
NOX_NDI_FUNCTIONS(NDI_STUB)
}

#endif
