// The read/write lock of environments, frames, the symbol table and the registry: the
// toolkit's writer-preferring lock, so that a task binding in the global environment is not
// starved by the many tasks looking names up there. Not recursive; no code path of the
// interpreter holds two of these locks at once.
#pragma once

#include "lib/base/sync.h"

namespace parenth {

using RWMutex = base::RWMutex;

}  // namespace parenth
