// The tree type: making trees, their structure, the type module's JSON forms, and the registry of the
// documents trees hold. Reading, writing and searching are in the files beside it (type/NoxTreeInternal.hh).

#include "type/NoxTree.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/log/NoxThreadSafety.hh"
#include "type/NoxTreeInternal.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxText.h"
#include "type/list/NoxList_NoxTree.h"

extern "C" {
// 16 × 2^20, which is 16777216 bytes.
const size_t NoxTree_maxTextBytes = 16u << 20;
const size_t NoxTree_maxExpandedTextBytes = 16u << 20;
const int NoxTree_maxJsonDepth = 64;

const char *NoxTree__moduleDetails =
    R"({"title":"Tree","description":"Hierarchically structured information.",)"
    R"("keywords":["xml","json","plist","property list","xpath","hierarchy","structure"],"version":"1.0.0",)"
    R"("dependencies":["NoxText","NoxDictionary_NoxText_NoxText","NoxList_NoxText","NoxList_NoxTree",)"
    R"("libxml2","json-c"]})";
}

namespace {

// ---- Documents and JSON values held by trees

/// The documents trees hold, for checking an address from the in-process JSON form. A document leaves the
/// set before it is freed. Never destroyed, so that documents freed while the process exits still find it.
/// Thread-safety: `mutex` guards `documents`.
struct DocumentSet {
    nox::Mutex mutex;
    std::unordered_set<const xmlDoc *> documents NOX_GUARDED_BY(mutex);
};
DocumentSet &documentSet() {
    // C++ runs the initialisation of a local static once, even when several threads make the first
    // call together.
    static DocumentSet *set = new DocumentSet;
    return *set;
}

// Runs when the reference counter gives up a document. The erase waits for the mutex, so a search
// in liveElementAt that holds it finishes before the document's nodes go away. The lock ends
// before xmlFreeDoc, so other threads do not wait while a large document is freed. The function's
// address also serves as the mark of a document in NoxHeap_isLive.
void freeDocument(void *document) {
    DocumentSet &set = documentSet();
    {
        nox::Lock lock(set.mutex);
        set.documents.erase(static_cast<xmlDoc *>(document));
    }
    xmlFreeDoc(static_cast<xmlDoc *>(document));
}

}  // namespace

