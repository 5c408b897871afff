#pragma once

// NoxList_NoxTime: a list of NoxTime values (operations in type/list/NoxList.h).

#include "type/NoxTime.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxTime)

#ifdef __cplusplus
}
#endif
