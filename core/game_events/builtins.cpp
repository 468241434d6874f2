// The handler and sandbox built-ins, their registration with the other game-event families,
// the level constants, and the installation of stored game events.
#include "core/game_events/builtins.h"

#include <map>
#include <mutex>

#include "core/game_events/binding_files.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "parenth/eval.h"
#include "parenth/json.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"
#include "parenth/reader.h"
#include "parenth/systems_util.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using Result = base::Result<DataPtr>;

// Held only around the definitions map and the registered list. It is not recursive, so code that
// holds it must not call DefineEventBuiltin or RegisteredEventBuiltins.
std::mutex definitionsMu;
// Built on first use and never deleted, so it does not depend on the order of static
// initialisation and stays valid during exit. The transparent std::less lets InitEventBuiltins
// look up a string_view without making a string.
std::map<std::string, EventBuiltinDefinition, std::less<>>& Definitions() {
  static auto* d = new std::map<std::string, EventBuiltinDefinition, std::less<>>();
  return *d;
}
std::vector<std::string> registered;  // guarded by definitionsMu

using detail::Fail;
using detail::InEitherMode;
using detail::NoSandbox;
using detail::Ok;
bool IsString(const Data* d) { return detail::IsStringArg(d); }
bool IsInteger(const Data* d) { return detail::IsIntegerArg(d); }
using detail::DefaultLevel;

std::string Printed(const Data* d) { return parenth::String(d); }

// handler and handler-with-post-event.
Result BindFromSandbox(Data* args, SymbolTableFrame* env, bool withPost) {
  // The form does not name its game: it is the one whose sandbox the call runs in, so outside a
  // sandbox there is nothing to bind to.
  auto sb = CallingSandbox(env);
  if (!sb) {
    return Fail(withPost ? "handler-with-post-event can only be executed within a game sandbox environment"
                         : "handler can only be executed within a game sandbox environment",
                env);
  }
  // A special form gets its arguments unevaluated. Only the event name is evaluated, and in the
  // sandbox's own environment, so local variables around the call are not visible to it.
  auto ev = parenth::Eval(parenth::Car(args), sb->Env.get());
  if (!ev) return ev;
  if (!IsString(*ev)) return Fail("Event name must be a string", env);
  const std::string event = parenth::StringValue(*ev);
  // The handler goes to BindForm as the raw form. With withPost, event SCORE also passes
  // POST-SCORE as the post event; otherwise that argument is empty. The level follows the loading
  // mode and is not the caller's choice.
  auto st = BindForm(DefaultLevel(), sb->GameName, event, parenth::Cadr(args), withPost ? "POST-" + event : "");
  if (!st) return Fail(st.error().Text(), env);
  return Ok();
}

// Takes its level and game as arguments, so it needs no calling sandbox. It is refused while
// binding files or handler text load, where the mode fixes the level. The first three arguments
// are evaluated in the caller's environment, left to right; the handler stays a raw form.
Result HandlerWithLevel(Data* args, SymbolTableFrame* env) {
  if (InEitherMode()) return Fail("handler-with-level is not valid for use in hax0r mode", env);
  auto level = parenth::Eval(parenth::Car(args), env);
  if (!level) return level;
  if (!IsInteger(*level)) return Fail("Handler level must be an integer", env);
  const std::int64_t lv = parenth::IntegerValue(*level);
  // The range 0 to kLevels - 1 is tested on the 64-bit value, before the cast to int: 4294967296
  // would otherwise shrink to 0 and pass.
  if (lv < 0 || lv >= kLevels) return Fail("Handler level is not valid", env);
  auto game = parenth::Eval(parenth::Cadr(args), env);
  if (!game) return game;
  if (!IsString(*game)) return Fail("Game name must be a string", env);
  auto event = parenth::Eval(parenth::Caddr(args), env);
  if (!event) return event;
  if (!IsString(*event)) return Fail("Event name must be a string", env);
  auto st = BindForm(static_cast<int>(lv), parenth::StringValue(*game), parenth::StringValue(*event),
                     parenth::Car(parenth::Cdddr(args)), "");
  if (!st) return Fail(st.error().Text(), env);
  return Ok();
}