namespace nox::tree {

/// The element's name with its namespace prefix, if it has one.
std::string qualifiedName(const xmlNode *node) {
    // Prefix "a" and name "b" give "a:b". The prefix is used as written, not the namespace address
    // it stands for, so two prefixes bound to one namespace give different names.
    std::string name = node->name ? chars(node->name) : "";
    if (node->ns && node->ns->prefix) return std::string(chars(node->ns->prefix)) + ":" + name;
    return name;
}

std::string qualifiedName(const xmlAttr *attribute) {
    std::string name = attribute->name ? chars(attribute->name) : "";
    if (attribute->ns && attribute->ns->prefix) return std::string(chars(attribute->ns->prefix)) + ":" + name;
    return name;
}

/// The attribute's text children joined, entities resolved.
std::string attributeValue(const xmlAttr *attribute) {
    return takeXmlText(xmlNodeListGetString(attribute->doc, attribute->children, 1));
}

/// The element's own text and CDATA children joined (no descendants).
std::string ownContent(const xmlNode *node) {
    std::string content;
    // For <a>x<b>y</b>z</a> the result is "xz": text on both sides of a child element is joined
    // with nothing between.
    for (const xmlNode *child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            content += chars(child->content);
    return content;
}

// Compares the prefixed name exactly, case included, and returns the first match. The result
// points into the node, so it lasts no longer than the node's document.
const xmlAttr *findAttribute(const xmlNode *node, const std::string &name) {
    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
        if (qualifiedName(attribute) == name) return attribute;
    return nullptr;
}

/// Hands the document to the reference counter (count zero).
void registerDocument(xmlDoc *document) {
    // The document enters the set before the counter knows it. A search that runs between the two
    // steps passes over it, because liveElementAt also asks NoxHeap_isLive.
    DocumentSet &set = documentSet();
    {
        nox::Lock lock(set.mutex);
        set.documents.insert(document);
    }
    NoxRegister(document, freeDocument);
}

// Gives back one json-c reference. NoxTree_makeFromJson also passes this function to
// NoxHeap_isLive to ask whether an address is a live JSON value.
void dropJson(void *json) {
    json_object_put(static_cast<json_object *>(json));
}

}  // namespace nox::tree

using namespace nox::tree;

namespace {

/// The element at `address` if it is an element of a live document that a tree holds; otherwise null.
/// The address is only compared, never followed.
xmlNode *liveElementAt(const void *address) {
    if (!address) return nullptr;
    DocumentSet &set = documentSet();
    // Held for the whole search, since freeDocument needs the same mutex before it can free a
    // document being walked. The cost grows with the number of elements in all held documents.
    nox::Lock lock(set.mutex);
    for (const xmlDoc *document : set.documents) {
        if (!NoxHeap_isLive(document, freeDocument)) continue;
        // A list of pending nodes replaces recursion, so a deeply nested document cannot exhaust
        // the call stack. Only elements are queued, so the address of a text node or of the
        // document itself is not found.
        std::vector<xmlNode *> pending;
        for (xmlNode *child = document->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
        while (!pending.empty()) {
            xmlNode *node = pending.back();
            pending.pop_back();
            if (node == address) return node;
            for (xmlNode *child = node->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
        }
    }
    return nullptr;
}

void *addressOf(json_object *json) {
    // json-c converts a value that is not a number, such as null or an object, to 0, which becomes
    // the null address.
    return reinterpret_cast<void *>(static_cast<intptr_t>(json_object_get_int64(json)));
}

json_object *jsonOfAddress(const void *address) {
    // The signed casts here and in addressOf keep the bits, so an address in the upper half of the
    // range is written as a negative number and still reads back unchanged. Null is written as 0.
    return json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

}  // namespace

extern "C" {

// ---- Making trees

NoxTree NoxTree_makeEmpty(void) {
    return NoxTree{nullptr, nullptr, nullptr};
}

// Builds a document holding one element with its text and attributes. The children do not become
// XML nodes: the list is kept beside the element, and functions such as NoxTree_getChildren and
// NoxTree_getContent look at it separately. The list is not retained here; NoxTree_retain does
// that together with the document.
NoxTree NoxTree_make(NoxText name, NoxDictionary_NoxText_NoxText attributes, NoxText content,
                     NoxList_NoxTree children) {
    xmlDoc *document = xmlNewDoc(xml("1.0"));
    xmlNode *root = xmlNewDocNode(document, nullptr, xml(name ? name : ""), nullptr);
    xmlDocSetRootElement(document, root);
    // The text is added as its own node because xmlNewDocNode would read entity references in its
    // content argument. This way "a & b" stays literal.
    if (content && *content) xmlAddChild(root, xmlNewDocText(document, xml(content)));
    const unsigned long count = NoxListGetCount_NoxText(attributes.keys);
    // List positions start at 1. When there are fewer values than keys, the remaining keys get an
    // empty value: three keys and two values leave the third attribute as "".
    for (unsigned long i = 1; i <= count; ++i) {
        NoxText key = NoxListGetValue_NoxText(attributes.keys, i);
        NoxText value = i <= NoxListGetCount_NoxText(attributes.values)
                            ? NoxListGetValue_NoxText(attributes.values, i)
                            : nullptr;
        // An element holds one attribute of a name: the first entry wins, as in a dictionary lookup.
        // xmlNewProp keeps the value as literal text (no entity references are read from it).
        if (!findAttribute(root, key ? key : ""))
            xmlNewProp(root, xml(key ? key : ""), xml(value ? value : ""));
    }
    // The count starts at zero, so a caller that keeps the tree has to retain it.
    registerDocument(document);
    return NoxTree{root, nullptr, children};
}

// ---- Structure

NoxText NoxTree_getName(NoxTree tree) {
    return makeText(tree.rootXmlNode ? qualifiedName(tree.rootXmlNode) : std::string());
}

NoxDictionary_NoxText_NoxText NoxTree_getAttributes(NoxTree tree) {
    NoxDictionary_NoxText_NoxText attributes = NoxDictionaryCreate_NoxText_NoxText();
    if (!tree.rootXmlNode) return attributes;
    for (const xmlAttr *attribute = tree.rootXmlNode->properties; attribute; attribute = attribute->next)
        NoxDictionarySetKeyValue_NoxText_NoxText(attributes, makeText(qualifiedName(attribute)),
                                                 makeText(attributeValue(attribute)));
    return attributes;
}

NoxText NoxTree_getAttribute(NoxTree tree, NoxText attribute) {
    if (!tree.rootXmlNode || !attribute) return NoxText_make("");
    const xmlAttr *found = findAttribute(tree.rootXmlNode, attribute);
    return makeText(found ? attributeValue(found) : std::string());
}

// Without descendants this is the element's own text. With them, the text of the whole XML subtree
// comes first, then that of the trees in the children list, recursively. A tree made with content
// "a" and children containing "b" and "c" gives "abc", though its XML holds just "a".
NoxText NoxTree_getContent(NoxTree tree, bool includeDescendants) {
    if (!tree.rootXmlNode) return NoxText_make("");
    if (!includeDescendants) return makeText(ownContent(tree.rootXmlNode));
    std::string content = takeXmlText(xmlNodeGetContent(tree.rootXmlNode));
    NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
        NoxText childContent = NoxTree_getContent(child, true);
        Temporary drop(childContent);
        content += childContent;
        // True continues the iteration; false would end it after this child.
        return true;
    });
    return makeText(content);
}

NoxList_NoxTree NoxTree_getChildren(NoxTree tree) {
    // A children list takes the place of the XML child elements; the two are not merged. A copy is
    // returned, so changing the result leaves the tree's own list as it was.
    if (tree.children) return NoxListCopy_NoxTree(tree.children);
    NoxList_NoxTree children = NoxListCreate_NoxTree();
    if (!tree.rootXmlNode) return children;
    for (xmlNode *child = tree.rootXmlNode->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) NoxListAppendValue_NoxTree(children, treeOfElement(child));
    return children;
}

// Writes the tree as JSON, parses that text again and returns the value of the first member, or
// null when there is none.
json_object *NoxTree_getContainedValue(NoxTree tree) {
    NoxText text = NoxTree_serializeAsJson(tree, false);
    Temporary drop(text);
    nox::JsonRef json(json_tokener_parse(text));
    json_object *contained = nullptr;
    forEachMember(json.get(), [&](const char *, json_object *value) {
        // The parsed object is released when this function returns and would take the value with
        // it, so the value gets a reference of its own, which passes to the caller. Returning
        // false stops after the first member.
        contained = json_object_get(value);
        return false;
    });
    return contained;
}

// ---- Type module

NoxTree NoxTree_makeFromJson(json_object *json) {
    if (!json_object_is_type(json, json_type_object)) return NoxTree_makeEmpty();
    json_object *member = nullptr;
    // "pointer" takes precedence over "xml", and "xml" over "json". Once "pointer" is present the
    // text members are ignored, even if its address turns out not to be live.
    if (json_object_object_get_ex(json, "pointer", &member)) {
        // Addresses from outside are used only when the reference counter knows them as live values of
        // their kind: such text must never make the process follow an arbitrary address.
        NoxTree tree = NoxTree_makeEmpty();
        // The three addresses are checked independently: one that fails leaves its member null,
        // and the others are still used.
        tree.rootXmlNode = liveElementAt(addressOf(member));
        if (json_object_object_get_ex(json, "jsonPointer", &member)) {
            void *address = addressOf(member);
            if (address && NoxHeap_isLive(address, dropJson))
                tree.rootJson = static_cast<json_object *>(address);
        }
        if (json_object_object_get_ex(json, "childrenPointer", &member)) {
            void *address = addressOf(member);
            if (address && NoxHeap_isLive(address, NoxListDestroy_NoxTree))
                tree.children = static_cast<NoxList_NoxTree>(address);
        }
        return tree;
    }
    if (json_object_object_get_ex(json, "xml", &member))
        return json_object_is_type(member, json_type_string) ? readXml(json_object_get_string(member), true)
                                                             : NoxTree_makeEmpty();
    if (json_object_object_get_ex(json, "json", &member))
        return json_object_is_type(member, json_type_string) ? readJson(json_object_get_string(member))
                                                             : NoxTree_makeEmpty();
    return NoxTree_makeEmpty();
}

// Writes addresses, not content, and retains nothing. The result has meaning only in this process
// and while something else keeps the values alive. An empty tree gives three zeros, which read
// back as an empty tree.
json_object *NoxTree_getJson(NoxTree tree) {
    json_object *json = json_object_new_object();
    json_object_object_add(json, "pointer", jsonOfAddress(tree.rootXmlNode));
    json_object_object_add(json, "jsonPointer", jsonOfAddress(tree.rootJson));
    json_object_object_add(json, "childrenPointer", jsonOfAddress(tree.children));
    return json;
}

// Writes the content itself, since addresses mean nothing to another process. A tree with a JSON
// value is written from that value, any other as XML. The text is nested as a string under "json"
// or "xml", the members NoxTree_makeFromJson reads.
json_object *NoxTree_getInterprocessJson(NoxTree tree) {
    json_object *json = json_object_new_object();
    if (tree.rootJson) {
        // The printed text belongs to rootJson, and json_object_new_string makes its own copy of
        // it.
        json_object_object_add(json, "json",
                               json_object_new_string(json_object_to_json_string(tree.rootJson)));
    } else {
        const std::string text = serializeXml(tree, false, 0);
        json_object_object_add(json, "xml",
                               json_object_new_string_len(text.c_str(), static_cast<int>(text.size())));
    }
    return json;
}

char *NoxTree_getSummary(NoxTree tree) {
    std::string summary;
    // Copies the C string into a std::string and frees it at once, so the concatenations below
    // have nothing to clean up.
    auto textSummary = [](const std::string &text) {
        char *made = NoxText_getSummary(text.c_str());
        std::string result = made ? made : "";
        free(made);
        return result;
    };
    xmlNode *root = tree.rootXmlNode;
    if (root) {
        const std::string name = qualifiedName(root);
        if (!name.empty()) summary += "<div>name: " + textSummary(name) + "</div>";

        if (root->properties) {
            summary += "attributes: <table>";
            int shown = 0;
            const xmlAttr *attribute = root->properties;
            // After the loop, attribute is non-null exactly when some were left out: five
            // attributes end with null and no ellipsis, six show five rows and the ellipsis.
            for (; attribute && shown < 5; attribute = attribute->next, ++shown)
                summary += "<tr><td>" + textSummary(qualifiedName(attribute)) + "</td><td> \u2192 " +
                           textSummary(attributeValue(attribute)) + "</td></tr>";
            if (attribute) summary += "<tr><td colspan=\"2\">\u2026</td></tr>";
            summary += "</table>";
        }

        const std::string content = ownContent(root);
        if (!content.empty()) summary += "<div>content: " + textSummary(content) + "</div>";
    }

    // Works on the combined view of children, so a tree with a list and one with XML child
    // elements are summarised alike.
    NoxList_NoxTree children = NoxTree_getChildren(tree);
    Temporary dropChildren(children);
    const unsigned long count = NoxListGetCount_NoxTree(children);
    if (count) {
        summary += std::to_string(count) + (count == 1 ? " child" : " children") + "<ul>";
        unsigned long shown = 0;
        NoxListForeach_NoxTree(children, [&](NoxTree child) {
            // The count is compared before it is raised, so calls 1 to 15 add an item and call 16
            // stops. With 16 children the heading says 16, and 15 items and an ellipsis follow.
            if (shown++ == 15) return false;
            const std::string name = child.rootXmlNode ? qualifiedName(child.rootXmlNode) : std::string();
            // True for an empty name as well as for one made of spaces; the non-breaking space
            // keeps the list item from being blank.
            if (name.find_first_not_of(' ') == std::string::npos)
                summary += "<li>&nbsp;</li>";
            else
                summary += "<li>" + textSummary(name) + "</li>";
            return true;
        });
        if (count > 15) summary += "<li>\u2026</li>";
        summary += "</ul>";
    }

    // Reached without an element or children, but also by an element with no name, attributes or
    // content.
    if (summary.empty()) summary = "Empty tree";
    return nox::copyText(summary.c_str());
}

NoxTree NoxTree_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTree_makeFromJson);
}

// Carries the address form, so the text is for use within this process;
// NoxTree_getInterprocessString carries the content.
char *NoxTree_getString(NoxTree tree) {
    return nox::printJson(NoxTree_getJson(tree));
}

char *NoxTree_getInterprocessString(NoxTree tree) {
    return nox::printJson(NoxTree_getInterprocessJson(tree));
}

void NoxTree_retain(NoxTree tree) {
    // The count belongs to the document, not the element, because nodes are freed with their
    // document. A tree on an inner element thus keeps the whole document alive, and trees on
    // different elements of one document share its count.
    if (tree.rootXmlNode) NoxRetain(tree.rootXmlNode->doc);
    NoxRetain(tree.rootJson);
    NoxRetain(tree.children);
}

// Mirrors NoxTree_retain and has to be paired with it. The document is reached through the
// element, so the element must still be alive here. If this was the last count, freeDocument runs
// and rootXmlNode must not be used again.
void NoxTree_release(NoxTree tree) {
    if (tree.rootXmlNode) NoxRelease(tree.rootXmlNode->doc);
    NoxRelease(tree.rootJson);
    NoxRelease(tree.children);
}

}  // extern "C"
