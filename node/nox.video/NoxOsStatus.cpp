/*
 * Turns a 32-bit status code into text that the caller owns. A binary search over a constant table
 * comes first; a code without a row falls through to a generated form, either four quoted
 * characters or a decimal number. Both paths end in strdup, so the caller frees the result the
 * same way wherever it came from. The table must stay in ascending order for the search to work;
 * the assertion at the end covers the number of rows, not their order.
 */
#include "node/nox.video/NoxOsStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A new row goes at its place in signed order (-67072 before -43, 0 before 1000), and the count
// asserted at the end of the file rises with it. A row out of place can be missed by the search or
// hide its neighbours. Codes should stay unique: the search stops at the first of several equal
// rows, so the text of a second one would never be returned.
struct StatusRow {
    // The search key, compared as a signed number. Gaps between rows are fine: -67038 and 1005,
    // for example, have no row and get a generated text.
    int32_t status;
    // A string literal, which must never reach free; that is why lookups hand out a copy. Texts
    // need not be unique: -67061 and -67045 share one, so a text can't always be traced back to
    // its code.
    const char *text;
};

// Sorted by code, so lookups are a binary search.
const StatusRow statusTable[] = {
    // Code signing.
    {-67072, "unimplemented code signing feature"},
    {-67071, "invalid API object reference"},
    {-67070, "invalid or unsupported flags have been specified"},
    {-67069, "a required pointer argument was NULL"},
    {-67068, "cannot find code object on disk"},
    {-67067, "cannot locate guests using this attribute set"},
    {-67066, "given attribute values are invalid"},
    {-67065, "host has no guest with the requested attributes"},
    {-67064, "ambiguous guest specification (host has multiple guests with these attribute values)"},
    {-67063, "code identity has been invalidated"},
    {-67062, "code object is not signed at all"},
    {-67061, "invalid signature (code or signature have been modified)"},
    {-67060, "the code cannot be read by the verifier (file system permissions etc.)"},
    {-67059, "unsupported type or version of signature"},
    {-67058, "a required plist file or resource is malformed"},
    {-67057, "resources are present but not sealed by signature"},
    {-67056, "code has no resources but signature indicates they must be present"},
    {-67055, "the sealed resource directory is invalid"},
    {-67054, "a sealed resource is missing or invalid"},
    {-67053, "invalid resource specification rule(s)"},
    {-67052, "invalid or corrupted code requirement(s)"},
    {-67051, "unsupported type or version of code requirement(s)"},
    {-67050, "code failed to satisfy specified code requirement(s)"},
    {-67049, "object file format unrecognized, invalid, or unsuitable"},
    {-67048, "internal error in Code Signing subsystem"},
    {-67047, "code rejected by its host"},
    {-67046, "attempt to specify guest of code that is not a host"},
    {-67045, "invalid signature (code or signature have been modified)"},
    {-67044, "host protocol violation - absolute guest path required"},
    {-67043, "host protocol violation - contradictory hosting modes"},
    {-67042, "host protocol violation - operation not allowed with/for a dedicated guest"},
    {-67041, "host protocol violation - proxy hosting not engaged"},
    {-67040, "host protocol violation - invalid guest state change request"},
    {-67039, "host protocol violation - the given guest is not a guest of the given host"},
    {-67037, "operation inapplicable or not supported for this type of code"},
    {-67036, "signature too large to embed (size limitation of on-disk representation)"},
    {-67035, "host protocol violation - invalid guest hash"},
    {-67034, "the code on disk does not match what is running"},
    {-67033, "permission to use a database denied"},
    {-67032, "cannot access a database"},
    {-67031, "host returned invalid or inconsistent guest attributes"},
    {-67030, "invalid Info.plist (plist or signature have been modified)"},
    {-67029, "the code has no main executable file"},
    {-67028, "bundle format unrecognized, invalid, or unsuitable"},
    {-67027, "no matches for search or update operation"},
    {-67026, "file created by an AppSandbox, exec/open not allowed"},
    {-67025, "presented data is out of date"},
    {-67024, "a system database or file is corrupt"},
    {-67023, "invalid resource directory (directory or signature have been modified)"},
    {-67022, "nested code is unsigned"},
    {-67021, "nested code is modified or invalid"},
    {-67020, "monitor callback returned invalid value"},
    {-67019, "the codesign_allocate helper tool cannot be found or used"},
    {-67018, "operation vetoed by the system policy"},
    {-67017, "library validation flag cannot be used with an i386 binary"},
    {-67016, "unsupported resource found (something not suitable for a code signature)"},
    {-67015, "a resource that must be a regular file is not"},
    {-67014, "unsealed contents present in the bundle root"},
    {-67013, "resource envelope is obsolete (custom omit rules)"},
    {-67012, ".DS_Store files cannot be a symlink"},
    {-67011, "bundle format is ambiguous (could be app or framework)"},
    {-67010, "main executable failed strict validation"},
    {-67009, "embedded framework contains modified or invalid version"},
    {-67008, "unsealed contents present in the root directory of an embedded framework"},
    {-67007, "resource envelope is obsolete (version 1 signature)"},
    {-67006, "operation was terminated"},
    // Launch Services.
    {-10829, "The app cannot run simultaneously in two different sessions"},
    {-10828, "The Classic environment was required but is not available"},
    {-10827, "The executable is missing"},
    {-10826, "User doesn't have permission to launch the app (managed networks)"},
    {-10825, "The app cannot run on the current OS version"},
    {-10824, "No registration information is available"},
    {-10823, "The filename extension to be hidden cannot be hidden"},
    {-10822, "There is a problem communicating with the server process that maintains runtime state"},
    {-10821, "The app does not support the URL scheme"},
    {-10820, "The app does not claim the type"},
    {-10819, "The item has not been registered"},
    {-10818, "The app is already being launched"},
    {-10817, "The data is not valid"},
    {-10816, "The data is out of date"},
    {-10815, "The type is unknown"},
    {-10814, "No application claims the item"},
    {-10813, "Data of the desired type is not available"},
    {-10812, "The service was not initialized"},
    {-10811, "Item needs to be an application, but is not"},
    {-10810, "Unexpected internal error"},
    {-10666, "Objective-C garbage collection is no longer supported"},
    {-10665, "The Rosetta environment was required but is not available"},
    {-10664, "The app is incompatible with the current OS"},
    {-10663, "The attribute is not settable"},
    {-10662, "An item attribute value could not be found with the specified name"},
    {-10661, "No compatible executable was found"},
    {-10660, "The app cannot be run when inside a Trash folder"},
    // CoreVideo.
    {-6692,
     "A scan hasn't completely traversed the buffer pool due to a concurrent operation. The client can "
     "retry the scan."},
    {-6691, "A buffer pool cannot be created with the given attributes."},
    {-6690,
     "The allocation for the buffer pool failed. Most likely because of lack of resources. Check if "
     "your parameters are in range."},
    {-6689,
     "Allocation for a pixel buffer failed because the threshold value set for the pool's allocation "
     "threshold would be surpassed."},
    {-6684,
     "The buffer cannot be used with Metal as either its size, pixel format or attributes are not "
     "supported by Metal."},
    {-6683,
     "The buffer cannot be used with OpenGL as either its size, pixel format or attributes are not "
     "supported by OpenGL."},
    {-6682, "A buffer cannot be created with the given attributes."},
    {-6681, "The requested size (most likely too big) is not supported for the buffer type."},
    {-6680, "The requested pixel format is not supported for the buffer type."},
    {-6673, "The output callback is not set."},
    {-6672, "The display link has not been started."},
    {-6671, "The display link is already started and running."},
    {-6670, "A display link cannot be created for the given display."},
    {-6663, "The operation or feature is not supported."},
    {-6662, "The allocation for a buffer or buffer pool failed. Most likely because of lack of resources."},
    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
    // File system.
    {-43, "File not found"},
    {-37, "Bad file name"},
    // Success, graphics and media hardware.
    {0, "(no error)"},
    {1000, "Failure."},
    {1001, "Illegal argument."},
    {1002, "Invalid connection."},
    {1003, "Invalid context."},
    {1004, "Cannot complete."},
    {1006, "Not implemented."},
    {1007, "Range check."},
    {1008, "Type check."},
    {1010, "Invalid operation."},
    {1011, "None available."},
    {560100710, "Not enough buffer space."},
    {560226676, "The CMIOStream doesn't support the requested format."},
    {560227702, "The CMIODeviceID passed to the function doesn't map to a valid CMIODevice."},
    {560492391, "The requested operation can't be completed because the process doesn't have permission."},
    {560947818, "The CMIOObjectID passed to the function doesn't map to a valid CMIOObject."},
    {561211770, "An improperly sized buffer was provided when accessing the data of a property."},
    {561214578, "The CMIODeviceID passed to the function doesn't map to a valid CMIOStream."},
    {561214580, "Codec state error."},
    {1684369017, "The function call failed because because access been suspended by the system."},
    {1852797029, "The requested operation couldn't be completed."},
    {1920298528, "The function call requires that the hardware be stopped but it isn't."},
    {1937010544, "The function call requires that the hardware be running but it isn't."},
    {1970171760, "The device doesn't support the requested operation."},
    {2003329396, "The function call failed while doing something that doesn't provide any error messages."},
    {2003332927, "The object doesn't know about the property at the given address."},
};

