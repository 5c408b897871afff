/*
 * Defines the NoxTime list operations, ordered to match the header's declaration.
 */
#include "type/list/NoxList_NoxTime.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxTime)
