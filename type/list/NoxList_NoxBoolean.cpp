/*
 * Instantiates the boolean list through the ordered macro, pairing with the header's
 * NOX_LIST_DECLARE_ORDERED.
 */
#include "type/list/NoxList_NoxBoolean.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_ORDERED(NoxBoolean)