// An ordinary function, so event and data arrive evaluated. The event goes to the calling
// sandbox's own game. Ok() says only that dispatch was called and came back, not that a handler
// ran.
Result HandleEvent(Data* args, SymbolTableFrame* env) {
  auto sb = CallingSandbox(env);
  if (!sb) return Fail("handler can only be executed within a game sandbox environment", env);
  Data* event = parenth::Car(args);
  Data* data = parenth::Cadr(args);
  if (!IsString(event)) return Fail(base::Sprintf("handle-event requires event name to be a string but it was %s", Printed(event)), env);
  if (data == nullptr || data->Type != parenth::FrameType) {
    return Fail(base::Sprintf("handle-event requires data to be a frame but it was %s", Printed(data)), env);
  }
  dispatch(sb->GameName, parenth::StringValue(event), data, false, false, nullptr);
  return Ok();
}

// The folder restricted callers may load from.
std::string GameIntegrationFolder() {
  auto s = detail::Services()->settings;
  return base::path::Join(s ? s->InstallDirPath() : std::string(), "game-integration");
}

// The path is settled before the sandbox is looked up, so a refused path does not touch the target
// game. The folder rule applies to restricted callers; for others the path is used as given.
Result LoadInGameSandbox(Data* args, SymbolTableFrame* env) {
  if (InEitherMode()) return Fail("load-in-game-sandbox is not valid for usage in hax0r mode", env);
  Data* file = parenth::Car(args);
  Data* game = parenth::Cadr(args);
  if (!IsString(file)) return Fail("load-in-game-sandbox requires filename to be a string", env);
  if (!IsString(game)) return Fail("load-in-game-sandbox requires game name to be a string", env);
  std::string path = parenth::StringValue(file);
  if (parenth::RestrictedEnv(env)) {
    // Sandboxed code loads only the installation's game-integration files.
    const std::string folder = GameIntegrationFolder();
    if (base::path::IsAbs(path)) {
      // The folder itself is refused as well as paths outside it. Both sides go through Clean so
      // that different spellings of the folder compare equal.
      if (!base::path::IsWithin(folder, path) || base::path::Clean(path) == base::path::Clean(folder)) {
        return Fail(base::Sprintf("load-in-game-sandbox can only load files inside %s", folder), env);
      }
    } else {
      auto joined = base::path::JoinWithin(folder, path);
      if (!joined) return Fail(base::Sprintf("load-in-game-sandbox can only load files inside %s", folder), env);
      // A relative path counts from the game-integration folder, not from the working directory.
      // Replacing path makes the file that is loaded the one that was checked.
      path = *joined;
    }
  }
  auto sb = GetSandboxForGame(parenth::StringValue(game));
  if (!sb) return Fail(sb.error().Text(), env);
  auto r = parenth::ProcessFileInEnvironment(path, (*sb)->Env.get());
  if (!r) return Fail(r.error().Text(), env);
  return r;
}

// Not a special form: the second argument was evaluated once on the way in and is evaluated again
// here, in the target sandbox. A caller therefore passes a quoted form: '(+ 1 2) arrives as a list
// and yields 3.
Result EvalInGameSandbox(Data* args, SymbolTableFrame* env) {
  if (InEitherMode()) return Fail("eval-in-game-sandbox is not valid for usage in hax0r mode", env);
  Data* game = parenth::Car(args);
  if (!IsString(game)) return Fail("eval-in-game-sandbox requires game name to be a string", env);
  auto sb = GetSandboxForGame(parenth::StringValue(game));
  if (!sb) return Fail(sb.error().Text(), env);
  // Sandboxed code evaluates only in sandboxes (an unrestricted one exists with unrestrictedVyrel).
  if (parenth::RestrictedEnv(env) && !parenth::RestrictedEnv((*sb)->Env.get())) return parenth::RestrictedFail("eval-in-game-sandbox");
  BoundedGameEvaluation bound(**sb);
  return parenth::Eval(parenth::Cadr(args), (*sb)->Env.get());
}

