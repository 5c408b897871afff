#pragma once

// NoxList_NoxTextCase: a list of NoxTextCase values (operations in type/list/NoxList.h).

#include "type/NoxTextCase.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxTextCase)

#ifdef __cplusplus
}
#endif
