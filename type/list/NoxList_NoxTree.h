#pragma once

// NoxList_NoxTree: a list of trees (operations in type/list/NoxList.h), holding a reference on each tree's
// document, JSON and children, with the interprocess forms of its trees.

#include "type/NoxTree.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxTree)
NOX_LIST_DECLARE_INTERPROCESS(NoxTree)

#ifdef __cplusplus
}
#endif
