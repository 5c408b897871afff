#pragma once

// Entry points the other parts of the dispatch library use to reach the queues.

#include "platform/dispatch/NoxDispatch.h"

/// Like NoxDispatch_async, and afterwards leaves `group` (which the caller has already entered).
/// The group is carried with the task rather than in a wrapping block, so no extra allocation.
void NoxDispatch_asyncLeavingGroup(NoxDispatchQueue queue, NoxDispatchBlock &&block, NoxDispatchGroup group);
