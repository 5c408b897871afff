// Built against libNoxGlPool: the image type sits above it, so its header is not on the include path and
// this file does not compile.
#include "type/NoxImage.h"

int upwardInclude() {
    return 0;
}
