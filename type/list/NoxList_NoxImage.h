#pragma once

// NoxList_NoxImage: a list of images, holding a reference on each (operations in type/list/NoxList.h).

#include "type/NoxImage.h"
#include "type/list/NoxList.h"

extern "C" {

NOX_LIST_DECLARE_ORDERED(NoxImage)
NOX_LIST_DECLARE_INTERPROCESS(NoxImage)
}
