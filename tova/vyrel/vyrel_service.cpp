#include "tova/vyrel/vyrel_service.h"

#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "shared/guid/guid.h"
#include "tova/db/db.h"

namespace tova::vyrel {

namespace {

using vyrel_types::CallerFault;
using vyrel_storage::kGameLevel;
using vyrel_storage::kUserLevel;

constexpr std::string_view kNewData = "EVENT_VYREL_NEW_DATA";
constexpr std::string_view kEnabledChanged = "EVENT_VYREL_GAME_ENABLED_CHANGED";

bool KeyCharOk(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool KeyOk(const std::string& key) {
  for (unsigned char c : key)
    if (!KeyCharOk(c)) return false;
  return true;
}

std::string_view TrimTrailingColons(std::string_view s) {
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

bool IsText(const nlohmann::json& object, const char* key, std::string_view want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

base::Error TooLarge(std::size_t size, std::size_t limit) {
  return CallerFault(base::Error(base::Sprintf("Handler text too large: %d bytes, at most %d", size, limit)));
}

}  // namespace

const base::Error& ErrHandlerNotObject() {
  static const base::Error err("Each handler must be a JSON object");
  return err;
}

base::Status processIncomingEventHandlerData(vyrel_types::GameEventWithMultipleHandlers& binding) {
  binding.HandlerDatas.clear();
  std::size_t total = 0;
  auto append = [&](const nlohmann::json& handler) -> base::Status {
    auto text = base::JsonMarshal(handler);
    if (!text) return base::Fail(text.error());
    if (text->size() > kMaxHandlerTextBytes) return base::Fail(TooLarge(text->size(), kMaxHandlerTextBytes));
    total += text->size();
    if (total > kMaxBindingTextBytes) return base::Fail(TooLarge(total, kMaxBindingTextBytes));
    binding.HandlerDatas.push_back(std::move(*text));
    return {};
  };

  for (nlohmann::json& handler : binding.HandlerJsons) {
    if (!handler.is_object()) return base::Fail(CallerFault(ErrHandlerNotObject()));
    for (auto it = handler.begin(); it != handler.end();) {
      if (KeyOk(it.key())) {
        ++it;
      } else {
        it = handler.erase(it);
      }
    }
    auto type = handler.find("device-type");
    auto zone = handler.find("zone");
    if ((type != handler.end() && !type->is_string()) || (zone != handler.end() && !zone->is_string()))
      return base::Fail(CallerFault(vyrel_types::ErrHandlerFieldsNotText()));

    if (type != handler.end() && zone != handler.end() &&
        TrimTrailingColons(type->get_ref<const std::string&>()) == "rgb-zoned-device") {
      // One handler per specifier; an unknown zone name gives none.
      for (const std::string& specifier : vyrel_types::ApplicableRgbZonedDeviceSpecifiers(zone->get<std::string>())) {
        handler["device-type"] = specifier;
        if (auto st = append(handler); !st) return st;
      }
      continue;
    }
    if (IsText(handler, "device-type", "rgb-per-key-zones") && zone == handler.end() &&
        (IsText(handler, "mode", "bitmap") || IsText(handler, "mode", "partial-bitmap"))) {
      handler["zone"] = "all";
    }
    if (auto st = append(handler); !st) return st;
  }
  return {};
}

vyrelService::vyrelService(std::shared_ptr<vyrel_storage::dbStorage> storage, std::shared_ptr<userProvider> users,
                           std::shared_ptr<::event_distribution::IEventDistributor> relay,
                           std::shared_ptr<vyrelFrontendDataManipulatorInterface> frontend)
    : vyrelStorage(std::move(storage)),
      userService(std::move(users)),
      distributor(std::move(relay)),
      frontendDataService(frontend ? std::move(frontend) : std::make_shared<realDataManipulatorService>(vyrelStorage)) {}

void vyrelService::SendVyrelNewDataNotification(const GameName& game, const EventName& event) {
  distributor->BroadcastToGroup(::event_distribution::FrontendGroup, kNewData, vyrel_types::GameEventPair{game, event});
}

// ---- Registration ----

base::Result<vyrelService::registration> vyrelService::registerEvent(
    const vyrel_types::GameEventPairWithEventMetadata& event, bool updateBasic) {
  if (auto st = vyrel_types::GameNameCheckValidity(event.Game); !st) return base::Fail(CallerFault(st.error()));
  if (auto st = vyrel_types::EventNameCheckValidity(event.Event); !st) return base::Fail(CallerFault(st.error()));

  auto state = vyrelStorage->IsRegisteredOrReservedEvent(event.Game, event.Event);
  if (!state) return base::Fail(base::Errorf("Error in IsRegisteredOrReservedEvent: %w", state.error()));
  if (state->reserved) return base::Fail(CallerFault(vyrel_types::ErrEventReserved()));

  auto count = vyrelStorage->GetNumberOfRegisteredEventsForGame(event.Game);
  if (!count) return base::Fail(base::Errorf("Error in GetNumberOfRegisteredEventsForGame: %w", count.error()));
  if (!state->registered && *count >= vyrel_types::kMaxEventsPerGame)
    return base::Fail(CallerFault(vyrel_types::ErrTooManyEvents()));

  auto game = vyrelStorage->RegisterGame(event.Game, "");
  if (!game) return base::Fail(base::Errorf("Error in RegisterGame: %w", game.error()));

  registration out;
  if (state->registered) {
    if (auto st = vyrelStorage->UpdateEvent(event, game->id, updateBasic, true); !st)
      return base::Fail(base::Errorf("Error in UpdateEvent: %w", st.error()));
    out.created = game->created;
  } else {
    // A registration that raced this one may have made the row; the store then updates it.
    auto created = vyrelStorage->CreateEvent(event, game->id);
    if (!created) return base::Fail(base::Errorf("Error in CreateEvent: %w", created.error()));
    // Racing registrations of a new game and event may make the game in one call and the event
    // in another: the call that made the event speaks for both, so the pair is announced once.
    out.created = *created;
  }
  return out;
}

base::Status vyrelService::CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata& event,
                                                         bool updateBasic) {
  auto reg = registerEvent(event, updateBasic);
  if (!reg) return base::Fail(reg.error());
  if (reg->created) SendVyrelNewDataNotification(event.Game, event.Event);
  return {};
}

base::Status vyrelService::CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata& given) {
  if (auto st = vyrel_types::GameNameCheckValidity(given.Game); !st) return base::Fail(CallerFault(st.error()));
  auto state = vyrelStorage->IsRegisteredOrReservedGame(given.Game);
  if (!state) return base::Fail(base::Errorf("Error in IsRegisteredOrReservedGame: %w", state.error()));
  if (state->reserved) return base::Fail(CallerFault(vyrel_types::ErrGameReserved()));

  vyrel_types::GameMetadata m = given;
  if (m.DeinitializeTimerLengthMillis == 0) {
    m.DeinitializeTimerLengthMillis = vyrel_types::kDefaultDeinitializeTimerMs;
  } else if (m.DeinitializeTimerLengthMillis < vyrel_types::kMinDeinitializeTimerMs ||
             m.DeinitializeTimerLengthMillis > vyrel_types::kMaxDeinitializeTimerMs) {
    return base::Fail(CallerFault(vyrel_types::ErrDeinitializeTimer()));
  }

  auto game = vyrelStorage->RegisterGame(m.Game, m.GameDisplayName.empty() ? m.Game : m.GameDisplayName);
  if (!game) return base::Fail(base::Errorf("Error in RegisterGame: %w", game.error()));

  // The user's stored choices win; the game only adds options that are not stored yet. A stored
  // text that cannot be read is ignored.
  if (auto stored = vyrelStorage->GetGameOptions(m.Game)) {
    for (auto& [key, value] : *stored) m.Options[key] = std::move(value);
  }
  auto text = base::JsonMarshal(m.Options);
  m.OptionsString = text ? *text : "{}";

  if (auto st = vyrelStorage->UpdateGameMetadata(m); !st)
    return base::Fail(base::Errorf("Error in UpdateGameMetadata: %w", st.error()));
  if (game->created) SendVyrelNewDataNotification(m.Game, "");
  return {};
}

base::Result<vyrel_types::GameMetadata> vyrelService::GetGameMetadata(const GameName& game) {
  auto m = vyrelStorage->GetGameMetadata(game);
  if (!m && m.error().Is(db::ErrNoRows())) {
    return base::Fail(
        base::Error::WithCauses(vyrel_types::ErrGameNotRegistered().Text(), {vyrel_types::ErrGameNotRegistered(), m.error()}));
  }
  return m;
}

base::Status vyrelService::RemoveEvent(const GameName& game, const EventName& event) {
  auto state = vyrelStorage->IsRegisteredOrReservedEvent(game, event);
  if (!state) return base::Fail(state.error());
  if (!state->registered) return base::Fail(CallerFault(vyrel_types::ErrGameNotRegistered()));
  if (state->reserved) return base::Fail(CallerFault(vyrel_types::ErrEventReserved()));
  return vyrelStorage->DeleteEvent(game, event);
}

base::Result<std::vector<vyrel_types::GameEventPair>> vyrelService::RemoveGameAndEvents(const GameName& game) {
  auto state = vyrelStorage->IsRegisteredOrReservedGame(game);
  if (!state) return base::Fail(state.error());
  if (!state->registered) return base::Fail(CallerFault(vyrel_types::ErrGameNotRegistered()));
  if (state->reserved) return base::Fail(CallerFault(vyrel_types::ErrGameReserved()));

  auto pairs = vyrelStorage->GetGameEventPairsForGame(game);
  if (!pairs) return base::Fail(pairs.error());
  std::vector<vyrel_types::GameEventPair> removed;
  for (const auto& pair : *pairs) {
    // Stops at the first failure; what was removed stays removed.
    if (auto st = RemoveEvent(pair.Game, pair.Event); !st) return base::Fail(st.error());
    removed.push_back(pair);
  }
  if (auto st = vyrelStorage->DeleteGame(game); !st) return base::Fail(st.error());
  SendVyrelNewDataNotification(game, "");
  return removed;
}

base::Status vyrelService::EnableOrDisableGame(const GameName& game, bool enabled) {
  if (auto st = vyrelStorage->SetGameEnabled(game, enabled); !st) return st;
  distributor->BroadcastToGroup(::event_distribution::FrontendGroup, kEnabledChanged,
                                vyrel_types::VyrelToggle{game, enabled});
  return {};
}

// ---- Handlers ----

base::Status vyrelService::BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers& binding) {
  const auto& event = binding.Metadata;
  if (auto st = vyrel_types::GameNameCheckValidity(event.Game); !st) return base::Fail(CallerFault(st.error()));
  if (auto st = vyrel_types::EventNameCheckValidity(event.Event); !st) return base::Fail(CallerFault(st.error()));
  // Before anything is stored: a bad handler changes nothing.
  if (auto st = processIncomingEventHandlerData(binding); !st) return st;
  if (binding.HandlerDatas.empty()) return base::Fail(CallerFault(vyrel_types::ErrNoHandlers()));

  auto reg = registerEvent(event, true);
  if (!reg) return base::Fail(reg.error());
  if (auto user = userService->CurrentUserID(); !user) return base::Fail(user.error());
  // One transaction: a failed insert leaves the former handlers in place.
  if (auto st = vyrelStorage->ReplaceGameLevelBindings(event.Game, event.Event, binding.HandlerDatas); !st) return st;
  if (reg->created) SendVyrelNewDataNotification(event.Game, event.Event);
  return {};
}

base::Result<vyrel_types::GameEventWithBothHandlerLevels> vyrelService::getEventWithAllHandlers(
    const GameName& game, const EventName& event, std::int64_t userId) {
  auto meta = vyrelStorage->GetEventMetadata(game, event);
  if (!meta) return base::Fail(meta.error());
  vyrel_types::GameEventWithBothHandlerLevels out;
  out.Metadata.Game = meta->Game;
  out.Metadata.Event = meta->Event;
  out.Metadata.IconId = meta->IconId;
  out.Metadata.MinValue = meta->MinValue;
  out.Metadata.MaxValue = meta->MaxValue;
  out.Metadata.ValueOptional = meta->ValueOptional;
  out.Metadata.DataFields = meta->DataFields;
  auto gameLevel = vyrelStorage->GetEventBindingsForLevel(game, event, kGameLevel, userId);
  if (!gameLevel) return base::Fail(gameLevel.error());
  out.GameLevelHandlerStrings = std::move(*gameLevel);
  auto userLevel = vyrelStorage->GetEventBindingsForLevel(game, event, kUserLevel, userId);
  if (!userLevel) return base::Fail(userLevel.error());
  out.UserLevelHandlerStrings = std::move(*userLevel);
  return out;
}

base::Result<vyrel_types::GameEventWithBothHandlerLevels> vyrelService::GetEventWithAllHandlers(
    const GameName& game, const EventName& event) {
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(user.error());
  return getEventWithAllHandlers(game, event, *user);
}

// ---- The binding editor ----

base::Result<std::vector<vyrel_types::VyrelDevice>> vyrelService::FillInHandlersForDrevon3VyrelDevices(
    const vyrel_types::Drevon3VyrelDeviceList& list) {
  std::vector<vyrel_types::VyrelDevice> devices;
  devices.reserve(list.Devices.size());
  for (const auto& d : list.Devices) {
    vyrel_types::VyrelDevice v;
    v.Id = d.Id;
    v.ProductId = d.ProductId;
    v.MainDeviceProductId = d.MainDeviceProductId;
    v.Name = d.Name;
    v.FullName = d.FullName;
    v.Invalid = d.Invalid;
    v.DeviceType = d.DeviceType;
    v.DeviceFileDeviceTypes = d.DeviceFileDeviceTypes;
    v.DeviceFileBaseLightingType = d.DeviceFileBaseLightingType;
    v.NumberOfLightingZones = d.NumberOfLightingZones;
    v.NumberOfTactileZones = d.NumberOfTactileZones;
    v.NumberOfScreenZones = d.NumberOfScreenZones;
    v.ScreenDimensions = d.ScreenDimensions;
    v.ZoneToCustomZoneKeysLookup = d.ZoneToCustomZoneKeysLookup;
    v.TactileZoneToCustomZoneKeysLookup = d.TactileZoneToCustomZoneKeysLookup;
    v.ScreenZoneToCustomZoneKeysLookup = d.ScreenZoneToCustomZoneKeysLookup;
    v.ScreenZoneToMaxLinesLookup = d.ScreenZoneToMaxLinesLookup;
    devices.push_back(std::move(v));
  }

  auto games = vyrelStorage->GetAllUserVisibleRegisteredEvents();
  if (!games) return base::Fail(base::Errorf("Error in GetAllUserVisibleRegisteredEvents: %w", games.error()));
  auto initial = frontendDataService->createAllInitialData(*games, devices, list.DefaultHandlerZonesMap,
                                                           list.LaunchableDrevonAppMetadatas);
  if (!initial) return base::Fail(base::Errorf("Error in createAllInitialData: %w", initial.error()));
  EditorEntries& entries = initial->entries;
  if (auto st = frontendDataService->loadDbHandlerData(devices, entries); !st)
    return base::Fail(base::Errorf("Error in loadDbHandlerData: %w", st.error()));
  auto templates = frontendDataService->makeTemplateMap(devices);
  if (!templates) return base::Fail(base::Errorf("Error in makeTemplateMap: %w", templates.error()));
  frontendDataService->removeHax0rBoundEvents(list.Hax0rBoundPairs, devices, entries);

  for (auto& device : devices) {
    auto product = entries.find(device.MainDeviceProductId);
    if (product == entries.end()) continue;
    const auto* productTemplates = [&]() -> const std::map<GameName, std::vector<vyrel_types::VyrelTemplateDef>>* {
      auto t = templates->find(device.MainDeviceProductId);
      return t == templates->end() ? nullptr : &t->second;
    }();
    for (const auto& [game, events] : product->second) {
      vyrel_types::HandlersForEventForGame h;
      h.Game = game;
      h.GameDisplayName = initial->displayNames[game];
      h.Enabled = initial->enabled[game];
      if (auto m = initial->launchableMetadata.find(game); m != initial->launchableMetadata.end())
        h.LaunchableDrevonAppMetadata = m->second;
      h.LocalAppLogoPath = initial->localLogoPaths[game];
      for (const auto& [name, entry] : events) h.EventsWithHandlers.push_back(entry);
      if (productTemplates) {
        if (auto t = productTemplates->find(game); t != productTemplates->end()) h.Templates = t->second;
      }
      if (auto z = list.CustomZones.find(game); z != list.CustomZones.end()) h.ZoneToCustomZoneKeysLookup = z->second;
      device.Handlers.push_back(std::move(h));
    }
  }
  return devices;
}

base::Result<vyrel_types::GameEventListWithBothHandlerLevels> vyrelService::SetUserHandlersForDeviceAndGame(
    const vyrel_types::HandlersForEventForGame& data) {
  if (auto st = frontendDataService->validateHandlerData(data); !st)
    return base::Fail(base::Errorf("Error in validateHandlerData: %w", st.error()));
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(base::Errorf("Error in user.Current: %w", user.error()));

  // The delete and the inserts are one transaction: a save failing half-way keeps the user's
  // former handlers of this product.
  auto saved = vyrelStorage->InTransaction([&]() -> base::Status {
    if (auto st = vyrelStorage->RemoveUserLevelHandlersForUserVisibleEventsForGameAndProductId(data.Game, *user,
                                                                                              data.ProductId);
        !st) {
      return base::Fail(
          base::Errorf("Error in RemoveUserLevelHandlersForUserVisibleEventsForGameAndProductId: %w", st.error()));
    }
    for (const auto& entry : data.EventsWithHandlers) {
      const std::pair<const char*, const std::string*> slots[] = {{"lighting", &entry.IlluminationHandler.Handler},
                                                                  {"vibration", &entry.VibrationHandler.Handler},
                                                                  {"screen", &entry.ScreenHandler.Handler}};
      for (const auto& [kind, text] : slots) {
        if (*text == vyrel_types::kEmptyHandler) continue;
        if (auto st = vyrelStorage->InsertEventBindingForGameAndEvent(data.Game, entry.Event, kUserLevel, *text,
                                                                      *user, data.ProductId);
            !st) {
          return base::Fail(base::Errorf("Error in InsertEventBindingForGameAndEvent (%s): %w", kind, st.error()));
        }
      }
    }
    return {};
  });
  if (!saved) return base::Fail(saved.error());

  vyrel_types::GameEventListWithBothHandlerLevels out;
  out.Game = data.Game;
  for (const auto& entry : data.EventsWithHandlers) {
    auto event = getEventWithAllHandlers(data.Game, entry.Event, *user);
    if (!event) {
      return base::Fail(base::Errorf("Error in getEventWithAllHandlers for game %s, event %s: %w", data.Game,
                                     entry.Event, event.error()));
    }
    out.Events.push_back(std::move(*event));
  }
  return out;
}

base::Result<vyrel_types::GameEventListWithBothHandlerLevels> vyrelService::GetAllGameEventPairsWithHandlerData() {
  auto pairs = vyrelStorage->GetAllGameEventPairs();
  if (!pairs) return base::Fail(pairs.error());
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(user.error());
  vyrel_types::GameEventListWithBothHandlerLevels out;
  for (const auto& pair : *pairs) {
    auto event = getEventWithAllHandlers(pair.Game, pair.Event, *user);
    if (!event) return base::Fail(event.error());
    out.Events.push_back(std::move(*event));
  }
  return out;
}

// ---- Clip service lists and game options ----

base::Status vyrelService::SetTimelineEvents(const vyrel_types::TimelineEventList& list, bool includeReserved) {
  // One transaction: two replacements of one game cannot interleave their clear and insert runs,
  // and a failure part way keeps the former list.
  return vyrelStorage->InTransaction([&]() -> base::Status {
    if (auto st = vyrelStorage->ClearTimelineEvents(list.Game, includeReserved); !st) return st;
    for (const auto& entry : list.Events) {
      auto state = vyrelStorage->IsRegisteredOrReservedEvent(list.Game, entry.Event);
      if (!state) return base::Fail(state.error());
      if (!state->registered || (state->reserved && !includeReserved)) continue;
      auto meta = vyrelStorage->GetEventMetadata(list.Game, entry.Event);
      if (!meta) return base::Fail(meta.error());
      vyrel_types::TimelineEventData stored = entry;
      stored.EventId = meta->EventId;
      if (stored.LocalizedTextKey.empty()) stored.LocalizedTextKey = meta->EventLocalizationKey;
      if (auto st = vyrelStorage->InsertTimelineEvent(stored); !st) return st;
    }
    return {};
  });
}

base::Status vyrelService::SetAutoclipRules(const vyrel_types::AutoclipRuleList& list) {
  // One transaction: a concurrent replacement cannot read the ids after this one deleted them
  // (which would give every kept key a new id and lose the users' choices).
  return vyrelStorage->InTransaction([&]() -> base::Status {
    auto game = vyrelStorage->GetGameId(list.Game);
    if (!game) return base::Fail(game.error());
    if (!game->found) return base::Fail(base::Sprintf("Error adding autoclip rules, game name %s not found", list.Game));
    auto ids = vyrelStorage->GetAutoclipRuleIdsByGameId(game->id);
    if (!ids) return base::Fail(ids.error());
    if (auto st = vyrelStorage->DeleteAutoclipRulesForGame(list.Game); !st) return st;
    for (std::size_t i = 0; i < list.Rules.size(); ++i) {
      const auto& rule = list.Rules[i];
      auto kept = ids->find(rule.RuleKey);
      std::string id = kept != ids->end() ? kept->second.Id : guid::NewUUID();
      if (auto st = vyrelStorage->InsertAutoclipRule(id, game->id, rule, static_cast<std::int64_t>(i)); !st) return st;
    }
    return {};
  });
}

base::Result<vyrel_types::AutoclipRuleList> vyrelService::GetAutoclipRulesForCurrentUser(const GameName& game) {
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(user.error());
  return vyrelStorage->GetAutoclipRulesForGame(game, *user);
}

base::Status vyrelService::SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData& setting) {
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(user.error());
  return vyrelStorage->SetAutoclipUserSettings(setting, *user);
}

