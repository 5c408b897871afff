#pragma once

// NoxList_NoxColor: a list of NoxColor values (operations in type/list/NoxList.h).

#include "type/NoxColor.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxColor)

#ifdef __cplusplus
}
#endif
