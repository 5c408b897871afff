/*
 * Instantiates the color list, using the ordered variant to match its header's declaration.
 */
#include "type/list/NoxList_NoxColor.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxColor)
