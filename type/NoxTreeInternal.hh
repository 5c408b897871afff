#pragma once

// What the tree type's files share: libxml2 and json-c glue, the element helpers, the document registry
// and the readers and the XML writer that the type module's JSON forms call. The tree's code is split by
// concern (NoxTree.cpp: making trees, structure, the JSON forms; NoxTreeXmlReader.cpp,
// NoxTreeJsonReader.cpp, NoxTreeXmlWriter.cpp, NoxTreeJsonWriter.cpp, NoxTreeSearch.cpp); all of it logs
// under the module's name, "type/NoxTree". Included only by libNoxTree's own sources.
//
// Thread-safety: the functions keep no state of their own but the document registry, which has its own
// lock; a tree's elements are read by any number of threads at once and never changed once made.

#include <json-c/json.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxTree.h"

/// Logs under the tree module's name, whichever of its files the line is in.
#define NOX_TREE_LOG(severity, ...) NOX_LOG_AS("type/NoxTree", severity, __VA_ARGS__)

namespace nox::tree {

inline const xmlChar *xml(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
inline const char *chars(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
struct DocumentFree {
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

/// Takes over a text libxml2 made and frees it; empty for null.
inline std::string takeXmlText(xmlChar *text) {
    XmlText owned(text);
    return owned ? std::string(chars(owned.get())) : std::string();
}

/// A registered text holding `text` (count 0).
inline NoxText makeText(const std::string &text) {
    return NoxText_make(text.c_str());
}

/// Holds a freshly made heap value for a scope and drops it with the retain-and-release idiom.
class Temporary {
public:
    explicit Temporary(const void *value) : value_(value) { NoxRetain(value_); }
    ~Temporary() { NoxRelease(value_); }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

private:
    const void *value_;
};

/// A tree of one element (borrowed: the caller makes sure the element's document is held).
inline NoxTree treeOfElement(xmlNode *element) {
    return NoxTree{element, nullptr, nullptr};
}

/// Calls `block` with each member of a JSON object in order, until it returns false. Anything but an
/// object has no members.
template <typename Block>
void forEachMember(json_object *object, Block block) {
    if (!json_object_is_type(object, json_type_object)) return;
    json_object_iterator it = json_object_iter_begin(object), end = json_object_iter_end(object);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it))
        if (!block(json_object_iter_peek_name(&it), json_object_iter_peek_value(&it))) return;
}

/// The element's name with its namespace prefix, if it has one.
std::string qualifiedName(const xmlNode *node);
/// The attribute's name with its namespace prefix, if it has one.
std::string qualifiedName(const xmlAttr *attribute);
/// The attribute's text children joined, entities resolved.
std::string attributeValue(const xmlAttr *attribute);
/// The element's own text and CDATA children joined (no descendants).
std::string ownContent(const xmlNode *node);
/// The element's attribute of that qualified name, or null.
const xmlAttr *findAttribute(const xmlNode *node, const std::string &name);

/// Hands the document to the reference counter (count 0) and records it as a document trees hold.
void registerDocument(xmlDoc *document);
/// The deallocator of a registered JSON value.
void dropJson(void *json);

/// The tree of an XML text (NoxTree_makeFromXmlText).
NoxTree readXml(const char *text, bool keepWhitespace);
/// The tree of a JSON text (NoxTree_makeFromJsonText).
NoxTree readJson(const char *text);
/// The tree as XML, `level` levels deep in the text being written (0 for a whole text).
std::string serializeXml(const NoxTree &tree, bool indent, int level);

}  // namespace nox::tree
