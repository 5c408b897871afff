/*
 * Generates the bodies of the list operations for NDI source records.
 */
#include "node/nox.ndi/NoxList_NoxNdiSource.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_COUNTED_ORDERED(NoxNdiSource)
