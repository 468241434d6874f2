// The simulated workspace.
#include "platform/workspace/workspace.h"

namespace platform::workspace {

base::Status SimWorkspace::Observe(ActivationFn onActivate) {
  if (noDisplay) return base::Fail("no X display");
  onActivate_ = std::move(onActivate);
  return {};
}

void SimWorkspace::Activate(base::Result<std::string> executablePath) {
  if (onActivate_) onActivate_(std::move(executablePath));
}

}  // namespace platform::workspace
