#pragma once

// The node classes "nox.list.make.<N>.<T>" (Make List): a new list of element type T from N item inputs,
// in item order. The four specialisations this program carries:
//
//   nox.list.make.0.NoxAudioSamples   no items: a new empty list of audio samples
//   nox.list.make.1.NoxText           one text
//   nox.list.make.2.NoxReal           two reals
//   nox.list.make.3.NoxColor          three colours
//
// Ports: refresh (event), items 1 to N (named "1", "2", ...), list (output).
//
// Each call stores a new list (count 0, not retained: the caller takes the reference) in the list slot;
// the list from a previous call is not touched. The item event flags and the list's event flag are
// neither read nor written: the caller works out the list's event.

#include <stdbool.h>

#include "type/list/NoxList_NoxAudioSamples.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxReal.h"
#include "type/list/NoxList_NoxText.h"

extern "C" {

extern const char *nox_list_make_0_NoxAudioSamples__moduleDetails;
extern const char *nox_list_make_1_NoxText__moduleDetails;
extern const char *nox_list_make_2_NoxReal__moduleDetails;
extern const char *nox_list_make_3_NoxColor__moduleDetails;

void nox_list_make_0_NoxAudioSamples__nodeEvent(NoxList_NoxAudioSamples *list, bool *listEvent);
void nox_list_make_1_NoxText__nodeEvent(NoxText item1, bool item1Event, NoxList_NoxText *list,
                                        bool *listEvent);
void nox_list_make_2_NoxReal__nodeEvent(NoxReal item1, bool item1Event, NoxReal item2, bool item2Event,
                                        NoxList_NoxReal *list, bool *listEvent);
void nox_list_make_3_NoxColor__nodeEvent(NoxColor item1, bool item1Event, NoxColor item2, bool item2Event,
                                         NoxColor item3, bool item3Event, NoxList_NoxColor *list,
                                         bool *listEvent);

}  // extern "C"
