/*
 * Builds a fresh list on each call and appends the item arguments in parameter order, so position
 * in the list follows position in the signature. The functions share no state, ignore their
 * unnamed bool arguments, and write through `list` unchecked, so it must point to a valid place.
 */
#include "node/nox.list/nox.list.make.h"

extern "C" {

const char *nox_list_make_0_NoxAudioSamples__moduleDetails = "{}";
const char *nox_list_make_1_NoxText__moduleDetails = "{}";
const char *nox_list_make_2_NoxReal__moduleDetails = "{}";
const char *nox_list_make_3_NoxColor__moduleDetails = "{}";

void nox_list_make_0_NoxAudioSamples__nodeEvent(NoxList_NoxAudioSamples *list, bool *) {
    *list = NoxListCreate_NoxAudioSamples();
}

void nox_list_make_1_NoxText__nodeEvent(NoxText item1, bool, NoxList_NoxText *list, bool *) {
    *list = NoxListCreate_NoxText();
    // The text is handed on without a null check, so the append is made even for a null item.
    NoxListAppendValue_NoxText(*list, item1);
}

void nox_list_make_2_NoxReal__nodeEvent(NoxReal item1, bool, NoxReal item2, bool, NoxList_NoxReal *list,
                                        bool *) {
    *list = NoxListCreate_NoxReal();
    // Order matters: items 3 and 5 are appended as 3, then 5.
    NoxListAppendValue_NoxReal(*list, item1);
    NoxListAppendValue_NoxReal(*list, item2);
}

void nox_list_make_3_NoxColor__nodeEvent(NoxColor item1, bool, NoxColor item2, bool, NoxColor item3, bool,
                                         NoxList_NoxColor *list, bool *) {
    *list = NoxListCreate_NoxColor();
    NoxListAppendValue_NoxColor(*list, item1);
    NoxListAppendValue_NoxColor(*list, item2);
    NoxListAppendValue_NoxColor(*list, item3);
}

}  // extern "C"
