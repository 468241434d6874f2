// The game-event handler record shared by the public game-event API and the main API's
// game-event routes, with the one game-event lock of the process and the registration limiter.
//
// Handlers know nothing of HTTP: each takes a decoded request record and returns the answer key,
// value, status, error and whether the error may be shown. They forward to the core through the
// forwarding service, whose status becomes the answer's (0, no answer at all, becomes 500).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/keyed_mutex.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/types/vyrel_types/types.h"
#include "tova/publicapi/responses.h"
#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"

namespace tova::publicapi::vyrel {

// The game-event lock, one per game, shared by every body and game-state request of both
// servers, held from after decoding until the answer is written: the requests of one game reach
// the store and the core one at a time, in the order they take it, while other games go on
// beside them, so a game whose requests are slow (a stuck core, a long handler) holds up only
// itself. Requests that name no game share the lock of the empty name.
base::TransientKeyedMutex<std::string>& GameEventLocks();

// What the handlers need of the game-event service (the hub's store and its rules).
class vyrelModel {
 public:
  virtual ~vyrelModel() = default;
  // Validates, registers a new game, merges stored options and stores the metadata. The rule
  // errors of vyrel_types (reserved game, timer range) are the caller's fault.
  virtual base::Status CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata& metadata) = 0;
  // The stored metadata; vyrel_types::ErrGameNotRegistered() when the game is not stored.
  virtual base::Result<vyrel_types::GameMetadata> GetGameMetadata(const vyrel_types::GameName& game) = 0;
  // Tests the event name and the service's rules (reserved event, 100 events per game), then
  // stores the registration.
  virtual base::Status CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata& event,
                                                     bool external) = 0;
  // Turns each handler object into handler text (cleaning the objects in place), registers the
  // event and replaces its game-level bindings.
  virtual base::Status BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers& binding) = 0;
  virtual base::Result<vyrel_types::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(
      const vyrel_types::GameName& game, const vyrel_types::EventName& event) = 0;
  // Every bound event with its game-level and the current user's handler texts (`game` empty).
  virtual base::Result<vyrel_types::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() = 0;
  virtual base::Status RemoveEvent(const vyrel_types::GameName& game, const vyrel_types::EventName& event) = 0;
  // The removed pairs in store order.
  virtual base::Result<std::vector<vyrel_types::GameEventPair>> RemoveGameAndEvents(const vyrel_types::GameName& game) = 0;
  virtual void SendVyrelNewDataNotification(const vyrel_types::GameName& game, const vyrel_types::EventName& event) = 0;
  virtual base::Status SetTimelineEvents(const vyrel_types::TimelineEventList& list, bool includeReserved) = 0;
  virtual base::Status SetAutoclipRules(const vyrel_types::AutoclipRuleList& list) = 0;
  virtual base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const vyrel_types::GameName& game) = 0;
  // Stores the game's flag, then tells the client group (EVENT_VYREL_GAME_ENABLED_CHANGED).
  virtual base::Status EnableOrDisableGame(const vyrel_types::GameName& game, bool enabled) = 0;
  virtual base::Status SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData& setting) = 0;
  virtual base::Result<std::vector<vyrel_types::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() = 0;
  // A game that is not stored is an error.
  virtual base::Result<std::map<std::string, nlohmann::json>> GetGameIntegrationGamesOptions(
      const vyrel_types::GameName& game) = 0;
  // The given keys replace the stored ones; the others stay.
  virtual base::Status SetGameIntegrationGamesOptions(const vyrel_types::GameName& game,
                                                      const std::map<std::string, nlohmann::json>& options) = 0;
  // The core's devices, each with its stored handlers per user-visible game.
  virtual base::Result<std::vector<vyrel_types::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(
      const vyrel_types::Drevon3VyrelDeviceList& list) = 0;
  // Replaces the current user's handlers of the record's product and game; the game's events as
  // they now stand.
  virtual base::Result<vyrel_types::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(
      const vyrel_types::HandlersForEventForGame& data) = 0;
};