base::Result<std::vector<vyrel_types::AutoclipGameSettings>> vyrelService::GetAllAutoclipSettingsForCurrentUser() {
  auto user = userService->CurrentUserID();
  if (!user) return base::Fail(user.error());
  auto byGame = vyrelStorage->GetAllAutoclipGameSettingsMappedByGame(*user);
  if (!byGame) return base::Fail(byGame.error());
  // The map's order is the byte order of the names.
  std::vector<vyrel_types::AutoclipGameSettings> out;
  for (auto& [name, settings] : *byGame) out.push_back(std::move(settings));
  return out;
}

base::Result<vyrel_storage::Options> vyrelService::GetGameIntegrationGamesOptions(const GameName& game) {
  return vyrelStorage->GetGameOptions(game);
}

base::Status vyrelService::SetGameIntegrationGamesOptions(const GameName& game, const vyrel_storage::Options& options) {
  auto stored = vyrelStorage->GetGameOptions(game);
  if (!stored) return base::Fail(stored.error());
  // The user's options given here win over stored ones.
  for (const auto& [key, value] : options) (*stored)[key] = value;
  auto st = vyrelStorage->SetGameOptions(*stored, game);
  // The voice-clip companion restarts with the new options, also when they could not be stored.
  if (game == "VOICE_DETECT") distributor->BroadcastToGroup(::event_distribution::ServiceGroup, "EVENT_VOICECLIP_CHANGED", {});
  return st;
}

