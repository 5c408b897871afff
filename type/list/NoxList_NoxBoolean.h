#pragma once

// NoxList_NoxBoolean: a list of NoxBoolean values (operations in type/list/NoxList.h).

#include "type/NoxBoolean.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxBoolean)

#ifdef __cplusplus
}
#endif