// Shared by the two built-ins that collect event names; field picks the set of the calling sandbox
// that receives them. Repeated calls add to the set, duplicates have no effect, and nothing here
// removes a name.
Result NameList(Data* args, SymbolTableFrame* env, const char* builtin, std::set<std::string> GameSandbox::*field) {
  Data* list = parenth::Car(args);
  const std::string listMessage =
      base::Sprintf("%s requires a list of strings (that are event names) as its argument", builtin);
  if (!parenth::lists::IsListOrAlist(list)) return Fail(listMessage, env);
  auto sb = CallingSandbox(env);
  if (!sb) return Fail(base::Sprintf("%s can only be executed within a game sandbox environment", builtin), env);
  for (const DataPtr& el : parenth::lists::Elements(list)) {
    // Names are checked and inserted one at a time, so the list ("A" 3 "B") reports the error with
    // A already in the set and B not. Symbols count as names too.
    if (el == nullptr || (el->Type != parenth::StringType && el->Type != parenth::SymbolType)) return Fail(listMessage, env);
    std::lock_guard g(sb->mu);
    ((*sb).*field).insert(parenth::StringValue(el));
  }
  return Ok();
}

std::shared_ptr<GameSandbox> Sandbox(SymbolTableFrame* env) { return CallingSandbox(env); }

}  // namespace

std::string detail::NoSandbox(std::string_view builtin) {
  return base::Sprintf("%s can only be executed within a game sandbox environment", builtin);
}
bool detail::InEitherMode() { return InHax0rMode() || InHandlerTextMode(); }
// Handler text and code run outside both modes get the same level; only hax0r files differ.
int detail::DefaultLevel() { return InHax0rMode() ? Hax0rLevel : BuiltinGameSpecificLevel; }

