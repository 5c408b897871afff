/*
 * Checks how JSON text is parsed and printed, how formatted text is built, and what the scalar
 * types say about themselves. The parsing test hands recordType to the library as the reader and
 * then looks at the type it left in lastJsonType; returned texts go through take before they are
 * compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Values.h"
#include "type/NoxBoolean.h"
#include "type/NoxInteger.h"
#include "type/NoxReal.h"
#include "type/NoxTypeConvention.hh"

using test_support::take;

namespace {

// -2 means that the reader did not run and -1 that it got a null object; json-c's own types start
// at 0, so neither can be mistaken for one.
int lastJsonType = -2;
int recordType(json_object *json) {
    lastJsonType = json ? json_object_get_type(json) : -1;
    return 0;
}

TEST(NoxTypeConvention, MakeFromStringHandsNullForTextThatIsNotJson) {
    struct Case {
        const char *text;
        int type;
    };
    // json-c represents the JSON value null as a null pointer, so the text "null" ends up as -1,
    // like text that fails to parse.
    const Case cases[] = {{"[1, 2]", json_type_array},
                          {"{}", json_type_object},
                          {"oops", -1},
                          {"", -1},
                          {nullptr, -1},
                          {"null", -1}};
    for (const Case &c : cases) {
        // Without the reset, a reader that is not called would pass on the -1 left by the case
        // before.
        lastJsonType = -2;
        nox::makeFromString(c.text, recordType);
        EXPECT_EQ(lastJsonType, c.type) << (c.text ? c.text : "(null text)");
    }
}

TEST(NoxTypeConvention, PrintJsonIsCompactAndPrintsNullObjects) {
    EXPECT_EQ(take(nox::printJson(json_tokener_parse("{ \"a\" : [ 1, 2 ], \"b\" : \"x y\" }"))),
              "{\"a\":[1,2],\"b\":\"x y\"}");
    EXPECT_EQ(take(nox::printJson(nullptr)), "null");
}

TEST(NoxTypeConvention, FormatText) {
    EXPECT_EQ(take(nox::formatText("%s %d", "a", 42)), "a 42");
    EXPECT_EQ(take(nox::formatText("%s", std::string(5000, 'x').c_str())), std::string(5000, 'x'));
}

TEST(NoxTypeConvention, ScalarModuleDetails) {
    struct Case {
        const char *details;
        const char *expected;
    };
    const Case cases[] = {
        {NoxReal__moduleDetails,
         R"({"title":"Real","description":"A floating-point number.","keywords":["double","float","number"],)"
         R"("version":"1.0.0","dependencies":["NoxList_NoxReal","NoxInteger","NoxText"]})"},
        {NoxInteger__moduleDetails,
         R"({"title":"Integer","description":"A signed 64-bit integer.","keywords":["number","signed"],)"
         R"("version":"1.0.0","dependencies":["NoxList_NoxInteger"]})"},
        {NoxBoolean__moduleDetails,
         R"({"title":"Boolean","description":"A boolean (true/false) value.","keywords":["true","false"],)"
         R"("version":"1.0.0","dependencies":["NoxList_NoxBoolean"]})"},
    };
    for (const Case &c : cases) {
        // Compared as JSON, so that the layout of the text does not matter.
        nox::JsonRef details(json_tokener_parse(c.details));
        nox::JsonRef expected(json_tokener_parse(c.expected));
        // json_object_equal takes two null pointers as equal, so details that fail to parse must
        // stop the test here.
        ASSERT_TRUE(details) << c.details;
        EXPECT_TRUE(json_object_equal(details.get(), expected.get())) << c.details;
    }
}

}  // namespace
