// The companion-application tasks, their messages and the process's launcher.
#include "core/models/drevon_app_launch/drevon_app_launch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "core/db/device_tables.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/channel.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/sync.h"
#include "lib/base/task_set.h"
#include "shared/executils/executils.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/verify_executable/verify_executable.h"

namespace core::models::drevon_app_launch {

namespace {

// The hub's answer to "vyrel_games_with_launchable_apps".
struct gamesAnswer {
  vyrel_types::LaunchableDrevonAppIdToGameMap Map;
  static base::JsonFields JsonDecl() {
    return {"gamesAnswer", {base::JsonField<&gamesAnswer::Map>("vyrel_games_with_launchable_apps")}};
  }
};

// One started (or attempted) child and the outcome its waiter stored.
struct Child {
  // Shared with the waiter: the app's task calls Kill on this command while the waiter sits in
  // Wait on it, so neither side may own it alone.
  std::shared_ptr<executils::Cmd> cmd;
  std::mutex mu;
  std::optional<base::Status> outcome;  // guarded by mu; set before child_exited is sent
};

}  // namespace

// Shared ownership lets the app tasks and waiters hold the state by themselves, so it stays valid
// until the last of them returns, even after the Launcher has let go of it.
struct Launcher::State : std::enable_shared_from_this<Launcher::State> {
  struct App {
    std::string id;
    base::Channel<int> queue{0};
    base::Task task;
  };

  // Only the runner and the verifier get defaults here, so later code uses both without a null
  // check; config, hub, tracker and the two callbacks may stay empty and are tested where they are
  // used.
  explicit State(Services services) : s(std::move(services)) {
    if (!s.exec) s.exec = &executils::Default();
    if (!s.verifier) s.verifier = &verify_executable::Default();
  }

  Services s;
  std::once_flag initOnce;
  // Lock order: registryMu alone; a send waits for the app's task while it is held (shared).
  base::RWMutex registryMu;
  std::map<std::string, std::shared_ptr<App>> registry;  // guarded by registryMu
  std::map<std::string, vyrel_types::Game> games;        // written once by Init, then read only
  base::TaskSet helpers;                                 // waiters and the short message tasks

  // Returns once the app's task has taken the message, not once it has acted on it: a success from
  // LaunchDrevonApp means the start was accepted, and a child that then fails to start shows up
  // only in the log.
  base::Status send(const std::string& id, int message) {
    std::shared_lock lock(registryMu);
    auto it = registry.find(id);
    if (it == registry.end()) return base::Fail(base::Sprintf("No launchable app definition with id %s", id));
    return it->second->queue.Send(message);
  }

  // A message the app's task gives itself, from a task of its own so the app's task never
  // waits on its own queue; after `pause` when one is given (the restart's).
  void sendLater(const std::shared_ptr<App>& app, int message, std::chrono::milliseconds pause = {}) {
    // The pause is slept in the helper, so the app's task goes on taking messages meanwhile. The
    // send's result is dropped: a restart that comes due after the queue was closed simply fails
    // and ends there.
    helpers.Start("drevon app " + app->id + " message", [app, message, pause] {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      (void)app->queue.Send(message);
    });
  }

  // A failed push is only logged, so an unreachable client does not change what happens to the
  // child.
  void push(const std::string& game, bool launched) {
    if (!s.pushLaunchedChanged) return;
    if (auto st = s.pushLaunchedChanged(game, launched); !st) {
      base::LogError("Error pushing launchableDrevonAppLaunchedChanged for %s: %s", game, st.error());
    }
  }

  void track(std::string event, std::map<std::string, nlohmann::json> properties) {
    if (!s.tracker) return;
    core::utils::analytics::Event e;
    e.Event = std::move(event);
    e.Properties = std::move(properties);
    if (auto st = s.tracker->Track(e); !st) base::LogError("Error tracking %s: %s", e.Event, st.error());
  }

  // Without a config this is false and the child is started directly. With the environment set to
  // production and a version that does not count as unsigned, such as the test's "3.1.0", the
  // start goes through the verifier.
  bool verifiedStarts() const {
    return s.config && s.config->IsProductionEnv() && !core::config::IsBuildUnsigned(s.config->AppVersion());
  }

