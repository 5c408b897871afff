/*
 * Defines the NoxInteger list operations; the ordered variant pairs with the header's.
 */
#include "type/list/NoxList_NoxInteger.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxInteger)
