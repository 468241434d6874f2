// orvane, the core device service: the process entry, its shutdown stack and signal handler,
// the first phase of start-up and the mode switch. The services phase (services.cpp) builds
// everything else.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/cloud/error_reports/error_reports.h"
#include "core/cmd/orvane/services.h"
#include "core/config/config.h"
#include "core/db/db.h"
#include "core/logger/logger.h"
#include "core/utils/analytics/app_events.h"
#include "core/utils/builtins.h"
#include "core/utils/core_module_ipc/tova_api/http_client.h"
#include "core/utils/oem_detection/oem_detection.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "parenth/environment.h"
#include "parenth/repl.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/shutdown/shutdown.h"
#include "shared/singleinstance/singleinstance.h"

namespace {

// Every guarded panic goes to the error reports, from before main runs.
const bool kPanicReportsHooked = [] {
  panicprotection::SetReportHook(std::make_shared<core::cloud::error_reports::PanicReporter>());
  return true;
}();

// The start-up body, run under panic protection named "main" with re-raise on: a failure raised
// here is logged and reported, and ends the process 3 s later with status 1, without the
// shutdown sequence.
void StartupBody(const std::shared_ptr<shutdown::shutdownStack>& stack) {
  // First phase.
  // 1. Configuration: environment, command line (parsed once) and, from step 5 on, saved rows.
  if (auto st = core::config::Init(); !st) {
    throw std::runtime_error(base::Sprintf("config unable to init: %v", st.error()));
  }
  std::shared_ptr<core::config::ConfigI> config = core::config::Get();
  // 2. The inter-process client cache, and the process-wide 70 s HTTP client through which the
  // hub sub-application views reach plain-HTTP siblings.
  module_ipc::InitClientCache();
  if (auto st = core::utils::core_module_ipc::tova_api::InitSharedHttpClient(); !st) {
    throw std::runtime_error(base::Sprintf("http client unable to init: %v", st.error()));
  }
  // 3. Logging, then error reports: from here on the console shows TRACE and above only with
  // debug logging, and the interpreter's lines also go to its log file. The reporter starts
  // once the console filter is set, so that what its start-up logs (a missing GUID file, say)
  // reaches standard error like every other error, not the interpreter's console.
  core::logger::Init(*config);
  core::cloud::error_reports::Init();
  // 4. "frontend" closes the UI API's listener, which ends the "core main API" task (step 92).
  std::shared_ptr<orvane::CoreMainApi> api = orvane::NewCoreMainApi(config);
  stack->PushTimeout("frontend", shutdown::kDefaultCallbackTimeout, [api] { api->Shutdown(); });
  // 5. The core database, then the saved settings bound to its "application_settings" table:
  // from here on the configuration reads the user's saved values. Without a database the core
  // cannot keep anything, so it stops (Init has logged why).
  if (auto st = core::db::Init(*config); !st) {
    core::logger::Shutdown();
    shutdown::ExitProcess(1);
  }
  auto settings = core::db::NewKeyValueTable("application_settings");
  if (!settings) throw std::runtime_error(base::Sprintf("application settings: %v", settings.error()));
  core::config::InitializeDatabaseSettings(*settings);
  // 6. The process-wide OEM detector: this platform's, which knows no OEM model.
  core::utils::oem_detection::SetOEMDetector(std::make_shared<core::utils::oem_detection::macOEMDetector>());

  // Mode switch, evaluated once in this order.
  if (config->OnUninstall()) {
    // No single-instance check on this path: uninstalling runs beside a running core.
    base::LogDebug("Performing pre-uninstall actions and shutting down");
    orvane::RunUninstallDeviceActions(config);
    stack->Shutdown("uninstall");
    return;
  }
  if (core::config::isInstanceAlreadyRunning(*config)) {
    base::LogDebug("Duplicate instance detected.  It should have started a front end, so it's shutting down");
    // The debug line reaches no console by default: a second start (a console beside a running
    // core too) says why it ends.
    std::fprintf(stderr, "%s\n", singleinstance::DuplicateNotice("orvane").c_str());
    stack->Shutdown("duplicate");
    return;
  }
  // The interpreter and the core's own built-ins (screens, exec, the small utilities), before any
  // device file, support file or game handler is evaluated: in the console as in the service.
  core::utils::InitCoreBuiltins(config->InstallDirPath());
  if (config->StartRepl()) {
    // The console ends the process itself (quit, end of input) without the shutdown stack.
    // The history stays with the user's data, wherever the console was started from.
    parenth::Repl(base::path::Join(config->DataPath(), parenth::kHistoryFileName));
    shutdown::ExitProcess(0);
  }
  if (config->InitOnly()) {
    stack->Shutdown("last 'else' branch in main.go");
    return;
  }
  orvane::RunServices(stack, config, api);
}

}  // namespace

int main() {
  // The per-run core API key leaves the environment before any task exists, so neither a child
  // process nor an environment look-up of game code can see it.
  core::config::TakeCoreApiKeyFromEnvironment();
  // Exceptions escaping a task are logged and reported under the task's name instead of
  // ending the process silently.
  panicprotection::InstallTaskPanicHandler();
  // A reader that goes away (a console piped into another program) makes writes fail with
  // EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);

  // 1-2. The start time (for the "App Stopped" event) and the shutdown stack, first so that every
  // later step can push onto it.
  const base::Time started = base::Time::Now();
  std::shared_ptr<shutdown::shutdownStack> stack = shutdown::NewStackWithConfig({
      .exit = shutdown::ExitProcess,
      .globalTimeout = std::chrono::seconds(10),
      .callbackTimeout = shutdown::kDefaultCallbackTimeout,
      .title = "Drevon",
  });
  // 3. The first interrupt or termination signal is reported as "App Stopped" (before the hub
  // client exists: not sent) and asks for an orderly shutdown, so the devices' shutdown code runs;
  // later ones are absorbed.
  (void)shutdown::RegisterShutdownSignalHandlers(
      [stack, started] {
        auto stopped = core::utils::analytics::AppStopped(started, base::Time::Now(), "signal");
        (void)core::utils::analytics::Track(stopped.Event, stopped.UserID, std::move(stopped.Properties));
        stack->Shutdown("signal");
      });

  // 4. The start-up body. A failure in it ends the process 3 s after it is logged and reported,
  // with status 1 and without the shutdown sequence; it is handled where it is raised, since the
  // services built so far are in use by their tasks and must not be torn down by unwinding.
  panicprotection::RunStartupWithPanicProtection([&] { StartupBody(stack); }, "main",
                                                 [](const std::string& failure) { shutdown::ExitFailedStart("orvane", failure); });

  // 5. Its return ends the process through the stack; logging ends last: the interpreter log is
  // closed and cut, queued lines are written out.
  stack->Shutdown("main fn finished");
  stack->WaitFinished();
  core::logger::Shutdown();
  shutdown::ExitProcess(0);
}
