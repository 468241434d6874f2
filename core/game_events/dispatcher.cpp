// The dispatcher's set-up: services, owned tasks and the way sandboxes are made.
#include <mutex>

#include "core/game_events/builtins.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/device_queries.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "core/game_events/services.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "parenth/environment.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::game_events {

// One shared instance, so that Is can tell a missing hub entry from every other failure, as
// ReadMetadata does.
const base::Error& ErrHubNotFound() {
  static const base::Error e = base::Error::New("not found at the hub");
  return e;
}

namespace {

// Process-lifetime state is never destroyed: tasks may still run while the process exits.
std::mutex servicesMu;
std::shared_ptr<const DispatcherServices>& Current() {  // guarded by servicesMu
  static auto* c = new std::shared_ptr<const DispatcherServices>(std::make_shared<DispatcherServices>());
  return *c;
}

// The flag is shared with the running lambda, which sets it as its last act, so joining a task
// whose flag is set takes hardly any waiting.
struct OwnedTask {
  base::Task task;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex tasksMu;
std::list<OwnedTask>& Tasks() {  // guarded by tasksMu
  static auto* t = new std::list<OwnedTask>();
  return *t;
}

// The timer is read as 64 bits and narrowed only when ReadMetadata copies it into the sandbox.
struct GameMetadata {
  std::string GameDisplayName;
  bool Enabled = false;
  std::int64_t DeinitializeTimerLengthMs = 0;
  static base::JsonFields JsonDecl() {
    return {"GameMetadata",
            {base::JsonField<&GameMetadata::GameDisplayName>("game_display_name"),
             base::JsonField<&GameMetadata::Enabled>("enabled"),
             base::JsonField<&GameMetadata::DeinitializeTimerLengthMs>("deinitialize_timer_length_ms")}};
  }
};

// Steps 2 and 3 of making a sandbox: the hub's metadata (defaults when it cannot be had) and
// the request for the game's clip rules.
void ReadMetadata(GameSandbox& sb) {
  auto services = detail::Services();
  // Without a hub the sandbox keeps its defaults and no request for the clip rules goes out.
  if (!services->hub) return;
  auto reply = services->hub->Get("game_metadata/" + base::url::PathEscape(sb.GameName));
  // Tested ahead of the general failure branch, which would otherwise log an error for a game that
  // is simply not registered.
  if (!reply && reply.error().Is(ErrHubNotFound())) {
    // A game nobody registered (the suite ships no handlers for it) has no metadata: the
    // defaults are its normal case, not an error.
    base::LogDebug("No metadata for game %s at sandbox startup: it is not registered.  Returning defaults",
                   base::strings::Excerpt(sb.GameName));
  } else if (!reply) {
    base::LogError("Error getting metadata for game %s during sandbox startup: %s.  Returning defaults",
                   base::strings::Excerpt(sb.GameName), reply.error().Text());
  } else {
    // Filled apart from the sandbox, so a conversion that fails half-way leaves the sandbox's
    // defaults whole.
    GameMetadata md;
    base::Status st = reply->is_object() && reply->contains("game_metadata")
                          ? base::JsonFromValue((*reply)["game_metadata"], md)
                          : base::Status(base::Fail("the reply has no game_metadata object"));
    if (!st) {
      base::LogError("Error in getSandboxStartupMetadata() while converting data: %s.  Returning defaults", st.error().Text());
    } else {
      sb.GameDisplayName = md.GameDisplayName;
      sb.Enabled = md.Enabled;
      // Keeps the low 16 bits: 30000 stays 30000, while 65536 becomes 0 and 70000 becomes 4464.
      sb.DeInitializeTimerLengthMillis = static_cast<std::uint16_t>(md.DeinitializeTimerLengthMs & 0xFFFF);
    }
  }
  (void)services->hub->RequestReelmarkVyrelRulesUpdate(sb.GameName);
}

}  // namespace

// Returns an owning pointer, so a caller can go on using its snapshot after SetServices has put
// another in place.
std::shared_ptr<const DispatcherServices> detail::Services() {
  std::lock_guard g(servicesMu);
  return Current();
}

void detail::SetServices(DispatcherServices services) {
  // Built before the lock is taken, so readers wait only for the pointer to be replaced.
  auto next = std::make_shared<const DispatcherServices>(std::move(services));
  std::lock_guard g(servicesMu);
  Current() = std::move(next);
}

base::Time detail::Now() {
  auto services = Services();
  return services->clock ? services->clock() : base::Time::Now();
}

void detail::StartOwnedTask(std::string name, std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Declared before the lock guard and therefore destroyed after the lock is released: joining
  // these tasks does not hold up other callers.
  std::list<OwnedTask> finished;
  std::lock_guard g(tasksMu);
  auto& tasks = Tasks();
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (it->done->load()) {
      auto next = std::next(it);
      // Splicing moves the node into the other list, and stepping from it would then walk that
      // list, so the successor is taken first.
      finished.splice(finished.end(), tasks, it);
      it = next;
    } else {
      ++it;
    }
  }
  tasks.push_back({panicprotection::CallWithPanicProtectionInNewTask(
                       [fn = std::move(fn), done] {
                         fn();
                         // Not reached when fn throws; such a task stays listed until
                         // WaitForDispatcherTasks takes it.
                         done->store(true);
                       },
                       std::move(name), false),
                   done});
  // `finished` is joined here, on leaving; those tasks have already returned from their work.
}

// Repeats until a pass finds the list empty, since a task being joined may have started another.
// An owned task must not call this, as it would wait for itself.
void WaitForDispatcherTasks() {
  for (;;) {
    std::list<OwnedTask> batch;
    {
      std::lock_guard g(tasksMu);
      if (Tasks().empty()) return;
      batch.swap(Tasks());
    }
    // Joined outside the lock: the tasks may start further tasks.
    batch.clear();
  }
}

base::Status InitializeEventDispatcher(DispatcherServices services) {
  // Refused before anything changes, so a failed call leaves an earlier set-up in force.
  if (!services.events) return base::Fail(base::Errorf("eventManager cannot be nil: %w", base::Error("nil argument")));
  parenth::InitLisp();
  static std::once_flag builtinsOnce;
  // The built-ins are registered once per process, while the rest of the set-up runs on each call.
  std::call_once(builtinsOnce, [] {
    InitEventBuiltins();
    InitLevelBuiltins();
  });
  // Tasks of an earlier set-up finish while the services and sandboxes they began with are still
  // in place; only then are these replaced.
  WaitForDispatcherTasks();
  // Has to come before the next line, which moves from services.
  SetDeviceService(services.devices);
  detail::SetServices(std::move(services));
  ClearSandboxRegistry();
  detail::ResetHandlerTables();
  ResetDeviceHooks();
  // The callbacks call Services() when a sandbox is made instead of capturing the settings, so
  // they follow whichever snapshot is current then.
  SandboxMaker maker;
  maker.readMetadata = ReadMetadata;
  maker.libraryPath = [] {
    auto s = detail::Services()->settings;
    return base::path::Join(s ? s->InstallDirPath() : std::string(), "game-integration/lib/generic-initializer.lsp");
  };
  // Without settings the answer is false, so sandboxes are restricted by default.
  maker.unrestricted = [] {
    auto s = detail::Services()->settings;
    return s && s->IsAllVyrelUnrestricted();
  };
  maker.bounds = [] {
    auto s = detail::Services()->settings;
    return s ? s->Bounds() : HandlerBounds{};
  };
  SetSandboxMaker(std::move(maker));
  return {};
}

}  // namespace core::game_events
