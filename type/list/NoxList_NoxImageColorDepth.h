#pragma once

// NoxList_NoxImageColorDepth: a list of NoxImageColorDepth values (operations in type/list/NoxList.h).

#include "type/NoxImageColorDepth.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxImageColorDepth)

#ifdef __cplusplus
}
#endif
