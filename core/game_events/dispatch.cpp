// Dispatch, handler tables, Bind and its clean-up, loading modes, lockout and enabling.
#include "core/game_events/dispatch.h"

#include <array>
#include <shared_mutex>
#include <unordered_map>

#include <re2/re2.h>

#include "core/game_events/device_hooks.h"
#include "core/game_events/device_queries.h"
#include "core/game_events/internal.h"
#include "core/game_events/held_broadcaster.h"
#include "core/game_events/sandbox.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "parenth/eval.h"
#include "parenth/frame.h"
#include "parenth/json.h"
#include "parenth/reader.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;

std::atomic<bool> hax0rMode{false};
std::atomic<bool> handlerTextMode{false};
// Process-wide source of dispatch ids. The step that draws an id adds 1 to the value it fetched,
// so the first id is 1; 0 is what a sandbox is given when an outermost dispatch closes.
std::atomic<std::int64_t> dispatchCounter{0};

// One bound handler. An entry with an empty Game counts as absent when a dispatch looks it up.
struct GameEventHandler {
  std::string Game;
  std::string Event;
  DataPtr Code;
};

// Five tables, game -> event -> handler, under one lock.
struct HandlerTables {
  // Taken shared to look up and unique to change. Dispatch copies the function pointer out and
  // lets go before running it, since a handler may itself bind or delete handlers, which needs the
  // unique lock.
  std::shared_mutex mu;
  std::array<std::map<std::string, std::map<std::string, GameEventHandler>>, kLevels> levels;
};
HandlerTables& Tables() {
  // Allocated once and never freed, so a task still running while the process's static objects are
  // destroyed keeps a valid table.
  static auto* t = new HandlerTables();
  return *t;
}

// One dispatch in progress.
struct DeviceIdHandlingInfo {
  // Despite the name, this maps each device to the bits already claimed or not applicable. A fully
  // claimed device stays in the map with all its bits set.
  std::unordered_map<std::uint32_t, std::int64_t> UnhandledDeviceIds;
  // Claims made by the level now running. They are kept apart and merged only after that level
  // returns, so a handler that uses one device twice does not lose it at the second use.
  std::unordered_map<std::uint32_t, std::int64_t> HandledInThisHandlerDeviceIds;
};

struct DispatchChain {
  std::mutex frameLock;
  std::vector<DeviceIdHandlingInfo> frames;  // guarded by frameLock
};
// Not owning: it points at a chain living in some RunDispatch call further up the same stack, and
// that call's closer puts the former value back.
thread_local DispatchChain* currentChain = nullptr;

// A device starts with the bits of the outputs it lacks already set. One with lighting only starts
// at 14, that is 15 without bit 1, so a request for tactile (2) finds 14 & 2 == 2 and passes it
// over.
std::unordered_map<std::uint32_t, std::int64_t> InitialBitSets() {
  std::unordered_map<std::uint32_t, std::int64_t> bits;
  for (const auto& [id, mask] : GetInitialEventBitmasks()) bits[id] = mask;
  return bits;
}

const RE2& GenericPattern() {
  // Needs at least one character after the dash and no colon at the end: "flasher-a" matches,
  // "flasher-" and "flasher-a:" do not. Built once, on first use.
  static const RE2 re("^(?:vibrator|flasher|screener)-.*[^:]$");
  return re;
}
const RE2& CustomZonePattern() {
  static const RE2 re("^custom-zone-.*:$");
  return re;
}

// Collects matching symbols from nested lists, duplicates included. Depth grows only when entering
// an inner list, not along a list, so a long handler body does not use it up; lists nested deeper
// than the limit are left unsearched.
void FindIn(Data* code, GenericEventsAndCustomZones& out, int depth) {
  if (depth > 10000) return;
  for (Data* cell = code; parenth::IsConsKind(cell) && !parenth::NilP(cell); cell = parenth::Cdr(cell)) {
    Data* el = parenth::Car(cell);
    if (el == nullptr) continue;
    if (el->Type == parenth::SymbolType) {
      const std::string& name = parenth::SymbolName(el);
      if (RE2::FullMatch(name, GenericPattern())) {
        out.generic.push_back(el);
      } else if (RE2::FullMatch(name, CustomZonePattern())) {
        out.customZones.push_back(el);
      }
    } else if (parenth::IsConsKind(el)) {
      FindIn(el, out, depth + 1);
    }
  }
}

