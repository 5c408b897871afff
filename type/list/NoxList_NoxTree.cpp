/*
 * Defines the tree list's operations, reference counted and interprocess but not ordered.
 */
#include "type/list/NoxList_NoxTree.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_COUNTED(NoxTree)
NOX_LIST_INSTANCE_INTERPROCESS(NoxTree)
