#pragma once

// NoxList_NoxReal: a list of NoxReal values (operations in type/list/NoxList.h).

#include "type/NoxReal.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxReal)

#ifdef __cplusplus
}
#endif
