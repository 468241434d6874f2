// Game sandboxes and their registry.
#include "core/game_events/sandbox.h"

#include <thread>
#include <unordered_map>

#include "lib/base/format.h"
#include "parenth/callable.h"
#include "parenth/eval.h"
#include "parenth/reader.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;

// An entry without a sandbox is a placeholder: its creator is still building, and other threads
// asking for the game wait.
struct Entry {
  std::shared_ptr<GameSandbox> sandbox;  // set when published
  std::thread::id creator;
};

// Both maps and the maker are guarded by mu. byEnv is keyed by the address of a sandbox's top
// frame and gains an entry only on publication, whereas byGame also holds placeholders.
struct Registry {
  std::mutex mu;
  std::condition_variable published;
  // Guarded by mu.
  std::map<std::string, std::shared_ptr<Entry>> byGame;
  std::unordered_map<const parenth::SymbolTableFrame*, std::shared_ptr<GameSandbox>> byEnv;
  SandboxMaker maker;
};

std::shared_ptr<GameSandbox> SandboxOfEnv(const parenth::SymbolTableFrame* env);

Registry& R() {
  static auto* r = [] {
    // Tasks started by code in a sandbox belong to its game; installed with the registry, so
    // before any sandbox exists.
    parenth::SetTaskGroupFinder([](const parenth::SymbolTableFrame* env) -> std::shared_ptr<parenth::TaskGroup> {
      auto sb = SandboxOfEnv(env);
      return sb ? sb->Tasks : nullptr;
    });
    return new Registry();
  }();
  return *r;
}

// Copies the list cells and shares everything else. With __GAME__ mapped to the string "chess", (f
// __GAME__ 1) becomes (f "chess" 1). Symbols without a mapping stay as they are.
DataPtr Replace(Data* d, const std::map<std::string, DataPtr>& values) {
  using namespace parenth;
  if (d == nullptr) return nullptr;
  if (d->Type == SymbolType) {
    auto it = values.find(SymbolName(d));
    return it != values.end() ? it->second : DataPtr(d);
  }
  if (d->Type != ConsCellType || NilP(d)) return d;
  return Cons(Replace(Car(d), values), Replace(Cdr(d), values));
}

// Restricts `env` through the global built-in itself: a library that binds its own
// restrict-environment in the sandbox must not keep the sandbox open.
void Restrict(parenth::SymbolTableFrame* env) {
  DataPtr prim = parenth::GlobalEnvironment()->ValueOf(parenth::Intern("restrict-environment"));
  // When the lookup yields no primitive, nothing is applied; GetSandboxForGame then finds the
  // environment unrestricted and refuses the sandbox.
  if (parenth::PrimitiveFunction* p = parenth::PrimitiveValue(prim)) (void)p->Apply(nullptr, env);
}

// Runs without the registry lock, because loading the library evaluates code that may itself look
// up sandboxes. The metadata comes first, then the library, and the restriction last, so the
// library is loaded into a still open environment.
std::shared_ptr<GameSandbox> Make(const std::string& game, const SandboxMaker& maker) {
  auto sb = std::make_shared<GameSandbox>(game, maker.bounds ? maker.bounds() : HandlerBounds{});
  if (maker.readMetadata) maker.readMetadata(*sb);
  if (!sb->HasRunInitializerCode.load()) {
    if (maker.libraryPath) {
      // A library that fails part-way keeps what it defined before the failure.
      (void)parenth::ProcessFileInEnvironment(maker.libraryPath(), sb->Env.get());
      // Done straight after the load, so that what is recorded is the library's own definition and
      // not a later replacement.
      sb->NoteLibraryInitializer();
    }
    if (!(maker.unrestricted && maker.unrestricted())) Restrict(sb->Env.get());
    sb->HasRunInitializerCode = true;
  }
  return sb;
}

}  // namespace

