// Built against libNoxGlPool: its own headers and those of the layers below it are on the include path.
#include "gpu/NoxGlPool.h"
#include "platform/heap/NoxHeap.h"

int sameLayerInclude() {
    return NoxGlPool_ArrayBuffer;
}
