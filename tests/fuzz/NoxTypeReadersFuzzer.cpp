// libFuzzer target for every value type's readers: the first input byte picks a type (or a list of one),
// the rest is the text a runner or a port may hand it. The text is read with makeFromString, and, when it
// is JSON, the parsed value is also given to makeFromJson directly; whatever comes back is summarised,
// printed as its string and JSON forms, and let go through the type's retain and release.
// How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/types; the seeds begin
// with the byte that picks the type, so run-all can regenerate them).
//
// The tree type has its own target (NoxTreeReadersFuzzer.cpp): its reader is a library of its own.

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "type/NoxAudioSamples.h"
#include "type/NoxBoolean.h"
#include "type/NoxColor.h"
#include "type/NoxDictionary_NoxText_NoxText.h"
#include "type/NoxGradientNoise.h"
#include "type/NoxImage.h"
#include "type/NoxImageColorDepth.h"
#include "type/NoxImageWrapMode.h"
#include "type/NoxInteger.h"
#include "type/NoxMesh.h"
#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxReal.h"
#include "type/NoxShader.h"
#include "type/NoxText.h"
#include "type/NoxTextCase.h"
#include "type/NoxTime.h"
#include "type/NoxTimeUnit.h"
#include "type/NoxTransform.h"
#include "type/NoxTransform2d.h"
#include "type/NoxVideoFrame.h"
#include "type/NoxVideoInputDevice.h"
#include "type/list/NoxList_NoxAudioSamples.h"
#include "type/list/NoxList_NoxBoolean.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxGradientNoise.h"
#include "type/list/NoxList_NoxImage.h"
#include "type/list/NoxList_NoxImageColorDepth.h"
#include "type/list/NoxList_NoxImageWrapMode.h"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxPoint2d.h"
#include "type/list/NoxList_NoxPoint3d.h"
#include "type/list/NoxList_NoxPoint4d.h"
#include "type/list/NoxList_NoxReal.h"
#include "type/list/NoxList_NoxText.h"
#include "type/list/NoxList_NoxTextCase.h"
#include "type/list/NoxList_NoxTime.h"
#include "type/list/NoxList_NoxTimeUnit.h"
#include "type/list/NoxList_NoxVideoInputDevice.h"

namespace {

/// Reads `text` as a value of one type, and uses what comes back as a port would.
template <typename T, T (*makeFromString)(const char *), T (*makeFromJson)(json_object *),
          json_object *(*getJson)(T), char *(*getString)(T), char *(*getSummary)(T), void (*retain)(T),
          void (*release)(T)>
void exercise(const char *text) {
    auto use = [](T value) {
        retain(value);
        free(getSummary(value));
        free(getString(value));
        json_object_put(getJson(value));
        release(value);
    };
    use(makeFromString(text));
    if (json_object *json = json_tokener_parse(text)) {
        use(makeFromJson(json));
        json_object_put(json);
    }
}

#define NOX_FUZZ_TYPE(T)                                                                                    \
    {                                                                                                       \
#T, exercise < T, T##_makeFromString, T##_makeFromJson, T##_getJson, T##_getString, T##_getSummary, \
            T##_retain, T##_release>                                                                        \
    }

struct Reader {
    const char *name;
    void (*run)(const char *text);
};

// Appended to only: a seed's first byte names its type by its place here.
const Reader readers[] = {
    NOX_FUZZ_TYPE(NoxBoolean),
    NOX_FUZZ_TYPE(NoxInteger),
    NOX_FUZZ_TYPE(NoxReal),
    NOX_FUZZ_TYPE(NoxText),
    NOX_FUZZ_TYPE(NoxColor),
    NOX_FUZZ_TYPE(NoxPoint2d),
    NOX_FUZZ_TYPE(NoxPoint3d),
    NOX_FUZZ_TYPE(NoxPoint4d),
    NOX_FUZZ_TYPE(NoxTransform),
    NOX_FUZZ_TYPE(NoxTransform2d),
    NOX_FUZZ_TYPE(NoxImage),
    NOX_FUZZ_TYPE(NoxShader),
    NOX_FUZZ_TYPE(NoxMesh),
    NOX_FUZZ_TYPE(NoxVideoFrame),
    NOX_FUZZ_TYPE(NoxVideoInputDevice),
    NOX_FUZZ_TYPE(NoxAudioSamples),
    NOX_FUZZ_TYPE(NoxImageColorDepth),
    NOX_FUZZ_TYPE(NoxImageWrapMode),
    NOX_FUZZ_TYPE(NoxTextCase),
    NOX_FUZZ_TYPE(NoxTime),
    NOX_FUZZ_TYPE(NoxTimeUnit),
    NOX_FUZZ_TYPE(NoxGradientNoise),
    NOX_FUZZ_TYPE(NoxDictionary_NoxText_NoxText),
    NOX_FUZZ_TYPE(NoxList_NoxBoolean),
    NOX_FUZZ_TYPE(NoxList_NoxInteger),
    NOX_FUZZ_TYPE(NoxList_NoxReal),
    NOX_FUZZ_TYPE(NoxList_NoxText),
    NOX_FUZZ_TYPE(NoxList_NoxColor),
    NOX_FUZZ_TYPE(NoxList_NoxPoint2d),
    NOX_FUZZ_TYPE(NoxList_NoxPoint3d),
    NOX_FUZZ_TYPE(NoxList_NoxPoint4d),
    NOX_FUZZ_TYPE(NoxList_NoxImage),
    NOX_FUZZ_TYPE(NoxList_NoxImageColorDepth),
    NOX_FUZZ_TYPE(NoxList_NoxImageWrapMode),
    NOX_FUZZ_TYPE(NoxList_NoxGradientNoise),
    NOX_FUZZ_TYPE(NoxList_NoxAudioSamples),
    NOX_FUZZ_TYPE(NoxList_NoxVideoInputDevice),
    NOX_FUZZ_TYPE(NoxList_NoxTextCase),
    NOX_FUZZ_TYPE(NoxList_NoxTime),
    NOX_FUZZ_TYPE(NoxList_NoxTimeUnit),
};
constexpr size_t readerCount = sizeof readers / sizeof readers[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    setenv("LC_ALL", "C", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Reader &reader = readers[data[0] % readerCount];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    reader.run(text.c_str());
    return 0;
}
