/*
 * Supplies three kinds of list element for tests, with the JSON, summary and counting functions
 * that the list instances at the end are built on. Boxes and tags get their heap part from one
 * helper, which registers each box with a callback that counts and deletes it, so a test can tell
 * how many boxes were freed.
 */
#include "tests/type/NoxListTestElements.hh"

#include <json-c/json.h>

#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList.hh"

namespace test_support {

int freedBoxes = 0;

namespace {
void freeBox(void *box) {
    ++freedBoxes;
    delete static_cast<TestBox>(box);
}
}  // namespace

TestBox makeBox(int value, std::string label) {
    TestBox box = new TestBoxObject{value, std::move(label)};
    // Registration pairs the box with the callback that deletes it, so it has to come before the
    // box is handed out.
    NoxRegister(box, freeBox);
    return box;
}

}  // namespace test_support

extern "C" {

TestBox TestBox_makeFromJson(json_object *json) {
    if (json_object_get_type(json) != json_type_int) return nullptr;
    return test_support::makeBox(json_object_get_int(json));
}

json_object *TestBox_getJson(TestBox box) {
    return box ? json_object_new_int(box->value) : nullptr;
}

char *TestBox_getSummary(TestBox box) {
    if (!box) return nox::copyText("");
    if (!box->label.empty()) return nox::copyText(box->label.c_str());
    return nox::formatText("#%d", box->value);
}

void TestBox_retain(TestBox box) {
    NoxRetain(box);
}

void TestBox_release(TestBox box) {
    NoxRelease(box);
}

bool TestBox_areEqual(TestBox a, TestBox b) {
    if (!a || !b) return a == b;
    return a->value == b->value;
}

bool TestBox_isLessThan(TestBox a, TestBox b) {
    // Null sorts before a box, and two nulls give false, which keeps the order strict.
    if (!a || !b) return !a && b;
    return a->value < b->value;
}

TestTag TestTag_makeFromJson(json_object *json) {
    if (json_object_get_type(json) != json_type_int) return TestTag{};
    int id = json_object_get_int(json);
    return TestTag{test_support::makeBox(id), id};
}

json_object *TestTag_getJson(TestTag tag) {
    return json_object_new_int(tag.id);
}

json_object *TestTag_getInterprocessJson(TestTag tag) {
    json_object *json = json_object_new_object();
    json_object_object_add(json, "tag", json_object_new_int(tag.id));
    return json;
}

char *TestTag_getSummary(TestTag tag) {
    return nox::formatText("tag %d", tag.id);
}

void TestTag_retain(TestTag tag) {
    NoxRetain(tag.box);
}

void TestTag_release(TestTag tag) {
    NoxRelease(tag.box);
}

TestShade TestShade_makeFromJson(json_object *json) {
    // There is no type check here, unlike in the other two readers: json-c converts, so the string
    // "2" reads as 2.
    return json_object_get_int(json);
}

json_object *TestShade_getJson(TestShade shade) {
    return json_object_new_int(shade);
}

char *TestShade_getSummary(TestShade shade) {
    static const char *const names[] = {"Red", "Green", "Blue", "", "   "};
    // Shade 3 takes its "" from the table; 5 or -1 gets "" from the range test, which keeps the
    // index inside the array.
    return nox::copyText(shade >= 0 && shade < 5 ? names[shade] : "");
}

}  // extern "C"

NOX_LIST_INSTANCE_COUNTED_ORDERED(TestBox)
NOX_LIST_INSTANCE_COUNTED(TestTag)
NOX_LIST_INSTANCE_INTERPROCESS(TestTag)
NOX_LIST_INSTANCE(TestShade)