// Only fills the definitions map; InitEventBuiltins does the registering. The second argument of
// def is the number of arguments, and true marks a special form, whose body receives its arguments
// unevaluated.
void detail::DefineHandlerFamily() {
  auto def = [](std::string_view name, std::string_view spec, bool special, parenth::PrimitiveBody body) {
    DefineEventBuiltin(name, {spec, special, std::move(body)});
  };
  def("handle-event", "2", false, HandleEvent);
  // Special because BindForm needs the handler as written; an ordinary function would receive the
  // value of that form instead.
  def("handler", "2", true, [](Data* a, SymbolTableFrame* e) { return BindFromSandbox(a, e, false); });
  def("handler-with-level", "4", true, HandlerWithLevel);
  def("handler-with-post-event", "2", true, [](Data* a, SymbolTableFrame* e) { return BindFromSandbox(a, e, true); });
  def("load-stored-game-events", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    auto st = loadStoredGameEvents();
    if (!st) return Fail(st.error().Text(), env);
    return DataPtr();
  });
  def("load-in-game-sandbox", "2", false, LoadInGameSandbox);
  def("eval-in-game-sandbox", "2", false, EvalInGameSandbox);
  // Returns the sandbox's own environment however deeply nested the call is, whereas
  // current-env-if-inside-game-sandbox returns the environment of the call itself.
  def("game-sandbox", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    auto sb = Sandbox(env);
    if (!sb) return Fail("game-sandbox can only be called inside of a game sandbox", env);
    return parenth::EnvironmentWithValue(sb->Env);
  });
  def("current-env-if-inside-game-sandbox", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    if (!Sandbox(env)) return Fail("current-env-if-inside-game-sandbox can only be called inside of a game sandbox", env);
    return parenth::EnvironmentWithValue(parenth::Ref<SymbolTableFrame>(env));
  });
  def("load-hax0r-bindings", "0", false, [](Data*, SymbolTableFrame*) -> Result {
    loadHax0rBindings();
    return DataPtr();
  });
  def("load-custom-game-bindings", "0", false, [](Data*, SymbolTableFrame*) -> Result {
    loadCustomGameBindings();
    return DataPtr();
  });
  def("unhandled-device-ids", "1", false, [](Data* args, SymbolTableFrame* env) -> Result {
    Data* bits = parenth::Car(args);
    if (!IsInteger(bits)) return Fail(base::Sprintf("unhandled-device-ids requires a bitmask of event types, got %s", Printed(bits)), env);
    std::vector<DataPtr> ids;
    for (std::uint32_t id : UnhandledDeviceIds(parenth::IntegerValue(bits))) ids.push_back(parenth::IntegerWithValue(id));
    return parenth::ArrayToList(ids);
  });
  def("handle-device-id", "2", false, [](Data* args, SymbolTableFrame* env) -> Result {
    Data* id = parenth::Car(args);
    Data* bits = parenth::Cadr(args);
    if (!IsInteger(id)) return Fail("handle-device-id requires device id to be an integer", env);
    if (!IsInteger(bits)) return Fail(base::Sprintf("handle-device-id requires a bitmask of event types, got %s", Printed(bits)), env);
    HandleDeviceId(static_cast<std::uint32_t>(parenth::IntegerValue(id)), parenth::IntegerValue(bits));
    return Ok();
  });
  def("event-autoinit-exclusion", "1", false, [](Data* a, SymbolTableFrame* e) {
    return NameList(a, e, "event-autoinit-exclusion", &GameSandbox::EventAutoInitExclusions);
  });
  def("event-run-when-disabled", "1", false, [](Data* a, SymbolTableFrame* e) {
    return NameList(a, e, "event-run-when-disabled", &GameSandbox::EventsRunWhenDisabled);
  });
  def("deinitialize-timer-length", "1", false, [](Data* args, SymbolTableFrame* env) -> Result {
    auto sb = Sandbox(env);
    if (!sb) return Fail(NoSandbox("deinitialize-timer-length"), env);
    Data* ms = parenth::Car(args);
    if (!IsInteger(ms)) return Fail("Timer length argument must be an integer", env);
    const std::int64_t v = parenth::IntegerValue(ms);
    // Both ends are allowed. The test comes before the cast to 16 bits: 60000 still fits, while
    // 66536 would wrap to 1000 and look valid.
    if (v < 1000 || v > 60000) return Fail(base::Sprintf("Timer length argument must be a positive integer between %d and %d", 1000, 60000), env);
    sb->DeInitializeTimerLengthMillis = static_cast<std::uint16_t>(v);
    return Ok();
  });
  def("get-deinitialize-timer-length", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    auto sb = Sandbox(env);
    if (!sb) return Fail(NoSandbox("get-deinitialize-timer-length"), env);
    return parenth::IntegerWithValue(sb->DeInitializeTimerLengthMillis.load());
  });
  def("no-reinitialize", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    auto sb = Sandbox(env);
    if (!sb) return Fail(NoSandbox("no-reinitialize"), env);
    // One-way within this family: no built-in defined here sets it back to true.
    sb->ReinitializeAllowed = false;
    return Ok();
  });
  def("is-reinitialize-allowed", "0", false, [](Data*, SymbolTableFrame* env) -> Result {
    auto sb = Sandbox(env);
    if (!sb) return Fail(NoSandbox("is-reinitialize-allowed"), env);
    return DataPtr(parenth::BooleanWithValue(sb->ReinitializeAllowed.load()));
  });
  // Unsuitable arguments are replaced, not refused: a game that is neither string nor symbol is
  // sent as unknown_game_name, and only the boolean true counts as initialized, so the integer 1
  // is sent as false. Without a push service the call does nothing.
  def("notify-vyrel-init-changed", "2", false, [](Data* args, SymbolTableFrame*) -> Result {
    Data* game = parenth::Car(args);
    Data* flag = parenth::Cadr(args);
    const bool isName = game != nullptr && (game->Type == parenth::StringType || game->Type == parenth::SymbolType);
    const bool initialized = flag != nullptr && flag->Type == parenth::BooleanType && parenth::BooleanValue(flag);
    if (auto push = detail::Services()->push) {
      push->VyrelGameInitializationChanged(isName ? parenth::StringValue(game) : "unknown_game_name", initialized);
    }
    return DataPtr();
  });
  def("handle-autoclip", "2", false, [](Data* args, SymbolTableFrame* env) -> Result {
    // The call must come from a sandbox, but the game passed on is the first argument, not the
    // sandbox's name.
    if (!Sandbox(env)) return Fail("handler can only be executed within a game sandbox environment", env);
    Data* game = parenth::Car(args);
    Data* key = parenth::Cadr(args);
    if (!IsString(game) || !IsString(key)) return Fail("handle-autoclip requires its game name and key to be strings", env);
    base::LogDebug("HANDLE AUTOCLIP %v %v", parenth::StringValue(game), parenth::StringValue(key));
    DispatchAutoclip({parenth::StringValue(game), parenth::StringValue(key)});
    return Ok();
  });
}