// No owner is recorded, so a thread that locks twice waits for itself.
void GameLockout::Lock() {
  std::unique_lock g(mu_);
  cv_.wait(g, [&] { return !locked_; });
  locked_ = true;
}
void GameLockout::Unlock() {
  {
    std::lock_guard g(mu_);
    locked_ = false;
  }
  // Callers of Lock and Wait sleep on the same condition; waking just one could pick a Wait caller
  // and leave a Lock caller asleep.
  cv_.notify_all();
}
// Returns once the lockout has been seen open, without taking it; another thread may lock it again
// straight away.
void GameLockout::Wait() {
  std::unique_lock g(mu_);
  cv_.wait(g, [&] { return !locked_; });
}

// Yields null when the text does not parse or holds no expression.
DataPtr BuildExpression(std::string_view text, const std::map<std::string, DataPtr>& values) {
  auto parsed = parenth::Parse(text);
  if (!parsed || !*parsed) return nullptr;
  return Replace(*parsed, values);
}

// The first initialiser moves from game, so the later ones read GameName, which must therefore
// stay declared ahead of Env and Tasks.
GameSandbox::GameSandbox(std::string game, HandlerBounds bounds)
    : GameName(std::move(game)),
      Env(parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), GameName)),
      Tasks(std::make_shared<parenth::TaskGroup>(
          "game " + GameName, kMaxGameTasks,
          parenth::GroupBounds{.taskSteps = bounds.taskSteps, .taskTime = {}, .memory = bounds.memory})),
      CurrentDispatchId(parenth::IntegerWithValue(0)) {
  // The name enters as a string value after parsing, not as text, so a quote or parenthesis in it
  // cannot alter the expressions.
  const std::map<std::string, DataPtr> name = {{"__GAME__", parenth::StringWithValue(GameName)}};
  initializeTrue_ = BuildExpression("(send Generic-Initializer initialize: #t __GAME__)", name);
  initializeFalse_ = BuildExpression("(send Generic-Initializer initialize: #f __GAME__)", name);
  deinitialize_ = BuildExpression("(send Generic-Initializer deinitialize:)", {});
  reinitialize_ = BuildExpression("(reinitialize-if-active:> Generic-Initializer __GAME__)", name);
  uninitialized_ = BuildExpression("(uninitialized: Generic-Initializer)", {});
  initializationStatus_ = BuildExpression("(get-initialization-status:> Generic-Initializer)", {});
  clearScreenerNames_ = BuildExpression("(clear-screener-names:> Generic-Initializer)", {});
}

GameSandbox::~GameSandbox() { parenth::ReleaseTopLevelEnvironment(Env.get()); }

bool GameSandbox::HasHandlersFor(const std::string& event) const {
  std::lock_guard g(mu);
  return EventsWithHandlers.contains(event);
}
bool GameSandbox::HasAnyHandlers() const {
  std::lock_guard g(mu);
  return !EventsWithHandlers.empty();
}
bool GameSandbox::IsAutoInitExcluded(const std::string& event) const {
  std::lock_guard g(mu);
  return EventAutoInitExclusions.contains(event);
}
DataPtr GameSandbox::DispatchId() const {
  std::lock_guard g(mu);
  return CurrentDispatchId;
}
void GameSandbox::SetDispatchId(DataPtr id) {
  std::lock_guard g(mu);
  CurrentDispatchId = std::move(id);
}

namespace {

parenth::Data* GenericInitializerSymbol() {
  static parenth::Data* const symbol = parenth::Intern("Generic-Initializer");
  return symbol;
}

}  // namespace

// Remembers the initializer frame and its initialize: value by identity. If either is missing,
// both fields stay unset and InitializeWouldDoNothing answers false.
void GameSandbox::NoteLibraryInitializer() {
  DataPtr initializer = Env->ValueOf(GenericInitializerSymbol());
  parenth::FrameMap* frame = parenth::FrameValue(initializer.get());
  if (frame == nullptr) return;
  auto [found, initialize] = frame->Lookup("initialize:");
  if (!found || !initialize) return;
  libraryInitializer_ = std::move(initializer);
  libraryInitialize_ = std::move(initialize);
}