// What the main API's game-integration rows read of the game-event store directly.
class vyrelStorage {
 public:
  virtual ~vyrelStorage() = default;
  virtual base::Result<std::vector<vyrel_types::GameAndEventsWithDisplayKeys>> GetAllUserVisibleRegisteredEvents() = 0;
  virtual base::Result<std::vector<vyrel_types::GameEventPair>> GetGameEventPairsForGame(
      const vyrel_types::GameName& game) = 0;
  // No row: an error.
  virtual base::Result<vyrel_types::GameMetadata> GetGameMetadata(const vyrel_types::GameName& game) = 0;
  // No rule of that id: an error.
  virtual base::Result<std::string> GetGameNameByAutoclipRuleId(const std::string& ruleId) = 0;
  virtual base::Result<vyrel_types::LaunchableDrevonAppIdToGameMap> GetGamesWithLaunchableDrevonAppIds() = 0;
  virtual base::Result<vyrel_types::TimelineEventList> GetTimelineEventsForGame(const vyrel_types::GameName& game) = 0;
  // Known games that no registered game has taken, by name or by id.
  virtual base::Result<std::vector<vyrel_types::KnownGame>> GetUnusedKnownGames() = 0;
};

// The one operation the handlers need of the hub's "local" relay.
class eventDistributor {
 public:
  virtual ~eventDistributor() = default;
  virtual void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) = 0;
};

// The hub's relay seen through eventDistributor; the relay must outlive it.
std::shared_ptr<eventDistributor> FromEventDistributor(::event_distribution::IEventDistributor& relay);

// A clip request of a game, forwarded unchanged.
// The body of the public clip-rules route: the list record, with "no list" told apart from an
// empty one.
struct AutoclipRuleListRequest {
  vyrel_types::GameName Game;
  std::optional<std::vector<vyrel_types::AutoclipRuleData>> Rules;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRuleList",
            {base::JsonField<&AutoclipRuleListRequest::Game>("game"),
             base::JsonField<&AutoclipRuleListRequest::Rules>("rules")}};
  }
};

struct AutoclipData {
  vyrel_types::GameName Game;
  std::string Key;
  static base::JsonFields JsonDecl() {
    return {"AutoclipData", {base::JsonField<&AutoclipData::Game>("game"), base::JsonField<&AutoclipData::Key>("key")}};
  }
};

// Unix seconds.
using Clock = std::function<int64_t()>;

class VyrelHandler {
 public:
  VyrelHandler(std::shared_ptr<eventDistributor> distributor, std::shared_ptr<vyrelModel> model,
               std::shared_ptr<vyrelStorage> storage, std::shared_ptr<tova::vyrel::vyrel_ipc::ipcService> ipc,
               Clock clock = {});

  HandlerResultShowError HandleGameEvent(vyrel_types::GameEvent& event);
  HandlerResultShowError HandleMultipleEvents(vyrel_types::MultipleGameEvents& events);
  HandlerResultShowError HandleCsGoEvent(const std::string& body);
  HandlerResultShowError HandleDota2Event(const std::string& body);
  HandlerResultShowError HandleGameHeartbeat(vyrel_types::Game& game);
  HandlerResultShowError HandleStopGame(vyrel_types::Game& game);

  HandlerResultShowError HandleExternalSetGameMetadata(vyrel_types::GameMetadata& metadata) {
    return handleSetGameMetadata(metadata, true);
  }
  // The main API's route: neither limited nor counted.
  HandlerResultShowError handleSetGameMetadata(vyrel_types::GameMetadata& metadata, bool external);
  HandlerResultShowError HandleGetGameMetadata(const std::string& id);
  // The main API's read of every stored binding, which the core installs at its start.
  HandlerResultShowError HandleGetAllGameEventPairsWithHandlerData();

  HandlerResultShowError HandleExternalEventRegistration(vyrel_types::GameEventPairWithEventMetadata& event) {
    return handleEventRegistration(event, true);
  }
  HandlerResultShowError handleEventRegistration(vyrel_types::GameEventPairWithEventMetadata& event, bool external);
  HandlerResultShowError HandleExternalEventBinding(vyrel_types::GameEventWithMultipleHandlers& binding) {
    return handleEventBinding(binding, true);
  }
  HandlerResultShowError handleEventBinding(vyrel_types::GameEventWithMultipleHandlers& binding, bool external);

  HandlerResultShowError HandleRemoveEvent(vyrel_types::GameEventPair& pair);
  HandlerResultShowError HandleRemoveGame(vyrel_types::Game& game);
  HandlerResultShowError HandleLoadParenthInDrevon3(vyrel_types::GameParenthPair& pair);
  HandlerResultShowError HandleScanFeaturedGamesRequest();

  HandlerResultShowError HandleExternalSetTimelineEventsForGame(vyrel_types::TimelineEventList& list) {
    return handleSetTimelineEventsForGame(list, true);
  }
  HandlerResultShowError handleSetTimelineEventsForGame(vyrel_types::TimelineEventList& list, bool external);
  // A body without a rules list (missing or null) is the caller's fault, as a bad name is; an
  // empty list clears the game's rules.
  HandlerResultShowError HandleExternalSetAutoclipRulesForGame(AutoclipRuleListRequest& request);
  HandlerResultShowError handleSetAutoclipRulesForGame(vyrel_types::AutoclipRuleList& list);
  HandlerResultShowError HandleAutoclipForGame(AutoclipData& data);

