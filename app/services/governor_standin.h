// STAND-IN until the thumbnail subsystem lands: the worker-limit governor's loop with
// its stop flag (checked every 100 ms, 50 checks per 5 s cycle) and no adaptation: the
// limit stays where the set-up put it. The thumbnail subsystem replaces this file with
// the real governor behind GovernorStarter.
#pragma once

#include "app/services/governor.h"

namespace kestil::app {

ServiceThread start_standin_governor(GovernorInputs inputs);

}  // namespace kestil::app
