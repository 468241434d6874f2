// The simulated workspace.
#include "platform/workspace/workspace.h"

namespace platform::workspace {

base::Status SimWorkspace::Observe(ActivationFn onActivate) {
  if (noDisplay) return base::Fail("no X display");
  onActivate_ = std::move(onActivate);
  return {};
}

void SimWorkspace::Activate(base::Result<Activation> activation) {
  if (onActivate_) onActivate_(std::move(activation));
}

}  // namespace platform::workspace
