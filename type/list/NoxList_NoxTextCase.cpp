/*
 * Defines the NoxTextCase list operations in the plain, unordered variant.
 */
#include "type/list/NoxList_NoxTextCase.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE(NoxTextCase)
