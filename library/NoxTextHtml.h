#pragma once

// NoxTextHtml: mark-up removal for texts, with libxml2's HTML parser. Loading the library initialises the
// parser and installs NoxXmlError (type/NoxXmlError.h, declared there with the tree type that shares it)
// as the process-wide libxml2 error handler.

#include "type/NoxText.h"
#include "type/NoxXmlError.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Module metadata (JSON): title, dependencies.
extern const char *NoxTextHtml__moduleDetails;

/// The text content of `text` parsed as an HTML document, without the contents of style and script
/// elements, entities decoded: a new text. A null text gives null; a text without "&" and "<" gives a
/// copy; a text the parser cannot read gives null; a document without a root element gives the empty
/// text. The parser never reaches the network and expands no external entities.
NoxText NoxText_removeHtml(NoxText text);

#ifdef __cplusplus
}
#endif
