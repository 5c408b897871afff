// Writing trees as XML: element and attribute names that are not XML names never turn into markup.

#include <algorithm>
#include <deque>

#include "type/NoxTreeInternal.hh"
#include "type/list/NoxList_NoxTree.h"

using namespace nox::tree;

namespace {

struct BufferFree {
    void operator()(xmlBuffer *buffer) const { xmlBufferFree(buffer); }
};

/// Whether `name` is a valid XML name, so that an element or attribute written with it parses back.
bool isValidXmlName(const std::string &name) {
    return !name.empty() && name.find('\0') == std::string::npos &&
           xmlValidateName(xml(name.c_str()), 0) == 0;
}

/// A line break followed by `spaces` spaces of indentation. Built in one string: GCC 12 warns falsely
/// (-Wrestrict) about a literal added to a temporary string.
std::string lineBreak(int spaces) {
    std::string text(1 + static_cast<size_t>(spaces), ' ');
    text[0] = '\n';
    return text;
}

}  // namespace

namespace nox::tree {

std::string serializeXml(const NoxTree &tree, bool indent, int level) {
    if (!tree.rootXmlNode) {
        // A tree of explicit children alone has no element to hold them.
        return std::string();
    }
    Document scratch(xmlNewDoc(xml("1.0")));
    xmlNode *copy = xmlDocCopyNode(tree.rootXmlNode, scratch.get(), 1);
    if (!copy) {
        NOX_TREE_LOG(NoxLogError, "Couldn't serialize tree named '%s' as XML.",
                     chars(tree.rootXmlNode->name));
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
                NOX_TREE_LOG(NoxLogWarning,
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
        NOX_TREE_LOG(NoxLogError, "Couldn't serialize tree named '%s' as XML.", chars(copy->name));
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
        const std::string childSeparator = indent ? lineBreak(2 * level + 2) : "";
        NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
            text += childSeparator;
            text += serializeXml(child, indent, level + 1);
            return true;
        });
        if (indent) text += lineBreak(2 * level);
        text += closing;
    }
    return text;
}

}  // namespace nox::tree

extern "C" NoxText NoxTree_serializeAsXml(NoxTree tree, bool indent) {
    return makeText(serializeXml(tree, indent, 0));
}
