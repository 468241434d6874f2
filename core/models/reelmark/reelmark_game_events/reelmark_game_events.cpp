// The handler registry, the two queues and their routines, the hub lists, value paths, automatic
// clip names and the reduction of one dispatch's timeline events.
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_game_events/screen_notices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "shared/eventing/local_event_manager.h"

namespace core::models::reelmark::reelmark_game_events {

namespace {

const base::Error kNoHandler = base::Error::New("no reelmark handler for game");

std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '/';
    out += path[i];
  }
  return out;
}

int64_t NowNanos() { return base::Time::Now().UnixNano(); }

// Members of the hub's answers, read strictly: a missing member or one of another kind fails.
base::Result<const nlohmann::json*> Member(const nlohmann::json& object, const char* key,
                                           nlohmann::json::value_t kind) {
  if (!object.is_object()) return base::Fail(base::Sprintf("answer holds no object around %q", key));
  auto it = object.find(key);
  if (it == object.end()) return base::Fail(base::Sprintf("answer lacks %q", key));
  bool ok = it->type() == kind || (kind == nlohmann::json::value_t::number_float && it->is_number());
  if (!ok) return base::Fail(base::Sprintf("answer's %q is %T, not of the expected kind", key, *it));
  return &*it;
}

// A list member; null counts as an empty list.
base::Result<std::vector<nlohmann::json>> ListMember(const nlohmann::json& object, const char* key) {
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end() && it->is_null()) return std::vector<nlohmann::json>{};
  }
  auto m = Member(object, key, nlohmann::json::value_t::array);
  if (!m) return base::Fail(m.error());
  return (*m)->get<std::vector<nlohmann::json>>();
}

base::Result<std::string> TextMember(const nlohmann::json& object, const char* key) {
  auto m = Member(object, key, nlohmann::json::value_t::string);
  if (!m) return base::Fail(m.error());
  return (*m)->get<std::string>();
}

// The record the hub's two answers make: timeline events keyed by name, rules keyed by rule key.
struct hubLists {
  std::string game;
  std::map<std::string, rd::TimelineEventData> events;
  std::map<std::string, rd::AutoclipRuleData> rules;
};

base::Status ReadTimelineAnswer(const nlohmann::json& answer, hubLists& out) {
  auto timeline = Member(answer, "timeline_events", nlohmann::json::value_t::object);
  if (!timeline) return base::Fail(timeline.error());
  auto game = TextMember(**timeline, "game");
  if (!game) return base::Fail(game.error());
  auto events = ListMember(**timeline, "events");
  if (!events) return base::Fail(events.error());
  out.game = *game;
  for (const auto& e : *events) {
    rd::TimelineEventData d;
    auto name = TextMember(e, "event");
    auto icon = TextMember(e, "icon_id");
    auto key = TextMember(e, "localized_text_key");
    auto previewable = Member(e, "previewable", nlohmann::json::value_t::number_float);
    if (!name) return base::Fail(name.error());
    if (!icon) return base::Fail(icon.error());
    if (!key) return base::Fail(key.error());
    if (!previewable) return base::Fail(previewable.error());
    d.Event = *name;
    d.IconId = *icon;
    d.LocalizedTextKey = *key;
    auto p = getInt(e, {"previewable"});
    d.Previewable = p ? *p : 0;
    out.events[d.Event] = std::move(d);
  }
  return {};
}

base::Status ReadRulesAnswer(const nlohmann::json& answer, hubLists& out) {
  auto rulesObject = Member(answer, "autoclip_rules", nlohmann::json::value_t::object);
  if (!rulesObject) return base::Fail(rulesObject.error());
  auto rules = ListMember(**rulesObject, "rules");
  if (!rules) return base::Fail(rules.error());
  for (const auto& r : *rules) {
    rd::AutoclipRuleData d;
    auto key = TextMember(r, "rule_key");
    auto label = TextMember(r, "label");
    auto labelKey = TextMember(r, "localized_label_key");
    auto enabled = Member(r, "enabled", nlohmann::json::value_t::boolean);
    if (!key) return base::Fail(key.error());
    if (!label) return base::Fail(label.error());
    if (!labelKey) return base::Fail(labelKey.error());
    if (!enabled) return base::Fail(enabled.error());
    d.RuleKey = *key;
    d.Label = *label;
    d.LocalizedLabelKey = *labelKey;
    d.Enabled = (*enabled)->get<bool>();
    out.rules[d.RuleKey] = std::move(d);
  }
  return {};
}

bool IsTimelineEventType(const std::string& icon) {
  return std::any_of(std::begin(kTimelineEventTypes), std::end(kTimelineEventTypes),
                     [&](const char* t) { return icon == t; });
}

}  // namespace