// Lets a caller skip an initialize: call that would change nothing. Any doubt gives false: a
// replaced frame or method, or a game: that is not this game's name. With those in order, a call
// with active false is needless, and one with active true is needless only once uninitialized: is
// false.
bool GameSandbox::InitializeWouldDoNothing(bool active) const {
  if (!libraryInitializer_) return false;
  // The library's initialize: sets game: to the game, and when asked to start active while
  // uninitialized: holds, clears it and tells the client; nothing else.
  DataPtr initializer = Env->ValueOf(GenericInitializerSymbol());
  if (initializer.get() != libraryInitializer_.get()) return false;
  parenth::FrameMap* frame = parenth::FrameValue(initializer.get());
  if (frame == nullptr) return false;
  auto [hasInitialize, initialize] = frame->Lookup("initialize:");
  if (!hasInitialize || initialize.get() != libraryInitialize_.get()) return false;
  auto [hasGame, game] = frame->Lookup("game:");
  if (!hasGame || !game || game->Type != parenth::StringType || parenth::StringValue(game) != GameName) return false;
  if (!active) return true;
  auto [hasFlag, uninitialized] = frame->Lookup("uninitialized:");
  return hasFlag && !parenth::BooleanValue(uninitialized.get());
}

base::Result<DataPtr> GameSandbox::Eval(Data* expr) const {
  BoundedGameEvaluation bound(*this);
  return parenth::Eval(expr, Env.get());
}

// Counts evaluations in a row that hit a bound; one that did not resets the count. If the limit
// were 3, two failures would return nothing and the third would suspend the game and return the
// text. The count restarts then, so a further suspension needs a full run of failures again.
std::optional<std::string> GameSandbox::NoteBound(const std::optional<base::Error>& tripped, base::Time now) {
  std::lock_guard g(mu);
  if (!tripped) {
    BoundFailuresInARow = 0;
    return std::nullopt;
  }
  if (++BoundFailuresInARow < kBoundFailuresBeforeSuspension) return std::nullopt;
  BoundFailuresInARow = 0;
  SuspendedUntil = now.Add(kBoundSuspension);
  SuspendedFor = base::Sprintf("game %s is suspended for %s: its handlers ran past their bound %d times in a row (%s)",
                               GameName, base::DurationString(kBoundSuspension), kBoundFailuresBeforeSuspension,
                               tripped->Text());
  return SuspendedFor;
}

std::optional<base::Error> GameSandbox::Suspension(base::Time now) const {
  std::lock_guard g(mu);
  // The end time itself is already outside the suspension.
  if (!now.Before(SuspendedUntil)) return std::nullopt;
  return base::Error(SuspendedFor);
}

BoundedGameEvaluation::BoundedGameEvaluation(const GameSandbox& sandbox) {
  // A nested evaluation runs under the limits already in force; setting new ones would hand it a
  // fresh budget.
  if (parenth::EvaluationBounded()) return;
  bound_.emplace(parenth::EvaluationLimits{kHandlerStepBudget, kHandlerTimeLimit, sandbox.Tasks});
}

void StopGameTasks(const std::string& game) {
  if (auto sb = FindSandbox(game)) sb->Tasks->StopAll();
}

// Only an explicit boolean false counts as initialized. A failed evaluation, a null or a value of
// another type means it is not.
bool GameSandbox::IsInitialized() const {
  auto r = Eval(uninitialized_);
  return r && *r != nullptr && (*r)->Type == parenth::BooleanType && !parenth::BooleanValue(*r);
}

