#include "type/NoxTree.h"

#include <json-c/json.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/NoxTextHtml.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxText.h"
#include "type/list/NoxList_NoxTree.h"

extern "C" {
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

// ---- Small helpers

const xmlChar *xml(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
const char *chars(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
struct DocumentFree {
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
struct ParserFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
struct BufferFree {
    void operator()(xmlBuffer *buffer) const { xmlBufferFree(buffer); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

std::string takeXmlText(xmlChar *text) {
    XmlText owned(text);
    return owned ? std::string(chars(owned.get())) : std::string();
}

/// A registered text holding `text`.
NoxText makeText(const std::string &text) {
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

/// The element's name with its namespace prefix, if it has one.
std::string qualifiedName(const xmlNode *node) {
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
    for (const xmlNode *child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            content += chars(child->content);
    return content;
}

const xmlAttr *findAttribute(const xmlNode *node, const std::string &name) {
    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
        if (qualifiedName(attribute) == name) return attribute;
    return nullptr;
}

NoxTree treeOfElement(xmlNode *element) {
    return NoxTree{element, nullptr, nullptr};
}

/// Whether `name` is a valid XML name, so that an element or attribute written with it parses back.
bool isValidXmlName(const std::string &name) {
    return !name.empty() && name.find('\0') == std::string::npos &&
           xmlValidateName(xml(name.c_str()), 0) == 0;
}

// ---- libxml2 errors

/// Hands an error to NoxXmlError whether this libxml2 passes it as a constant or not.
template <typename Error>
void forwardXmlError(void *context, Error error) {
    NoxXmlError(context, const_cast<xmlError *>(error));
}

/// The HTML text module routes libxml2's errors to the log when it loads; the tree library does the same
/// for itself, so that its parse errors are logged whichever of the two is loaded first.
__attribute__((constructor)) void routeXmlErrorsToLog() {
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, forwardXmlError);
    xmlThrDefSetStructuredErrorFunc(nullptr, forwardXmlError);
}

// ---- Documents and JSON values held by trees

/// The documents trees hold, for checking an address from the in-process JSON form. A document leaves the
/// set before it is freed. Never destroyed, so that documents freed while the process exits still find it.
struct DocumentSet {
    std::mutex mutex;
    std::unordered_set<const xmlDoc *> documents;
};
DocumentSet &documentSet() {
    static DocumentSet *set = new DocumentSet;
    return *set;
}

void freeDocument(void *document) {
    DocumentSet &set = documentSet();
    {
        std::lock_guard<std::mutex> lock(set.mutex);
        set.documents.erase(static_cast<xmlDoc *>(document));
    }
    xmlFreeDoc(static_cast<xmlDoc *>(document));
}

/// Hands the document to the reference counter (count zero).
void registerDocument(xmlDoc *document) {
    DocumentSet &set = documentSet();
    {
        std::lock_guard<std::mutex> lock(set.mutex);
        set.documents.insert(document);
    }
    NoxRegister(document, freeDocument);
}

void dropJson(void *json) {
    json_object_put(static_cast<json_object *>(json));
}

/// The element at `address` if it is an element of a live document that a tree holds; otherwise null.
/// The address is only compared, never followed.
xmlNode *liveElementAt(const void *address) {
    if (!address) return nullptr;
    DocumentSet &set = documentSet();
    std::lock_guard<std::mutex> lock(set.mutex);
    for (const xmlDoc *document : set.documents) {
        if (!NoxHeap_isLive(document, freeDocument)) continue;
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

/// Calls `block` with each member of a JSON object in order, until it returns false.
template <typename Block>
void forEachMember(json_object *object, Block block) {
    if (!json_object_is_type(object, json_type_object)) return;
    json_object_iterator it = json_object_iter_begin(object), end = json_object_iter_end(object);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it))
        if (!block(json_object_iter_peek_name(&it), json_object_iter_peek_value(&it))) return;
}

void *addressOf(json_object *json) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(json_object_get_int64(json)));
}

json_object *jsonOfAddress(const void *address) {
    return json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

// ---- Reading XML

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
                NOX_LOG(NoxLogError, "Malformed property list XML: Expected a <key> element, but found <%s>.",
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
                NOX_LOG(NoxLogError,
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

NoxTree readXml(const char *text, bool keepWhitespace) {
    if (!text || !*text) return NoxTree_makeEmpty();
    const size_t length = strlen(text);
    if (length > NoxTree_maxTextBytes || length > static_cast<size_t>(INT32_MAX)) {
        NOX_LOG(NoxLogError,
                "Couldn't parse tree as XML: the text is %zu bytes long, more than the %zu allowed.", length,
                NoxTree_maxTextBytes);
        return NoxTree_makeEmpty();
    }
    Document document = parseXml(text, length, keepWhitespace);
    if (!document) {
        NOX_LOG(NoxLogError, "Couldn't parse tree as XML");
        return NoxTree_makeEmpty();
    }
    xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root) return NoxTree_makeEmpty();

    // Entity references stay references in memory, but reading content expands them: refuse a document that
    // would grow too large that way (a handful of nested entities can stand for gigabytes).
    if (document->intSubset || document->extSubset) {
        ExpandedSize expanded(NoxTree_maxExpandedTextBytes);
        if (!expanded.isWithinLimit(root)) {
            NOX_LOG(NoxLogError,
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

// ---- Reading JSON

/// Parses JSON text within the depth limit; null with a description of the problem on failure.
json_object *parseJson(const char *text, size_t length, std::string &error) {
    std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tokener(
        json_tokener_new_ex(NoxTree_maxJsonDepth), &json_tokener_free);
    if (!tokener) {
        error = "out of memory";
        return nullptr;
    }
    // The terminating zero is handed over too: it ends a number or literal at the end of the text.
    json_object *json = json_tokener_parse_ex(tokener.get(), text, static_cast<int>(length + 1));
    json_tokener_error status = json_tokener_get_error(tokener.get());
    if (status != json_tokener_success) {
        json_object_put(json);
        // Text that ends inside a value reports "continue": it is incomplete.
        error = status == json_tokener_continue ? "unexpected end of data" : json_tokener_error_desc(status);
        return nullptr;
    }
    return json;
}

/// The text an element read from a JSON value holds.
std::string jsonText(json_object *value) {
    if (!value) return "null";
    if (json_object_is_type(value, json_type_string))
        return std::string(json_object_get_string(value),
                           static_cast<size_t>(json_object_get_string_len(value)));
    return json_object_get_string(value);
}

NoxTree readJson(const char *text) {
    if (!text || !*text) return NoxTree_makeEmpty();
    const size_t length = strlen(text);
    if (length > NoxTree_maxTextBytes || length > static_cast<size_t>(INT32_MAX)) {
        NOX_LOG(NoxLogError,
                "Couldn't parse tree as JSON: the text is %zu bytes long, more than the %zu allowed", length,
                NoxTree_maxTextBytes);
        return NoxTree_makeEmpty();
    }
    std::string error;
    nox::JsonRef value(parseJson(text, length, error));
    if (!value && !error.empty()) {
        NOX_LOG(NoxLogError, "Couldn't parse tree as JSON: %s", error.c_str());
        return NoxTree_makeEmpty();
    }

    // A single-member object whose value is not an array names the root; anything else hangs below a
    // wrapper object, whose members make elements with empty names (an array below two wrappers, so that
    // its items become children of the root).
    std::vector<nox::JsonRef> wrappers;
    std::unordered_set<const json_object *> wrapperSet;
    auto wrap = [&](json_object *inner) {
        json_object *wrapper = json_object_new_object();
        json_object_object_add(wrapper, "", json_object_get(inner));
        wrappers.emplace_back(wrapper);
        wrapperSet.insert(wrapper);
        return wrapper;
    };
    json_object *top = value.get();
    bool usedAsIs = json_object_is_type(top, json_type_object) && json_object_object_length(top) == 1;
    forEachMember(top, [&](const char *, json_object *member) {
        usedAsIs = usedAsIs && !json_object_is_type(member, json_type_array);
        return true;
    });
    if (!usedAsIs) top = json_object_is_type(top, json_type_array) ? wrap(wrap(top)) : wrap(top);

    Document document(xmlNewDoc(xml("1.0")));
    xmlNode *root = nullptr;
    std::deque<std::pair<json_object *, xmlNode *>> pending{{top, nullptr}};
    while (!pending.empty()) {
        // Named variables, not a structured binding: the lambdas below capture them (clang 14 can't).
        json_object *current = pending.front().first;
        xmlNode *element = pending.front().second;
        pending.pop_front();
        if (json_object_is_type(current, json_type_object)) {
            const bool isWrapper = wrapperSet.count(current) != 0;
            forEachMember(current, [&](const char *key, json_object *member) {
                const char *name = isWrapper ? "" : key;
                auto makeElement = [&]() -> xmlNode * {
                    xmlNode *made = xmlNewDocNode(document.get(), nullptr, xml(name), nullptr);
                    if (element) {
                        xmlAddChild(element, made);
                    } else if (!root) {
                        root = made;
                        xmlDocSetRootElement(document.get(), made);
                    } else {
                        xmlFreeNode(made);  // a second top-level element cannot happen after wrapping
                        return nullptr;
                    }
                    return made;
                };
                if (json_object_is_type(member, json_type_array)) {
                    const size_t count = json_object_array_length(member);
                    for (size_t i = 0; i < count; ++i)
                        if (xmlNode *made = makeElement())
                            pending.emplace_back(json_object_array_get_idx(member, i), made);
                } else if (xmlNode *made = makeElement()) {
                    pending.emplace_back(member, made);
                }
                return true;
            });
        } else if (element) {
            const std::string content = jsonText(current);
            xmlNodeAddContentLen(element, xml(content.c_str()), static_cast<int>(content.size()));
        }
    }
    if (!root) return NoxTree_makeEmpty();

    // The tree keeps its own parse of the text, untouched by the wrapping above.
    json_object *rootJson = parseJson(text, length, error);
    registerDocument(document.release());
    if (rootJson) NoxRegister(rootJson, dropJson);
    return NoxTree{root, rootJson, nullptr};
}

// ---- Writing XML

std::string serializeXml(const NoxTree &tree, bool indent, int level) {
    if (!tree.rootXmlNode) {
        // A tree of explicit children alone has no element to hold them.
        return std::string();
    }
    Document scratch(xmlNewDoc(xml("1.0")));
    xmlNode *copy = xmlDocCopyNode(tree.rootXmlNode, scratch.get(), 1);
    if (!copy) {
        NOX_LOG(NoxLogError, "Couldn't serialize tree named '%s' as XML.", chars(tree.rootXmlNode->name));
        return std::string();
    }
    xmlDocSetRootElement(scratch.get(), copy);

    std::deque<xmlNode *> pending{copy};
    while (!pending.empty()) {
        xmlNode *element = pending.front();
        pending.pop_front();
        const std::string name = element->name ? chars(element->name) : "";
        if (name.empty()) {
            xmlNodeSetName(element, xml(element == copy && level == 0 ? "document" : "item"));
        } else if (!isValidXmlName(name)) {
            xmlSetProp(element, xml("name"), xml(name.c_str()));
            xmlNodeSetName(element, xml("item"));
        }
        // An attribute name that is not an XML name cannot be written without breaking the markup.
        for (xmlAttr *attribute = element->properties; attribute;) {
            xmlAttr *next = attribute->next;
            const std::string attributeName = attribute->name ? chars(attribute->name) : "";
            if (!isValidXmlName(attributeName)) {
                NOX_LOG(NoxLogWarning,
                        "Leaving out the attribute '%s' of <%s>, which isn't a valid XML name.",
                        attributeName.c_str(), chars(element->name));
                xmlRemoveProp(attribute);
            }
            attribute = next;
        }
        for (xmlNode *child = element->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
    }

    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer || xmlNodeDump(buffer.get(), scratch.get(), copy, level, indent ? 1 : 0) < 0) {
        NOX_LOG(NoxLogError, "Couldn't serialize tree named '%s' as XML.", chars(copy->name));
        return std::string();
    }
    std::string text(chars(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));

    if (tree.children && NoxListGetCount_NoxTree(tree.children)) {
        const std::string name = qualifiedName(copy);
        std::string closing;
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/>") == 0) {
            closing = "</" + name + ">";
            text.replace(text.size() - 2, 2, ">");
        } else {
            const size_t cut = std::min(text.size(), name.size() + 3);
            closing = text.substr(text.size() - cut);
            text.resize(text.size() - cut);
        }
        const std::string childSeparator = indent ? "\n" + std::string(2 * level + 2, ' ') : "";
        NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
            text += childSeparator;
            text += serializeXml(child, indent, level + 1);
            return true;
        });
        text += indent ? "\n" + std::string(2 * level, ' ') : "";
        text += closing;
    }
    return text;
}

// ---- Writing JSON from XML

/// Adds a member; a key met again turns into an array of the values.
class JsonBuilder {
public:
    void add(json_object *container, const std::string &key, json_object *value) {
        if (json_object_is_type(container, json_type_array)) {
            json_object_array_add(container, value);
            return;
        }
        json_object *existing = nullptr;
        if (!json_object_object_get_ex(container, key.c_str(), &existing)) {
            json_object_object_add(container, key.c_str(), value);
            return;
        }
        if (existing && gathered_.count(existing)) {
            json_object_array_add(existing, value);
            return;
        }
        json_object *array = json_object_new_array();
        json_object_array_add(array, json_object_get(existing));
        json_object_array_add(array, value);
        gathered_.insert(array);
        json_object_object_add(container, key.c_str(), array);
    }

private:
    std::unordered_set<const json_object *> gathered_;
};

/// A text as stored in JSON: without backspace, form feed, line feed, carriage return and tab.
json_object *jsonString(const std::string &text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text)
        if (c != '\b' && c != '\f' && c != '\n' && c != '\r' && c != '\t') cleaned += c;
    return json_object_new_string_len(cleaned.c_str(), static_cast<int>(cleaned.size()));
}

std::string elementName(const xmlNode *element, bool isRoot) {
    std::string name = qualifiedName(element);
    if (element->name && *element->name) return name;
    return isRoot ? "document" : "item";
}

/// {name: value} of the element and everything below it, visited breadth first.
json_object *jsonOfXml(xmlNode *rootElement, bool asRoot, JsonBuilder &builder) {
    json_object *result = json_object_new_object();
    struct Visit {
        xmlNode *element;
        json_object *container;
        std::string name;
    };
    std::deque<Visit> pending{{rootElement, result, elementName(rootElement, asRoot)}};
    while (!pending.empty()) {
        Visit visit = std::move(pending.front());
        pending.pop_front();

        struct Item {
            std::string name;  // empty for a text
            bool isText;
            std::string text;
            xmlNode *element;
        };
        std::vector<Item> items;
        bool hasText = false, hasElements = false;
        for (xmlAttr *attribute = visit.element->properties; attribute; attribute = attribute->next)
            items.push_back({qualifiedName(attribute), true, attributeValue(attribute), nullptr});
        for (xmlNode *child = visit.element->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                items.push_back({"", true, child->content ? chars(child->content) : "", nullptr});
                hasText = true;
            } else if (child->type == XML_ELEMENT_NODE) {
                items.push_back({elementName(child, false), false, "", child});
                hasElements = true;
            }
        }

        if (items.empty()) {
            builder.add(visit.container, visit.name, nullptr);
            continue;
        }
        if (items.size() == 1 && items[0].isText && items[0].name.empty()) {
            builder.add(visit.container, visit.name, jsonString(items[0].text));
            continue;
        }
        const bool asArray = hasText && hasElements;
        json_object *value = asArray ? json_object_new_array() : json_object_new_object();
        builder.add(visit.container, visit.name, value);

        std::vector<bool> grouped(items.size(), false);
        for (size_t i = 0; i < items.size(); ++i) {
            if (grouped[i]) continue;
            std::vector<size_t> group{i};
            grouped[i] = true;
            if (!items[i].name.empty())
                for (size_t j = i + 1; j < items.size() && !items[j].name.empty(); ++j)
                    if (!grouped[j] && items[j].name == items[i].name) {
                        group.push_back(j);
                        grouped[j] = true;
                    }
            const std::string key = items[i].name.empty() ? "content" : items[i].name;
            json_object *target = value;
            if (asArray) {
                target = json_object_new_object();
                json_object_array_add(value, target);
            }
            if (group.size() == 1) {
                const Item &item = items[i];
                if (item.isText)
                    builder.add(target, key, jsonString(item.text));
                else
                    pending.push_back({item.element, target, key});
                continue;
            }
            json_object *array = json_object_new_array();
            builder.add(target, key, array);
            for (size_t member : group)
                if (items[member].isText) json_object_array_add(array, jsonString(items[member].text));
            for (size_t member : group)
                if (!items[member].isText) pending.push_back({items[member].element, array, key});
        }
    }
    return result;
}

/// The JSON made from a tree's XML, with its explicit children merged into the root's value.
json_object *jsonOfTree(const NoxTree &tree, bool asRoot, JsonBuilder &builder) {
    if (!tree.rootXmlNode) return nullptr;
    json_object *result = jsonOfXml(tree.rootXmlNode, asRoot, builder);
    if (!tree.children || !NoxListGetCount_NoxTree(tree.children)) return result;

    std::string rootKey;
    json_object *rootValue = nullptr;
    forEachMember(result, [&](const char *key, json_object *value) {
        rootKey = key;
        rootValue = value;
        return false;
    });
    // Children need an object (or the array of a mixed element) to go into.
    if (!json_object_is_type(rootValue, json_type_object) &&
        !json_object_is_type(rootValue, json_type_array)) {
        json_object *holder = json_object_new_object();
        if (rootValue) json_object_object_add(holder, "content", json_object_get(rootValue));
        json_object_object_add(result, rootKey.c_str(), holder);
        rootValue = holder;
    }
    NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
        json_object *childJson = jsonOfTree(child, false, builder);
        if (!childJson) return true;
        if (json_object_is_type(rootValue, json_type_array)) {
            json_object_array_add(rootValue, json_object_get(childJson));
        } else {
            forEachMember(childJson, [&](const char *key, json_object *member) {
                builder.add(rootValue, key, json_object_get(member));
                return true;
            });
        }
        json_object_put(childJson);
        return true;
    });
    return result;
}

// ---- Searching

enum class Test { Name, Attribute, Content };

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

void search(const NoxTree &tree, Test test, const std::string &attribute, NoxText text,
            NoxTextComparison comparison, bool includeDescendants, bool isTop, NoxList_NoxTree found) {
    if (!tree.rootXmlNode) return;
    if (matches(tree.rootXmlNode, test, attribute, text, comparison)) NoxListAppendValue_NoxTree(found, tree);
    if (!isTop && !includeDescendants) return;
    if (tree.children) {
        NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
            search(child, test, attribute, text, comparison, includeDescendants, false, found);
            return true;
        });
        return;
    }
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

// ---- Making trees

NoxTree NoxTree_makeEmpty(void) {
    return NoxTree{nullptr, nullptr, nullptr};
}

NoxTree NoxTree_make(NoxText name, NoxDictionary_NoxText_NoxText attributes, NoxText content,
                     NoxList_NoxTree children) {
    xmlDoc *document = xmlNewDoc(xml("1.0"));
    xmlNode *root = xmlNewDocNode(document, nullptr, xml(name ? name : ""), nullptr);
    xmlDocSetRootElement(document, root);
    if (content && *content) xmlAddChild(root, xmlNewDocText(document, xml(content)));
    const unsigned long count = NoxListGetCount_NoxText(attributes.keys);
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
    registerDocument(document);
    return NoxTree{root, nullptr, children};
}

NoxTree NoxTree_makeFromXmlText(NoxText xmlText, bool keepWhitespace) {
    return readXml(xmlText, keepWhitespace);
}

NoxTree NoxTree_makeFromJsonText(NoxText jsonText) {
    return readJson(jsonText);
}

// ---- Writing

NoxText NoxTree_serializeAsXml(NoxTree tree, bool indent) {
    return makeText(serializeXml(tree, indent, 0));
}

NoxText NoxTree_serializeAsJson(NoxTree tree, bool indent) {
    const int flags = indent ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
    if (tree.rootJson) return NoxText_make(json_object_to_json_string_ext(tree.rootJson, flags));
    if (!tree.rootXmlNode) return NoxText_make("");
    JsonBuilder builder;
    nox::JsonRef json(jsonOfTree(tree, true, builder));
    return NoxText_make(json_object_to_json_string_ext(json.get(), flags));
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

NoxText NoxTree_getContent(NoxTree tree, bool includeDescendants) {
    if (!tree.rootXmlNode) return NoxText_make("");
    if (!includeDescendants) return makeText(ownContent(tree.rootXmlNode));
    std::string content = takeXmlText(xmlNodeGetContent(tree.rootXmlNode));
    NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
        NoxText childContent = NoxTree_getContent(child, true);
        Temporary drop(childContent);
        content += childContent;
        return true;
    });
    return makeText(content);
}

NoxList_NoxTree NoxTree_getChildren(NoxTree tree) {
    if (tree.children) return NoxListCopy_NoxTree(tree.children);
    NoxList_NoxTree children = NoxListCreate_NoxTree();
    if (!tree.rootXmlNode) return children;
    for (xmlNode *child = tree.rootXmlNode->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) NoxListAppendValue_NoxTree(children, treeOfElement(child));
    return children;
}

json_object *NoxTree_getContainedValue(NoxTree tree) {
    NoxText text = NoxTree_serializeAsJson(tree, false);
    Temporary drop(text);
    nox::JsonRef json(json_tokener_parse(text));
    json_object *contained = nullptr;
    forEachMember(json.get(), [&](const char *, json_object *value) {
        contained = json_object_get(value);
        return false;
    });
    return contained;
}

// ---- Searching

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
    struct Release {
        NoxTree tree;
        ~Release() { NoxTree_release(tree); }
    } release{readBack};

    xmlNode *root = searched.rootXmlNode;
    if (!root || !xpath || !*xpath) return found;

    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(root->doc));
    if (!context) {
        NOX_LOG(NoxLogError, "Couldn't create xmlXPathContext");
        return found;
    }
    std::string expression = xpath;
    expression = replaceAll(expression, "\u201C", "\"");
    expression = replaceAll(expression, "\u201D", "\"");
    expression = replaceAll(expression, "\u2018", "'");
    expression = replaceAll(expression, "\u2019", "'");

    if (xmlXPathSetContextNode(root, context.get()) != 0) {
        NOX_LOG(NoxLogError, "Couldn't set context node to '%s'", chars(root->name));
        return found;
    }
    context->opLimit = xpathOperationLimit;

    const bool isDocumentRoot = root == xmlDocGetRootElement(root->doc);
    if (!isDocumentRoot && !expression.empty() && expression[0] == '/') {
        std::string prefix;
        for (xmlNode *ancestor = root->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
             ancestor = ancestor->parent)
            prefix = "/" + qualifiedName(ancestor) + prefix;
        expression = prefix + expression;
    }

    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(xml(expression.c_str()), context.get()));
    if (!result) {
        NOX_LOG(NoxLogError, "Couldn't evaluate XPath expression '%s'", expression.c_str());
        return found;
    }
    if (result->type != XPATH_NODESET || !result->nodesetval) return found;

    std::vector<xmlNode *> elements;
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
        if (!element || element->type != XML_ELEMENT_NODE) continue;
        if (taken.insert(element).second) elements.push_back(element);
    }

    for (xmlNode *element : elements) {
        if (!isDocumentRoot && !isDescendantOrSelf(element, root)) continue;
        auto attributes = matchedAttributes.find(element);
        if (attributes == matchedAttributes.end()) {
            NoxListAppendValue_NoxTree(found, treeOfElement(element));
            continue;
        }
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
    return findItems(tree, Test::Attribute, attribute ? attribute : "", value, comparison,
                     includeDescendants);
}

