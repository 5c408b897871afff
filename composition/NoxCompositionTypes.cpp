// The type index table of the composition's ports, over the type modules' own operations.

#include "composition/NoxCompositionTypes.hh"

#include <type_traits>

namespace nox::composition {

namespace {

// One row: the type module's operations for slots of type T. Plain types have retain and release too
// (they do nothing); `counts` says whether the composition calls them.
#define NOX_TYPE_ROW(index, T, counts, interprocessString)                                                         \
    TypeOperations {                                                                                               \
#T, sizeof(T), counts, [](void *slot, const char *text) { *static_cast<T *>(slot) = T##_makeFromString(text); }, \
            [](const void *slot) { T##_retain(*static_cast<const T *>(slot)); },                            \
            [](const void *slot) { T##_release(*static_cast<const T *>(slot)); },                           \
            [](const void *slot) { return T##_getSummary(*static_cast<const T *>(slot)); },                 \
            [](const void *slot) { return T##_getString(*static_cast<const T *>(slot)); },                  \
            [](const void *slot) { return interprocessString(*static_cast<const T *>(slot)); } \
    }

// Stops the build when an index's slot type is not T, or when T is larger than maxSlotSize. The
// size limit is what allows a slot's bytes to be copied into a SlotCopy with memcpy without
// running past its 32 bytes.
#define NOX_CHECK_ROW(index, T) \
    static_assert(std::is_same_v<SlotType<index>::type, T> && sizeof(T) <= maxSlotSize, #T)

// These checks compare the named indexes with SlotType and do not look at the table below, so a
// new type needs both a check here and a row there.
NOX_CHECK_ROW(typeImage, NoxImage);
NOX_CHECK_ROW(typeAudioSamplesList, NoxList_NoxAudioSamples);
NOX_CHECK_ROW(typeTree, NoxTree);
NOX_CHECK_ROW(typeText, NoxText);
NOX_CHECK_ROW(typeTextList, NoxList_NoxText);
NOX_CHECK_ROW(typeBoolean, NoxBoolean);
NOX_CHECK_ROW(typeInteger, NoxInteger);
NOX_CHECK_ROW(typeVideoInputDevice, NoxVideoInputDevice);
NOX_CHECK_ROW(typeVideoFrame, NoxVideoFrame);
NOX_CHECK_ROW(typeRealList, NoxList_NoxReal);
NOX_CHECK_ROW(typeReal, NoxReal);
NOX_CHECK_ROW(typeColorList, NoxList_NoxColor);
NOX_CHECK_ROW(typeColor, NoxColor);
NOX_CHECK_ROW(typeGradientNoise, NoxGradientNoise);
NOX_CHECK_ROW(typePoint2d, NoxPoint2d);

// A row's position decides which index it serves; the number in the row is not used by the macro
// and only helps the reader. Inserting a row in the middle therefore shifts every later type. The
// array has typeEventOnly entries: an extra row fails to compile, while a missing one would leave
// null function pointers at the end.
const TypeOperations table[typeEventOnly] = {
    NOX_TYPE_ROW(0, NoxImage, true, NoxImage_getInterprocessString),
    NOX_TYPE_ROW(1, NoxList_NoxAudioSamples, true, NoxList_NoxAudioSamples_getString),
    NOX_TYPE_ROW(2, NoxTree, true, NoxTree_getInterprocessString),
    NOX_TYPE_ROW(3, NoxText, true, NoxText_getString),
    NOX_TYPE_ROW(4, NoxList_NoxText, true, NoxList_NoxText_getString),
    NOX_TYPE_ROW(5, NoxBoolean, false, NoxBoolean_getString),
    NOX_TYPE_ROW(6, NoxInteger, false, NoxInteger_getString),
    NOX_TYPE_ROW(7, NoxVideoInputDevice, true, NoxVideoInputDevice_getString),
    NOX_TYPE_ROW(8, NoxVideoFrame, true, NoxVideoFrame_getInterprocessString),
    NOX_TYPE_ROW(9, NoxList_NoxReal, true, NoxList_NoxReal_getString),
    NOX_TYPE_ROW(10, NoxReal, false, NoxReal_getString),
    NOX_TYPE_ROW(11, NoxList_NoxColor, true, NoxList_NoxColor_getString),
    NOX_TYPE_ROW(12, NoxColor, true, NoxColor_getString),
    NOX_TYPE_ROW(13, NoxGradientNoise, false, NoxGradientNoise_getString),
    NOX_TYPE_ROW(14, NoxPoint2d, false, NoxPoint2d_getString),
};

}  // namespace

// Index 3 gives the NoxText row, while typeEventOnly and everything above it give null. Callers
// take null to mean that the port has no value to read, retain or release, so they must test the
// result before using it.
const TypeOperations *typeOperations(unsigned long typeIndex) {
    return typeIndex < typeEventOnly ? &table[typeIndex] : nullptr;
}

}  // namespace nox::composition
