#pragma once

// NoxList_NoxPoint3d: a list of NoxPoint3d values (operations in type/list/NoxList.h).

#include "type/NoxPoint3d.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxPoint3d)

#ifdef __cplusplus
}
#endif
