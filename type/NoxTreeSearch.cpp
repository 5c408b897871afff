// Searching trees: by XPath, and by comparing names, attribute values and content.

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <deque>
#include <map>
#include <unordered_set>
#include <vector>

#include "type/NoxTreeInternal.hh"
#include "type/list/NoxList_NoxTree.h"

using namespace nox::tree;

namespace {

// Finds the elements of a tree that satisfy a query and returns them as a new list, which is empty
// when nothing matches or the query can't be run. The three comparison searches share one path:
// findItems makes the list, search walks the tree and matches tests each element. The XPath search
// instead hands the expression to libxml2, first writing a tree with explicit children out as XML
// and reading it back so that there is one document to evaluate against. It then turns the
// resulting nodes into trees, one per element.
struct XPathContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};

enum class Test { Name, Attribute, Content };

// Compares one string taken from `element` with `text`. An element that lacks the attribute is
// compared as an empty string, exactly like one whose attribute is present but empty.
bool matches(const xmlNode *element, Test test, const std::string &attribute, NoxText text,
             NoxTextComparison comparison) {
    std::string subject;
    switch (test) {
        case Test::Name:
            subject = qualifiedName(element);
            break;
        case Test::Attribute:
            if (const xmlAttr *found = findAttribute(element, attribute)) subject = attributeValue(found);
            break;
        case Test::Content:
            subject = ownContent(element);
            break;
    }
    return NoxText_compare(subject.c_str(), comparison, text);
}