std::shared_ptr<userProvider> CurrentUserFrom(std::shared_ptr<tova::user::Provider> users) {
  class Adapter final : public userProvider {
   public:
    explicit Adapter(std::shared_ptr<tova::user::Provider> u) : u_(std::move(u)) {}
    base::Result<std::int64_t> CurrentUserID() override {
      auto user = u_->Current();
      if (!user) return base::Fail(user.error());
      return user->ID;
    }

   private:
    std::shared_ptr<tova::user::Provider> u_;
  };
  return std::make_shared<Adapter>(std::move(users));
}

std::shared_ptr<publicapi::vyrel::vyrelStorage> StorageView(std::shared_ptr<vyrel_storage::dbStorage> storage) {
  class View final : public publicapi::vyrel::vyrelStorage {
   public:
    explicit View(std::shared_ptr<vyrel_storage::dbStorage> s) : s_(std::move(s)) {}
    base::Result<std::vector<vyrel_types::GameAndEventsWithDisplayKeys>> GetAllUserVisibleRegisteredEvents() override {
      return s_->GetAllUserVisibleRegisteredEvents();
    }
    base::Result<std::vector<vyrel_types::GameEventPair>> GetGameEventPairsForGame(const GameName& game) override {
      return s_->GetGameEventPairsForGame(game);
    }
    base::Result<vyrel_types::GameMetadata> GetGameMetadata(const GameName& game) override {
      return s_->GetGameMetadata(game);
    }
    base::Result<std::string> GetGameNameByAutoclipRuleId(const std::string& ruleId) override {
      return s_->GetGameNameByAutoclipRuleId(ruleId);
    }
    base::Result<vyrel_types::LaunchableDrevonAppIdToGameMap> GetGamesWithLaunchableDrevonAppIds() override {
      return s_->GetGamesWithLaunchableDrevonAppIds();
    }
    base::Result<vyrel_types::TimelineEventList> GetTimelineEventsForGame(const GameName& game) override {
      return s_->GetTimelineEventsForGame(game);
    }
    base::Result<std::vector<vyrel_types::KnownGame>> GetUnusedKnownGames() override {
      return s_->GetUnusedKnownGames();
    }

   private:
    std::shared_ptr<vyrel_storage::dbStorage> s_;
  };
  return std::make_shared<View>(std::move(storage));
}

}  // namespace tova::vyrel
