#pragma once

// NoxList_NoxPoint4d: a list of NoxPoint4d values (operations in type/list/NoxList.h).

#include "type/NoxPoint4d.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxPoint4d)

#ifdef __cplusplus
}
#endif