// Accepts the ASCII range from space (0x20) to tilde (0x7E), whatever the locale, which the
// standard isprint would depend on. Control characters, DEL (0x7F) and bytes from 0x80 up are
// refused, so they can't get into a log line through the quoted form.
bool isPrintable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace

// The table takes precedence over the generated forms, so a known code whose bytes happen to be
// printable still gets its description. That description doesn't include the number; a caller that
// wants both has to log the code itself.
extern "C" char *NoxOsStatus_getText(int32_t status) {
    const StatusRow *end = std::end(statusTable);
    // Finds the first row whose code is not less than the wanted one, in at most 8 comparisons for
    // 137 rows. That row need not be a match: 1005 lands on the row for 1006, and a code above the
    // last row gives `end`.
    const StatusRow *row = std::lower_bound(
        std::begin(statusTable), end, status,
        [](const StatusRow &candidate, int32_t wanted) { return candidate.status < wanted; });
    // The test against `end` has to come first, because `end` points past the last row and must
    // not be read. The equality test then rejects a row that is merely the next higher code.
    if (row != end && row->status == status) return strdup(row->text);

    // Twelve bytes hold both fallbacks: "'abcd'" and the longest decimal, "-2147483648".
    char fallback[12];
    // Unsigned, so that the shifts below work on the plain bit pattern: -43 becomes 0xFFFFFFD5.
    const uint32_t code = static_cast<uint32_t>(status);
    // Each cast keeps the low eight bits of the shifted value. Shifting, rather than reading the
    // integer's memory, puts the most significant byte first on any byte order. The bytes are
    // unsigned so that values from 0x80 up don't turn negative in the range test.
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24),
                                    static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    // One unprintable byte is enough to choose decimal. 1633837924 is 0x61626364 and gives
    // "'abcd'", while 1005 is 0x000003ED and gives "1005" because its first byte is 0. A negative
    // code has its top bit set, so its first byte is at least 0x80 and it is always written in
    // decimal. The smallest code that can be quoted is 0x20202020, four spaces.
    if (isPrintable(bytes[0]) && isPrintable(bytes[1]) && isPrintable(bytes[2]) && isPrintable(bytes[3]))
        snprintf(fallback, sizeof fallback, "'%c%c%c%c'", bytes[0], bytes[1], bytes[2], bytes[3]);
    else
        snprintf(fallback, sizeof fallback, "%d", status);
    // The buffer lives on the stack and ends with this call, so the text has to be copied to the
    // heap. Like the copy of a table text, the result is null if strdup can't allocate.
    return strdup(fallback);
}

// The table's size is part of what callers may count on.
static_assert(std::size(statusTable) == 137);
