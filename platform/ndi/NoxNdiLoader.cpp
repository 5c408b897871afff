// Chooses the backend of the NDIlib_* calls on first use (the NDI runtime when one can be used, the
// built-in transport otherwise) and dispatches every call to it.

#include <dlfcn.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/log/NoxLog.h"
#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiFunctions.hh"
#include "platform/ndi/NoxNdiNet.hh"
#include "platform/ndi/NoxNdiPlatform.h"

namespace nox::ndi {

namespace {

// What choose() decided. `kind` is "runtime", "builtin" or "none", `path` is filled only for a
// runtime, and `reason` is the sentence that gets logged.
struct Backend {
    Functions functions;
    std::string kind;
    std::string path;
    std::string reason;
};

// ---- The backend of last resort: every call fails.

template <typename T>
T nothing() {
    // Gives false, 0 or a null pointer, and for NDIlib_frame_type_e the value 0, which is
    // NDIlib_frame_type_none. Callers thus see a failed initialize and captures without frames.
    return T();
}
template <>
void nothing<void>() {}

namespace none {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NOX_NDI_NONE(ret, name, params, args) \
    ret name params {                         \
        return nothing<ret>();                \
    }
NOX_NDI_FUNCTIONS(NOX_NDI_NONE)
#undef NOX_NDI_NONE
#pragma GCC diagnostic pop
}  // namespace none

Functions noneFunctions() {
    Functions f;
#define NOX_NDI_NONE_ENTRY(ret, name, params, args) f.name = &none::name;
    NOX_NDI_FUNCTIONS(NOX_NDI_NONE_ENTRY)
#undef NOX_NDI_NONE_ENTRY
    return f;
}

// ---- The NDI runtime

/// Loads the runtime at `path` and looks up every function. False, with the reason in `why`, if it can't
/// be loaded, lacks a function, or won't initialise.
bool loadRuntime(const std::string &path, Backend &out, std::string &why) {
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the runtime's NDIlib_* names apart from the functions of the same names
    // defined below.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        why = error ? error : "can't be loaded";
        return false;
    }
    Functions f;
    std::string missing;
// Looks up each row, such as "NDIlib_version" for `version`, and remembers only the first name
// that is missing.
#define NOX_NDI_LOOKUP(ret, name, params, args)                               \
    f.name = reinterpret_cast<ret(*) params>(dlsym(handle, "NDIlib_" #name)); \
    if (!f.name && missing.empty()) missing = "NDIlib_" #name;
    NOX_NDI_FUNCTIONS(NOX_NDI_LOOKUP)
#undef NOX_NDI_LOOKUP
    if (!missing.empty()) {
        why = "lacks " + missing;
        dlclose(handle);
        return false;
    }
    // `out` is written only after this succeeds, so a rejected candidate leaves the caller's
    // Backend as it was for the next try.
    if (!f.initialize()) {
        why = "NDIlib_initialize failed";
        dlclose(handle);
        return false;
    }
    // The handle stays open for the life of the process.
    out.functions = f;
    out.kind = "runtime";
    out.path = path;
    return true;
}

std::string lowerCase(std::string text) {
    // tolower() is undefined for negative values, which a plain char above 127 can have; hence the
    // cast.
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

Backend choose() {
    Backend b;
    const std::string forced = lowerCase(environment("GLIMMERPANE_NDI_BACKEND"));
    std::string notes;
    // Any other value is handled as if the variable were unset and is mentioned in the reason.
    // Each note ends in "; ", which the substr() calls below cut off.
    if (!forced.empty() && forced != "builtin" && forced != "runtime")
        notes = "GLIMMERPANE_NDI_BACKEND=\"" + forced + "\" is not \"runtime\" or \"builtin\", ignored; ";
    if (forced == "builtin") {
        b.functions = builtinFunctions();
        b.kind = "builtin";
        b.reason = "the built-in transport serves NDI (GLIMMERPANE_NDI_BACKEND=builtin)";
        return b;
    }

    struct Candidate {
        std::string path, via;
    };
    std::vector<Candidate> candidates;
    for (auto [variable, file] :
         {std::pair{"NDI_RUNTIME_DIR_V6", "libndi.so.6"}, {"NDI_RUNTIME_DIR_V5", "libndi.so.5"}}) {
        const std::string folder = environment(variable);
        if (!folder.empty()) candidates.push_back({folder + "/" + file, variable});
    }
    // A bare name makes dlopen search the library path, whereas the candidates above contain a
    // slash and name one exact file. The order prefers the environment's folders, and version 6
    // before 5 within each group.
    candidates.push_back({"libndi.so.6", "the library path"});
    candidates.push_back({"libndi.so.5", "the library path"});

    for (const Candidate &c : candidates) {
        std::string why;
        if (loadRuntime(c.path, b, why)) {
            const char *version = b.functions.version ? b.functions.version() : nullptr;
            b.reason = "the NDI runtime serves NDI: " + c.path + " (from " + c.via + ")" +
                       (version ? std::string(", ") + version : "") +
                       (notes.empty() ? "" : "; passed over: " + notes.substr(0, notes.size() - 2));
            return b;
        }
        notes += c.path + " (" + c.via + "): " + why + "; ";
    }
    // Here notes can't be empty, since at least the two library path candidates have failed, so
    // size() - 2 doesn't wrap around.
    if (forced == "runtime") {
        b.functions = noneFunctions();
        b.kind = "none";
        b.reason =
            "Error: no NDI runtime could be used and GLIMMERPANE_NDI_BACKEND=runtime rules out the built-in "
            "transport, so NDI calls fail (" +
            notes.substr(0, notes.size() - 2) + ")";
        return b;
    }
    b.functions = builtinFunctions();
    b.kind = "builtin";
    b.reason = "the built-in transport serves NDI, no NDI runtime could be used (" +
               notes.substr(0, notes.size() - 2) + ")";
    return b;
}

const Backend &backend() {
    // A static local is initialised once, even if several threads make the first call together;
    // the others wait. The choice then holds for the life of the process, whatever happens to the
    // environment.
    static const Backend chosen = [] {
        Backend b = choose();
        NOX_LOG(NoxLogInfo, "%s", b.reason.c_str());
        return b;
    }();
    return chosen;
}

}  // namespace

}  // namespace nox::ndi

extern "C" {

// Even NDIlib_initialize comes through here, so with a runtime it is called a second time after
// loadRuntime() has already called it.
#define NOX_NDI_DISPATCH(ret, name, params, args)       \
    ret NDIlib_##name params {                          \
        return nox::ndi::backend().functions.name args; \
    }
NOX_NDI_FUNCTIONS(NOX_NDI_DISPATCH)
#undef NOX_NDI_DISPATCH

const char *NoxNdiPlatform_getBackendKind(void) {
    // The text belongs to the static Backend, so the caller must not free it.
    return nox::ndi::backend().kind.c_str();
}
const char *NoxNdiPlatform_getRuntimePath(void) {
    return nox::ndi::backend().path.c_str();
}
const char *NoxNdiPlatform_getBackendReason(void) {
    return nox::ndi::backend().reason.c_str();
}
bool NoxNdiPlatform_limitReceiver(NDIlib_recv_instance_t receiver, uint64_t maxFrameBytes,
                                  unsigned maxQueuedVideo) {
    // Only handles from the built-in transport are Receiver objects. A runtime's handle has a
    // layout of its own, so the cast below must not be reached with one.
    if (!receiver || nox::ndi::backend().kind != "builtin") return false;
    reinterpret_cast<nox::ndi::Receiver *>(receiver)->limit(maxFrameBytes, maxQueuedVideo);
    return true;
}

}  // extern "C"
