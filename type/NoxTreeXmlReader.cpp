// Reading trees from XML and property-list XML, within the size, depth and entity-expansion limits.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "type/NoxTreeInternal.hh"

using namespace nox::tree;

namespace {

struct ParserFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

constexpr const char *propertyListSystemIds[] = {
    "http://www.apple.com/DTDs/PropertyList-1.0.dtd",
    "https://www.apple.com/DTDs/PropertyList-1.0.dtd",
};

/// Measures the text a document holds once every entity reference is expanded, up to a limit. Each
/// entity is measured once; sizes saturate just above the limit, so sums never overflow.
class ExpandedSize {
public:
    explicit ExpandedSize(size_t limit) : limit_(limit) {}

    /// Whether the text of `node` and everything below it (attribute values included) stays within the
    /// limit.
    bool isWithinLimit(const xmlNode *node) { return measure(node, false) <= limit_; }

private:
    size_t saturated(size_t a, size_t b) const { return a + b > limit_ ? limit_ + 1 : a + b; }

    /// The expanded text of `first` and everything below it, and of its following siblings too when
    /// `siblings`.
    size_t measure(const xmlNode *first, bool siblings) {
        size_t total = 0;
        std::vector<const xmlNode *> pending;
        for (const xmlNode *node = first; node; node = siblings ? node->next : nullptr)
            pending.push_back(node);
        while (!pending.empty() && total <= limit_) {
            const xmlNode *node = pending.back();
            pending.pop_back();
            switch (node->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    total = saturated(total, node->content ? strlen(chars(node->content)) : 0);
                    break;
                case XML_ENTITY_REF_NODE:
                    // A reference's children field points at the entity's declaration.
                    total = saturated(total, entitySize(reinterpret_cast<const xmlEntity *>(node->children)));
                    break;
                case XML_ELEMENT_NODE:
                    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
                        for (const xmlNode *child = attribute->children; child; child = child->next)
                            pending.push_back(child);
                    for (const xmlNode *child = node->children; child; child = child->next)
                        pending.push_back(child);
                    break;
                default:
                    break;
            }
        }
        return total;
    }

    size_t entitySize(const xmlEntity *entity) {
        if (!entity || entity->type != XML_ENTITY_DECL) return 0;
        auto known = sizes_.find(entity);
        if (known != sizes_.end()) return known->second;
        // While it is measured, a reference back to it counts as too large (libxml2 refuses such loops
        // anyway).
        sizes_[entity] = limit_ + 1;
        const size_t size = measure(entity->children, true);
        sizes_[entity] = size;
        return size;
    }