// Strips every trailing colon, so "custom-zone-a:" and "custom-zone-a" compare as the same zone.
std::string TrimColons(std::string s) {
  while (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

// The body of a user function, or null.
Data* BodyOf(Data* fn) {
  // The pointer is borrowed from the function, so the caller must keep `fn` alive while using it.
  parenth::Function* f = parenth::FunctionValue(fn);
  return f != nullptr ? f->Body.get() : nullptr;
}

// The names and the error may hold a game's own text: escaped, so the entry stays one line.
void LogDispatchError(const char* what, const std::string& game, const std::string& event, const base::Error& err) {
  parenth::LogText(base::Sprintf("%s - Game: %s, Event: %s, Error: %s\r\n\r\n", what,
                                 base::EscapeLogText(base::strings::Excerpt(game)),
                                 base::EscapeLogText(base::strings::Excerpt(event)), base::EscapeLogText(err.Text())));
}

void Track(const std::string& event, const std::string& game) {
  auto services = detail::Services();
  if (services->analytics) (void)services->analytics->Track(event, "", {{"drevon_app", game}});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading modes.

bool InHax0rMode() { return hax0rMode.load(); }
bool InHandlerTextMode() { return handlerTextMode.load(); }

LoadingModeScope::LoadingModeScope(Mode mode) : mode_(mode) {
  previous_ = (mode_ == kHax0r ? hax0rMode : handlerTextMode).exchange(true);
}
LoadingModeScope::~LoadingModeScope() { (mode_ == kHax0r ? hax0rMode : handlerTextMode).store(previous_); }

// ---------------------------------------------------------------------------------------------
// Dispatch.

InitializeResult initializeSandbox(const std::string& game, const std::string& event) {
  InitializeResult out;
  auto sb = GetSandboxForGame(game);
  if (!sb) {
    out.error = sb.error();
    return out;
  }
  out.sandbox = *sb;
  GameSandbox& s = **sb;
  const base::Time now = detail::Now();
  {
    std::lock_guard g(s.mu);
    // Still within the pause that follows a failure: the event is dropped with skip set and no
    // error, so a broken initializer does not log again for each event.
    if (now.Before(s.DisabledUntil)) {
      out.skip = true;
      return out;
    }
  }
  const bool enabled = s.Enabled.load();
  // Blocks while the game is locked out, without holding the sandbox's mutex. An outermost
  // dispatch already has the game's dispatch lock here, so later events of this game queue up
  // behind it.
  s.Lockout.Wait();
  // An excluded event gets the initializer expression for the inactive case, yet its handlers
  // still run: skip below depends on `enabled` alone.
  const bool active = enabled && !s.IsAutoInitExcluded(event);
  if (!s.InitializeWouldDoNothing(active)) {
    auto r = s.Eval(s.InitializeExpr(active));
    if (!r) {
      std::lock_guard g(s.mu);
      s.DisabledUntil = now.Add(kDisabledAfterFailure);
      out.error = r.error();
    }
  }
  out.skip = !enabled;
  return out;
}

namespace {

// Steps 2 to 9 of a dispatch whose sandbox is prepared; the caller holds the game's dispatch
// lock when `outermost`.
void RunDispatch(GameSandbox& sb, const std::string& game, const std::string& event, Data* data, bool outermost,
                 bool newDispatchId, const DataPtr* inheritedId);

}  // namespace

base::Status dispatchBounded(const std::string& game, const std::string& event, Data* data, bool outermost,
                             bool newDispatchId, const DataPtr* inheritedId) {
  // A suspended game runs nothing, not even its initializer.
  if (auto known = FindSandbox(game)) {
    // Checked before the sandbox is prepared or the game's lock is taken, and returned to the
    // caller instead of being logged.
    if (auto suspended = known->Suspension(detail::Now())) return std::unexpected(*suspended);
  }
  auto sbr = GetSandboxForGame(game);
  if (!sbr) {
    LogDispatchError("Dispatch error while initializing sandbox", game, event, sbr.error());
    return {};
  }
  // Keeps the sandbox alive to the end of this dispatch even if the game is removed meanwhile.
  // Declared before the lock, so the mutex inside the sandbox is released before this reference is
  // dropped.
  std::shared_ptr<GameSandbox> held = *sbr;
  GameSandbox& sb = *held;
  // One outermost dispatch of this game at a time; other games go on meanwhile. Taken before
  // the bound starts, so waiting for the game's previous event costs this one none of its time.
  std::unique_lock<std::mutex> own;
  if (outermost) own = std::unique_lock<std::mutex>(sb.DispatchMu);
  // The announcement of step 4 is made in its place and sent once the handlers have written to
  // the devices, before the game's lock is let go (the socket client only queues it).
  AnnouncesAfterDispatch announces;
  // Declared last and therefore ended first: the bound goes, then the held announcements, then the
  // dispatch lock. Reordering these declarations changes that sequence.
  BoundedGameEvaluation bound(sb);
  // 1. The sandbox.
  InitializeResult init = initializeSandbox(game, event);
  // No return here: an initializer that ran past the bound must still reach the accounting below.
  if (init.error) {
    LogDispatchError("Dispatch error while initializing sandbox", game, event, *init.error);
  } else if (!init.skip) {
    RunDispatch(sb, game, event, data, outermost, newDispatchId, inheritedId);
  }
  // Not installed means this dispatch runs under a bound that an enclosing one set up. That one
  // does the accounting, so a single overrun is not counted at two depths.
  if (!bound.Installed()) return {};
  std::optional<base::Error> tripped = bound.Tripped();
  // A dispatch ended because the game was stopped meanwhile is no fault of its code.
  const bool stopped = tripped && tripped->Text() == parenth::kStoppedText;
  // Called after runs within the bound too, with no error. A stopped game is passed on the same
  // way, though the caller still gets the error further down.
  if (auto suspension = sb.NoteBound(stopped ? std::nullopt : tripped, detail::Now())) {
    base::LogError("%s", base::EscapeLogText(*suspension));
  }
  // Running out of memory pauses the game just as a failed initializer does: its next events are
  // skipped until the time is up.
  if (tripped && tripped->Text() == parenth::kOutOfMemoryText) {
    std::lock_guard g(sb.mu);
    sb.DisabledUntil = detail::Now().Add(kDisabledAfterFailure);
  }
  if (tripped) {
    return base::Fail(base::Sprintf("the handlers of game %s for event %s ran past their bound: %s", game, event,
                                    tripped->Text()));
  }
  return {};
}

void dispatch(const std::string& game, const std::string& event, Data* data, bool outermost, bool newDispatchId,
              const DataPtr* inheritedId) {
  (void)dispatchBounded(game, event, data, outermost, newDispatchId, inheritedId);
}

namespace {

void RunDispatch(GameSandbox& sb, const std::string& game, const std::string& event, Data* data, bool outermost,
                 bool newDispatchId, const DataPtr* inheritedId) {

  // 2. The id.
  DataPtr id;
  if (newDispatchId) {
    id = parenth::IntegerWithValue(dispatchCounter.fetch_add(1) + 1);
  } else if (inheritedId != nullptr && *inheritedId) {
    // A null pointer and a pointer to a null id both fall through to the sandbox's current id.
    id = *inheritedId;
  } else {
    // The id the running outermost dispatch stored in step 6, so a nested dispatch normally shares
    // the id of the one that started it.
    id = sb.DispatchId();
  }

  // 3. Analytics, at most once an hour per game.
  const base::Time now = detail::Now();
  bool track = false;
  {
    std::lock_guard g(sb.mu);
    // The time is stored under the same lock as the test, so two dispatches arriving together
    // cannot both report the hour.
    if (now.After(sb.LastAnalyticsDispatch.Add(base::kHour))) {
      sb.LastAnalyticsDispatch = now;
      track = true;
    }
  }
  // The game name is captured by copy because the task can outlive this call.
  if (track) detail::StartOwnedTask("vyrel analytics", [game] { Track("Drevon App Active", game); });

  // 4. Announce, unless nobody takes the announcement.
  if (detail::Services()->events->Listened(kGameEventDispatchedEvent)) {
    VyrelEvent announced{game, event, parenth::LispWithFramesToJson(data), parenth::LispWithFramesToJson(id),
                         base::FormatRFC3339(now)};
    if (auto text = base::JsonMarshal(announced)) {
      detail::Services()->events->BroadcastEvent(kGameEventDispatchedEvent, *text);
    } else {
      base::LogError("could not encode the dispatched event %s/%s: %s", base::strings::Excerpt(game),
                     base::strings::Excerpt(event), text.error().Text());
    }
  }

  // 5. Handlers.
  if (!sb.HasHandlersFor(event)) return;

  // 6. Open a frame; the closer runs on every way out.
  DispatchChain ownChain;
  // Remembered even for an outermost dispatch, which may itself start on a task that has a current
  // chain; the closer restores it.
  DispatchChain* outerChain = currentChain;
  DispatchChain* chain = nullptr;
  if (outermost) {
    sb.SetDispatchId(id);
    chain = &ownChain;
    std::lock_guard g(chain->frameLock);
    chain->frames.clear();
    chain->frames.push_back({InitialBitSets(), {}});
  } else {
    chain = currentChain != nullptr ? currentChain : &ownChain;
    auto bits = InitialBitSets();
    std::lock_guard g(chain->frameLock);
    // A nested dispatch gets a frame with fresh bits. Claims of the dispatch around it do not hide
    // devices from its handlers, and its own claims vanish when the frame is popped.
    chain->frames.push_back({std::move(bits), {}});
  }
  currentChain = chain;
  // Declared after `ownChain`, so it is destroyed first and currentChain is reset before the chain
  // it points to goes away.
  struct Closer {
    bool outermost;
    DispatchChain* chain;
    DispatchChain* outer;
    GameSandbox& sb;
    ~Closer() {
      {
        std::lock_guard g(chain->frameLock);
        if (outermost) {
          chain->frames.clear();
        } else if (!chain->frames.empty()) {
          // Only the frame this dispatch pushed is removed; the frames below belong to dispatches
          // still running.
          chain->frames.pop_back();
        }
      }
      if (outermost) sb.SetDispatchId(parenth::IntegerWithValue(0));
      currentChain = outer;
    }
  } closer{outermost, chain, outerChain, sb};

  // 7. Levels in order.
  DataPtr args = parenth::Cons(DataPtr(data), nullptr);
  // The table is read afresh for each level, so a handler at level 0 that binds one at level 3 for
  // the same event has it run in this same dispatch.
  for (int level = 0; level < kLevels; ++level) {
    DataPtr code;
    {
      std::shared_lock g(Tables().mu);
      auto& table = Tables().levels[level];
      auto gameIt = table.find(game);
      if (gameIt == table.end()) continue;
      auto it = gameIt->second.find(event);
      if (it == gameIt->second.end() || it->second.Game.empty()) continue;
      // This reference keeps the function alive while it runs, even if it replaces or deletes its
      // own binding.
      code = it->second.Code;
    }
    {
      std::lock_guard g(chain->frameLock);
      if (!chain->frames.empty()) chain->frames.back().HandledInThisHandlerDeviceIds.clear();
    }
    auto r = parenth::ApplyWithoutEval(code, args, sb.Env.get());
    // A failing level does not end the dispatch: the claims it made before failing still count and
    // the next level is tried.
    if (!r) LogDispatchError("Dispatch error", game, event, r.error());
    std::lock_guard g(chain->frameLock);
    if (!chain->frames.empty()) {
      auto& top = chain->frames.back();
      // Example: a lighting-only device starts at 14; level 0 claims 1, giving 15, and level 1 no
      // longer finds it when asking for lighting. A claimed device missing from the initial set is
      // added here, starting from 0.
      for (const auto& [device, bits] : top.HandledInThisHandlerDeviceIds) top.UnhandledDeviceIds[device] |= bits;
      top.HandledInThisHandlerDeviceIds.clear();
    }
  }

  // 8. Post events, which run once this dispatch (and its game's dispatch lock) is done.
  std::vector<std::string> posts;
  {
    // Copied under the lock, so a Bind that changes the list meanwhile does not disturb the loop
    // below.
    std::lock_guard g(sb.mu);
    auto it = sb.PostDispatchEventsByEvent.find(event);
    if (it != sb.PostDispatchEventsByEvent.end()) posts = it->second;
  }
  for (const std::string& post : posts) {
    // The caller's raw pointer need not last until the task runs, so the task holds its own
    // reference.
    DataPtr keptData(data);
    detail::StartOwnedTask(base::Sprintf("Dispatch of post event: %s", post), [game, post, keptData, id] {
      // `&id` is the address of the copy inside the task, not of this function's local. The post
      // event thus carries the id of the event that caused it, while being an outermost dispatch
      // with its own chain.
      dispatch(game, post, keptData, true, false, &id);
    });
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Claims.

std::vector<std::uint32_t> UnhandledDeviceIds(std::int64_t bits) {
  std::vector<std::uint32_t> out;
  DispatchChain* chain = currentChain;
  if (chain == nullptr) return out;
  std::lock_guard g(chain->frameLock);
  if (chain->frames.empty()) return out;
  for (const auto& [id, claimed] : chain->frames.back().UnhandledDeviceIds) {
    // Listed as soon as one requested bit is free: with 14 claimed, asking for 3 gives 14 & 3 ==
    // 2, not 3, so the device is included. Asking for 0 lists nothing. The order is that of a hash
    // map, hence unspecified.
    if ((claimed & bits) != bits) out.push_back(id);
  }
  return out;
}

void HandleDeviceId(std::uint32_t id, std::int64_t bits) {
  DispatchChain* chain = currentChain;
  if (chain == nullptr) return;
  std::lock_guard g(chain->frameLock);
  if (chain->frames.empty()) return;
  // Goes to the pending map, so UnhandledDeviceIds keeps listing the device until the running
  // level has returned.
  chain->frames.back().HandledInThisHandlerDeviceIds[id] |= bits;
}

// ---------------------------------------------------------------------------------------------
// Binding.

GenericEventsAndCustomZones findGenericEventsAndCustomZones(Data* code) {
  GenericEventsAndCustomZones out;
  FindIn(code, out, 0);
  return out;
}

// Removes from the connected devices the zones that no other game uses. With `prune` it also drops
// the sandbox's own records of the named zones.
base::Status cleanupCustomZonesFromDevices(const std::vector<std::string>& names, GameSandbox& sandbox, bool prune) {
  std::set<std::string> remaining;
  for (const auto& n : names) remaining.insert(TrimColons(n));
  for (const auto& other : AllSandboxes()) {
    if (other.get() == &sandbox) continue;
    std::lock_guard g(other->mu);
    for (auto it = remaining.begin(); it != remaining.end();) {
      // A zone another sandbox still uses is taken off the list, so the devices keep it. Only one
      // other sandbox's lock is held at a time.
      it = other->CustomZones.contains(*it) ? remaining.erase(it) : std::next(it);
    }
  }
  for (const std::string& name : remaining) {
    // The names were trimmed for comparing; the zone symbol passed to the devices carries exactly
    // one colon again.
    DataPtr zone = parenth::Intern(name + ":");
    for (const char* specifier : {"rgb-per-key-zones", "rgb-composite-zones"}) {
      DataPtr expr = BuildExpression(base::Sprintf("(on-device-all-connected '%s remove-zone: __ZONE__)", specifier),
                                     {{"__ZONE__", zone}});
      auto r = sandbox.Eval(expr);
      // The first failure ends the whole clean-up: later zones stay on the devices and nothing is
      // pruned.
      if (!r) return std::unexpected(r.error());
    }
  }
  if (prune) {
    // Compares the names as given, colons included, and covers those skipped above because another
    // game uses them: this game's record goes either way.
    const std::set<std::string> exact(names.begin(), names.end());
    std::lock_guard g(sandbox.mu);
    for (auto& level : sandbox.ZonesAndTypesUsedBySpecifierByEventsByLevel) {
      for (auto& [event, bySpecifier] : level) {
        for (auto& [specifier, uses] : bySpecifier) {
          std::erase_if(uses, [&](const ZoneAndEventType& u) { return exact.contains(u.Zone); });
        }
      }
    }
  }
  return {};
}

base::Status cleanupAndDeleteCustomZonesFromDevicesGivenData(const std::vector<DataPtr>& cells, GameSandbox& sandbox) {
  std::vector<std::string> names;
  for (const DataPtr& c : cells) {
    // Every cell is checked before the first zone is removed, so a bad one leaves the devices
    // untouched.
    if (c == nullptr || (c->Type != parenth::StringType && c->Type != parenth::SymbolType)) {
      return base::Fail("Zone provided when cleaning up zones must be a symbol or string");
    }
    names.push_back(parenth::StringValue(c));
  }
  return cleanupCustomZonesFromDevices(names, sandbox, true);
}

namespace {

// Bind's steps 1 and 2: the level and the handler function, evaluated by `evaluate` in the
// game's sandbox.
base::Status BindWith(int level, const std::string& game, const std::string& event, const std::string& postEvent,
                      const std::function<base::Result<DataPtr>(parenth::SymbolTableFrame*)>& evaluate);

}  // namespace

base::Status Bind(int level, const std::string& game, const std::string& event, const std::string& code,
                  const std::string& postEvent) {
  return BindWith(level, game, event, postEvent,
                  [&](parenth::SymbolTableFrame* env) { return parenth::ParseAndEvalInEnvironment(code, env); });
}

base::Status BindForm(int level, const std::string& game, const std::string& event, Data* form, const std::string& postEvent) {
  DataPtr copy = parenth::Copy(form);
  return BindWith(level, game, event, postEvent, [&](parenth::SymbolTableFrame* env) { return parenth::Eval(copy, env); });
}

namespace {

base::Status BindWith(int level, const std::string& game, const std::string& event, const std::string& postEvent,
                      const std::function<base::Result<DataPtr>(parenth::SymbolTableFrame*)>& evaluate) {
  // A loading mode overrides the level the caller asked for, and hax0r mode wins when both are
  // set. The range check follows because it must judge the level actually used.
  if (InHax0rMode()) {
    level = Hax0rLevel;
  } else if (InHandlerTextMode()) {
    level = BuiltinGameSpecificLevel;
  }
  if (level < 0 || level >= kLevels) return base::Fail("Invalid event binding level.");
  auto sbr = GetSandboxForGame(game);
  if (!sbr) return std::unexpected(sbr.error());
  GameSandbox& sb = **sbr;
  base::Result<DataPtr> fn;
  {
    // The bound covers the evaluation only and ends with this block, before the old handler is
    // cleaned up.
    BoundedGameEvaluation bound(sb);
    fn = evaluate(sb.Env.get());
  }
  if (!fn) return std::unexpected(fn.error());
  // Evaluation and this check come before any change to the tables, so code that fails or yields
  // no function leaves the old handler in place.
  if (*fn == nullptr || ((*fn)->Type != parenth::FunctionType && (*fn)->Type != parenth::PrimitiveType)) {
    return base::Fail("Handler code must be a function");
  }

  // This reference keeps the old function, and so the body searched below, alive until the
  // clean-up is done.
  DataPtr old = HandlerAt(level, game, event);
  if (old) {
    auto found = findGenericEventsAndCustomZones(BodyOf(old));
    for (const DataPtr& sym : found.generic) {
      DataPtr value = sb.Env->ValueOf(sym);
      if (parenth::FrameMap* frame = parenth::FrameValue(value)) {
        DataPtr update = frame->Get("update-color:");
        if (parenth::FunctionValue(update) != nullptr) {
          // Custom zones may appear only in the generic object's update function and not in the
          // handler body, so they are gathered from there as well.
          auto more = findGenericEventsAndCustomZones(BodyOf(update));
          found.customZones.insert(found.customZones.end(), more.customZones.begin(), more.customZones.end());
        }
        DataPtr deinit = frame->Get("deinitialize:");
        if (parenth::FunctionValue(deinit) != nullptr) {
          // Runs with the object's own frame and no arguments. A failure is logged and the
          // clean-up goes on with the binding's removal.
          auto r = parenth::ApplyWithoutEvalWithFrame(deinit, parenth::EmptyCons(), sb.Env.get(), frame);
          if (!r) {
            base::LogError("Error deinitializing generic event %s: %s", base::strings::Excerpt(parenth::SymbolName(sym)),
                           r.error().Text());
          }
        }
      }
      sb.Env->DeleteBinding(parenth::SymbolName(sym));
    }
    {
      // Held for this block only: the clean-up that follows evaluates code in the sandbox and
      // takes the same lock to prune.
      std::lock_guard g(sb.mu);
      for (const DataPtr& z : found.customZones) sb.CustomZones.erase(TrimColons(parenth::SymbolName(z)));
    }
    (void)cleanupAndDeleteCustomZonesFromDevicesGivenData(found.customZones, sb);
  }

  {
    std::unique_lock g(Tables().mu);
    // Stored before the event is entered in EventsWithHandlers, so a new event passes the
    // dispatch's early check only once its handler can be found. The two locks are taken one after
    // the other, never nested.
    Tables().levels[level][game][event] = GameEventHandler{game, event, *fn};
  }
  std::lock_guard g(sb.mu);
  sb.EventsWithHandlers.insert(event);
  if (!postEvent.empty()) sb.PostDispatchEventsByEvent[event].push_back(postEvent);
  return {};
}

}  // namespace

DataPtr HandlerAt(int level, const std::string& game, const std::string& event) {
  if (level < 0 || level >= kLevels) return nullptr;
  std::shared_lock g(Tables().mu);
  auto& table = Tables().levels[level];
  // Uses find, as indexing would insert an empty entry for an unknown game, which a shared lock
  // does not permit.
  auto gameIt = table.find(game);
  if (gameIt == table.end()) return nullptr;
  auto it = gameIt->second.find(event);
  return it != gameIt->second.end() ? it->second.Code : nullptr;
}

void DeleteHandlersAt(int level, const std::string& game) {
  if (level < 0 || level >= kLevels) return;
  std::unique_lock g(Tables().mu);
  Tables().levels[level].erase(game);
}

void DeleteHandler(int level, const std::string& game, const std::string& event) {
  if (level < 0 || level >= kLevels) return;
  std::unique_lock g(Tables().mu);
  auto& table = Tables().levels[level];
  auto gameIt = table.find(game);
  if (gameIt == table.end()) return;
  gameIt->second.erase(event);
  // Drops the game's entry along with its last event, so no empty maps are left behind.
  if (gameIt->second.empty()) table.erase(gameIt);
}

std::vector<std::pair<std::string, std::string>> HandlerPairsAt(int level) {
  std::vector<std::pair<std::string, std::string>> out;
  if (level < 0 || level >= kLevels) return out;
  std::shared_lock g(Tables().mu);
  for (const auto& [game, events] : Tables().levels[level]) {
    for (const auto& entry : events) out.emplace_back(game, entry.first);
  }
  return out;
}

// Empties the tables at all levels but leaves the sandboxes' own records of events as they are.
void detail::ResetHandlerTables() {
  std::unique_lock g(Tables().mu);
  for (auto& t : Tables().levels) t.clear();
}

// ---------------------------------------------------------------------------------------------
// Enabling, deinitialising, lockout.

base::Status ToggleGameIntegrationEnabled(const std::string& game, bool enabled) {
  auto sb = GetSandboxForGame(game);
  if (!sb) return std::unexpected(sb.error());
  (*sb)->Enabled = enabled;
  // The flag is cleared first, so events arriving during the deinitialization already see the game
  // as disabled. A failed deinitialization does not fail the toggle.
  if (!enabled) (void)DeinitializeGame(game);
  Track(enabled ? "Drevon App Enabled" : "Drevon App Disabled", game);
  return {};
}

base::Status DeinitializeGame(const std::string& game) {
  auto sb = GetSandboxForGame(game);
  if (!sb) return std::unexpected(sb.error());
  disableAndDeleteMergedLighting();
  auto r = (*sb)->Eval((*sb)->DeinitializeExpr());
  // Sent before the result is examined, so listeners hear of the change even when the
  // deinitializer failed and the caller gets an error.
  if (auto push = detail::Services()->push) push->VyrelGameInitializationChanged(game, false);
  if (!r) return std::unexpected(r.error());
  return {};
}

void LockoutGame(const std::string& game) {
  // Does nothing when the sandbox cannot be obtained; the error is dropped, as in the two
  // functions below.
  if (auto sb = GetSandboxForGame(game)) (*sb)->Lockout.Lock();
}
void UnlockGame(const std::string& game) {
  if (auto sb = GetSandboxForGame(game)) (*sb)->Lockout.Unlock();
}
void WaitForGameLockout(const std::string& game) {
  if (auto sb = GetSandboxForGame(game)) (*sb)->Lockout.Wait();
}

}  // namespace core::game_events
