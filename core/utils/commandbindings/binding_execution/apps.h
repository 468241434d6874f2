// Launches through the suite's installed `open` stand-in ("open -a <application> --args ..."),
// never through a system opener found on PATH.
#pragma once

#include <memory>
#include <string>

#include "core/utils/commandbindings/binding_execution/services.h"

namespace core::utils::commandbindings::binding_execution {

// `openProgram` is the stand-in's path (the installation's "open").
std::shared_ptr<AppLauncher> NewOpenerLauncher(std::string openProgram);

}  // namespace core::utils::commandbindings::binding_execution
