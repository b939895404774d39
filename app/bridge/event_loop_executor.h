#pragma once

#include "bridge/app_side/core_library.h"

namespace kestrune::app {

// Returns an executor that queues each job onto the application's event loop (the thread of the
// QCoreApplication), from any thread. Jobs queued after the application object is gone are dropped.
bridge::Executor eventLoopExecutor();

}  // namespace kestrune::app