// ---- Value paths ---------------------------------------------------------------------------------

base::Result<nlohmann::json> getRawValue(const nlohmann::json& data, const std::vector<std::string>& path) {
  if (!data.is_object()) return base::Fail("data passed in is not an object");
  if (path.empty()) return base::Fail("path is empty");
  const nlohmann::json* node = &data;
  std::string sofar;
  for (size_t i = 0; i < path.size(); ++i) {
    sofar += "/" + path[i];
    auto it = node->find(path[i]);
    if (it == node->end() || it->is_null()) {
      return base::Fail(base::Sprintf("node at path %s doesn't exist or is null", sofar));
    }
    if (i + 1 == path.size()) return *it;
    if (!it->is_object()) return base::Fail(base::Sprintf("node at path %s is not an object", sofar));
    node = &*it;
  }
  return base::Fail("path is empty");  // not reached: the loop returns at the last key
}

base::Result<int64_t> getInt(const nlohmann::json& data, const std::vector<std::string>& path) {
  auto v = getRawValue(data, path);
  if (!v) return base::Fail(v.error());
  if (!v->is_number()) {
    return base::Fail(base::Sprintf("data path /%s does not point to a float, got %+v with type: %T instead",
                                    JoinPath(path), *v, *v));
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  double d = std::trunc(v->get<double>());
  // Saturate: a conversion of a value outside the 64-bit range would be undefined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

base::Result<std::string> getString(const nlohmann::json& data, const std::vector<std::string>& path) {
  auto v = getRawValue(data, path);
  if (!v) return base::Fail(v.error());
  if (!v->is_string()) {
    return base::Fail(base::Sprintf("data path /%s does not point to an string, got %+v instead", JoinPath(path), *v));
  }
  return v->get<std::string>();
}

base::Result<nlohmann::json> getJsonObj(const nlohmann::json& data, const std::vector<std::string>& path) {
  auto v = getRawValue(data, path);
  if (!v) return base::Fail(v.error());
  if (!v->is_object()) {
    return base::Fail(
        base::Sprintf("data path /%s does not point to an JSON object, got %+v instead", JoinPath(path), *v));
  }
  return *v;
}

// ---- The record ----------------------------------------------------------------------------------

gameEvents::gameEvents(Services services) : services_(std::move(services)) {}

gameEvents::~gameEvents() { Close(); }

void gameEvents::Close() {
  (void)eventQueue.Close();
  (void)autoclipQueue.Close();
  // A feeder parked on a closed queue fails its send and returns.
  (void)feeders_.WaitFor(std::chrono::seconds(10));
}

void gameEvents::InitializeGameEvents(::eventing::IEventManager& eventManager) {
  eventManager.Register("EVENT_GAME_EVENT_DISPATCHED", [this](const nlohmann::json& d) { dispatchCallback(d); });
  eventManager.Register("EVENT_GAME_AUTOCLIP_DISPATCHED", [this](const nlohmann::json& d) { triggerAutoclip(d); });
  eventManager.Register("EVENT_TIMELINE_EVENTS", [this](const nlohmann::json& d) { convertTimelineData(d); });
  eventManager.Register("EVENT_AUTOCLIP_RULES", [this](const nlohmann::json& d) { convertAutoclipData(d); });
  if (services_.updateBindings) (void)services_.updateBindings();
}

void gameEvents::RegisterBuiltinAutoclipEvents() {
  initCSGO();
  initDota2();
}

void gameEvents::RegisterDbAutoclipEvents() {
  gameHandler h;
  h.ValidEvents.emplace();
  for (const char* e : {"GAME_START", "GAME_END", "HIGH_SCORE_ACHIEVED"}) (*h.ValidEvents)[e] = {};
  h.ProcessAutoclip = [](const rd::AutoclipData&) { return true; };
  updateGameHandler("3D_AIM_TRAINER", h);
}

// ---- Registry ------------------------------------------------------------------------------------

void gameEvents::updateGameHandler(const std::string& game, const gameHandler& handler) {
  std::unique_lock lock(registryLock);
  auto it = handlers.find(game);
  if (it == handlers.end()) {
    handlers.emplace(game, handler);
    return;
  }
  gameHandler& old = it->second;
  if (handler.AutoclipRules) old.AutoclipRules = handler.AutoclipRules;
  if (handler.ProcessAutoclip) old.ProcessAutoclip = handler.ProcessAutoclip;
  if (handler.ValidEvents) old.ValidEvents = handler.ValidEvents;
  if (handler.FilterEvents) old.FilterEvents = handler.FilterEvents;
  if (handler.ProcessEvent) old.ProcessEvent = handler.ProcessEvent;
}

base::Result<gameHandler> gameEvents::getGameHandler(const std::string& game) {
  createGameHandlerIfNotExist(game);
  std::shared_lock lock(registryLock);
  auto it = handlers.find(game);
  if (it == handlers.end()) return base::Fail(kNoHandler);
  return it->second;
}

void gameEvents::createGameHandlerIfNotExist(const std::string& game) {
  // CS:GO and Dota 2 only ever have their built-in records.
  if (game.empty() || game == "CSGO" || game == "DOTA2") return;
  {
    std::shared_lock lock(registryLock);
    if (handlers.contains(game)) return;
  }
  std::lock_guard creating(creationLock);
  {
    std::shared_lock lock(registryLock);
    if (handlers.contains(game)) return;
  }
  if (!services_.hub) {
    base::LogError("Error while getting : %s", "no hub client");
    return;
  }
  auto timeline = services_.hub->GetTimelineEventsInTova(game);
  if (timeline.Err) {
    base::LogError("Error while getting : %s", timeline.Err->Text());
    return;
  }
  auto rules = services_.hub->GetAutoclipRulesInTova(game);
  if (rules.Err) {
    base::LogError("Error while getting : %s", rules.Err->Text());
    return;
  }
  hubLists lists;
  if (auto st = ReadTimelineAnswer(timeline.Value, lists); !st) {
    base::LogError("Error while getting : %s", st.error().Text());
    return;
  }
  if (auto st = ReadRulesAnswer(rules.Value, lists); !st) {
    base::LogError("Error while getting : %s", st.error().Text());
    return;
  }
  gameHandler h;
  h.ValidEvents = std::move(lists.events);
  h.AutoclipRules = std::move(lists.rules);
  h.ProcessAutoclip = [this](const rd::AutoclipData& r) { return AutoclipHandlers(r); };
  // The generic processor too: without it the game's listed events would be queued and dropped
  // until the hub broadcast its list again, which after a restart it may never do.
  h.ProcessEvent = [this](const gameEvent& e) { return timelineHandlers(e); };
  // Under the game the hub named, which may differ from the one asked for.
  updateGameHandler(lists.game, h);
}

bool gameEvents::isHandledEvent(const std::string& game, const std::string& event) {
  auto h = getGameHandler(game);
  return h && h->ValidEvents && h->ValidEvents->contains(event);
}

// ---- Intake and routines -------------------------------------------------------------------------

void gameEvents::dispatchCallback(const nlohmann::json& data) {
  rd::VyrelEvent ev;
  if (auto st = base::JsonFromValue(data, ev); !st) {
    base::LogError("Failed converting dispatch data");
    return;
  }
  bool handled = isHandledEvent(ev.Game, ev.Event);
  int64_t at = 0;
  if (auto t = base::ParseRFC3339(ev.SystemTimestamp); t) {
    at = t->UnixNano();
  } else {
    base::LogWarn("Error parsing event timestamp: %s", t.error().Text());
    at = NowNanos();
  }
  if (!handled) return;
  gameEvent queued{ev.Game, ev.Event, std::move(ev.Data), std::move(ev.DispatchId), at};
  feeders_.Start("reelmark event queue",
                 [this, queued = std::move(queued)]() mutable { (void)eventQueue.Send(std::move(queued)); });
}

void gameEvents::eventHandlerRoutine(std::shared_ptr<base::Channel<rd::ReelmarkVyrelEvent>> output) {
  for (;;) {
    auto next = eventQueue.Receive();
    if (!next) return;
    gameEvent& ev = *next;
    auto h = getGameHandler(ev.Game);
    if (!h) continue;
    if (ev.Game != lastGame) {
      // A round of CS:GO does not go on across another game's events.
      csgoRoundState = 0;
      lastGame = ev.Game;
    }
    if (!h->ProcessEvent) continue;
    rd::ReelmarkVyrelEvent result = h->ProcessEvent(ev);
    result.Trigger = ev.Event;
    if (!result.Valid) continue;
    result.DispatchId = ev.DispatchId;
    result.VyrelGame = ev.Game;
    feeders_.Start("reelmark timeline event",
                   [output, result = std::move(result)]() mutable { (void)output->Send(std::move(result)); });
  }
}

void gameEvents::triggerAutoclip(const nlohmann::json& data) {
  rd::AutoclipData request;
  if (auto st = base::JsonFromValue(data, request); !st) {
    base::LogError("Failed converting autoclip data");
    return;
  }
  triggerAutoclip(request);
}

void gameEvents::triggerAutoclip(const rd::AutoclipData& request) {
  if (!getGameHandler(request.Game)) return;
  feeders_.Start("reelmark autoclip queue", [this, request] { (void)autoclipQueue.Send(request); });
}

void gameEvents::clipHandlerRoutine(std::function<void(const std::string& game, const std::string& key)> clip) {
  for (;;) {
    auto next = autoclipQueue.Receive();
    if (!next) return;
    auto h = getGameHandler(next->Game);
    if (!h || !h->ProcessAutoclip) continue;
    if (h->ProcessAutoclip(*next)) clip(next->Game, next->Key);
  }
}

// ---- Hub lists -----------------------------------------------------------------------------------

void gameEvents::convertTimelineData(const nlohmann::json& data) {
  rd::TimelineEventList list;
  if (auto st = base::JsonFromValue(data, list); !st) {
    base::LogError(
        "Cannot execute timeline websocket callback because data could not be converted into the correct format: "
        "%#v\n",
        data);
    return;
  }
  initTimelineEvents(list.Game, list.Events);
}

void gameEvents::initTimelineEvents(const std::string& game, const std::vector<rd::TimelineEventData>& events) {
  gameHandler h;
  h.ValidEvents.emplace();
  if (game == "CSGO") {
    h.ProcessEvent = [this](const gameEvent& e) { return csgoEventHandlers(e); };
    (*h.ValidEvents)["UPDATE-ROUND_OVER"] = {};
  } else if (game == "DOTA2") {
    h.ProcessEvent = [this](const gameEvent& e) { return dota2EventHandlers(e); };
  } else {
    h.ProcessEvent = [this](const gameEvent& e) { return timelineHandlers(e); };
  }
  for (const auto& e : events) (*h.ValidEvents)[e.Event] = e;
  updateGameHandler(game, h);
}

void gameEvents::convertAutoclipData(const nlohmann::json& data) {
  rd::AutoclipRuleList list;
  if (auto st = base::JsonFromValue(data, list); !st) {
    base::LogError(
        "Cannot execute autoclip websocket callback because data could not be converted into the correct format: "
        "%#v\n",
        data);
  } else {
    initAutoclipRules(list.Game, list.Rules);
  }
  if (services_.autoClipRulesChanged) {
    if (auto st = services_.autoClipRulesChanged(); !st) base::LogError("%s", st.error().Text());
  }
}

void gameEvents::initAutoclipRules(const std::string& game, const std::vector<rd::AutoclipRuleData>& rules) {
  gameHandler h;
  h.AutoclipRules.emplace();
  for (const auto& r : rules) (*h.AutoclipRules)[r.RuleKey] = r;
  h.ProcessAutoclip = [this](const rd::AutoclipData& r) { return AutoclipHandlers(r); };
  updateGameHandler(game, h);
}

bool gameEvents::AutoclipHandlers(const rd::AutoclipData& request) {
  auto h = getGameHandler(request.Game);
  if (!h || !h->AutoclipRules) return false;
  auto it = h->AutoclipRules->find(request.Key);
  return it != h->AutoclipRules->end() && it->second.Enabled;
}

rd::ReelmarkVyrelEvent gameEvents::timelineHandlers(const gameEvent& event) {
  rd::TimelineEventData entry;
  if (auto h = getGameHandler(event.Game); h && h->ValidEvents) {
    if (auto it = h->ValidEvents->find(event.Event); it != h->ValidEvents->end()) entry = it->second;
  }
  rd::ReelmarkVyrelEvent out;
  out.Valid = true;
  out.EventType = IsTimelineEventType(entry.IconId) ? entry.IconId : "DEFAULT";
  out.LocalizedNameKey = entry.LocalizedTextKey;
  out.InternalTimestamp = event.SystemTimestamp;
  out.Previewable = entry.Previewable != 0;
  out.UnlocalizedDisplayName = entry.Event;
  std::replace(out.UnlocalizedDisplayName.begin(), out.UnlocalizedDisplayName.end(), '_', ' ');
  return out;
}

// ---- Names and reduction -------------------------------------------------------------------------

std::pair<std::string, base::Status> gameEvents::GetAutoClipName(const std::string&, const std::string& ruleKey,
                                                                 const std::vector<rd::AutoclipRuleData>& rules) {
  auto text = [this](const std::string& key) -> base::Result<std::string> {
    if (!services_.localizedText) return base::Fail("no clip texts");
    return services_.localizedText(key);
  };
  auto title = text("reelmark.settings.autocapture.title");
  std::string name = (title ? *title : std::string()) + ": ";
  auto rule =
      std::find_if(rules.begin(), rules.end(), [&](const rd::AutoclipRuleData& r) { return r.RuleKey == ruleKey; });
  if (rule == rules.end()) {
    return {name, base::Fail(base::Sprintf("can't find autoclip data for event: %s", ruleKey))};
  }
  // A game's own rule may carry its label as text alone: that text is the name, nothing to look up.
  if (rule->LocalizedLabelKey.empty()) {
    if (rule->Label.empty()) return {name, base::Fail(base::Sprintf("autoclip rule %s has no label", ruleKey))};
    return {name + rule->Label, {}};
  }
  auto label = text("reelmark.autoClipTitle." + rule->LocalizedLabelKey);
  if (!label) {
    base::LogError("Error getting autoclip name label %s", label.error().Text());
    return {name, base::Fail(label.error())};
  }
  return {name + *label, {}};
}

std::vector<rd::ReelmarkVyrelEvent> gameEvents::FilterEvents(const std::vector<rd::ReelmarkVyrelEvent>& events) {
  // Dispatch ids are any JSON value; groups keep the order in which they first appear.
  std::vector<std::vector<rd::ReelmarkVyrelEvent>> groups;
  for (const auto& e : events) {
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const auto& grp) { return grp.front().DispatchId == e.DispatchId; });
    if (g == groups.end()) {
      groups.push_back({e});
    } else {
      g->push_back(e);
    }
  }
  std::vector<rd::ReelmarkVyrelEvent> out;
  for (const auto& grp : groups) {
    if (grp.size() == 1) {
      out.push_back(grp.front());
      continue;
    }
    auto h = getGameHandler(grp.front().VyrelGame);
    if (!h || !h->FilterEvents) {
      out.insert(out.end(), grp.begin(), grp.end());
      continue;
    }
    // A group with nothing the filter keeps adds nothing (an empty record is no clip event).
    if (auto kept = h->FilterEvents(grp); kept.Valid) out.push_back(std::move(kept));
  }
  return out;
}

