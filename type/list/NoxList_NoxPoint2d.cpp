/*
 * Defines the list operations for NoxPoint2d, including the ordered ones its header declares.
 */
#include "type/list/NoxList_NoxPoint2d.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxPoint2d)
