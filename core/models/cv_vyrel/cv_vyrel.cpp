// The computer-vision game-event service's reactions to the clip game detector.
#include "core/models/cv_vyrel/cv_vyrel.h"

#include "core/utils/core_module_ipc/tova_api/tova_api.h"

namespace core::models::cv_vyrel {

void cvvyrel::StartCVOnGameDetection() { gameDetector->RegisterForGameDetection(shared_from_this()); }

void cvvyrel::stop() {
  if (cvVyrelGameName.empty()) return;
  (void)tovaApi->Post("cvVyrel/stop", std::string());
  cvVyrelGameName.clear();
}

void cvvyrel::OnForegroundGameChanged(const std::optional<gd::ReelmarkGameInstance>& instance) {
  std::lock_guard lock(mtx);
  if (!reelmarkConfig->Enabled()) {
    stop();
    return;
  }
  if (!instance) return;
  if (instance->Game.CaptureEnabled) {
    if (instance->VyrelGameName != cvVyrelGameName) {
      (void)tovaApi->PostJson("cvVyrel/start", cvVyrelPayload{instance->VyrelGameName});
      cvVyrelGameName = instance->VyrelGameName;
    }
  } else if (instance->VyrelGameName == cvVyrelGameName) {
    stop();
  }
}

void cvvyrel::OnGameClosed(const gd::ReelmarkGameInstance& instance) {
  std::lock_guard lock(mtx);
  if (instance.VyrelGameName == cvVyrelGameName) stop();
}

void cvvyrel::Shutdown() {
  std::lock_guard lock(mtx);
  stop();
}

}  // namespace core::models::cv_vyrel
