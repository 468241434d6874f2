// The game-event dispatcher's services over the core's own: its broadcasts go out on the hub
// event socket, sandboxes ask the hub through the core's hub client, and the folders and the
// restriction setting come from the core configuration. Each adapter holds only what it is
// given and is safe from any task.
#pragma once

#include <memory>
#include <mutex>

#include "core/config/config.h"
#include "core/game_events/services.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "shared/eventing/event_manager.h"

namespace orvane {

// The dispatcher's announcements go to the hub socket while some other client of the hub (or a
// hub service) takes them, and to the handlers of the core's own clip socket, which hear them
// from the core itself: the hub never relays them to that socket, whose subscription leaves them
// out.
class HubEventBroadcaster final : public core::game_events::EventBroadcasterI {
 public:
  // `events` may be null: a core whose hub socket could not be built keeps dispatching, and its
  // announcements go nowhere.
  explicit HubEventBroadcaster(std::shared_ptr<eventing::eventManager> events) : events_(std::move(events)) {}
  // A broadcast that cannot be sent (no socket, or it is down) is logged at debug level and
  // dropped.
  void BroadcastEvent(std::string_view event, const std::string& payloadJson) override;
  bool Listened(std::string_view event) const override;
  // The socket whose handlers of the announced events hear them locally (null: none).
  void SetLocalListener(std::shared_ptr<eventing::eventManager> local);

 private:
  std::shared_ptr<eventing::eventManager> Local() const;

  std::shared_ptr<eventing::eventManager> events_;
  mutable std::mutex localMu_;
  std::shared_ptr<eventing::eventManager> local_;  // guarded by localMu_
};

class HubSandboxClient final : public core::game_events::HubClientI {
 public:
  explicit HubSandboxClient(std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub)
      : hub_(std::move(hub)) {}
  base::Result<nlohmann::json> Get(const std::string& path) override;
  base::Status RequestReelmarkVyrelRulesUpdate(const std::string& game) override;

 private:
  std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub_;
};

class ConfigGameEventSettings final : public core::game_events::GameEventSettingsI {
 public:
  explicit ConfigGameEventSettings(std::shared_ptr<const core::config::ConfigI> config) : config_(std::move(config)) {}
  std::string InstallDirPath() const override { return config_->InstallDirPath(); }
  std::string Hax0rBindingsPath() const override { return config_->Hax0rBindingsPath(); }
  std::string CustomGameBindingsPath() const override { return config_->CustomGameBindingsPath(); }
  bool IsAllVyrelUnrestricted() const override { return config_->IsAllVyrelUnrestricted(); }
  // A setting that is no positive number keeps its default.
  core::game_events::HandlerBounds Bounds() const override;

 private:
  std::shared_ptr<const core::config::ConfigI> config_;
};

}  // namespace orvane
