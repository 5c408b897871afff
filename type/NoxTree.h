#pragma once

// NoxTree: hierarchically structured information, an XML element with its attributes, text content and
// child elements. Trees are read from XML, from property-list XML and from JSON, written back as XML or
// JSON, searched by XPath or by comparing names, attributes and content, and summarised. A structure
// passed by value holding heap values (retain and release forward to them):
//
//   rootXmlNode  the root element, inside a libxml2 document registered with the reference counter, so
//                trees that share a document (a tree and the trees of its children) hold it together;
//   rootJson     for a tree read from JSON, the JSON value it was read from (registered), else null;
//   children     explicit child trees given to NoxTree_make; when present they stand in for the root's
//                element children in every operation. Null otherwise.
//
// A tree whose three fields are null is the empty tree. Element names may be empty in memory (the JSON and
// property-list readers make such elements); the writers name them "document" (a root) or "item".
//
// JSON forms: in-process {"pointer", "jsonPointer", "childrenPointer"} (addresses, meaningful only inside
// the process that made them, and used only while the reference counter knows them as live values of
// their kind); interprocess {"json": text} for a tree read from JSON, else {"xml": text}.
//
// XML from outside is read without network access, without loading external DTDs or entities, without
// substituting entities, within libxml2's depth limit (256 levels) and within a size limit: the text may
// be at most NoxTree_maxTextBytes bytes, and its text once entity references are expanded at most
// NoxTree_maxExpandedTextBytes. A text beyond any of them fails like malformed XML. JSON is read within
// the same size limit and at most NoxTree_maxJsonDepth levels deep.
//
// libxml2's parse errors go to the log through NoxXmlError (type/NoxXmlError.h): the tree library holds
// that handler and installs it when it loads; the HTML text module above it installs the same one.

#include <stdbool.h>
#include <stddef.h>

#include "type/NoxDictionary_NoxText_NoxText.h"
#include "type/NoxText.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;
struct _xmlNode;

NOX_LIST_TYPEDEF(NoxTree)

typedef struct NoxTree {
    struct _xmlNode *rootXmlNode;
    struct json_object *rootJson;
    NoxList_NoxTree children;
} NoxTree;

/// The largest XML or JSON text a tree is read from, in bytes.
extern const size_t NoxTree_maxTextBytes;
/// The largest amount of text an XML document may hold once its entity references are expanded.
extern const size_t NoxTree_maxExpandedTextBytes;
/// The deepest nesting of arrays and objects a JSON text may have.
extern const int NoxTree_maxJsonDepth;

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTree__moduleDetails;

// ---- Making trees

/// The empty tree.
NoxTree NoxTree_makeEmpty(void);
/// A tree whose root element (in a new document) has the given name (empty for null), text content (none
/// for null or empty) and attributes (in dictionary order; the dictionary is only read), with `children`
/// as its explicit children (not copied; null for none).
NoxTree NoxTree_make(NoxText name, NoxDictionary_NoxText_NoxText attributes, NoxText content,
                     NoxList_NoxTree children);
/// The document's root element. Blank text nodes are dropped unless `keepWhitespace`. A property list
/// becomes a tree rooted at "document" whose dictionaries and arrays are elements with empty names (their
/// values named by their keys), booleans elements holding "true" or "false", and other values copies named
/// "item". Null or empty text gives the empty tree; malformed XML, a malformed property list and text over
/// the limits give the empty tree and a log line.
NoxTree NoxTree_makeFromXmlText(NoxText xmlText, bool keepWhitespace);
/// The JSON value as a tree of elements: a single-member object whose value is not an array becomes a root
/// element named by the key; anything else a root with an empty name. Object members become elements named
/// by their keys (an array member one element per item), other values the text of their element. The tree
/// keeps the JSON it was read from (`rootJson`). Null or empty text gives the empty tree; text that is not
/// JSON gives the empty tree and a log line.
NoxTree NoxTree_makeFromJsonText(NoxText jsonText);

// ---- Writing

/// The tree as XML, with its explicit children spliced in before the root's closing tag; indented by two
/// spaces a level when `indent`. Elements with empty names are written as "document" (the root) or
/// "item"; an element whose name is not a valid XML name is written as "item" with the name in its "name"
/// attribute; attributes whose names are not valid XML names are left out. Empty text for the empty tree.
NoxText NoxTree_serializeAsXml(NoxTree tree, bool indent);
/// The JSON the tree was read from if it has one; otherwise an object holding the root under its name,
/// each element's attributes, texts ("content") and child elements as members, members of one name
/// gathered in an array, an element with only one text as that text and an empty one as null. Empty text
/// for the empty tree. Pretty-printed when `indent`, compact otherwise.
NoxText NoxTree_serializeAsJson(NoxTree tree, bool indent);