// The name is copied into the map, but argSpec stays a string_view, so its text must outlive the
// definitions, as string literals do. A name that is not in kEventBuiltinOrder is stored and not
// registered.
void DefineEventBuiltin(std::string_view name, EventBuiltinDefinition definition) {
  std::lock_guard g(definitionsMu);
  Definitions()[std::string(name)] = std::move(definition);
}

// The families come first, because the loop passes over names that have no definition yet. The
// definitions are then copied under the lock and registered with the lock released, so registering
// cannot deadlock on it.
void InitEventBuiltins() {
  detail::DefineHandlerFamily();
  detail::DefineZoneFamily();
  detail::DefineZoneQueryFamily();
  detail::DefineTactileFamily();
  std::vector<std::pair<std::string, EventBuiltinDefinition>> ordered;
  {
    std::lock_guard g(definitionsMu);
    registered.clear();
    // This array decides the order, not the map, which would go alphabetically and put
    // add-custom-zone before handle-event.
    for (std::string_view name : kEventBuiltinOrder) {
      auto it = Definitions().find(name);
      if (it == Definitions().end()) continue;
      ordered.emplace_back(std::string(name), it->second);
      registered.emplace_back(name);
    }
  }
  for (auto& [name, d] : ordered) {
    // The bodies are moved out of the local copies; those in the map stay intact, so a later call
    // can register them again.
    if (d.special) {
      parenth::MakeSpecialForm(name, d.argSpec, std::move(d.body));
    } else {
      parenth::MakePrimitiveFunction(name, d.argSpec, std::move(d.body));
    }
  }
  // These use their call environment only for error reports: analysed handler code calls them
  // without making the environment of its own call.
  for (const char* name : {"unhandled-device-ids", "handle-device-id"}) parenth::MarkCallEnvironmentUnused(name);
}

// Gives scripts the same numbers the C++ code uses, so a script can write UserGameSpecificLevel as
// the level for handler-with-level, or TactileType in an event-type mask.
void InitLevelBuiltins() {
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  const std::pair<const char*, std::int64_t> constants[] = {
      {"Hax0rLevel", Hax0rLevel},
      {"DisabledUnusableStuffLevel", DisabledUnusableStuffLevel},
      {"UserGameSpecificLevel", UserGameSpecificLevel},
      {"GameSpecificLevel", GameSpecificLevel},
      {"BuiltinGameSpecificLevel", BuiltinGameSpecificLevel},
      {"LightingType", LightingType},
      {"TactileType", TactileType},
      {"ScreenedType", ScreenedType},
      {"AllEventTypes", AllEventTypes},
  };
  for (const auto& [name, value] : constants) {
    global->BindToProtected(parenth::Intern(name), parenth::MakeImmortal(parenth::IntegerWithValue(value)));
  }
}