// ---- The process-wide record ---------------------------------------------------------------------

namespace {

// The clip module client as the process has it at each call: start-up installs it before the
// clip service runs, and a later replacement is taken at once.
class processHub final : public reelmark_module_ipc::IReelmarkModuleIPC {
 public:
  reelmark_module_ipc::IpcResponse GetAutoclipRulesInTova(const rd::GameName& game) override {
    auto hub = reelmark_module_ipc::Instance();
    if (!hub) return Missing();
    return hub->GetAutoclipRulesInTova(game);
  }
  reelmark_module_ipc::IpcResponse GetTimelineEventsInTova(const rd::GameName& game) override {
    auto hub = reelmark_module_ipc::Instance();
    if (!hub) return Missing();
    return hub->GetTimelineEventsInTova(game);
  }
  base::Status SetAutoclipRulesInTova(const rd::GameName& game,
                                      const std::vector<rd::AutoclipRuleData>& rules) override {
    auto hub = reelmark_module_ipc::Instance();
    if (!hub) return base::Fail(kNoClient);
    return hub->SetAutoclipRulesInTova(game, rules);
  }
  base::Status SetTimelineEventsInTova(const rd::GameName& game,
                                       const std::vector<rd::TimelineEventData>& events) override {
    auto hub = reelmark_module_ipc::Instance();
    if (!hub) return base::Fail(kNoClient);
    return hub->SetTimelineEventsInTova(game, events);
  }
  base::Status RegisterGameInTova(const vyrel_types::GameMetadata& game,
                                  const std::vector<vyrel_types::GameEventPairWithEventMetadata>& events) override {
    auto hub = reelmark_module_ipc::Instance();
    if (!hub) return base::Fail(kNoClient);
    return hub->RegisterGameInTova(game, events);
  }

 private:
  static inline const char* kNoClient = "the clip module client is not installed";
  static reelmark_module_ipc::IpcResponse Missing() { return {nullptr, 500, base::Error::New(kNoClient)}; }
};

}  // namespace

gameEvents& GameEvents() {
  static gameEvents* rules = new gameEvents(Services{
      .hub = std::make_shared<processHub>(),
      .localizedText = [](const std::string& key) { return reelmark_localization::GetLocalizedText(key); },
      .autoClipRulesChanged = [] { return frontend::outgoing::OutgoingModel().AutoClipRulesChanged(); },
      // The clip service's screen notices, once it has set them.
      .updateBindings = []() -> base::Status {
        auto notices = Instance();
        return notices ? notices->UpdateBindings() : base::Status{};
      },
  });
  return *rules;
}

}  // namespace core::models::reelmark::reelmark_game_events
