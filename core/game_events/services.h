// What the game-event dispatcher needs of the rest of the core, as one record of narrow
// interfaces handed to InitializeEventDispatcher. Each interface is the one operation (or the
// few) the dispatcher calls; the core's start-up adapts its services to them, tests use fakes.
// Every operation may be called from any task and must not call back into the dispatcher.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "core/game_events/sandbox.h"

namespace core::device::support {
class LegacyServiceInterface;
}

namespace core::game_events {

// The hub event socket client: broadcasts `payloadJson` (one JSON value) as `event`.
class EventBroadcasterI {
 public:
  virtual ~EventBroadcasterI() = default;
  virtual void BroadcastEvent(std::string_view event, const std::string& payloadJson) = 0;
  // Whether anyone takes `event` right now: an announcement nobody takes is not made at all.
  virtual bool Listened(std::string_view event) const {
    (void)event;
    return true;
  }
};

// The hub knows nothing at the path asked (a game that was never registered, for one).
const base::Error& ErrHubNotFound();

// The hub API client, as far as game sandboxes use it.
class HubClientI {
 public:
  virtual ~HubClientI() = default;
  // GET of the hub's address followed by "/" and `path`; the decoded JSON reply. An answer 404
  // fails with an error that wraps ErrHubNotFound().
  virtual base::Result<nlohmann::json> Get(const std::string& path) = 0;
  virtual base::Status RequestReelmarkVyrelRulesUpdate(const std::string& game) = 0;
};

// The analytics relay.
class AnalyticsI {
 public:
  virtual ~AnalyticsI() = default;
  virtual base::Status Track(const std::string& event, const std::string& userId,
                             const std::map<std::string, std::string>& properties) = 0;
};

// The client push model (sends "vyrelGameInitializationChanged").
class PushModelI {
 public:
  virtual ~PushModelI() = default;
  virtual void VyrelGameInitializationChanged(const std::string& game, bool initialized) = 0;
};

// The four settings of the core configuration the game-event side reads.
class GameEventSettingsI {
 public:
  virtual ~GameEventSettingsI() = default;
  virtual std::string InstallDirPath() const = 0;
  // The data folder joined with "hax0rBindings" and with "games".
  virtual std::string Hax0rBindingsPath() const = 0;
  virtual std::string CustomGameBindingsPath() const = 0;
  // The setting "unrestrictedVyrel".
  virtual bool IsAllVyrelUnrestricted() const = 0;
  // The settings "vyrelMemoryBudgetMB" and "vyrelTaskStepBudget".
  virtual HandlerBounds Bounds() const { return {}; }
};

struct DispatcherServices {
  std::shared_ptr<EventBroadcasterI> events;  // required
  std::shared_ptr<HubClientI> hub;
  std::shared_ptr<AnalyticsI> analytics;
  std::shared_ptr<PushModelI> push;
  std::shared_ptr<GameEventSettingsI> settings;
  // The device-support runtime (connected ids and declarations); the process-wide service when
  // empty.
  std::shared_ptr<core::device::support::LegacyServiceInterface> devices;
  // The dispatcher's clock; base::Time::Now when empty.
  std::function<base::Time()> clock;
};

// Sets up the process-wide dispatcher state: the handler tables, the merged-lighting cache, the
// built-ins and level constants (once per process) and the services. Fails with
// "eventManager cannot be nil: nil argument" without an event broadcaster. Calling it again
// replaces the services and empties the handler tables and the sandbox registry (tests use this
// between cases).
base::Status InitializeEventDispatcher(DispatcherServices services);

// Waits for every post-event and analytics task started so far (and those they start).
void WaitForDispatcherTasks();

}  // namespace core::game_events
