// The image operations that draw: copies, solid-colour images and the interprocess form.

#include <json-c/json.h>

#include "type/NoxImage.h"
#include "type/NoxImageInternal.hh"
#include "type/NoxTypeConvention.hh"

namespace nox::image {

NoxImage makeFromDrawnJson(json_object *, unsigned long, unsigned long) {
    // The colour and shared-surface forms need the image renderer, which arrives separately.
    return nullptr;
}

}  // namespace nox::image

extern "C" {

json_object *NoxImage_getInterprocessJson(NoxImage) {
    return nullptr;
}

char *NoxImage_getInterprocessString(NoxImage image) {
    return nox::printJson(NoxImage_getInterprocessJson(image));
}

}  // extern "C"
