#pragma once

// NoxList_NoxPoint2d: a list of NoxPoint2d values (operations in type/list/NoxList.h).

#include "type/NoxPoint2d.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxPoint2d)

#ifdef __cplusplus
}
#endif