  // ---- The main API's game-integration and clip-rule rows ----
  // The registration rows run the public bodies as an internal caller: never 429, never counted.
  HandlerResultShowError HandleInternalSetGameMetadata(vyrel_types::GameMetadata& metadata) {
    return handleSetGameMetadata(metadata, false);
  }
  HandlerResultShowError HandleInternalEventBinding(vyrel_types::GameEventWithMultipleHandlers& binding) {
    return handleEventBinding(binding, false);
  }
  HandlerResultShowError HandleInternalEventRegistration(vyrel_types::GameEventPairWithEventMetadata& event) {
    return handleEventRegistration(event, false);
  }
  // Clears every timeline entry of the game, reserved ones too, and accepts reserved events.
  HandlerResultShowError HandleSetTimelineEventsInternal(vyrel_types::TimelineEventList& list) {
    return handleSetTimelineEventsForGame(list, false);
  }
  HandlerResultShowError HandleInternalSetAutoclipRulesForGame(vyrel_types::AutoclipRuleList& list) {
    return handleSetAutoclipRulesForGame(list);
  }
  HandlerResultShowError KnownGames();
  HandlerResultShowError HandleGetGamesWithLaunchableDrevonAppIds();
  HandlerResultShowError HandleGetGameIntegrationGames();
  // 400 unless `id` is a base-10 64-bit integer; the core's answer under its key, or {}.
  HandlerResultShowError HandleGameIntegrationOledActiveCheck(const std::string& id);
  // Stored first; the core's status and error are the answer's.
  HandlerResultShowError HandleSetGameEnabledFlag(vyrel_types::VyrelToggle& toggle);
  // The core's devices with their stored handlers; an empty list while the core gives none.
  HandlerResultShowError HandleGetVyrelDevices();
  // Stored first; the resulting events go to the core, whose status and error are the answer's.
  HandlerResultShowError HandleSetUserHandlers(vyrel_types::HandlersForEventForGame& handlers);
  HandlerResultShowError HandleGetTimelineEventsForGame(const std::string& id);
  HandlerResultShowError HandleGetAutoclipRulesForCurrentUser(const std::string& id);
  // The game's timeline entries, then its rules, to the service group in that order.
  HandlerResultShowError HandleVyrelReelmarkRulesUpdate(vyrel_types::Game& game);
  // The rules alone, without the game.
  HandlerResultShowError HandleGetAutoclipRulesForGame(const std::string& id);
  // Every failure hidden.
  HandlerResultShowError HandleUpdateAutoclipUserSettings(vyrel_types::AutoclipSettingsData& setting);
  HandlerResultShowError HandleGetAutoclipSettings();
  HandlerResultShowError HandleUpdateAutoclipSettingsOptions(vyrel_types::VyrelGameOptions& options);
  HandlerResultShowError HandleGetAutoclipSettingsOptionsForGame(const std::string& id);

  // True when an outside registration of `game` must be refused: 4 distinct games counted
  // within the last 60 s start a 300 s cooldown, during which nothing is counted.
  bool haveTooManyGamesBeenRegisteredRecently(const std::string& game);

  static constexpr int64_t kRegistrationWindowSeconds = 60;
  static constexpr size_t kRegistrationGameLimit = 4;
  static constexpr int64_t kCooldownSeconds = 300;

 private:
  // Forwards and turns the core's answer into this handler's.
  HandlerResultShowError Forward(const char* key, int kind, base::Result<std::string> payload,
                                 base::JsonAny value, bool showError);

  std::shared_ptr<eventDistributor> distributor_;
  std::shared_ptr<vyrelModel> model_;
  std::shared_ptr<vyrelStorage> storage_;
  std::shared_ptr<tova::vyrel::vyrel_ipc::ipcService> ipc_;
  Clock clock_;

  std::mutex timesGamesRegisteredMutex_;
  std::map<int64_t, std::vector<std::string>> TimesGamesRegistered;  // guarded by the mutex
  // The second the cooldown ends; a cooldown runs while the clock is before it.
  std::atomic<int64_t> cooldownEnds_{0};
};

// The data text of an event: a string's text, an object's compact encoding; anything else fails
// with vyrel_types::ErrValueNotStringOrJson().
base::Result<std::string> convertJsonToString(const nlohmann::json& value);

}  // namespace tova::publicapi::vyrel
