// The input-library bridge's lighting-sync switch.
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom {

std::uint32_t RealKeyloom::SetEventState(std::string_view name, bool enabled) {
  std::lock_guard lock(mu_);
  if (name == kGlimSyncV1) {
    glimSyncV1EventsEnabled_ = enabled;
  } else if (name == kGlimSyncV2) {
    glimSyncV2EventsEnabled_ = enabled;
  } else {
    return 0;
  }
  return glimSyncV1EventsEnabled_ || glimSyncV2EventsEnabled_ ? native_->EnableGlimSyncEvents()
                                                              : native_->DisableGlimSyncEvents();
}

std::shared_ptr<IKeyloom> Instance() {
  static const std::shared_ptr<IKeyloom> instance = std::make_shared<RealKeyloom>(std::make_shared<AbsentKeyloom>());
  return instance;
}

}  // namespace tova::keyloom