base::Result<std::shared_ptr<GameSandbox>> GetSandboxForGame(const std::string& game) {
  Registry& r = R();
  std::shared_ptr<Entry> entry;
  SandboxMaker maker;
  {
    std::unique_lock g(r.mu);
    // Looks the game up again after each wake-up: the entry may have been published, may still be
    // in the making, or may have been erased after a failure, in which case this thread becomes
    // the creator.
    for (;;) {
      auto it = r.byGame.find(game);
      if (it == r.byGame.end()) break;
      if (it->second->sandbox) return it->second->sandbox;
      // Code run while the sandbox is being made can ask for it on the same thread; waiting would
      // then never end.
      if (it->second->creator == std::this_thread::get_id()) {
        return base::Fail(base::Sprintf("the sandbox of game %s is still being created", game));
      }
      r.published.wait(g);
    }
    entry = std::make_shared<Entry>();
    entry->creator = std::this_thread::get_id();
    r.byGame[game] = entry;
    // Copied under the lock, since SetSandboxMaker may replace it while Make runs.
    maker = r.maker;
  }
  std::shared_ptr<GameSandbox> sb;
  try {
    sb = Make(game, maker);
  } catch (...) {
    std::lock_guard g(r.mu);
    // Removes the placeholder so that waiting threads wake and can try for themselves instead of
    // waiting on a sandbox that will not come.
    r.byGame.erase(game);
    r.published.notify_all();
    throw;
  }
  const bool open = maker.unrestricted && maker.unrestricted();
  std::lock_guard g(r.mu);
  // Unless unrestricted sandboxes are allowed, one whose environment is not marked restricted is
  // dropped here and never published.
  if (!open && !sb->Env->IsRestricted.load()) {
    r.byGame.erase(game);
    r.published.notify_all();
    return base::Fail(base::Sprintf("the sandbox of game %s could not be restricted", game));
  }
  entry->sandbox = sb;
  r.byEnv[sb->Env.get()] = sb;
  r.published.notify_all();
  return sb;
}

std::shared_ptr<GameSandbox> CallingSandbox(const parenth::SymbolTableFrame* env) { return SandboxOfEnv(env); }

namespace {

// Climbs to the frame directly below the global one, which is a sandbox's Env: from a function's
// frame inside a let inside Env, it stops at Env. The global frame itself gives null, and so does
// a sandbox not yet published.
std::shared_ptr<GameSandbox> SandboxOfEnv(const parenth::SymbolTableFrame* env) {
  const parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  while (env != nullptr && env->Parent.get() != global) env = env->Parent.get();
  if (env == nullptr) return nullptr;
  Registry& r = R();
  std::lock_guard g(r.mu);
  auto it = r.byEnv.find(env);
  return it != r.byEnv.end() ? it->second : nullptr;
}

}  // namespace

// A snapshot in order of game name, leaving out sandboxes still being made. The pointers keep
// their sandboxes alive even if they are removed meanwhile.
std::vector<std::shared_ptr<GameSandbox>> AllSandboxes() {
  Registry& r = R();
  std::lock_guard g(r.mu);
  std::vector<std::shared_ptr<GameSandbox>> out;
  out.reserve(r.byGame.size());
  for (const auto& [name, e] : r.byGame) {
    if (e->sandbox) out.push_back(e->sandbox);
  }
  return out;
}

// Null both for an unknown game and for one whose sandbox is still being made.
std::shared_ptr<GameSandbox> FindSandbox(const std::string& game) {
  Registry& r = R();
  std::lock_guard g(r.mu);
  auto it = r.byGame.find(game);
  return it != r.byGame.end() ? it->second->sandbox : nullptr;
}

void RemoveSandbox(const std::string& game) {
  Registry& r = R();
  std::shared_ptr<GameSandbox> removed;  // freed after the lock, when this was its last holder
  std::lock_guard g(r.mu);
  auto it = r.byGame.find(game);
  // One still being made belongs to its creator, which publishes it.
  if (it == r.byGame.end() || !it->second->sandbox) return;
  removed = it->second->sandbox;
  // The game's tasks end with it.
  removed->Tasks->StopAll();
  // byEnv shares ownership too, so an entry left behind would keep the sandbox alive and findable
  // through its environment.
  r.byEnv.erase(removed->Env.get());
  r.byGame.erase(it);
}

// The maker stays in place, and a sandbox still held elsewhere lives on until its last holder lets
// go.
void ClearSandboxRegistry() {
  Registry& r = R();
  // Freed after the lock (declared before it).
  std::map<std::string, std::shared_ptr<Entry>> byGame;
  std::unordered_map<const parenth::SymbolTableFrame*, std::shared_ptr<GameSandbox>> byEnv;
  std::lock_guard g(r.mu);
  byGame.swap(r.byGame);
  byEnv.swap(r.byEnv);
}

// Affects sandboxes begun from now on; one already in the making works from its own copy.
void SetSandboxMaker(SandboxMaker maker) {
  Registry& r = R();
  std::lock_guard g(r.mu);
  r.maker = std::move(maker);
}

}  // namespace core::game_events
