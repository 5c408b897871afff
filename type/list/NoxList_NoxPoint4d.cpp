/*
 * Defines the list operations for NoxPoint4d; instance and declaration must both stay ordered.
 */
#include "type/list/NoxList_NoxPoint4d.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxPoint4d)
