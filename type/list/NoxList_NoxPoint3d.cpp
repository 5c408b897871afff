/*
 * Defines the list operations for NoxPoint3d, ordered as in its header.
 */
#include "type/list/NoxList_NoxPoint3d.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxPoint3d)
