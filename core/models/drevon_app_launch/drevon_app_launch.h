// The companion applications the core starts, supervises and stops: executables under the data
// folder's "drevonApps" listed in `launchable_drevon_apps`, whose `launched` flag is the lasting
// intent (set by a launch, cleared by a stop, kept across restarts of the core).
//
// Each app is driven by one task of its own ("drevon app <id>") that takes small integer messages
// from a queue of capacity 0; the child process, the wait for it and the restart policy live in
// that task. Messages it produces for itself (a child's end, a restart, a stop) go through short
// tasks of their own, so the task never waits on itself. A waiter task per child stores the wait's
// outcome and reports `child_exited`.
//
// Registry: the map from app id to its queue, filled once by Init under the write lock; every
// sender holds the read lock while its send waits for the app's task. An app's task takes no
// lock of the registry, so a sender waiting under the read lock never holds up its own receiver.
// Once ShutdownDrevonApps has ended an app's task its queue is closed: later sends fail at once
// with "send on closed channel" instead of waiting for a task that is gone.
//
// One launcher serves the process (package-level functions below); tests make their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/vyrel_types/types.h"

namespace core::config {
class ConfigI;
}
namespace core::utils::analytics {
class Tracker;
}
namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace executils {
class IExec;
}
namespace verify_executable {
class IVerifyExecutable;
}

namespace core::models::drevon_app_launch {

// The messages of an app's queue. Values above 9 are ignored.
enum Message : int {
  kStart = 0,
  kStartStartup = 1,
  kStartUI = 2,
  kTerminate = 3,
  kChildExited = 4,
  kChildDiedSuccess = 5,
  kChildDiedError = 6,
  kChildDiedStop = 7,
  kChildDiedDupeInstance = 8,
  kShutdownTask = 9,
};

// Exit statuses by which an app asks to be stopped, or says another instance already runs.
inline constexpr int kExitStop = 40;
inline constexpr int kExitDupeInstance = 41;

struct Services {
  // DrevonAppsBasePath, IsProductionEnv and AppVersion (an unsigned build starts its apps
  // without the verifier).
  std::shared_ptr<const core::config::ConfigI> config;
  // The games map's source ("vyrel_games_with_launchable_apps"); none: an empty map.
  std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub;
  // "Drevon App Started" and "Drevon App Stopped"; none: not tracked.
  std::shared_ptr<core::utils::analytics::Tracker> tracker;
  // The client's "launchableDrevonAppLaunchedChanged"; none: not pushed.
  std::function<base::Status(const std::string& game, bool launched)> pushLaunchedChanged;
  // The game-event side's deinitialisation of the app's game; none: skipped.
  std::function<base::Status(const std::string& game)> deinitializeGame;
  // Defaults: the process's command runner and executable verifier.
  executils::IExec* exec = nullptr;
  verify_executable::IVerifyExecutable* verifier = nullptr;
  // The pause before a crashed app is started again.
  std::chrono::milliseconds restartDelay{1000};
};

// An app's executable, its working folder (the executable's folder) and its two argument lists.
struct ResolvedApp {
  std::string path;
  std::string folder;
  std::vector<std::string> uiParams;
  std::vector<std::string> startupParams;
};

class Launcher {
 public:
  explicit Launcher(Services services);
  // Ends every app (ShutdownDrevonApps) and waits for the tasks the launcher started.
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Builds the registry and one task per row, then starts every app marked launched. Called
  // once; always succeeds (failures are logged and leave fewer apps or an empty games map).
  base::Status Init();
  // Set `launched` (a database error is returned at once), then start.
  base::Status LaunchDrevonApp(const std::string& id);
  base::Status LaunchDrevonAppUI(const std::string& id);
  // Clear `launched` (a database error is written to standard output), then terminate.
  base::Status StopDrevonApp(const std::string& id);
  // Every app gets terminate, then its task ends. Always succeeds.
  base::Status ShutdownDrevonApps();

  // Waits until every task of the launcher (app tasks, waiters, short message tasks) has
  // returned; false when some still run after `timeout`. Only after ShutdownDrevonApps.
  bool WaitForTasks(std::chrono::milliseconds timeout);

  // The row's executable as the launcher starts it (the row's path confined to the apps
  // folder); a missing file's error comes with what was found.
  std::pair<ResolvedApp, base::Status> getLaunchableAppPathAndUIParamsForId(const std::string& id);
  // The hub's map from app id to the game that names it.
  base::Result<std::map<std::string, vyrel_types::Game>> getVyrelGamesWithLaunchableDrevonAppIds();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's launcher: Init makes it (a second call does nothing) and the operations go to
// it; before Init every id is unknown.
base::Status Init(Services services);
base::Status LaunchDrevonApp(const std::string& id);
base::Status LaunchDrevonAppUI(const std::string& id);
base::Status StopDrevonApp(const std::string& id);
base::Status ShutdownDrevonApps();

}  // namespace core::models::drevon_app_launch
