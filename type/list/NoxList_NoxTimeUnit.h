#pragma once

// NoxList_NoxTimeUnit: a list of NoxTimeUnit values (operations in type/list/NoxList.h).

#include "type/NoxTimeUnit.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxTimeUnit)

#ifdef __cplusplus
}
#endif