// Returns a copy made under the lock, so the caller can go through it without locking. It is empty
// until InitEventBuiltins has run.
std::vector<std::string> RegisteredEventBuiltins() {
  std::lock_guard g(definitionsMu);
  return registered;
}

base::Status CreateAndInstallHandlerForSpecificDeviceData(const std::vector<std::string>& gameLevelHandlers,
                                                          const std::vector<std::string>& userLevelHandlers,
                                                          const std::string& game, const std::string& event,
                                                          std::int64_t iconId, std::int64_t minValue, std::int64_t maxValue,
                                                          bool valueOptional, const std::vector<GameEventDataField>&) {
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  // Looked up by name at each call, so the definition bound at that moment is the one used.
  DataPtr fn = global->ValueOfWithFunctionSlotCheck(parenth::Intern("create-and-install-handler-for-specific-device-data"), false);
  // Becomes a single argument of the library function. The hyphenated keys are part of the
  // agreement with that function, so the names on both sides must match.
  nlohmann::json metadata = {{"game", game},           {"event", event},         {"icon-id", iconId},
                             {"min-value", minValue}, {"max-value", maxValue}, {"value-optional", valueOptional}};
  auto strings = [](const std::vector<std::string>& texts) {
    std::vector<DataPtr> cells;
    for (const auto& t : texts) cells.push_back(parenth::StringWithValue(t));
    return parenth::ArrayToList(cells);
  };
  // The order is the calling convention of the library function. Both handler lists have the same
  // type, so swapping them would raise no error here.
  DataPtr args = parenth::InternalMakeList(parenth::StringWithValue(game), parenth::StringWithValue(event),
                                           parenth::JsonToLispWithFrames(metadata), strings(gameLevelHandlers),
                                           strings(userLevelHandlers));
  // The arguments are finished values. Evaluating them again would treat a list of handler texts
  // as a call with its first text as the function.
  auto r = parenth::ApplyWithoutEval(fn, args, global);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The reply must arrive and convert in full before the first game is touched. From then on events
// are installed one by one, and a failure leaves those installed before it in place.
base::Status loadStoredGameEvents() {
  auto services = detail::Services();
  if (!services->hub) return base::Fail("no hub client to load stored game events from");
  auto reply = services->hub->Get("get_all_game_event_pairs");
  if (!reply) return std::unexpected(reply.error());
  GameEventListWithBothHandlerLevels list;
  // The member carries the name of the request. The tests come before the access because
  // operator[] on a non-const json value throws for an array or a string and adds a null member
  // when the key is absent.
  base::Status st = reply->is_object() && reply->contains("get_all_game_event_pairs")
                        ? base::JsonFromValue((*reply)["get_all_game_event_pairs"], list)
                        : base::Status(base::Fail("the reply has no get_all_game_event_pairs member"));
  if (!st) return base::Fail(base::Errorf("Error in loadStoredGameEvents() while converting data: %w", st.error()));
  for (const auto& e : list.Events) {
    const auto& m = e.Metadata;
    // Every stored game is loaded now, with handlers or without, before the hub can send it an
    // event: a game's first event then waits for no library load or hub round trip.
    (void)GetSandboxForGame(m.Game);
    // The result of the sandbox call above is dropped, so a game whose sandbox cannot be made does
    // not end the loop by itself; the result of this installation decides.
    auto r = CreateAndInstallHandlerForSpecificDeviceData(e.GameLevelHandlerStrings, e.UserLevelHandlerStrings, m.Game, m.Event,
                                                          m.IconId, m.MinValue, m.MaxValue, m.ValueOptional, m.DataFields);
    if (!r) return base::Fail(base::Errorf("Error creating handler for event %s/%s: %w", m.Game, m.Event, r.error()));
  }
  return {};
}

}  // namespace core::game_events
