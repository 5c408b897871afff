// libFuzzer target for the tree type's readers: XML (and property lists, which arrive as XML), JSON, and
// the tree's string form, on any text. Whatever tree comes back is written as XML and JSON, summarised,
// taken apart (name, attributes, content, children) and searched, as the tree nodes of a composition
// would. How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/tree).
//
// Input: byte 0 picks the reader (bits 0-1: XML, XML keeping whitespace, JSON, the string form) and
// whether writing indents (bit 2); the rest is the text.

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxDictionary_NoxText_NoxText.h"
#include "type/NoxText.h"
#include "type/NoxTree.h"
#include "type/list/NoxList_NoxTree.h"

namespace {

/// Lets go of a heap value that nothing holds yet.
void drop(const void *value) {
    if (!value) return;
    NoxRetain(value);
    NoxRelease(value);
}

/// Searches as the composition's tree nodes may: fixed expressions, so that the fuzzer tests our code, not
/// the XPath engine.
void search(NoxTree tree) {
    static const char *const expressions[] = {"//*", "/*/@*", "//item[1]", "//text()", "*[@name]"};
    for (const char *expression : expressions) {
        NoxText xpath = NoxText_make(expression);
        NoxRetain(xpath);
        drop(NoxTree_findItemsUsingXpath(tree, xpath));
        NoxRelease(xpath);
    }
    NoxText name = NoxText_make("item");
    NoxRetain(name);
    drop(NoxTree_findItemsWithName(tree, name, NoxTextComparison{NoxTextComparison_Contains, false}, true));
    drop(NoxTree_findItemsWithContent(tree, name, NoxTextComparison{NoxTextComparison_Equals, true}, false));
    drop(NoxTree_findItemsWithAttribute(tree, name, name,
                                        NoxTextComparison{NoxTextComparison_BeginsWith, false}, true));
    NoxRelease(name);
}

void use(NoxTree tree, bool indent) {
    NoxTree_retain(tree);
    drop(NoxTree_serializeAsXml(tree, indent));
    drop(NoxTree_serializeAsJson(tree, indent));
    free(NoxTree_getSummary(tree));
    free(NoxTree_getString(tree));
    free(NoxTree_getInterprocessString(tree));
    drop(NoxTree_getName(tree));
    NoxDictionary_NoxText_NoxText attributes = NoxTree_getAttributes(tree);
    NoxDictionary_NoxText_NoxText_retain(attributes);
    NoxDictionary_NoxText_NoxText_release(attributes);
    drop(NoxTree_getContent(tree, false));
    drop(NoxTree_getContent(tree, true));
    json_object_put(NoxTree_getContainedValue(tree));
    NoxList_NoxTree children = NoxTree_getChildren(tree);
    NoxList_NoxTree_retain(children);
    free(NoxList_NoxTree_getSummary(children));
    NoxList_NoxTree_release(children);
    search(tree);
    NoxTree_release(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool indent = selector & 4;
    switch (selector & 3) {
        case 0:
        case 1: {
            NoxText xml = NoxText_makeFromData(data + 1, size - 1);
            NoxRetain(xml);
            use(NoxTree_makeFromXmlText(xml, selector & 1), indent);
            NoxRelease(xml);
            break;
        }
        case 2: {
            NoxText json = NoxText_makeFromData(data + 1, size - 1);
            NoxRetain(json);
            use(NoxTree_makeFromJsonText(json), indent);
            NoxRelease(json);
            break;
        }
        case 3:
            use(NoxTree_makeFromString(text.c_str()), indent);
            break;
    }
    return 0;
}
