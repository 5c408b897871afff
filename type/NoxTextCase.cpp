/*
 * Converts text case values to and from JSON and readable summaries. Reading goes through the name
 * table with sentence case as the fallback, writing goes through one switch, and the string
 * functions are built on the JSON pair.
 */
#include "type/NoxTextCase.h"

#include <json-c/json.h>

#include "type/NoxEnumeration.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxTextCase.h"

namespace {

// "sentence" is not in the table: it reads as the fallback, which is the sentence case.
constexpr nox::EnumerationName readNames[] = {
    {"lower", NoxTextCase_Lower},
    {"upper", NoxTextCase_Upper},
    {"word", NoxTextCase_Word},
};

struct Written {
    const char *json;
    const char *summary;
};

// The value is a plain 32-bit integer, so numbers outside the enumeration can arrive here; the
// default branch takes them along with 3. A value of 7 is thus written as "sentence" and reads
// back as 3.
Written writtenForm(NoxTextCase value) {
    switch (value) {
        case NoxTextCase_Lower:
            return {"lower", "Lowercase all"};
        case NoxTextCase_Upper:
            return {"upper", "Uppercase all"};
        case NoxTextCase_Word:
            return {"word", "Uppercase first letter of each word"};
        default:
            return {"sentence", "Uppercase first letter of each sentence"};
    }
}

}  // namespace

extern "C" {

const char *NoxTextCase__moduleDetails =
    R"({"title":"Text Case","description":"Describes text casing styles.",)"
    R"("keywords":[],"version":"1.0.0","dependencies":["NoxList_NoxTextCase"]})";

NoxTextCase NoxTextCase_makeFromJson(json_object *json) {
    return nox::readEnumeration(json, readNames, NoxTextCase_Sentence);
}

json_object *NoxTextCase_getJson(NoxTextCase value) {
    return json_object_new_string(writtenForm(value).json);
}

// The summary is a string literal, so it is copied to give the caller memory it can free.
char *NoxTextCase_getSummary(NoxTextCase value) {
    return nox::copyText(writtenForm(value).summary);
}

NoxTextCase NoxTextCase_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTextCase_makeFromJson);
}

char *NoxTextCase_getString(NoxTextCase value) {
    return nox::printJson(NoxTextCase_getJson(value));
}

// A plain integer owns no memory, so there is nothing to count.
void NoxTextCase_retain(NoxTextCase) {}

void NoxTextCase_release(NoxTextCase) {}

// A new case must be added to this list by hand, as well as to readNames and writtenForm.
NoxList_NoxTextCase NoxTextCase_getAllowedValues(void) {
    NoxList_NoxTextCase values = NoxListCreate_NoxTextCase();
    for (NoxTextCase value : {NoxTextCase_Lower, NoxTextCase_Upper, NoxTextCase_Word, NoxTextCase_Sentence})
        NoxListAppendValue_NoxTextCase(values, value);
    return values;
}

}  // extern "C"
