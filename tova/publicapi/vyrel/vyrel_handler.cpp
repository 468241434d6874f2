#include "tova/publicapi/vyrel/vyrel_handler.h"

#include <charconv>
#include <chrono>
#include <set>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace tova::publicapi::vyrel {

namespace ipc = tova::vyrel::vyrel_ipc;
using vyrel_types::GameEvent;

base::TransientKeyedMutex<std::string>& GameEventLocks() {
  static auto* locks = new base::TransientKeyedMutex<std::string>();  // lives until the process ends
  return *locks;
}

namespace {

int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HandlerResultShowError Answer(const char* key, base::JsonAny value, int status, std::optional<base::Error> err,
                              bool show) {
  HandlerResultShowError r;
  r.key = key;
  r.value = std::move(value);
  r.status = status;
  r.err = std::move(err);
  r.showError = show;
  return r;
}

HandlerResultShowError BadRequest(const char* key, const base::Error& err) {
  base::LogDebug("%s: %s", key, err.Text());
  return Answer(key, {}, 400, err, true);
}

bool IsClientError(const base::Error& err);

// Store failures: a client error shown with 400, anything else hidden with 500. The game sees
// no reason for a 500, so the store's own (a full disk, a broken database) goes to the log.
HandlerResultShowError StoreFailure(const char* key, const base::Error& err) {
  if (IsClientError(err)) return BadRequest(key, err);
  base::LogError("%s: the game-event store failed: %s", key, err.Text());
  return Answer(key, {}, 500, err, false);
}

// The checks of one event, in the order games rely on: data type, game, event, empty data.
base::Status CheckEvent(GameEvent& event) {
  auto text = convertJsonToString(event.DataJson);
  if (!text) return std::unexpected(text.error());
  event.Data = *text;
  if (auto st = vyrel_types::GameNameCheckValidity(event.Game); !st) return st;
  if (auto st = vyrel_types::EventNameCheckValidity(event.Event); !st) return st;
  if (event.Data.empty()) return base::Fail(vyrel_types::ErrGameEventDataEmpty());
  return {};
}

// The service's rule errors are the caller's fault; anything else is ours.
bool IsClientError(const base::Error& err) {
  if (vyrel_types::IsCallerFault(err)) return true;
  for (const base::Error* sentinel :
       {&vyrel_types::ErrGameReserved(), &vyrel_types::ErrDeinitializeTimer(), &vyrel_types::ErrGameNameEmpty(),
        &vyrel_types::ErrGameNameInvalid(), &vyrel_types::ErrEventNameEmpty(), &vyrel_types::ErrEventNameInvalid(),
        &vyrel_types::ErrEventReserved(), &vyrel_types::ErrTooManyEvents(), &vyrel_types::ErrNoHandlers(),
        &vyrel_types::ErrGameNotRegistered(), &vyrel_types::ErrHandlerFieldsNotText()}) {
    if (err.Is(*sentinel)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<eventDistributor> FromEventDistributor(::event_distribution::IEventDistributor& relay) {
  class Adapter final : public eventDistributor {
   public:
    explicit Adapter(::event_distribution::IEventDistributor& relay) : relay_(relay) {}
    void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override {
      relay_.BroadcastToGroup(group, event, payload);
    }

   private:
    ::event_distribution::IEventDistributor& relay_;
  };
  return std::make_shared<Adapter>(relay);
}

base::Result<std::string> convertJsonToString(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto text = base::JsonMarshal(value);
    return text ? *text : std::string();
  }
  return base::Fail(vyrel_types::ErrValueNotStringOrJson());
}

VyrelHandler::VyrelHandler(std::shared_ptr<eventDistributor> distributor, std::shared_ptr<vyrelModel> model,
                           std::shared_ptr<vyrelStorage> storage, std::shared_ptr<ipc::ipcService> ipc, Clock clock)
    : distributor_(std::move(distributor)),
      model_(std::move(model)),
      storage_(std::move(storage)),
      ipc_(std::move(ipc)),
      clock_(clock ? std::move(clock) : Clock(WallClock)) {}

HandlerResultShowError VyrelHandler::Forward(const char* key, int kind, base::Result<std::string> payload,
                                             base::JsonAny value, bool showError) {
  ipc::Response res = ipc_->MultiAppVyrelPostEncoded(kind, std::move(payload));
  // No status at all means the request never got an answer: as for an unreachable core.
  int status = res.Status == 0 ? 500 : static_cast<int>(res.Status);
  if (res.Err) base::LogDebug("%s: %s", key, res.Err->Text());
  return Answer(key, std::move(value), status, std::move(res.Err), showError);
}

HandlerResultShowError VyrelHandler::HandleGameEvent(GameEvent& event) {
  if (auto st = CheckEvent(event); !st) return BadRequest("game_event", st.error());
  return Forward("game_event", ipc::GameEventRequest, base::JsonMarshal(event), event, true);
}

HandlerResultShowError VyrelHandler::HandleMultipleEvents(vyrel_types::MultipleGameEvents& events) {
  if (auto st = vyrel_types::GameNameCheckValidity(events.Game); !st) return BadRequest("multiple_game_events", st.error());
  for (const GameEvent& original : events.Events) {
    GameEvent copy = original;
    if (copy.Game.empty()) copy.Game = events.Game;
    if (auto st = CheckEvent(copy); !st) {
      base::LogDebug("game_event: %s", st.error().Text());
      return Answer("multiple_game_event", {}, 400, st.error(), true);
    }
  }
  return Forward("multiple_game_event", ipc::MultipleGameEventsRequest, base::JsonMarshal(events), events, true);
}

HandlerResultShowError VyrelHandler::HandleCsGoEvent(const std::string& body) {
  vyrel_types::GameEventWithRawDataString raw{"CSGO", "STATE-UPDATE", body};
  return Forward("csgo_game_event", ipc::GameEventRawDataRequest, base::JsonMarshal(raw), body, true);
}

HandlerResultShowError VyrelHandler::HandleDota2Event(const std::string& body) {
  vyrel_types::GameEventWithRawDataString raw{"DOTA2", "STATE-UPDATE", body};
  return Forward("dota2_game_event", ipc::GameEventRawDataRequest, base::JsonMarshal(raw), body, true);
}

HandlerResultShowError VyrelHandler::HandleGameHeartbeat(vyrel_types::Game& game) {
  if (auto st = vyrel_types::GameNameCheckValidity(game.Game); !st) return BadRequest("game_heartbeat", st.error());
  GameEvent heartbeat;
  heartbeat.Game = game.Game;
  heartbeat.Event = "HEARTBEAT";
  heartbeat.DataJson = nlohmann::json::object();
  return Forward("game_heartbeat", ipc::GameEventRequest, base::JsonMarshal(heartbeat), game, false);
}

HandlerResultShowError VyrelHandler::HandleStopGame(vyrel_types::Game& game) {
  if (auto st = vyrel_types::GameNameCheckValidity(game.Game); !st) return BadRequest("stop_game", st.error());
  return Forward("stop_game", ipc::StopGameRequest, base::JsonMarshal(game), game, true);
}

HandlerResultShowError VyrelHandler::handleSetGameMetadata(vyrel_types::GameMetadata& metadata, bool external) {
  constexpr const char* kKey = "game_metadata";
  if (auto st = vyrel_types::GameNameCheckValidity(metadata.Game); !st) return BadRequest(kKey, st.error());
  if (external && haveTooManyGamesBeenRegisteredRecently(metadata.Game)) {
    return Answer(kKey, {}, 429, vyrel_types::ErrTooManyGames(), true);
  }
  if (auto st = model_->CreateOrUpdateGameMetadata(metadata); !st) return StoreFailure(kKey, st.error());
  return Answer(kKey, metadata, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleGetGameMetadata(const std::string& id) {
  constexpr const char* kKey = "game_metadata";
  vyrel_types::GameName game(id);
  // The name reaches only bound parameters, but a bad one is the caller's fault, not ours.
  if (auto st = vyrel_types::GameNameCheckValidity(game); !st) return Answer(kKey, {}, 400, st.error(), true);
  // A game that is not stored and a failing store are both 500; the public route's wrapper
  // hides the text.
  auto stored = model_->GetGameMetadata(game);
  if (!stored) return Answer(kKey, {}, 500, stored.error(), false);
  return Answer(kKey, *stored, 200, std::nullopt, false);
}

HandlerResultShowError VyrelHandler::HandleGetAllGameEventPairsWithHandlerData() {
  constexpr const char* kKey = "get_all_game_event_pairs";
  auto all = model_->GetAllGameEventPairsWithHandlerData();
  if (!all) return Answer(kKey, {}, 500, all.error(), true);
  return Answer(kKey, *all, 200, std::nullopt, false);
}

bool VyrelHandler::haveTooManyGamesBeenRegisteredRecently(const std::string& game) {
  int64_t now = clock_();
  if (now < cooldownEnds_.load()) return true;
  std::lock_guard<std::mutex> lock(timesGamesRegisteredMutex_);
  TimesGamesRegistered[now].push_back(game);
  std::set<std::string> names;
  for (auto it = TimesGamesRegistered.begin(); it != TimesGamesRegistered.end();) {
    if (it->first < now - kRegistrationWindowSeconds) {
      it = TimesGamesRegistered.erase(it);
      continue;
    }
    names.insert(it->second.begin(), it->second.end());
    ++it;
  }
  if (names.size() < kRegistrationGameLimit) return false;
  cooldownEnds_.store(now + kCooldownSeconds);
  base::LogDebug("timesGamesRegistered: %v, nonRemovedGames: %v", TimesGamesRegistered.size(),
                 std::vector<std::string>(names.begin(), names.end()));
  return true;
}

HandlerResultShowError VyrelHandler::handleEventRegistration(vyrel_types::GameEventPairWithEventMetadata& event,
                                                             bool external) {
  constexpr const char* kKey = "register_game_event";
  if (auto st = vyrel_types::GameNameCheckValidity(event.Game); !st) return BadRequest(kKey, st.error());
  if (external && haveTooManyGamesBeenRegisteredRecently(event.Game)) {
    return Answer(kKey, {}, 429, vyrel_types::ErrTooManyGames(), true);
  }
  if (auto st = model_->CreateOrUpdateRegisteredEvent(event, true); !st) return StoreFailure(kKey, st.error());
  // The core de-initialises the game so that it picks the new registration up.
  return Forward(kKey, ipc::StopGameRequest, base::JsonMarshal(vyrel_types::Game{event.Game}), event, false);
}

HandlerResultShowError VyrelHandler::handleEventBinding(vyrel_types::GameEventWithMultipleHandlers& binding,
                                                        bool external) {
  constexpr const char* kKey = "bind_game_event";
  if (auto st = vyrel_types::GameNameCheckValidity(binding.Metadata.Game); !st) return BadRequest(kKey, st.error());
  if (external && haveTooManyGamesBeenRegisteredRecently(binding.Metadata.Game)) {
    return Answer(kKey, {}, 429, vyrel_types::ErrTooManyGames(), true);
  }
  // Handler text is built from these two fields; other kinds cannot be turned into handlers.
  for (const auto& handler : binding.HandlerJsons) {
    if (!handler.is_object()) continue;
    for (const char* field : {"device-type", "zone"}) {
      auto it = handler.find(field);
      if (it != handler.end() && !it->is_string()) return BadRequest(kKey, vyrel_types::ErrHandlerFieldsNotText());
    }
  }
  if (auto st = model_->BindEventHandlers(binding); !st) return StoreFailure(kKey, st.error());
  auto both = model_->GetEventWithAllHandlers(binding.Metadata.Game, binding.Metadata.Event);
  if (!both) return Answer(kKey, {}, 500, both.error(), false);
  return Forward(kKey, ipc::BindGameEventRequest, base::JsonMarshal(*both), binding, false);
}

HandlerResultShowError VyrelHandler::HandleRemoveEvent(vyrel_types::GameEventPair& pair) {
  constexpr const char* kKey = "remove_game_event";
  if (auto st = vyrel_types::GameNameCheckValidity(pair.Game); !st) return BadRequest(kKey, st.error());
  if (auto st = vyrel_types::EventNameCheckValidity(pair.Event); !st) return BadRequest(kKey, st.error());
  if (auto st = model_->RemoveEvent(pair.Game, pair.Event); !st) return StoreFailure(kKey, st.error());
  vyrel_types::EventOrGameRemovalInfo info{pair.Game, {pair.Event}, false};
  return Forward(kKey, ipc::RemoveBindingsRequest, base::JsonMarshal(info), pair, true);
}

HandlerResultShowError VyrelHandler::HandleRemoveGame(vyrel_types::Game& game) {
  constexpr const char* kKey = "remove_game";
  if (auto st = vyrel_types::GameNameCheckValidity(game.Game); !st) return BadRequest(kKey, st.error());
  auto removed = model_->RemoveGameAndEvents(game.Game);
  if (!removed) return StoreFailure(kKey, removed.error());
  vyrel_types::EventOrGameRemovalInfo info{game.Game, {}, true};
  for (const auto& pair : *removed) info.EventsToRemove.push_back(pair.Event);
  return Forward(kKey, ipc::RemoveBindingsRequest, base::JsonMarshal(info), game, true);
}

HandlerResultShowError VyrelHandler::HandleLoadParenthInDrevon3(vyrel_types::GameParenthPair& pair) {
  constexpr const char* kKey = "load_parenth_handlers";
  // The core names a file after the game.
  if (auto st = vyrel_types::GameNameCheckValidity(pair.Game); !st) return BadRequest(kKey, st.error());
  HandlerResultShowError r = Forward(kKey, ipc::LoadParenthHandlersRequest, base::JsonMarshal(pair), pair, true);
  if (r.err) return r;
  model_->SendVyrelNewDataNotification(pair.Game, vyrel_types::EventName());
  return Answer(kKey, pair, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleScanFeaturedGamesRequest() {
  return Forward("scan_and_add_featured_games", ipc::ScanAndAddFeaturedGamesRequest, std::string("null"), {}, true);
}

HandlerResultShowError VyrelHandler::handleSetTimelineEventsForGame(vyrel_types::TimelineEventList& list,
                                                                    bool external) {
  constexpr const char* kKey = "register_timeline_events";
  if (auto st = vyrel_types::GameNameCheckValidity(list.Game); !st) return BadRequest(kKey, st.error());
  for (const auto& e : list.Events) {
    if (auto st = vyrel_types::EventNameCheckValidity(e.Event); !st) return BadRequest(kKey, st.error());
  }
  if (auto st = model_->SetTimelineEvents(list, !external); !st) return Answer(kKey, {}, 500, st.error(), false);
  distributor_->BroadcastToGroup("ServiceGroup", "EVENT_TIMELINE_EVENTS", list);
  return Answer(kKey, list, 200, std::nullopt, false);
}

HandlerResultShowError VyrelHandler::handleSetAutoclipRulesForGame(vyrel_types::AutoclipRuleList& list) {
  constexpr const char* kKey = "register_autoclip_rules";
  if (auto st = vyrel_types::GameNameCheckValidity(list.Game); !st) return BadRequest(kKey, st.error());
  if (auto st = model_->SetAutoclipRules(list); !st) return Answer(kKey, {}, 500, st.error(), false);
  auto stored = model_->GetAutoclipRulesForCurrentUser(list.Game);
  if (!stored) return Answer(kKey, {}, 500, stored.error(), false);
  distributor_->BroadcastToGroup("ServiceGroup", "EVENT_AUTOCLIP_RULES", *stored);
  return Answer(kKey, *stored, 200, std::nullopt, false);
}

HandlerResultShowError VyrelHandler::HandleExternalSetAutoclipRulesForGame(AutoclipRuleListRequest& request) {
  constexpr const char* kKey = "register_autoclip_rules";
  if (auto st = vyrel_types::GameNameCheckValidity(request.Game); !st) return BadRequest(kKey, st.error());
  if (!request.Rules) return BadRequest(kKey, base::Error::New("Rules list not specified"));
  vyrel_types::AutoclipRuleList list{request.Game, std::move(*request.Rules)};
  return handleSetAutoclipRulesForGame(list);
}

HandlerResultShowError VyrelHandler::HandleAutoclipForGame(AutoclipData& data) {
  return Forward("autoclip", ipc::AutoclipRequest, base::JsonMarshal(data), data, true);
}

// ---- The main API's game-integration and clip-rule rows ----------------------------------

namespace {

constexpr const char* kTimelineEvents = "EVENT_TIMELINE_EVENTS";
constexpr const char* kAutoclipRules = "EVENT_AUTOCLIP_RULES";
constexpr const char* kOledKey = "handleGameIntegrationOledActiveCheck";

// A base-10 signed 64-bit integer, optionally signed: the device ids the core knows.
bool IsInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

// A plain read answered under `key`, its failure 500.
template <class T>
HandlerResultShowError Read(const char* key, base::Result<T> value) {
  if (!value) return Answer(key, {}, 500, value.error(), true);
  return Answer(key, std::move(*value), 200, std::nullopt, true);
}

}  // namespace

HandlerResultShowError VyrelHandler::KnownGames() { return Read("known_games", storage_->GetUnusedKnownGames()); }

HandlerResultShowError VyrelHandler::HandleGetGamesWithLaunchableDrevonAppIds() {
  return Read("vyrel_games_with_launchable_apps", storage_->GetGamesWithLaunchableDrevonAppIds());
}

HandlerResultShowError VyrelHandler::HandleGetGameIntegrationGames() {
  return Read("game_integration_games", storage_->GetAllUserVisibleRegisteredEvents());
}

HandlerResultShowError VyrelHandler::HandleGameIntegrationOledActiveCheck(const std::string& id) {
  if (!IsInt64(id)) return Answer(kOledKey, {}, 400, base::Error("Invalid device ID (not an integer)"), true);
  // The text as given goes to the core, not the number it parses to.
  ipc::Response res = ipc_->MultiAppVyrelGetWithPathSubstitutions(ipc::OledActiveForDeviceRequest, {{"deviceId", id}});
  if (res.Err) return Answer(kOledKey, {}, 500, res.Err, true);
  if (!res.Body.is_object() || !res.Body.contains(kOledKey)) return Answer(kOledKey, {}, 200, std::nullopt, true);
  vyrel_types::VyrelOledInfo info;
  if (auto st = base::JsonFromValue(res.Body[kOledKey], info); !st) {
    return Answer(kOledKey, {}, 500, base::Errorf("Error decoding drevon 3 data in OLED active check: %w", st.error()),
                  true);
  }
  return Answer(kOledKey, info, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleSetGameEnabledFlag(vyrel_types::VyrelToggle& toggle) {
  constexpr const char* kKey = "game_integration_toggle";
  if (auto st = vyrel_types::GameNameCheckValidity(toggle.Game); !st) return BadRequest(kKey, st.error());
  if (auto st = model_->EnableOrDisableGame(toggle.Game, toggle.Enabled); !st) {
    return Answer(kKey, {}, 500, st.error(), true);
  }
  return Forward(kKey, ipc::SetGameEnabledFlagRequest, base::JsonMarshal(toggle), toggle, true);
}

HandlerResultShowError VyrelHandler::HandleGetVyrelDevices() {
  constexpr const char* kKey = "game_integration_devices";
  constexpr const char* kCoreKey = "vyrel_devices_without_handlers";
  ipc::Response res = ipc_->MultiAppVyrelGetWithPathSubstitutions(ipc::VyrelDevicesWithoutHandlersRequest, {});
  if (res.Err) return Answer(kKey, {}, 500, res.Err, true);
  if (!res.Body.is_object() || !res.Body.contains(kCoreKey)) {
    return Answer(kKey, std::vector<vyrel_types::VyrelDevice>{}, 200, std::nullopt, true);
  }
  vyrel_types::Drevon3VyrelDeviceList list;
  if (auto st = base::JsonFromValue(res.Body[kCoreKey], list); !st) {
    return Answer(kKey, {}, 500, base::Errorf("Error decoding drevon 3 data in game_integration_devices: %w", st.error()),
                  true);
  }
  auto devices = model_->FillInHandlersForDrevon3VyrelDevices(list);
  if (!devices) {
    return Answer(kKey, {}, 500,
                  base::Errorf("Error fetching and filling in handlers for drevon 3 data in game_integration_devices: %w",
                               devices.error()),
                  true);
  }
  return Answer(kKey, std::move(*devices), 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleSetUserHandlers(vyrel_types::HandlersForEventForGame& handlers) {
  constexpr const char* kKey = "set_user_handlers";
  auto events = model_->SetUserHandlersForDeviceAndGame(handlers);
  if (!events) return Answer(kKey, {}, 500, events.error(), true);
  return Forward(kKey, ipc::RebindMultipleEventsRequest, base::JsonMarshal(*events), handlers, true);
}

HandlerResultShowError VyrelHandler::HandleGetTimelineEventsForGame(const std::string& id) {
  return Read("timeline_events", storage_->GetTimelineEventsForGame(vyrel_types::GameName(id)));
}

HandlerResultShowError VyrelHandler::HandleGetAutoclipRulesForCurrentUser(const std::string& id) {
  return Read("autoclip_rules", model_->GetAutoclipRulesForCurrentUser(vyrel_types::GameName(id)));
}

HandlerResultShowError VyrelHandler::HandleGetAutoclipRulesForGame(const std::string& id) {
  auto rules = model_->GetAutoclipRulesForCurrentUser(vyrel_types::GameName(id));
  if (!rules) return Answer("autoclip_rules", {}, 500, rules.error(), true);
  return Answer("autoclip_rules", std::move(rules->Rules), 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleVyrelReelmarkRulesUpdate(vyrel_types::Game& game) {
  constexpr const char* kKey = "reelmark_rules_update";
  auto timeline = storage_->GetTimelineEventsForGame(game.Game);
  if (!timeline) return Answer(kKey, {}, 500, timeline.error(), true);
  distributor_->BroadcastToGroup(::event_distribution::ServiceGroup, kTimelineEvents, *timeline);
  // A failure from here on leaves the timeline announced.
  auto rules = model_->GetAutoclipRulesForCurrentUser(game.Game);
  if (!rules) return Answer(kKey, {}, 500, rules.error(), true);
  distributor_->BroadcastToGroup(::event_distribution::ServiceGroup, kAutoclipRules, *rules);
  return Answer(kKey, {}, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleUpdateAutoclipUserSettings(vyrel_types::AutoclipSettingsData& setting) {
  constexpr const char* kKey = "reelmark_autoclip_settings";
  if (auto st = model_->SetAutoclipSettingsForCurrentUser(setting); !st) return Answer(kKey, {}, 500, st.error(), false);
  auto game = storage_->GetGameNameByAutoclipRuleId(setting.RuleId);
  if (!game) return Answer(kKey, {}, 500, game.error(), false);
  auto rules = model_->GetAutoclipRulesForCurrentUser(vyrel_types::GameName(*game));
  if (!rules) return Answer(kKey, {}, 500, rules.error(), false);
  distributor_->BroadcastToGroup(::event_distribution::ServiceGroup, kAutoclipRules, *rules);
  return Answer(kKey, {}, 200, std::nullopt, false);
}

HandlerResultShowError VyrelHandler::HandleGetAutoclipSettings() {
  return Read("get_autoclip_settings", model_->GetAllAutoclipSettingsForCurrentUser());
}

HandlerResultShowError VyrelHandler::HandleUpdateAutoclipSettingsOptions(vyrel_types::VyrelGameOptions& options) {
  constexpr const char* kKey = "reelmark_autoclip_settings_options";
  if (auto st = model_->SetGameIntegrationGamesOptions(options.GameName, options.Options); !st) {
    return Answer(kKey, {}, 500, st.error(), true);
  }
  return Answer(kKey, {}, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleGetAutoclipSettingsOptionsForGame(const std::string& id) {
  return Read("get_autoclip_settings_options", model_->GetGameIntegrationGamesOptions(vyrel_types::GameName(id)));
}

}  // namespace tova::publicapi::vyrel
