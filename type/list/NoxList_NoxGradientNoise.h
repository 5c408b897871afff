#pragma once

// NoxList_NoxGradientNoise: a list of NoxGradientNoise values (operations in type/list/NoxList.h).

#include "type/NoxGradientNoise.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxGradientNoise)

#ifdef __cplusplus
}
#endif
