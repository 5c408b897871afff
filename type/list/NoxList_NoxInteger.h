#pragma once

// NoxList_NoxInteger: a list of NoxInteger values (operations in type/list/NoxList.h).

#include "type/NoxInteger.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxInteger)

#ifdef __cplusplus
}
#endif
