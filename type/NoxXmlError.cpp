#include "type/NoxXmlError.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>

#include "platform/heap/NoxHeap.h"

namespace {

/// Hands an error to NoxXmlError whether this libxml2 passes it as a constant or not.
template <typename Error>
void forwardXmlError(void *context, Error error) {
    NoxXmlError(context, const_cast<xmlError *>(error));
}

/// In place as soon as the library loads: before any thread of a program linking it can use the parser.
__attribute__((constructor)) void installAtLoad() {
    NoxXmlError_installHandler();
}

}  // namespace

extern "C" {

void NoxXmlError(void *, struct _xmlError *error) {
    if (!error) return;
    std::string message = error->message ? error->message : "";
    if (!message.empty() && message.back() == '\n') message.pop_back();
    // The lines keep the name they have always been logged under, the HTML text module's.
    NOX_LOG_AS("library/NoxTextHtml", NoxLogError, "%s (line %i)", message.c_str(), error->line);
}

void NoxXmlError_installHandler(void) {
    xmlInitParser();
    // libxml2 keeps the handler per thread: set it for this thread and as every later thread's default.
    xmlSetStructuredErrorFunc(nullptr, forwardXmlError);
    xmlThrDefSetStructuredErrorFunc(nullptr, forwardXmlError);
}

}  // extern "C"
