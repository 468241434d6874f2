// The internal game-event routes and their handlers.
#include "core/frontend/vyrel_internal/vyrel_internal.h"

#include "core/db/device_tables.h"
#include "core/db/devices.h"
#include "core/game_events/binding_files.h"
#include "core/game_events/builtins.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/models/game_integration_device/game_integration_device.h"
#include "lib/base/log.h"
#include "parenth/json.h"

namespace core::frontend::vyrel_internal {

namespace ge = core::game_events;
namespace gid = core::models::game_integration_device;
using communication::Outcome;
using communication::ShowOutcome;
using namespace vyrel_types;

namespace {

// The flag decides what the caller learns: a shown error is answered with its own text, a hidden
// one only with a general message. Use this one for mistakes the posting game can correct.
ShowOutcome Shown(base::Error err) { return {"", {}, true, std::move(err)}; }
ShowOutcome Hidden(base::Error err) { return {"", {}, false, std::move(err)}; }
ShowOutcome Ok(std::string key, base::JsonAny value) { return {std::move(key), std::move(value), false, std::nullopt}; }
Outcome Value(std::string key, base::JsonAny value) { return {std::move(key), std::move(value), std::nullopt}; }

// The posted data as a frame; badly formed JSON gives an empty frame.
parenth::DataPtr FrameFor(const std::string& text) {
  // A text such as "not json" does not fail the event: its handlers run with an empty frame, where
  // a value is simply absent. Null comes back only if even the empty object cannot be converted.
  if (auto frame = parenth::JsonStringToLispWithFrames(text)) return *frame;
  auto empty = parenth::JsonStringToLispWithFrames("{}");
  return empty ? *empty : nullptr;
}

// An error only when the game's handlers ran past their bound or the game is suspended for it.
base::Status DispatchText(const std::string& game, const std::string& event, const std::string& text) {
  // dispatchBounded gets a bare pointer, so this local variable has to own the frame until the
  // call returns.
  parenth::DataPtr frame = FrameFor(text);
  return ge::dispatchBounded(game, event, frame.get(), true, true, nullptr);
}

// Checks one posted event and converts its data; game and event names first, as the hub's own
// API answers them.
std::optional<base::Error> PrepareEvent(GameEvent& e) {
  // The order decides which error is answered. Data 5 with a bad game name reports the data, but
  // empty text with a bad game name reports the name, because emptiness is tested last.
  auto text = convertJsonToString(e.DataJson);
  if (!text) return text.error();
  if (auto st = GameNameCheckValidity(e.Game); !st) return st.error();
  if (auto st = EventNameCheckValidity(e.Event); !st) return st.error();
  if (text->empty()) return ErrGameEventDataEmpty();
  // Set only after every check has passed, so Data is the text to dispatch only when no error is
  // returned.
  e.Data = std::move(*text);
  return std::nullopt;
}

ShowOutcome handleEventV1(GameEvent& e) {
  if (auto err = PrepareEvent(e)) return Shown(*err);
  if (auto st = DispatchText(e.Game, e.Event, e.Data); !st) return Shown(st.error());
  return Ok("game_event", e);
}

// Without PrepareEvent, the names and the text are taken as they come. A text that is not valid
// JSON is dispatched as an empty frame and still answered with success.
ShowOutcome handleGameEventWithRawDataV1(GameEventWithRawDataString& e) {
  if (auto st = DispatchText(e.Game, e.Event, e.RawDataString); !st) return Shown(st.error());
  return Ok("game_event_with_raw_data", e);
}

ShowOutcome handleMultipleEventsV1(MultipleGameEvents& m) {
  // Must come before the first dispatch, and the guard below before any return, so that merging
  // does not stay on after the request.
  ge::EnableMergedLighting();
  // The lighting merged so far is written whichever way the loop ends.
  struct Flush {
    ~Flush() { (void)ge::FlushMergedLighting(); }
  } flush;
  // A game past its bound does not keep the events after it, of other games, from running.
  std::optional<base::Error> bounded;
  for (GameEvent& e : m.Events) {
    // Changes the event in place, so the echoed answer shows the filled-in game as well.
    if (e.Game.empty()) e.Game = m.Game;
    // A malformed event ends the request at once: those before it have run already, those after it
    // do not run.
    if (auto err = PrepareEvent(e)) return Shown(*err);
    // Only the first such error is kept. If the second of three events runs past its bound, the
    // third still runs and the answer carries the second's error.
    if (auto st = DispatchText(e.Game, e.Event, e.Data); !st && !bounded) bounded = st.error();
  }
  if (bounded) return Shown(*bounded);
  return Ok("multiple_game_events", m);
}

ShowOutcome handleStopGameV1(Game& g) {
  if (auto st = GameNameCheckValidity(g.Game); !st) return Shown(st.error());
  // The game's tasks end with it.
  ge::StopGameTasks(g.Game);
  // The hub sends this after every registration as well: a game new to the core is loaded
  // here, under this request's long bound, so that its first event does not wait for the load.
  (void)ge::DeinitializeGame(g.Game);
  // Success is answered even if the game could not be deinitialized; that result is dropped above.
  return Ok("stop_game", g);
}

// The game name becomes a file name: it is checked before anything is evaluated or written.
ShowOutcome handleLoadParenthV1(GameParenthPair& p) {
  if (auto st = GameNameCheckValidity(p.Game); !st) return Shown(st.error());
  // Evaluation comes before the file is written, so text that does not load is not stored.
  if (auto st = ge::LoadParenthGameHandlers(p.Game, p.Parenth); !st) {
    return Shown(base::Errorf("Failed to load Parenth handlers: %s", st.error().Text()));
  }
  if (auto st = ge::CreateCustomGameBindingsFile(p.Game, p.Parenth); !st) {
    return Shown(base::Errorf("Failed to save Parenth handlers: %s", st.error().Text()));
  }
  return Ok("load_parenth_handlers", p);
}

ShowOutcome handleAutoclipForGameV1(ge::AutoclipData& a) {
  // A clip the clip service cannot make now (it records nothing, or has no game session) is
  // told to the game rather than dropped after a success.
  if (auto ready = ge::AutoclipReadiness(); !ready) return Shown(ready.error());
  // Gives no result to report, which is why readiness has to be asked for beforehand.
  ge::DispatchAutoclip(a);
  return Ok("autoclip", a);
}

// Replaces an event's game-level handler: the old one is deleted, then the new ones are installed
// from their texts. Errors are hidden here, so the caller sees only that it failed.
ShowOutcome handleEventBindingV1(GameEventWithBothHandlerLevels& b) {
  const auto& m = b.Metadata;
  ge::DeleteHandler(ge::GameSpecificLevel, m.Game, m.Event);
  if (auto st = ge::CreateAndInstallHandlerForSpecificDeviceData(b.GameLevelHandlerStrings, b.UserLevelHandlerStrings,
                                                                  m.Game, m.Event, m.IconId, m.MinValue, m.MaxValue,
                                                                  m.ValueOptional, m.DataFields);
      !st) {
    return Hidden(st.error());
  }
  // Unlike in the stop and remove handlers, a failure to deinitialize fails this request.
  if (auto st = ge::DeinitializeGame(m.Game); !st) return Hidden(st.error());
  return Ok("game_event_binding", b);
}

ShowOutcome handleRemoveEventsOrGameV1(EventOrGameRemovalInfo& r) {
  if (auto st = GameNameCheckValidity(r.Game); !st) return Shown(st.error());
  // The events are removed at both the game's and the user's level. A name without a handler is no
  // error, so repeating a request does no harm.
  for (const std::string& event : r.EventsToRemove) {
    ge::DeleteHandler(ge::GameSpecificLevel, r.Game, event);
    ge::DeleteHandler(ge::UserGameSpecificLevel, r.Game, event);
  }
  (void)ge::DeinitializeGame(r.Game);
  if (r.RemoveGame) {
    (void)ge::RemoveGameParenth(r.Game);
    // Looked up again because deinitializing can itself create the sandbox of a game the core did
    // not know. Such a game must not be left behind by its own removal.
    if (ge::FindSandbox(r.Game)) {
      (void)ge::DeinitializeGame(r.Game);
      ge::RemoveSandbox(r.Game);
    }
  }
  // An empty outcome is answered as an empty JSON object.
  return {};
}

class DatabaseLaunchableApps final : public LaunchableAppsReaderI {
 public:
  base::Result<std::map<std::string, LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonAppMetadatasAsMap() override {
    return core::db::GetAllLaunchableDrevonAppMetadatasAsMap();
  }
};

// Reduces a device row to the two values the OLED check needs. A failed lookup is passed on as an
// error, and the route decides what that means.
class DatabaseDeviceRecords final : public DeviceRecordFinderI {
 public:
  base::Result<DeviceRecordState> Find(std::int64_t id) override {
    auto d = core::db::FindDeviceById(id);
    if (!d) return std::unexpected(d.error());
    return DeviceRecordState{d->Connected, static_cast<std::uint32_t>(d->ConnectedProductId)};
  }
};

}  // namespace

// The services that read from the database. A caller of RegisterVyrelInternalRoutes may pass other
// implementations instead.
InternalRouteServices DatabaseRouteServices() {
  return {std::make_shared<DatabaseLaunchableApps>(), std::make_shared<DatabaseDeviceRecords>()};
}

// One game's lock and the number of requests that hold it or wait for it. Each GameRequestLock
// shares ownership, so the mutex outlives its entry in the table.
struct GameRequestLock::Slot {
  std::mutex mu;
  int users = 0;  // guarded by the table's lock
};

namespace {

struct RequestLockTable {
  // A single lock across all games, for requests that ask for it in addition to their game's own.
  std::mutex binding;
  std::mutex mu;  // guards slots (not the locks in them)
  // An entry exists only while some request uses the game, so the map does not grow with every
  // name ever posted.
  std::map<std::string, std::shared_ptr<GameRequestLock::Slot>> slots;
};
RequestLockTable& RequestLocks() {
  // Created on first use and deliberately not deleted, so that request threads still running at
  // process exit do not find it destroyed.
  static auto* t = new RequestLockTable();
  return *t;
}

}  // namespace

// Locks are taken in a fixed order: the binding lock if wanted, the table's lock briefly, then the
// game's. Any other order could deadlock. The mutex is not recursive, so a thread must not lock a
// game that it already holds.
GameRequestLock::GameRequestLock(const std::string& game, bool withBindingLock) : game_(game) {
  RequestLockTable& t = RequestLocks();
  if (withBindingLock) binding_ = std::unique_lock<std::mutex>(t.binding);
  {
    std::lock_guard g(t.mu);
    auto& slot = t.slots[game_];
    if (!slot) slot = std::make_shared<Slot>();
    // Counted before waiting, so that the entry cannot be erased while this request still queues
    // for it.
    ++slot->users;
    slot_ = slot;
  }
  // Outside the table's lock: waiting here while holding it would stop the requests of all other
  // games too.
  slot_->mu.lock();
}

// Counts waiting requests as well as the holder: one holder and two waiting give 3, and a game
// without an entry gives 0.
int GameRequestLock::Users(const std::string& game) {
  RequestLockTable& t = RequestLocks();
  std::lock_guard g(t.mu);
  auto it = t.slots.find(game);
  return it == t.slots.end() ? 0 : it->second->users;
}

// Releases the game first, so that the next request can go on, and then drops its count. The
// binding lock, if held, is a member and is released after this body.
GameRequestLock::~GameRequestLock() {
  slot_->mu.unlock();
  RequestLockTable& t = RequestLocks();
  std::lock_guard g(t.mu);
  // With a count going from 3 to 2 the entry stays for the others; from 1 to 0 it is erased. The
  // mutex itself lives on until slot_ is destroyed.
  if (--slot_->users == 0) t.slots.erase(game_);
}

// Creates the game's sandbox if there is none. A bad name is ignored and a failed load only
// logged, so the caller gets no error from here.
void LoadGameIfNew(const std::string& game) {
  if (!GameNameCheckValidity(game)) return;
  if (auto sb = ge::GetSandboxForGame(game); !sb) {
    base::LogDebug("Loading game %s: %s", base::EscapeLogText(game), sb.error().Text());
  }
}

base::Result<std::string> convertJsonToString(const nlohmann::json& value) {
  // A string gives its content without the outer quotes, so an object and the same object sent as
  // text end up as equal input for the frame. Null, numbers, booleans and arrays are refused.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return base::JsonMarshal(value);
  base::LogDebug("js: %#v", value.dump());
  return base::Fail("passed value not string or JSON object");
}

void RegisterVyrelInternalRoutes(web::Server& server, InternalRouteServices services) {
  server.addRoute("/vyrelInternal/game_event/v1", "POST", gameEventHandler<GameEvent>(handleEventV1));
  server.addRoute("/vyrelInternal/game_event_raw_data/v1", "POST",
                  gameEventHandler<GameEventWithRawDataString>(handleGameEventWithRawDataV1));
  server.addRoute("/vyrelInternal/multiple_game_events/v1", "POST",
                  gameEventHandler<MultipleGameEvents>(handleMultipleEventsV1));
  server.addRoute("/vyrelInternal/stop_game/v1", "POST", gameEventHandler<Game>(handleStopGameV1));
  server.addRoute("/vyrelInternal/load_parenth_handlers/v1", "POST",
                  gameEventHandler<GameParenthPair>(handleLoadParenthV1));
  server.addRoute("/vyrelInternal/autoclip/v1", "POST", gameEventHandler<ge::AutoclipData>(handleAutoclipForGameV1));
  server.addRoute("/vyrelInternal/bind_game_event/v1", "POST",
                  gameEventHandler<GameEventWithBothHandlerLevels>(handleEventBindingV1));
  server.addRoute("/vyrelInternal/remove_bindings/v1", "POST",
                  gameEventHandler<EventOrGameRemovalInfo>(handleRemoveEventsOrGameV1));

  // Copied into a local so that the handler shares ownership and stays usable after this
  // function's argument is gone.
  auto devices = services.devices;
  server.addRoute("/vyrelInternal/oled_active_for_device/v1/([0-9]+)", "GET",
                  communication::idHandler([devices](int64_t id) -> Outcome {
                    auto record = devices ? devices->Find(id) : base::Result<DeviceRecordState>(base::Fail("no device records"));
                    // An unknown device is no failure for the caller: the reason is logged and the
                    // answer is empty, the same as for a device that is not connected.
                    if (!record) {
                      base::LogDebug("Error finding device %d in OLED active check: %s", id, record.error().Text());
                      return {};
                    }
                    if (record->Connected != 1) return {};
                    auto [active, name] = ge::CheckActiveOledEventsForDevice(record->ConnectedProductId);
                    return Value("handleGameIntegrationOledActiveCheck", VyrelOledInfo{active, name});
                  }));
  server.addRoute("/vyrelInternal/set_game_enabled_flag/v1", "POST",
                  communication::domainHandler<VyrelToggle>([](VyrelToggle& t) -> Outcome {
                    if (auto st = GameNameCheckValidity(t.Game); !st) return {"", {}, st.error()};
                    if (auto st = ge::ToggleGameIntegrationEnabled(t.Game, t.Enabled); !st) return {"", {}, st.error()};
                    return Value("game_integration_toggle", t);
                  }));
  auto apps = services.launchableApps;
  server.addRoute("/vyrelInternal/vyrel_devices_without_handlers/v1", "GET",
                  communication::noParamsHandler([apps]() -> Outcome {
                    Drevon3VyrelDeviceList list;
                    auto devicesList = gid::VyrelDevicesWithoutHandlers();
                    if (!devicesList) return {"", {}, devicesList.error()};
                    list.Devices = std::move(*devicesList);
                    // Without an application reader the whole list fails; a partly filled list is
                    // not answered.
                    auto appMap = apps ? apps->GetAllLaunchableDrevonAppMetadatasAsMap()
                                       : base::Result<std::map<std::string, LaunchableDrevonAppMetadata>>(
                                             base::Fail("no launchable application store"));
                    if (!appMap) return {"", {}, appMap.error()};
                    list.LaunchableDrevonAppMetadatas = std::move(*appMap);
                    list.DefaultHandlerZonesMap = ge::GetDefaultHandlerZonesMap();
                    for (auto& [game, event] : ge::HandlerPairsAt(ge::Hax0rLevel)) list.Hax0rBoundPairs.push_back({game, event});
                    for (const auto& sb : ge::AllSandboxes()) {
                      // Held for one sandbox at a time and just while its zones are copied, as
                      // another request may be changing them. A sandbox without zones still gets
                      // its entry.
                      std::lock_guard<std::mutex> g(sb->mu);
                      list.CustomZones[sb->GameName] = sb->CustomZones;
                    }
                    return Value("vyrel_devices_without_handlers", list);
                  }));
  server.addRoute("/vyrelInternal/rebind_multiple_events/v1", "POST",
                  communication::domainHandler<GameEventListWithBothHandlerLevels>(
                      [](GameEventListWithBothHandlerLevels& l) -> Outcome {
                        // The whole list is handed over in one call, and an error means that the
                        // posted list is not echoed back.
                        if (auto st = gid::OnMultipleHandlersUpdate(l.Game, l.Events); !st) return {"", {}, st.error()};
                        return Value("rebind_multiple_events", l);
                      }));
}

}  // namespace core::frontend::vyrel_internal
