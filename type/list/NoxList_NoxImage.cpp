/*
 * Defines the image list's operations, matching the header's ordered and interprocess
 * declarations.
 */
#include "type/list/NoxList_NoxImage.h"

#include "type/list/NoxList.hh"

// The header declares no counted form; reference holding is chosen here.
NOX_LIST_INSTANCE_COUNTED_ORDERED(NoxImage)
NOX_LIST_INSTANCE_INTERPROCESS(NoxImage)