  // Returns the fields found so far next to the status, so the pair must be read together: an
  // unsupported row yields an empty path, a file that does not exist yields the full path and both
  // argument lists with the error.
  std::pair<ResolvedApp, base::Status> resolve(const std::string& id) {
    ResolvedApp out;
    auto row = core::db::GetLaunchableDrevonAppById(id);
    if (!row) return {out, base::Fail(row.error())};
    if (!row->Supported) {
      return {out, base::Fail(base::Sprintf("Application with ID %s not supported on current platform or architecture", id))};
    }
    if (row->Path.empty()) return {out, base::Fail(base::Sprintf("Missing path for application with ID %s", id))};
    // The stored path stays inside the apps folder: a row cannot start a program elsewhere.
    auto path = base::path::JoinWithin(s.config ? s.config->DrevonAppsBasePath() : "", row->Path);
    if (!path) return {out, base::Fail(path.error())};
    // Filled before the stat below so that the error for an absent file still carries the path,
    // folder and arguments.
    out.path = *path;
    out.folder = base::path::Dir(out.path);
    out.uiParams = row->UIParams;
    out.startupParams = row->StartupParams;
    struct stat info {};
    if (::stat(out.path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return {out, base::Fail(base::Sprintf("File at path %s does not exist for app with ID %s", out.path, id))};
      }
      return {out, base::Fail(base::Sprintf("stat %s: %s", out.path, std::strerror(errno)))};
    }
    return {out, {}};
  }

  base::Status stopApp(const std::string& id) {
    if (auto st = core::db::SetDrevonAppLaunch(id, false); !st) {
      std::printf("Error during SetDrevonAppLaunch during StopDrevonApp: %s\n", st.error().Text().c_str());
      std::fflush(stdout);
    }
    // Reached even when the flag could not be cleared: the running child ends now, though the row
    // may still mark the app for the next start of the core.
    return send(id, kTerminate);
  }

  // Sends one start after another and returns at the first failed send, leaving the rows after it
  // unstarted. Each send waits for that app's task, so the tasks must exist before this is called.
  base::Status startAllAppsMarkedForLaunching() {
    auto rows = core::db::GetAllLaunchableDrevonApps();
    if (!rows) return base::Fail(rows.error());
    for (const auto& row : *rows) {
      if (!row.Launched) continue;
      if (auto st = send(row.Id, kStartStartup); !st) return st;
    }
    return {};
  }