// ---- Structure

/// The root element's name; empty text for the empty tree.
NoxText NoxTree_getName(NoxTree tree);
/// The root's attributes in document order, name (with its prefix, if any) to value (entities resolved).
/// An empty dictionary for the empty tree.
NoxDictionary_NoxText_NoxText NoxTree_getAttributes(NoxTree tree);
/// The value of the root's attribute of that (qualified) name; empty text if it has none.
NoxText NoxTree_getAttribute(NoxTree tree, NoxText attribute);
/// Without descendants: the root's own text and CDATA children joined. With descendants: all text below
/// the root, followed by the content (with descendants) of each explicit child. Empty for the empty tree.
NoxText NoxTree_getContent(NoxTree tree, bool includeDescendants);
/// A copy of the explicit children if there are any; otherwise a new list of one tree per element child of
/// the root, in document order, sharing the root's document.
NoxList_NoxTree NoxTree_getChildren(NoxTree tree);
/// The tree written as compact JSON and read back: the value of the object's first member (the caller
/// owns a reference), or null when that JSON is not an object with a member.
struct json_object *NoxTree_getContainedValue(NoxTree tree);

// ---- Searching

/// The items the XPath expression selects, with the root as context node: elements as trees sharing the
/// document; an element of which attributes were selected as a new tree holding only those attributes;
/// an element whose text was selected, as the element. Typographic quotes in the expression count as
/// plain ones; for a tree below its document's root an absolute path starts at the tree's own level, and
/// only the tree's root and its descendants are returned. A tree with explicit children is searched as the
/// XML it writes. Empty list for the empty tree, an empty expression and an expression that fails.
NoxList_NoxTree NoxTree_findItemsUsingXpath(NoxTree tree, NoxText xpath);
/// The root (as the tree itself) and then the elements below it, breadth first, whose name matches `name`
/// by the comparison; without descendants only the root and its direct children are tested.
NoxList_NoxTree NoxTree_findItemsWithName(NoxTree tree, NoxText name, NoxTextComparison comparison,
                                          bool includeDescendants);
/// As NoxTree_findItemsWithName, testing the value of the named attribute (empty if absent).
NoxList_NoxTree NoxTree_findItemsWithAttribute(NoxTree tree, NoxText attribute, NoxText value,
                                               NoxTextComparison comparison, bool includeDescendants);
/// As NoxTree_findItemsWithName, testing the element's own text and CDATA content.
NoxList_NoxTree NoxTree_findItemsWithContent(NoxTree tree, NoxText content, NoxTextComparison comparison,
                                             bool includeDescendants);

// ---- Type module

/// {"pointer": …} rebuilds the tree from live addresses (an address that is not a live value of its kind
/// reads as null); {"xml": text} reads XML keeping whitespace; {"json": text} reads JSON; anything else
/// gives the empty tree.
NoxTree NoxTree_makeFromJson(struct json_object *json);
/// The in-process form {"pointer", "jsonPointer", "childrenPointer"}. The caller owns it.
struct json_object *NoxTree_getJson(NoxTree tree);
/// {"json": rootJson printed in json-c's default style} for a tree read from JSON, else {"xml": the tree
/// as XML without indentation}. The caller owns it.
struct json_object *NoxTree_getInterprocessJson(NoxTree tree);
/// An HTML summary: name, up to 5 attributes, own content and up to 15 child names; "Empty tree" when
/// there is none of these. The caller frees it.
char *NoxTree_getSummary(NoxTree tree);
NoxTree NoxTree_makeFromString(const char *text);
/// The in-process form as compact JSON text; the caller frees it.
char *NoxTree_getString(NoxTree tree);
/// The interprocess form as compact JSON text; the caller frees it.
char *NoxTree_getInterprocessString(NoxTree tree);
/// Retains the root's document, rootJson and children.
void NoxTree_retain(NoxTree tree);
/// Releases the root's document, rootJson and children.
void NoxTree_release(NoxTree tree);

#ifdef __cplusplus
}
#endif
