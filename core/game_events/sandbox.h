// Game sandboxes: one Parenth environment per game, directly below "SystemGlobal", holding the
// game-integration library and the game's handler code, with the per-game state that dispatch,
// the built-ins and the device hooks keep. And the sandbox registry.
//
// A sandbox is made by one creator task: it reads the hub's metadata, asks for the clip rules
// and loads the library, all outside the registry lock; other tasks asking for the same game
// meanwhile wait until it is published. It is published only once its environment is
// restricted (unless the unrestrictedVyrel setting is on), so handler code never meets an
// unrestricted sandbox. The creator itself asking for its game again (library code naming its
// own game) gets an error rather than a half-made sandbox.
//
// Bounds: game code is never trusted to end. Every evaluation the core runs in a sandbox on the
// game's behalf (dispatch, initialisation, binding, handler text) is bounded by a step budget
// and a wall-time limit (`BoundedGameEvaluation`); the tasks the game's code starts are at most
// `kMaxGameTasks` at a time and end with the game. A game whose handlers run past their bound
// `kBoundFailuresBeforeSuspension` times in a row is suspended for `kBoundSuspension`: its
// events are answered with the error and run nothing. The memory its evaluations hold at once
// has a budget (`HandlerBounds`); a game over it is disabled as after a failed initialisation.
//
// Locking: the registry lock guards the registry and is never held while Parenth code runs or
// the hub is called. Each sandbox's `mu` guards the fields marked so, and is never held while
// Parenth code runs. `DispatchMu` serialises the game's own outermost dispatches and is held
// while its handlers run. Order: `DispatchMu`, then the registry lock, then a sandbox's `mu`.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "parenth/data.h"
#include "parenth/environment.h"
#include "parenth/task_bounds.h"

namespace core::game_events {

// Handler levels, lowest first: lower levels run first and claim devices.
inline constexpr int Hax0rLevel = 0;
inline constexpr int DisabledUnusableStuffLevel = 1;
inline constexpr int UserGameSpecificLevel = 2;
inline constexpr int GameSpecificLevel = 3;
inline constexpr int BuiltinGameSpecificLevel = 4;
inline constexpr int kLevels = 5;

// The bounds of game code (see the file comment).
inline constexpr std::int64_t kHandlerStepBudget = 20'000'000;
inline constexpr std::chrono::milliseconds kHandlerTimeLimit{250};
inline constexpr int kMaxGameTasks = 8;
// The defaults of the settings "vyrelMemoryBudgetMB" and "vyrelTaskStepBudget": the demo's and
// the shipped library's handlers hold a few megabytes at most, and their tasks take a few
// thousand steps.
inline constexpr std::int64_t kHandlerMemoryBudget = std::int64_t{256} << 20;
inline constexpr std::int64_t kHandlerTaskStepBudget = 200'000'000;
// A game whose code ran out of its memory budget is disabled for this long, as after a failed
// initialisation.
inline constexpr base::Duration kDisabledAfterFailure = 15 * base::kSecond;

// What a game's sandbox bounds besides each evaluation's steps and time: the memory its
// evaluations running at once hold (its tasks' included), and the steps of each task its code
// starts.
struct HandlerBounds {
  std::int64_t memory = kHandlerMemoryBudget;
  std::int64_t taskSteps = kHandlerTaskStepBudget;
};
inline constexpr int kBoundFailuresBeforeSuspension = 3;
inline constexpr base::Duration kBoundSuspension = 15 * base::kSecond;

// Event-type bits of game-event output.
inline constexpr std::int64_t LightingType = 1;
inline constexpr std::int64_t TactileType = 2;
inline constexpr std::int64_t ScreenedType = 4;
inline constexpr std::int64_t AllEventTypes = 15;

struct ZoneAndEventType {
  std::string Zone;
  std::int64_t EventType = 0;
  bool operator==(const ZoneAndEventType&) const = default;
};

// Event -> device specifier -> zone uses, for one level.
using ZoneUsesByEvent = std::map<std::string, std::map<std::string, std::vector<ZoneAndEventType>>>;

// Held while a game's handlers are rebuilt. Released by whichever task unlocks it, so it is a
// flag with a condition variable rather than a mutex owned by one task.
class GameLockout {
 public:
  void Lock();
  void Unlock();
  // Returns once the game is not locked out.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool locked_ = false;
};

// Shared by the registry and the tasks working in it. Its last holder letting go ends its
// environment (`parenth::ReleaseTopLevelEnvironment`): the library's and the handlers'
// closures live there and hold it, so nothing else would free it.
class GameSandbox {
 public:
  explicit GameSandbox(std::string game, HandlerBounds bounds = {});
  ~GameSandbox();
  GameSandbox(const GameSandbox&) = delete;
  GameSandbox& operator=(const GameSandbox&) = delete;

  const std::string GameName;
  const parenth::Ref<parenth::SymbolTableFrame> Env;
  // Written by the creator before publication only.
  std::string GameDisplayName;

  std::atomic<bool> Enabled{true};
  std::atomic<bool> HasRunInitializerCode{false};
  std::atomic<bool> ReinitializeAllowed{true};
  std::atomic<std::uint16_t> DeInitializeTimerLengthMillis{15000};
  GameLockout Lockout;
  // The tasks the game's code started (`fork`, `schedule`).
  const std::shared_ptr<parenth::TaskGroup> Tasks;
  std::mutex DispatchMu;

