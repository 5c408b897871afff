#pragma once

// Element types that exist only in the tests, one for each way the list template handles elements:
//
//   TestBox    a heap value (a registered box), counted and ordered, like texts and images
//   TestTag    a structure holding a heap value, counted, unordered, with interprocess JSON, like trees
//   TestShade  a plain 32-bit enumeration without an order, like gradient noise and text case
//
// Each test that counts freed boxes resets `freedBoxes` first.

#include <cstdint>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/list/NoxList.h"

/// A box with a value (its order and its JSON) and a label (its summary, "#<value>" when empty).
typedef struct TestBoxObject *TestBox;
struct TestBoxObject {
    int value;
    std::string label;
};

/// A tag: an identifier and a box it holds a reference on (null for the all-zero tag).
struct TestTag {
    TestBox box;
    int32_t id;
};

/// Red, green and blue; 3 has an empty summary and 4 a summary of spaces only (out of range).
typedef int32_t TestShade;

extern "C" {

// JSON: an integer makes a new box of that value (count zero); anything else gives a null box.
// Summary: the label, or "#<value>"; "" for a null box. Equality and order: by value, null first.
TestBox TestBox_makeFromJson(json_object *json);
json_object *TestBox_getJson(TestBox box);
char *TestBox_getSummary(TestBox box);
void TestBox_retain(TestBox box);
void TestBox_release(TestBox box);
bool TestBox_areEqual(TestBox a, TestBox b);
bool TestBox_isLessThan(TestBox a, TestBox b);
NOX_LIST_DECLARE_ORDERED(TestBox)

// JSON: an integer makes a tag of that id holding a new box of the same value; anything else the zero
// tag. Interprocess JSON: {"tag": id}. Retain and release forward to the box.
TestTag TestTag_makeFromJson(json_object *json);
json_object *TestTag_getJson(TestTag tag);
json_object *TestTag_getInterprocessJson(TestTag tag);
char *TestTag_getSummary(TestTag tag);
void TestTag_retain(TestTag tag);
void TestTag_release(TestTag tag);
NOX_LIST_DECLARE(TestTag)
NOX_LIST_DECLARE_INTERPROCESS(TestTag)

TestShade TestShade_makeFromJson(json_object *json);
json_object *TestShade_getJson(TestShade shade);
char *TestShade_getSummary(TestShade shade);
NOX_LIST_DECLARE(TestShade)
}

namespace test_support {

/// The number of boxes freed since it was last reset.
extern int freedBoxes;

/// A new registered box (count zero).
TestBox makeBox(int value, std::string label = {});

}  // namespace test_support
