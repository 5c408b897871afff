/*
 * Instantiates the audio channel list through the counted macro, since the list holds references
 * on samples.
 */
#include "type/list/NoxList_NoxAudioSamples.h"

#include "type/list/NoxList.hh"

NOX_LIST_INSTANCE_COUNTED(NoxAudioSamples)
