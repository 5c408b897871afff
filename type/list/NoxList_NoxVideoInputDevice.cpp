/*
 * Defines the video input device list's operations, both reference counted and ordered.
 */
#include "type/list/NoxList_NoxVideoInputDevice.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_COUNTED_ORDERED(NoxVideoInputDevice)
