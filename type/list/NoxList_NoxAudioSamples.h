#pragma once

// NoxList_NoxAudioSamples: a list of audio channels (operations in type/list/NoxList.h), one element per
// channel. The list holds a reference on each element's samples.

#include "type/NoxAudioSamples.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

NOX_LIST_DECLARE(NoxAudioSamples)

#ifdef __cplusplus
}
#endif