  void runApp(const std::shared_ptr<App>& app, std::stop_token stop);
};

namespace {

// What one app's task keeps between messages; owned by that task alone.
struct TaskState {
  std::shared_ptr<Child> active;  // the running child, or none
  bool expectedExit = false;      // this task killed the child: its end is no crash
  std::string game;               // the game that names the app; empty when none does
};

}  // namespace

// Handles one message to its end before taking the next, which is why `t` needs no lock although
// all the lambdas below share it. The loop ends on kShutdownTask or when Receive yields nothing.
void Launcher::State::runApp(const std::shared_ptr<App>& app, std::stop_token stop) {
  TaskState t;
  // An app without a game still runs, and its start is pushed and tracked under the empty name;
  // its end is neither pushed nor tracked.
  if (auto it = games.find(app->id); it != games.end()) t.game = it->second.Game;
  const std::string& id = app->id;
  auto self = shared_from_this();

  // Needs a running child. It lets go of the child without waiting for its end; the waiter still
  // reports that end later, and `expectedExit` makes childExited swallow the report instead of
  // restarting the app. `failure` is a format taking the id and the error.
  auto killActive = [&](const char* failure) {
    if (auto st = t.active->cmd->Kill(); !st) base::LogError(failure, id, st.error());
    t.active.reset();
    t.expectedExit = true;
  };

  // kStart passes no arguments, kStartStartup the startup list and kStartUI the UI list. Only
  // kStartUI replaces a running child; the others return before any push or event, so a repeated
  // start is invisible outside.
  auto start = [&](int kind) {
    if (kind == kStartUI && t.active) killActive("Error terminating app %s in order to launch with UI: %s");
    if (t.active) return;  // already running
    auto [resolved, found] = resolve(id);
    // A failed resolve is logged and the sequence goes on with what was found, so the outcome is
    // reported by the same start and waiter steps as any other failed start.
    if (!found) base::LogError("Error getting app path for app %s: %s", id, found.error());
    std::vector<std::string> args;
    if (kind == kStartUI) args = resolved.uiParams;
    if (kind == kStartStartup) args = resolved.startupParams;
    auto child = std::make_shared<Child>();
    child->cmd = std::shared_ptr<executils::Cmd>(s.exec->Command(resolved.path, std::move(args)));
    child->cmd->Dir = resolved.folder;
    // Both branches start the process; the verifier checks and starts in one call, so no separate
    // Start may follow it.
    base::Status started =
        verifiedStarts() ? s.verifier->VerifyExecutableAndStart(*child->cmd, resolved.path, false) : child->cmd->Start();
    // Sent whatever `started` holds: the client hears "launched" for a refused or failed start
    // too.
    push(t.game, true);
    track("Drevon App Started", {{"drevon_app", t.game}, {"is_startup", kind == kStartStartup}});
    if (!started) {
      if (verify_executable::IsVerificationError(started.error())) {
        base::LogError("verification error for %s: %v", t.game, started.error());
      } else {
        base::LogError("Error starting app %s (UI: %d): %s", id, kind == kStartUI ? 1 : 0, started.error());
      }
    }
    // Set for a failed start as well; the waiter's report then clears it through childExited, the
    // same way as for a child that ran.
    t.active = child;
    // The waiter refers to this latch on the stack, so start must not return before the waiter has
    // counted it down; the wait below ensures that.
    std::latch begun(1);
    const bool ran = started.has_value();
    helpers.Start("drevon app " + id + " waiter", [app, child, ran, &begun, self] {
      begun.count_down();
      // Wait is not called on a command that did not start. The substitute error is no ExitError,
      // and that is how childExited tells "never ran" from a crash.
      base::Status outcome = ran ? child->cmd->Wait() : base::Fail("exec: not started");
      {
        std::lock_guard lock(child->mu);
        child->outcome = std::move(outcome);
      }
      self->sendLater(app, kChildExited);
    });
    begun.wait();
  };

  auto childExited = [&] {
    // One kill absorbs one exit report, and clearing the flag makes the next unexpected end count
    // as a crash again.
    if (t.expectedExit) {
      t.expectedExit = false;
      return;
    }
    if (!t.active) return;
    // Moving the child out leaves `t.active` empty, so the restart's kStart is not mistaken for a
    // start while already running.
    std::shared_ptr<Child> child = std::move(t.active);
    std::optional<base::Status> outcome;
    {
      std::lock_guard lock(child->mu);
      outcome = child->outcome;
    }
    if (!outcome) return;
    if (*outcome) {
      sendLater(app, kChildDiedSuccess);
      return;
    }
    // An ExitError means the child ran and ended badly. Exit code 40 leads to a stop, 41 to a log
    // line, and any other, including a death by signal, to a restart.
    const auto* exit = outcome->error().As<executils::ExitError>();
    if (!exit) return;  // the child never ran: nothing to restart
    if (exit->code == kExitStop) {
      sendLater(app, kChildDiedStop);
    } else if (exit->code == kExitDupeInstance) {
      sendLater(app, kChildDiedDupeInstance);
    } else {
      sendLater(app, kChildDiedError);
    }
  };

  // Runs with or without a child. After a clean exit there is nothing left to kill, but the push,
  // the event and the deinitialisation still happen, so the client hears "not launched" twice:
  // once from kChildDiedSuccess and once from here.
  auto terminate = [&] {
    if (t.active) killActive("Error terminating app %s (non-UI launched): %s");
    if (t.game.empty()) return;
    push(t.game, false);
    track("Drevon App Stopped", {{"drevon_app", t.game}, {"reason", "terminate"}});
    // Comes after the kill and the push, on the app's own task, so the next message waits until
    // the callback has returned.
    panicprotection::CallWithPanicProtection(
        [&] {
          if (!s.deinitializeGame) return;
          if (auto st = s.deinitializeGame(t.game); !st) {
            base::LogError("Error deinitializing Vyrel Game %s: %s", t.game, st.error());
          }
        },
        "deinitialize game", false);
  };

  for (;;) {
    auto message = app->queue.Receive(stop);
    if (!message) break;
    const int m = *message;
    base::LogDebug("drevon app %s: message %d", id, m);
    switch (m) {
      case kStart:
      case kStartStartup:
      case kStartUI:
        start(m);
        break;
      case kTerminate:
        terminate();
        break;
      case kChildExited:
        childExited();
        break;
      case kChildDiedSuccess:
        if (!t.game.empty()) push(t.game, false);
        sendLater(app, kTerminate);
        break;
      case kChildDiedError:
        // Restarts with plain kStart whatever the first start was: an app launched with its UI or
        // startup arguments comes back without any. Nothing counts the attempts.
        sendLater(app, kStart, s.restartDelay);
        break;
      case kChildDiedStop:
        // stopApp sends kTerminate to this very queue, so calling it here directly would block the
        // task on itself. As this task is still busy, the "stop" push and event below come out
        // before those of the terminate.
        helpers.Start("drevon app " + id + " stop", [self, id] { (void)self->stopApp(id); });
        if (!t.game.empty()) {
          push(t.game, false);
          track("Drevon App Stopped", {{"drevon_app", t.game}, {"reason", "stop"}});
        }
        break;
      case kChildDiedDupeInstance:
        // Neither the client nor the `launched` flag is told otherwise, so the app still counts as
        // launched through the other instance.
        base::LogInfo("drevon app %s: another instance is already running", id);
        break;
      case kShutdownTask:
        (void)app->queue.Close();
        return;
      default:
        break;  // values above 9 mean nothing
    }
  }
  (void)app->queue.Close();
}

Launcher::Launcher(Services services) : state_(std::make_shared<State>(std::move(services))) {}

// The wait includes the restart delay because a helper may be sleeping through it with a pending
// restart. The shutdown may be a repeat: sends to closed queues fail and their results are
// dropped.
Launcher::~Launcher() {
  (void)ShutdownDrevonApps();
  (void)WaitForTasks(state_->s.restartDelay + std::chrono::seconds(5));
}

base::Status Launcher::Init() {
  std::call_once(state_->initOnce, [this] {
    auto& st = *state_;
    std::vector<vyrel_types::LaunchableDrevonAppMetadata> rows;
    if (auto all = core::db::GetAllLaunchableDrevonApps(); !all) {
      base::LogCritical("Cannot initialize launchable drevon app metadata, err: %s", all.error());
    } else {
      rows = std::move(*all);
    }
    // Must come before the tasks are created below: runApp reads the map without a lock as its
    // first step.
    if (auto games = getVyrelGamesWithLaunchableDrevonAppIds(); !games) {
      base::LogCritical("Unable to get games with launchable drevon apps: %s", games.error());
    } else {
      st.games = std::move(*games);
    }
    {
      // The write lock has to end with this block. startAllAppsMarkedForLaunching takes the read
      // lock on the same thread and would otherwise wait for it forever.
      std::unique_lock lock(st.registryMu);
      for (const auto& row : rows) {
        auto app = std::make_shared<State::App>();
        app->id = row.Id;
        // A strong pointer here would form a cycle, since the state owns the registry, the
        // registry the app, and the app its task. If the state is already gone when the task
        // begins, it ends without taking a message.
        std::weak_ptr<State> weak = state_;
        app->task = panicprotection::CallWithPanicProtectionInNewTask(
            [weak, app](std::stop_token stop) {
              if (auto s = weak.lock()) s->runApp(app, stop);
            },
            "drevon app " + row.Id, false);
        st.registry[row.Id] = app;
      }
    }
    (void)st.startAllAppsMarkedForLaunching();
  });
  return {};
}

// The flag is written first, so no child is started whose launch was not recorded. An id without a
// registry entry gets its error from the send.
base::Status Launcher::LaunchDrevonApp(const std::string& id) {
  if (auto st = core::db::SetDrevonAppLaunch(id, true); !st) return st;
  return state_->send(id, kStart);
}

base::Status Launcher::LaunchDrevonAppUI(const std::string& id) {
  if (auto st = core::db::SetDrevonAppLaunch(id, true); !st) return st;
  return state_->send(id, kStartUI);
}

base::Status Launcher::StopDrevonApp(const std::string& id) { return state_->stopApp(id); }

// The second send is taken only once the terminate has been handled, so the child is killed before
// its task ends. Reversing the two would close the queue with the child still running.
base::Status Launcher::ShutdownDrevonApps() {
  std::shared_lock lock(state_->registryMu);
  for (auto& [id, app] : state_->registry) {
    (void)app->queue.Send(kTerminate);
    (void)app->queue.Send(kShutdownTask);
  }
  return {};
}

// The apps are copied so that the joins run without the registry lock. App tasks are joined before
// the helpers are waited for, because a running app task can still start new ones.
bool Launcher::WaitForTasks(std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<State::App>> apps;
  {
    std::shared_lock lock(state_->registryMu);
    for (auto& [id, app] : state_->registry) apps.push_back(app);
  }
  for (auto& app : apps) app->task.Join();
  return state_->helpers.WaitFor(timeout);
}

std::pair<ResolvedApp, base::Status> Launcher::getLaunchableAppPathAndUIParamsForId(const std::string& id) {
  return state_->resolve(id);
}

// Asks the hub anew on every call and leaves the map held in the state untouched. No hub means an
// empty map and success; a fetch error is checked before the value is looked at.
base::Result<std::map<std::string, vyrel_types::Game>> Launcher::getVyrelGamesWithLaunchableDrevonAppIds() {
  if (!state_->s.hub) return std::map<std::string, vyrel_types::Game>{};
  auto answer = state_->s.hub->Get("vyrel_games_with_launchable_apps");
  if (answer.Err) return base::Fail(base::Errorf("Error during fetch: %w", *answer.Err));
  // Decoded by field tags: an answer that is not an object (an array, a text) is a decoding
  // failure, never an empty map taken for the hub's word.
  gamesAnswer decodedAnswer;
  // An object without the key decodes to an empty map, while an array such as [1, 2] fails.
  base::Status decoded = base::JsonUnmarshal(base::NlohmannDump(answer.Value), decodedAnswer);
  if (!decoded) {
    base::LogError("Error during data conversion: %v", decoded.error());
    return base::Fail(base::Errorf("Error during data conversion: %w", decoded.error()));
  }
  return std::move(decodedAnswer.Map.GamesMap);
}

namespace {

std::mutex processMu;
// Made once and kept for the life of the process: the core's shutdown ends its apps through
// ShutdownDrevonApps, and no exit-time destructor waits for them again.
Launcher* processLauncher = nullptr;  // guarded by processMu

// The pointer may be used after the lock is released because the launcher, once made, is not
// deleted.
Launcher* Current() {
  std::lock_guard lock(processMu);
  return processLauncher;
}

// Same text as the registry's own refusal, so a caller sees no difference between an unknown id
// and a launcher not yet made.
base::Status Unknown(const std::string& id) {
  return base::Fail(base::Sprintf("No launchable app definition with id %s", id));
}

}  // namespace

// A later call returns success and drops its services. The launcher's own Init runs after
// processMu is released, so other operations are not held up while the database, the hub and the
// startup launches take their time.
base::Status Init(Services services) {
  Launcher* launcher = nullptr;
  {
    std::lock_guard lock(processMu);
    if (processLauncher) return {};
    processLauncher = new Launcher(std::move(services));
    launcher = processLauncher;
  }
  return launcher->Init();
}

base::Status LaunchDrevonApp(const std::string& id) {
  auto l = Current();
  return l ? l->LaunchDrevonApp(id) : Unknown(id);
}

base::Status LaunchDrevonAppUI(const std::string& id) {
  auto l = Current();
  return l ? l->LaunchDrevonAppUI(id) : Unknown(id);
}

base::Status StopDrevonApp(const std::string& id) {
  auto l = Current();
  return l ? l->StopDrevonApp(id) : Unknown(id);
}

// Shutting down before Init has nothing to end and so succeeds, unlike the operations that take an
// id.
base::Status ShutdownDrevonApps() {
  auto l = Current();
  return l ? l->ShutdownDrevonApps() : base::Status{};
}

}  // namespace core::models::drevon_app_launch
