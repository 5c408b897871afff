#pragma once

// Shared helpers of the capture tests: virtual cameras and waiting on watched values (tests/support).

#include "platform/capture/NoxCapture.hh"
#include "tests/support/VirtualCamera.h"
#include "tests/support/Wait.h"

using test_support::Watched;
