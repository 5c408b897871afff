#include "library/NoxTextHtml.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstring>
#include <memory>

namespace {

struct DocumentFree {
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};

/// Initialises libxml2 and routes its errors to the log when the library is loaded: before any thread can
/// use the parser.
__attribute__((constructor)) void installXmlErrorHandler() {
    NoxXmlError_installHandler();
}

}  // namespace

extern "C" {

const char *NoxTextHtml__moduleDetails =
    R"({"title":"NoxTextHtml","dependencies":["libxml2","zlib","NoxText"]})";

NoxText NoxText_removeHtml(NoxText text) {
    if (!text) return nullptr;
    if (!strchr(text, '&') && !strchr(text, '<')) return NoxText_make(text);

    // Recover from bad mark-up quietly; never fetch anything from the network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlReadDoc(reinterpret_cast<const xmlChar *>(text), "", "UTF-8", options));
    if (!document) return nullptr;

    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(document.get()));
    if (!context) return nullptr;
    std::unique_ptr<xmlXPathObject, XPathObjectFree> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>("//style|//script"), context.get()));
    if (!found) return nullptr;
    if (xmlNodeSet *nodes = found->nodesetval) {
        // From the last in document order, so that an element is freed after any it contains.
        for (int i = nodes->nodeNr - 1; i >= 0; --i) {
            xmlNode *node = nodes->nodeTab[i];
            nodes->nodeTab[i] = nullptr;
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
    }

    xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root) return NoxText_make("");
    std::unique_ptr<xmlChar, XmlFree> content(xmlNodeGetContent(root));
    return NoxText_make(reinterpret_cast<const char *>(content.get()));
}

}  // extern "C"
