#pragma once

// NoxList_NoxText: a list of texts (operations in type/list/NoxList.h). The list holds a reference on
// each of its texts.

#include "type/NoxText.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxText)

#ifdef __cplusplus
}
#endif