    size_t limit_;
    std::unordered_map<const xmlEntity *, size_t> sizes_;
};

/// Parses XML from memory: no network, no external DTD or entity loading, no entity substitution, no
/// huge-document allowances (so libxml2's depth and length limits hold). Null on any error.
Document parseXml(const char *text, size_t length, bool keepWhitespace) {
    std::unique_ptr<xmlParserCtxt, ParserFree> context(xmlNewParserCtxt());
    if (!context) return nullptr;
    const int options = XML_PARSE_NONET | (keepWhitespace ? 0 : XML_PARSE_NOBLANKS);
    Document document(
        xmlCtxtReadMemory(context.get(), text, static_cast<int>(length), "NoxTree.xml", "UTF-8", options));
    // xmlCtxtReadMemory applies exactly these options: entities stay references (XML_PARSE_NOENT unset),
    // external subsets and entities are not loaded (XML_PARSE_DTDLOAD and XML_PARSE_DTDATTR unset), and
    // XML_PARSE_HUGE is unset. It returns a document only when it is well formed.
    if (!document || !context->wellFormed) return nullptr;
    return document;
}

bool isPropertyList(const xmlDoc *document) {
    const xmlDtd *dtd = document->intSubset;
    if (!dtd || !dtd->SystemID) return false;
    for (const char *systemId : propertyListSystemIds)
        if (strcmp(chars(dtd->SystemID), systemId) == 0) return true;
    return false;
}

xmlNode *firstElementChild(xmlNode *node) {
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return child;
    return nullptr;
}

xmlNode *nextElementSibling(xmlNode *node) {
    for (xmlNode *sibling = node->next; sibling; sibling = sibling->next)
        if (sibling->type == XML_ELEMENT_NODE) return sibling;
    return nullptr;
}

/// A property-list value as an element of `target`, or null (logged) when the property list is malformed.
/// The caller frees a returned element that it does not attach.
xmlNode *boilDownPropertyList(xmlNode *element, xmlDoc *target) {
    const std::string name = chars(element->name);
    if (name == "dict") {
        xmlNode *result = xmlNewDocNode(target, nullptr, xml(""), nullptr);
        for (xmlNode *key = firstElementChild(element); key;) {
            if (strcmp(chars(key->name), "key") != 0) {
                NOX_TREE_LOG(NoxLogError,
                             "Malformed property list XML: Expected a <key> element, but found <%s>.",
                             chars(key->name));
                xmlFreeNode(result);
                return nullptr;
            }
            std::string keyText;
            for (xmlNode *child = key->children; child; child = child->next)
                if (child->type == XML_TEXT_NODE) {
                    keyText = child->content ? chars(child->content) : "";
                    break;
                }
            xmlNode *value = nextElementSibling(key);
            if (!value) {
                NOX_TREE_LOG(NoxLogError,
                             "Malformed property list XML: Expected a value element to follow the <key> "
                             "element, but instead reached the end.");
                xmlFreeNode(result);
                return nullptr;
            }
            xmlNode *boiled = boilDownPropertyList(value, target);
            if (!boiled) {
                xmlFreeNode(result);
                return nullptr;
            }
            xmlNodeSetName(boiled, xml(keyText.c_str()));
            xmlAddChild(result, boiled);
            key = nextElementSibling(value);
        }
        return result;
    }
    if (name == "array") {
        xmlNode *result = xmlNewDocNode(target, nullptr, xml(""), nullptr);
        for (xmlNode *child = firstElementChild(element); child; child = nextElementSibling(child)) {
            xmlNode *boiled = boilDownPropertyList(child, target);
            if (!boiled) {
                xmlFreeNode(result);
                return nullptr;
            }
            xmlAddChild(result, boiled);
        }
        return result;
    }
    if (name == "true" || name == "false") {
        xmlNode *result = xmlNewDocNode(target, nullptr, xml(""), nullptr);
        xmlAddChild(result, xmlNewDocText(target, xml(name.c_str())));
        return result;
    }
    xmlNode *copy = xmlDocCopyNode(element, target, 1);
    if (copy) xmlNodeSetName(copy, xml("item"));
    return copy;
}

}  // namespace

namespace nox::tree {

NoxTree readXml(const char *text, bool keepWhitespace) {
    if (!text || !*text) return NoxTree_makeEmpty();
    const size_t length = strlen(text);
    if (length > NoxTree_maxTextBytes || length > static_cast<size_t>(INT32_MAX)) {
        NOX_TREE_LOG(NoxLogError,
                     "Couldn't parse tree as XML: the text is %zu bytes long, more than the %zu allowed.",
                     length, NoxTree_maxTextBytes);
        return NoxTree_makeEmpty();
    }
    Document document = parseXml(text, length, keepWhitespace);
    if (!document) {
        NOX_TREE_LOG(NoxLogError, "Couldn't parse tree as XML");
        return NoxTree_makeEmpty();
    }
    xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root) return NoxTree_makeEmpty();

    // Entity references stay references in memory, but reading content expands them: refuse a document that
    // would grow too large that way (a handful of nested entities can stand for gigabytes).
    if (document->intSubset || document->extSubset) {
        ExpandedSize expanded(NoxTree_maxExpandedTextBytes);
        if (!expanded.isWithinLimit(root)) {
            NOX_TREE_LOG(NoxLogError,
                         "Couldn't parse tree as XML: its entities expand to more than %zu bytes of text.",
                         NoxTree_maxExpandedTextBytes);
            return NoxTree_makeEmpty();
        }
    }

    if (isPropertyList(document.get())) {
        Document result(xmlNewDoc(xml("1.0")));
        xmlNode *value = firstElementChild(root);
        xmlNode *boiled = value ? boilDownPropertyList(value, result.get()) : nullptr;
        if (!boiled) return NoxTree_makeEmpty();
        xmlNodeSetName(boiled, xml("document"));
        xmlDocSetRootElement(result.get(), boiled);
        document = std::move(result);
        root = boiled;
    }

    registerDocument(document.release());
    return treeOfElement(root);
}

}  // namespace nox::tree

extern "C" NoxTree NoxTree_makeFromXmlText(NoxText xmlText, bool keepWhitespace) {
    return readXml(xmlText, keepWhitespace);
}
