/*
 * Defines the NoxImageWrapMode list operations, with neither ordering nor reference counting
 * requested.
 */
#include "type/list/NoxList_NoxImageWrapMode.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE(NoxImageWrapMode)
