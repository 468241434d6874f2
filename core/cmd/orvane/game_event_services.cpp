#include "core/cmd/orvane/game_event_services.h"

#include "core/utils/core_module_ipc/core_module_ipc.h"
#include "lib/base/json_any.h"
#include "lib/base/log.h"

namespace orvane {

void HubEventBroadcaster::BroadcastEvent(std::string_view event, const std::string& payloadJson) {
  if (auto local = Local(); local && local->Takes(event)) local->DeliverLocally(event, base::JsonAny::FromEncoded(payloadJson));
  if (!events_) {
    base::LogDebug("Error broadcasting %s: no hub event socket", std::string(event));
    return;
  }
  if (!events_->PeerListens(event)) return;
  if (auto st = events_->BroadcastEvent(event, base::JsonAny::FromEncoded(payloadJson)); !st) {
    base::LogDebug("Error broadcasting %s: %s", std::string(event), st.error());
  }
}

bool HubEventBroadcaster::Listened(std::string_view event) const {
  if (auto local = Local(); local && local->Takes(event)) return true;
  return events_ && events_->PeerListens(event);
}

void HubEventBroadcaster::SetLocalListener(std::shared_ptr<eventing::eventManager> local) {
  std::lock_guard lock(localMu_);
  local_ = std::move(local);
}

std::shared_ptr<eventing::eventManager> HubEventBroadcaster::Local() const {
  std::lock_guard lock(localMu_);
  return local_;
}

base::Result<nlohmann::json> HubSandboxClient::Get(const std::string& path) {
  auto r = hub_->Get(path);
  if (r.Err && r.Status == 404) {
    return base::Fail(base::Error::WithCauses(r.Err->Text(), {*r.Err, core::game_events::ErrHubNotFound()}));
  }
  if (r.Err) return base::Fail(*r.Err);
  return r.Value;
}

base::Status HubSandboxClient::RequestReelmarkVyrelRulesUpdate(const std::string& game) {
  return core::utils::core_module_ipc::RequestReelmarkVyrelRulesUpdate(*hub_, game);
}

}  // namespace orvane
