#pragma once

// NoxList_NoxImageWrapMode: a list of NoxImageWrapMode values (operations in type/list/NoxList.h).

#include "type/NoxImageWrapMode.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxImageWrapMode)

#ifdef __cplusplus
}
#endif