// Appends matches to `found`, parents before their children. The top tree and its direct children
// are tested in any case; `includeDescendants` adds the deeper levels. A tree without a root node
// contributes nothing, not even its explicit children.
void search(const NoxTree &tree, Test test, const std::string &attribute, NoxText text,
            NoxTextComparison comparison, bool includeDescendants, bool isTop, NoxList_NoxTree found) {
    if (!tree.rootXmlNode) return;
    if (matches(tree.rootXmlNode, test, attribute, text, comparison)) NoxListAppendValue_NoxTree(found, tree);
    // Explicit children arrive here with `isTop` false, so without `includeDescendants` the
    // recursion ends one level below the top.
    if (!isTop && !includeDescendants) return;
    // Explicit children take the place of the root node's own child elements, which are not
    // visited in that case.
    if (tree.children) {
        NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
            search(child, test, attribute, text, comparison, includeDescendants, false, found);
            return true;
        });
        return;
    }
    // A queue makes this walk go level by level and keeps deeply nested documents from using up
    // the call stack.
    std::deque<xmlNode *> pending;
    for (xmlNode *child = tree.rootXmlNode->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
    while (!pending.empty()) {
        xmlNode *element = pending.front();
        pending.pop_front();
        if (matches(element, test, attribute, text, comparison))
            NoxListAppendValue_NoxTree(found, treeOfElement(element));
        if (includeDescendants)
            for (xmlNode *child = element->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
    }
}

NoxList_NoxTree findItems(NoxTree tree, Test test, const std::string &attribute, NoxText text,
                          NoxTextComparison comparison, bool includeDescendants) {
    NoxList_NoxTree found = NoxListCreate_NoxTree();
    search(tree, test, attribute, text, comparison, includeDescendants, true, found);
    return found;
}

// The search resumes after the inserted text, so a replacement that contains `find` is not
// replaced again. `find` must not be empty, since it would then match at every position and the
// loop would never end.
std::string replaceAll(std::string text, const std::string &find, const std::string &replacement) {
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
    return text;
}

/// An upper bound on the work of one XPath evaluation, so that no expression runs away.
constexpr unsigned long xpathOperationLimit = 50'000'000;

bool isDescendantOrSelf(const xmlNode *node, const xmlNode *ancestor) {
    for (; node; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

}  // namespace

extern "C" {

NoxList_NoxTree NoxTree_findItemsUsingXpath(NoxTree tree, NoxText xpath) {
    NoxList_NoxTree found = NoxListCreate_NoxTree();
    NoxTree searched = tree;
    // A document read back from the written XML is held here until the results hold it.
    NoxTree readBack = NoxTree_makeEmpty();
    if (tree.children) {
        NoxText written = NoxTree_serializeAsXml(tree, false);
        Temporary drop(written);
        searched = readBack = NoxTree_makeFromXmlText(written, false);
    }
    NoxTree_retain(readBack);
    // Declared before the XPath context and result, so it is destroyed after them: both point into
    // the document that `readBack` keeps alive.
    struct Release {
        NoxTree tree;
        ~Release() { NoxTree_release(tree); }
    } release{readBack};

    xmlNode *root = searched.rootXmlNode;
    if (!root || !xpath || !*xpath) return found;

    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(root->doc));
    if (!context) {
        NOX_TREE_LOG(NoxLogError, "Couldn't create xmlXPathContext");
        return found;
    }
    // XPath accepts only straight quotes around strings, so typographic ones are converted first:
    // //a[@b=“c”] becomes //a[@b="c"].
    std::string expression = xpath;
    expression = replaceAll(expression, "\u201C", "\"");
    expression = replaceAll(expression, "\u201D", "\"");
    expression = replaceAll(expression, "\u2018", "'");
    expression = replaceAll(expression, "\u2019", "'");

    if (xmlXPathSetContextNode(root, context.get()) != 0) {
        NOX_TREE_LOG(NoxLogError, "Couldn't set context node to '%s'", chars(root->name));
        return found;
    }
    // Going over the limit makes the evaluation fail, which ends in the null result handled below
    // and an empty list.
    context->opLimit = xpathOperationLimit;

    const bool isDocumentRoot = root == xmlDocGetRootElement(root->doc);
    if (!isDocumentRoot && !expression.empty() && expression[0] == '/') {
        std::string prefix;
        for (xmlNode *ancestor = root->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
             ancestor = ancestor->parent)
            prefix.insert(0, qualifiedName(ancestor)).insert(0, 1, '/');
        expression = prefix + expression;
    }

    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(xml(expression.c_str()), context.get()));
    if (!result) {
        NOX_TREE_LOG(NoxLogError, "Couldn't evaluate XPath expression '%s'", expression.c_str());
        return found;
    }
    // Expressions that yield a number, string or boolean, such as count(//a), select no nodes and
    // give an empty list.
    if (result->type != XPATH_NODESET || !result->nodesetval) return found;

    std::vector<xmlNode *> elements;
    // `taken` lets each element in once while `elements` keeps the order of first appearance. An
    // element reached through two of its attributes therefore gives one result carrying both.
    std::unordered_set<const xmlNode *> taken;
    std::map<const xmlNode *, std::vector<const xmlAttr *>> matchedAttributes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNode *node = result->nodesetval->nodeTab[i];
        if (!node) continue;
        xmlNode *element = nullptr;
        if (node->type == XML_ELEMENT_NODE) {
            element = node;
        } else if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_TEXT_NODE ||
                   node->type == XML_CDATA_SECTION_NODE) {
            element = node->parent;
            if (node->type == XML_ATTRIBUTE_NODE && element)
                matchedAttributes[element].push_back(reinterpret_cast<const xmlAttr *>(node));
        }
        // Other kinds of node, such as comments or the document node selected by "/", are skipped.
        if (!element || element->type != XML_ELEMENT_NODE) continue;
        if (taken.insert(element).second) elements.push_back(element);
    }

    for (xmlNode *element : elements) {
        // The evaluation covers the whole document, so matches outside the searched subtree have
        // to be dropped here. For example, the prefixed path also selects siblings of `root` that
        // have the same name.
        if (!isDocumentRoot && !isDescendantOrSelf(element, root)) continue;
        auto attributes = matchedAttributes.find(element);
        if (attributes == matchedAttributes.end()) {
            NoxListAppendValue_NoxTree(found, treeOfElement(element));
            continue;
        }
        // Elements matched through attributes come back as a new tree with the element's name and
        // just the matched attributes: //item/@id on <item id="7" kind="b"> gives an item with
        // only id. This also applies when the same expression selected the element itself.
        NoxDictionary_NoxText_NoxText dictionary = NoxDictionaryCreate_NoxText_NoxText();
        NoxDictionary_NoxText_NoxText_retain(dictionary);
        for (const xmlAttr *attribute : attributes->second)
            NoxDictionarySetKeyValue_NoxText_NoxText(dictionary, makeText(qualifiedName(attribute)),
                                                     makeText(attributeValue(attribute)));
        NoxText name = makeText(qualifiedName(element));
        Temporary dropName(name);
        NoxListAppendValue_NoxTree(found, NoxTree_make(name, dictionary, nullptr, nullptr));
        NoxDictionary_NoxText_NoxText_release(dictionary);
    }
    return found;
}

NoxList_NoxTree NoxTree_findItemsWithName(NoxTree tree, NoxText name, NoxTextComparison comparison,
                                          bool includeDescendants) {
    return findItems(tree, Test::Name, std::string(), name, comparison, includeDescendants);
}

NoxList_NoxTree NoxTree_findItemsWithAttribute(NoxTree tree, NoxText attribute, NoxText value,
                                               NoxTextComparison comparison, bool includeDescendants) {
    // A null attribute name becomes an empty one, because a std::string can't be built from a null
    // pointer.
    return findItems(tree, Test::Attribute, attribute ? attribute : "", value, comparison,
                     includeDescendants);
}

NoxList_NoxTree NoxTree_findItemsWithContent(NoxTree tree, NoxText content, NoxTextComparison comparison,
                                             bool includeDescendants) {
    return findItems(tree, Test::Content, std::string(), content, comparison, includeDescendants);
}

}  // extern "C"