NoxList_NoxTree NoxTree_findItemsWithContent(NoxTree tree, NoxText content, NoxTextComparison comparison,
                                             bool includeDescendants) {
    return findItems(tree, Test::Content, std::string(), content, comparison, includeDescendants);
}

// ---- Type module

NoxTree NoxTree_makeFromJson(json_object *json) {
    if (!json_object_is_type(json, json_type_object)) return NoxTree_makeEmpty();
    json_object *member = nullptr;
    if (json_object_object_get_ex(json, "pointer", &member)) {
        // Addresses from outside are used only when the reference counter knows them as live values of
        // their kind: such text must never make the process follow an arbitrary address.
        NoxTree tree = NoxTree_makeEmpty();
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

json_object *NoxTree_getJson(NoxTree tree) {
    json_object *json = json_object_new_object();
    json_object_object_add(json, "pointer", jsonOfAddress(tree.rootXmlNode));
    json_object_object_add(json, "jsonPointer", jsonOfAddress(tree.rootJson));
    json_object_object_add(json, "childrenPointer", jsonOfAddress(tree.children));
    return json;
}

json_object *NoxTree_getInterprocessJson(NoxTree tree) {
    json_object *json = json_object_new_object();
    if (tree.rootJson) {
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
            for (; attribute && shown < 5; attribute = attribute->next, ++shown)
                summary += "<tr><td>" + textSummary(qualifiedName(attribute)) + "</td><td> \u2192 " +
                           textSummary(attributeValue(attribute)) + "</td></tr>";
            if (attribute) summary += "<tr><td colspan=\"2\">\u2026</td></tr>";
            summary += "</table>";
        }

        const std::string content = ownContent(root);
        if (!content.empty()) summary += "<div>content: " + textSummary(content) + "</div>";
    }

    NoxList_NoxTree children = NoxTree_getChildren(tree);
    Temporary dropChildren(children);
    const unsigned long count = NoxListGetCount_NoxTree(children);
    if (count) {
        summary += std::to_string(count) + (count == 1 ? " child" : " children") + "<ul>";
        unsigned long shown = 0;
        NoxListForeach_NoxTree(children, [&](NoxTree child) {
            if (shown++ == 15) return false;
            const std::string name = child.rootXmlNode ? qualifiedName(child.rootXmlNode) : std::string();
            if (name.find_first_not_of(' ') == std::string::npos)
                summary += "<li>&nbsp;</li>";
            else
                summary += "<li>" + textSummary(name) + "</li>";
            return true;
        });
        if (count > 15) summary += "<li>\u2026</li>";
        summary += "</ul>";
    }

    if (summary.empty()) summary = "Empty tree";
    return nox::copyText(summary.c_str());
}

NoxTree NoxTree_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTree_makeFromJson);
}

char *NoxTree_getString(NoxTree tree) {
    return nox::printJson(NoxTree_getJson(tree));
}

char *NoxTree_getInterprocessString(NoxTree tree) {
    return nox::printJson(NoxTree_getInterprocessJson(tree));
}

void NoxTree_retain(NoxTree tree) {
    if (tree.rootXmlNode) NoxRetain(tree.rootXmlNode->doc);
    NoxRetain(tree.rootJson);
    NoxRetain(tree.children);
}

void NoxTree_release(NoxTree tree) {
    if (tree.rootXmlNode) NoxRelease(tree.rootXmlNode->doc);
    NoxRelease(tree.rootJson);
    NoxRelease(tree.children);
}

}  // extern "C"
