#pragma once

// The node classes the composition calls, and the instance types of the stateful ones (taken from their
// functions, so that the composition follows each class's own declaration).

#include "node/nox.event/nox.event.fireOnStart.h"
#include "node/nox.event/nox.event.spinOffEvent2.h"
#include "node/nox.image/nox.image.color.map.h"
#include "node/nox.image/nox.image.frost.h"
#include "node/nox.list/nox.list.make.h"
#include "node/nox.math/nox.math.multiply.h"
#include "node/nox.ndi/nox.ndi.send.h"
#include "node/nox.noise/nox.noise.gradient.NoxReal.NoxReal.h"
#include "node/nox.type/nox.type.videoframe.h"
#include "node/nox.video/nox.video.receive.h"

namespace nox::composition {

template <typename Function>
struct InstanceOf;
template <typename Result, typename Instance, typename... Arguments>
struct InstanceOf<Result (*)(Instance **, Arguments...)> {
    using type = Instance;
};

using ReceiveInstance = InstanceOf<decltype(&nox_video_receive__nodeInstanceEvent)>::type;
using FireOnStartInstance = InstanceOf<decltype(&nox_event_fireOnStart__nodeInstanceEvent)>::type;
using FrostInstance = InstanceOf<decltype(&nox_image_frost__nodeInstanceEvent)>::type;
using SendInstance = InstanceOf<decltype(&nox_ndi_send__nodeInstanceEvent)>::type;

}  // namespace nox::composition
