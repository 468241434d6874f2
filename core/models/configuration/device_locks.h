// The configuration model's per-device locks. Names and the active, sync and last-deployed flags
// span all of a device's configurations, so both locks are keyed by device id.
//
// Order: a deploy lock before a configuration lock before the database; a deploy lock before the
// device handler's lock. Never the other way round.
#pragma once

#include <cstdint>

#include "lib/base/keyed_mutex.h"

namespace core::models::configuration {

// Held through one store step and nothing else: re-read the rows, apply the change, write them in
// one transaction. No device I/O, Lisp, hub call, push, hook, queue put or model call runs under
// it, so a device event raised during a write can still store.
base::KeyedMutex<std::int64_t>& ConfigurationLocks();

// Held through the device steps of a deploy and of a common update, released before the hooks,
// the on-deploy command, the syncer and analytics run (the command executor may deploy).
base::KeyedMutex<std::int64_t>& DeployLocks();

}  // namespace core::models::configuration
