/*
 * Defines the NoxTimeUnit list operations, in the ordered variant its header declares.
 */
#include "type/list/NoxList_NoxTimeUnit.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxTimeUnit)
