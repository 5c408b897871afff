#pragma once

// NoxList_NoxVideoInputDevice: a list of video input devices (operations in type/list/NoxList.h), as the
// device listing reports them. The list holds a reference on each device's texts.

#include "type/NoxVideoInputDevice.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE_ORDERED(NoxVideoInputDevice)

#ifdef __cplusplus
}
#endif
