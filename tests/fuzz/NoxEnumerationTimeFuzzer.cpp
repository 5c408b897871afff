// libFuzzer target for the readers of the enumerations, the time type and the text dictionary: any text
// reaching a port, or handed to the date parsers, is read, and whatever comes back is summarised, printed and
// rounded. How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/enumtime).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxDictionary_NoxText_NoxText.h"
#include "type/NoxGradientNoise.h"
#include "type/NoxTextCase.h"
#include "type/NoxTime.h"
#include "type/NoxTimeUnit.h"

namespace {

void dropText(NoxText text) {
    NoxRetain(text);
    NoxRelease(text);
}

void exercise(NoxTime time, uint8_t selector) {
    free(NoxTime_getSummary(time));
    free(NoxTime_getString(time));
    NoxTime_round(time, static_cast<NoxTimeUnit>(selector % 16), (selector >> 4) % 4);
    dropText(NoxTime_formatWithLocale(time, selector % 13, "C"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A zone with daylight saving, in the form that needs no zone database, so local conversions meet
    // gaps and overlaps.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    setenv("LC_ALL", "C", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *input = text.c_str();
    const uint8_t selector = size ? data[0] : 0;

    free(NoxGradientNoise_getSummary(NoxGradientNoise_makeFromString(input)));
    free(NoxGradientNoise_getString(NoxGradientNoise_makeFromString(input)));
    free(NoxTextCase_getSummary(NoxTextCase_makeFromString(input)));
    free(NoxTextCase_getString(NoxTextCase_makeFromString(input)));
    NoxTimeUnit unit = NoxTimeUnit_makeFromString(input);
    free(NoxTimeUnit_getSummary(unit));
    free(NoxTimeUnit_getString(unit));

    exercise(NoxTime_makeFromString(input), selector);
    exercise(NoxTime_makeFromISO8601(input), selector);
    exercise(NoxTime_makeFromRFC822(input), selector);
    exercise(NoxTime_makeFromUnknownFormat(input), selector);

    NoxDictionary_NoxText_NoxText dictionary = NoxDictionary_NoxText_NoxText_makeFromString(input);
    NoxDictionary_NoxText_NoxText_retain(dictionary);
    free(NoxDictionary_NoxText_NoxText_getSummary(dictionary));
    free(NoxDictionary_NoxText_NoxText_getString(dictionary));
    dropText(NoxDictionaryGetValueForKey_NoxText_NoxText(dictionary,
                                                         NoxListGetValue_NoxText(dictionary.keys, selector)));
    NoxText key = NoxText_make(input);
    NoxRetain(key);
    NoxDictionarySetKeyValue_NoxText_NoxText(dictionary, key, nullptr);
    NoxRelease(key);
    NoxDictionary_NoxText_NoxText_release(dictionary);
    return 0;
}
