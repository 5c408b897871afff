#pragma once

// NoxList_NoxNdiSource: a list of NDI sources (operations in type/list/NoxList.h), holding a reference on
// each source's texts, ordered by NoxNdiSource_isLessThan.

#include "node/nox.ndi/NoxNdiSource.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxNdiSource)

#ifdef __cplusplus
}
#endif
