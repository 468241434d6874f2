#include "core/cmd/orvane/game_event_services.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/utils/core_module_ipc/core_module_ipc.h"
#include "lib/base/json_any.h"
#include "lib/base/log.h"
#include "shared/types/vyrel_types/types.h"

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
  // The hub answers a game it does not know with its "That game is not registered" (a 500 of
  // its main API, the reason in the answer's body); both it and a 404 mean the game is not
  // registered.
  const auto saysNotRegistered = [](const base::Error& err) {
    if (err.Text().find(vyrel_types::ErrGameNotRegistered().Text()) != std::string::npos) return true;
    for (const base::Error* cause : err.Causes()) {
      if (cause->Text() == vyrel_types::ErrGameNotRegistered().Text()) return true;
    }
    return false;
  };
  const bool notRegistered = r.Err && (r.Status == 404 || saysNotRegistered(*r.Err));
  if (notRegistered) {
    return base::Fail(base::Error::WithCauses(r.Err->Text(), {*r.Err, core::game_events::ErrHubNotFound()}));
  }
  if (r.Err) return base::Fail(*r.Err);
  return r.Value;
}

base::Status HubSandboxClient::RequestReelmarkVyrelRulesUpdate(const std::string& game) {
  return core::utils::core_module_ipc::RequestReelmarkVyrelRulesUpdate(*hub_, game);
}

}  // namespace orvane

namespace orvane {

namespace {

// A positive whole number, or nothing.
std::optional<std::int64_t> PositiveNumber(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

core::game_events::HandlerBounds ConfigGameEventSettings::Bounds() const {
  core::game_events::HandlerBounds b;
  // At most a terabyte, so that the count in bytes cannot overflow.
  if (auto mb = PositiveNumber(config_->VyrelMemoryBudgetMB()); mb && *mb <= (std::int64_t{1} << 20)) {
    b.memory = *mb << 20;
  }
  if (auto steps = PositiveNumber(config_->VyrelTaskStepBudget())) b.taskSteps = *steps;
  return b;
}

}  // namespace orvane
