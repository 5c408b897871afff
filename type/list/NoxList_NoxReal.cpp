/*
 * Defines the NoxReal list operations, using the ordered variant its header declares.
 */
#include "type/list/NoxList_NoxReal.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxReal)
