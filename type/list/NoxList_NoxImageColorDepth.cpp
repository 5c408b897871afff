/*
 * Defines the NoxImageColorDepth list operations, in the plain form its header declares.
 */
#include "type/list/NoxList_NoxImageColorDepth.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE(NoxImageColorDepth)
