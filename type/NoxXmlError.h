#pragma once

// NoxXmlError: libxml2's errors on the log. The tree type and the HTML text module both parse with
// libxml2 and share this one handler; loading the library that holds it (libNoxTree) installs it, and
// each of its users installs it again when it loads, so that it is in place before any thread parses.
//
// Thread-safety: the handler may run on any thread; installing it is safe from any thread and idempotent.

#ifdef __cplusplus
extern "C" {
#endif

struct _xmlError;

/// The libxml2 structured error handler: logs "Error: <message> (line <line>)" under the HTML text
/// module's log name ("library/NoxTextHtml"). A null error logs nothing.
void NoxXmlError(void *context, struct _xmlError *error);

/// Initialises libxml2's parser and makes NoxXmlError the structured error handler of the calling thread
/// and the default of every thread that starts using libxml2 later.
void NoxXmlError_installHandler(void);

#ifdef __cplusplus
}
#endif