  mutable std::mutex mu;
  // Guarded by mu.
  std::set<std::string> EventAutoInitExclusions;
  std::set<std::string> EventsWithHandlers;
  std::set<std::string> EventsRunWhenDisabled;
  std::map<std::string, std::vector<std::int64_t>> CustomZones;
  std::array<ZoneUsesByEvent, kLevels> ZonesAndTypesUsedBySpecifierByEventsByLevel;
  std::map<std::string, std::vector<std::string>> PostDispatchEventsByEvent;
  base::Time LastAnalyticsDispatch;
  base::Time DisabledUntil;
  parenth::DataPtr CurrentDispatchId;
  int BoundFailuresInARow = 0;
  base::Time SuspendedUntil;
  std::string SuspendedFor;  // the error of the last bound failure, while suspended

  // Counts one evaluation that ran past its bound (`tripped`) or one that did not; the text
  // that suspends the game when it is the one too many.
  std::optional<std::string> NoteBound(const std::optional<base::Error>& tripped, base::Time now);
  // The error its events are answered with while the game is suspended.
  std::optional<base::Error> Suspension(base::Time now) const;

  // Guarded reads of the fields above, for callers outside this package's dispatch code.
  bool HasHandlersFor(const std::string& event) const;
  // Whether any handler was ever bound in the sandbox, at any level, for any event.
  bool HasAnyHandlers() const;
  bool IsAutoInitExcluded(const std::string& event) const;
  parenth::DataPtr DispatchId() const;
  void SetDispatchId(parenth::DataPtr id);

  // The messages the core sends the game-integration library, built once as cells so that
  // no game or zone name is ever spliced into Lisp text.
  parenth::DataPtr InitializeExpr(bool active) const { return active ? initializeTrue_ : initializeFalse_; }
  parenth::Data* DeinitializeExpr() const { return deinitialize_.get(); }
  parenth::Data* ReinitializeIfActiveExpr() const { return reinitialize_.get(); }
  parenth::Data* UninitializedExpr() const { return uninitialized_.get(); }
  parenth::Data* InitializationStatusExpr() const { return initializationStatus_.get(); }
  parenth::Data* ClearScreenerNamesExpr() const { return clearScreenerNames_.get(); }

  // Evaluates `expr` in Env.
  base::Result<parenth::DataPtr> Eval(parenth::Data* expr) const;
  // Keeps the Generic-Initializer the library bound and its initialize: function (called once
  // the library has been loaded into Env).
  void NoteLibraryInitializer();
  // Whether evaluating InitializeExpr(active) would change nothing: Generic-Initializer is still
  // the library's own, with its own initialize:, its game is set to this game and, for an active
  // start, it is initialised already. That evaluation, made on every event, is then left out.
  bool InitializeWouldDoNothing(bool active) const;
  // True when the library reports the game initialised: (uninitialized: Generic-Initializer)
  // gives the boolean false.
  bool IsInitialized() const;

 private:
  parenth::DataPtr initializeTrue_, initializeFalse_, deinitialize_, reinitialize_, uninitialized_,
      initializationStatus_, clearScreenerNames_;
  // Set before publication only.
  parenth::DataPtr libraryInitializer_, libraryInitialize_;
};

// Bounds the evaluations the calling task runs in `sandbox` for the scope's lifetime, unless it
// runs bounded already (a nested dispatch shares its outer dispatch's bound).
class BoundedGameEvaluation {
 public:
  explicit BoundedGameEvaluation(const GameSandbox& sandbox);
  BoundedGameEvaluation(const BoundedGameEvaluation&) = delete;
  BoundedGameEvaluation& operator=(const BoundedGameEvaluation&) = delete;
  // The bound's error once it tripped; never for a scope that installed nothing.
  std::optional<base::Error> Tripped() const { return bound_ ? bound_->Tripped() : std::nullopt; }
  bool Installed() const { return bound_.has_value(); }

 private:
  std::optional<parenth::BoundedEvaluation> bound_;
};

// Ends every task the game's code started (nothing when it has no sandbox).
void StopGameTasks(const std::string& game);

// Reads `text` (one expression) and replaces each symbol named by a key of `values` with its
// value, anywhere in the tree. How messages carrying names and ids are built.
parenth::DataPtr BuildExpression(std::string_view text, const std::map<std::string, parenth::DataPtr>& values);

// The game's sandbox, made on first use (see the file comment). Fails only for the creator
// asking for its own game while making it.
base::Result<std::shared_ptr<GameSandbox>> GetSandboxForGame(const std::string& game);

// The sandbox whose Env is the sandbox-level ancestor of `env` (the environment directly below
// "SystemGlobal"), or null: also null in "SystemGlobal" itself and while the sandbox is made.
std::shared_ptr<GameSandbox> CallingSandbox(const parenth::SymbolTableFrame* env);

// Every published sandbox, in no fixed order (a snapshot; no lock held afterwards).
std::vector<std::shared_ptr<GameSandbox>> AllSandboxes();

// The published sandbox of `game`, or null; never makes one.
std::shared_ptr<GameSandbox> FindSandbox(const std::string& game);

// Removes the game's sandbox from the registry (nothing when there is none). Tasks still holding
// it keep it, working, until they let go; then it is freed.
void RemoveSandbox(const std::string& game);

// Empties the registry (dispatcher set-up); each sandbox is freed as by `RemoveSandbox`.
void ClearSandboxRegistry();

// How sandboxes are made; set by the dispatcher's set-up.
struct SandboxMaker {
  // Reads the hub metadata and asks for the clip rules; fills the record.
  std::function<void(GameSandbox&)> readMetadata;
  // The library file to load, and whether to leave the sandbox unrestricted.
  std::function<std::string()> libraryPath;
  std::function<bool()> unrestricted;
  // The bounds of a new sandbox; the defaults when empty.
  std::function<HandlerBounds()> bounds;
};
void SetSandboxMaker(SandboxMaker maker);

}  // namespace core::game_events
