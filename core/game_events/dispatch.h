// Dispatch of game events and the binding of their handlers.
//
// A dispatch prepares the game's sandbox, announces the event (EVENT_GAME_EVENT_DISPATCHED with
// a VyrelEvent), and runs the event's handlers level by level, 0 to 4. Each level sees as
// unhandled only the devices and output kinds no earlier level claimed: the claims live in a
// handled-device frame, one per dispatch in progress.
//
// Dispatch chains. The frames of one chain of dispatches (an outermost dispatch and the nested
// ones its handlers start with handle-event on the same task) form one stack, current for that
// task while the outermost dispatch runs. Concurrent chains (post events on their own tasks,
// binding commands, handler text evaluated by a request) each have their own stack, so they
// never pop or read one another's frames. A nested dispatch on a task without a current chain
// starts one of its own. The claim built-ins read and write the calling task's chain.
//
// Locks: each game's dispatch lock serialises that game's outermost dispatches and is held while
// their handlers run (nested dispatches take none), so a slow game holds up only its own events.
// The handler-table lock and each chain's frame lock are held only for short updates, never
// while Parenth code runs.
//
// Bounds: an outermost dispatch (and a nested one on a task without a bound) runs its
// initializer and handlers under the game's bound (sandbox.h); the nested dispatches it starts
// share it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "parenth/data.h"

namespace core::game_events {

class GameSandbox;

struct VyrelEvent {
  std::string Game;
  std::string Event;
  nlohmann::json Data;
  nlohmann::json DispatchId;
  std::string SystemTimestamp;
  static base::JsonFields JsonDecl() {
    return {"VyrelEvent",
            {base::JsonField<&VyrelEvent::Game>("game"), base::JsonField<&VyrelEvent::Event>("event"),
             base::JsonField<&VyrelEvent::Data>("data"), base::JsonField<&VyrelEvent::DispatchId>("dispatch_id"),
             base::JsonField<&VyrelEvent::SystemTimestamp>("system_timestamp")}};
  }
};

inline constexpr std::string_view kGameEventDispatchedEvent = "EVENT_GAME_EVENT_DISPATCHED";
inline constexpr std::string_view kGameAutoclipDispatchedEvent = "EVENT_GAME_AUTOCLIP_DISPATCHED";

// The two loading modes, process-wide: while set, every Bind uses the forced level (0 in hax0r
// mode, else 4 in handler-text mode). A scope sets one for its lifetime and restores the value
// it found, so a nested load does not end the outer one.
bool InHax0rMode();
bool InHandlerTextMode();
class LoadingModeScope {
 public:
  enum Mode { kHax0r, kHandlerText };
  explicit LoadingModeScope(Mode mode);
  ~LoadingModeScope();
  LoadingModeScope(const LoadingModeScope&) = delete;
  LoadingModeScope& operator=(const LoadingModeScope&) = delete;

 private:
  Mode mode_;
  bool previous_;
};

// Prepares the game's sandbox for one event: (sandbox, skip, error).
struct InitializeResult {
  std::shared_ptr<GameSandbox> sandbox;
  bool skip = false;
  std::optional<base::Error> error;
};
InitializeResult initializeSandbox(const std::string& game, const std::string& event);

// Dispatches `event` of `game` with `data` (a frame made from the posted JSON). `outermost`
// takes the game's dispatch lock and starts a chain; `newDispatchId` draws a fresh id, else
// `inheritedId` when given, else the sandbox's current id. Failures are logged, never returned.
void dispatch(const std::string& game, const std::string& event, parenth::Data* data, bool outermost, bool newDispatchId,
              const parenth::DataPtr* inheritedId);
// The same, answering for the bound: an error when the game is suspended (nothing ran) or when
// this dispatch ran past its bound (the handler failures are logged as well). Every other failure
// is logged only.
base::Status dispatchBounded(const std::string& game, const std::string& event, parenth::Data* data, bool outermost,
                             bool newDispatchId, const parenth::DataPtr* inheritedId);

// Installs a handler: `code` is the printed text of one expression that must evaluate, in the
// game's sandbox, to a function. Replacing a handler cleans up the generic objects and custom
// zones the old one used.
base::Status Bind(int level, const std::string& game, const std::string& event, const std::string& code,
                  const std::string& postEvent);
// The same with the handler's form itself, for the built-ins that bind an unevaluated form: a
// deep copy of it is evaluated, which is what reading its printed text gives, also for texts
// (backslashes) that the printed form does not carry over.
base::Status BindForm(int level, const std::string& game, const std::string& event, parenth::Data* form,
                      const std::string& postEvent);

// The handler of (game, event) at `level`, or null.
parenth::DataPtr HandlerAt(int level, const std::string& game, const std::string& event);
// Deletes the handlers of `game` at `level` (all events).
void DeleteHandlersAt(int level, const std::string& game);
// Deletes the handler of (game, event) at `level`; a missing one is no error.
void DeleteHandler(int level, const std::string& game, const std::string& event);
// Every (game, event) with a handler at `level`, sorted by game, then event.
std::vector<std::pair<std::string, std::string>> HandlerPairsAt(int level);

// Symbols naming generic device objects and custom-zone references in `code`, in walk order.
struct GenericEventsAndCustomZones {
  std::vector<parenth::DataPtr> generic;
  std::vector<parenth::DataPtr> customZones;
};
GenericEventsAndCustomZones findGenericEventsAndCustomZones(parenth::Data* code);

base::Status cleanupCustomZonesFromDevices(const std::vector<std::string>& names, GameSandbox& sandbox, bool prune);
base::Status cleanupAndDeleteCustomZonesFromDevicesGivenData(const std::vector<parenth::DataPtr>& cells, GameSandbox& sandbox);

base::Status ToggleGameIntegrationEnabled(const std::string& game, bool enabled);
base::Status DeinitializeGame(const std::string& game);

void LockoutGame(const std::string& game);
void UnlockGame(const std::string& game);
void WaitForGameLockout(const std::string& game);

// The calling task's current chain: the combined product ids of the top frame whose claimed
// bits lack some bit of `bits` (empty outside a dispatch), and the claim of `bits` for `id`
// by the running handler (nothing outside a dispatch).
std::vector<std::uint32_t> UnhandledDeviceIds(std::int64_t bits);
void HandleDeviceId(std::uint32_t id, std::int64_t bits);

}  // namespace core::game_events
