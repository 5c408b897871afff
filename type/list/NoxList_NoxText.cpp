/*
 * Defines the text list's operations, ordered, with references held on its elements.
 */
#include "type/list/NoxList_NoxText.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_COUNTED_ORDERED(NoxText)
