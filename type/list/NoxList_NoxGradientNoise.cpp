/*
 * Instantiates the gradient noise list through the plain macro, neither counted nor ordered.
 */
#include "type/list/NoxList_NoxGradientNoise.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE(NoxGradientNoise)
