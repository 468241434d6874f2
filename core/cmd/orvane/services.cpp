// The services phase, step by step. A step whose service is not built yet says so in one line;
// nothing stands in for it.
#include "core/cmd/orvane/services.h"

#include <stdexcept>

#include "core/db/db.h"
#include "core/utils/core_module_ipc/health_check/health_check.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "shared/certificate/certificate.h"
#include "shared/panicprotection/panicprotection.h"

namespace orvane {

namespace tova_api = core::utils::core_module_ipc::tova_api;
namespace health_check = core::utils::core_module_ipc::health_check;

std::shared_ptr<CoreMainApi> NewCoreMainApi() { return std::make_shared<CoreMainApi>(); }

void RunServices(const std::shared_ptr<shutdown::shutdownStack>& stack,
                 const std::shared_ptr<core::config::ConfigI>& config, const std::shared_ptr<CoreMainApi>& api) {
  // Hub clients.
  // 1-2. The clip configuration and database: the clip service is off on this platform.
  // 3. The hub API instance, built even without a hub address.
  auto hub = std::make_shared<tova_api::ApiInstance>(config->TovaServerAddress(), config->TovaTlsCertText(),
                                                     config->TovaApiAuthToken());
  tova_api::SetInstance(hub);
  // 4-8. Core-to-hub calls, clip IPC, user service and analytics, localization and the status
  // bar come with their services.

  // Event buses.
  // 9-13. The event distributor, the in-process event manager, the hub event socket and the hub
  // sub-application and settings services come with the event packages.

  // Device-side services.
  // 14-21. Device images, device service, audio endpoints, wireless status, websocket events,
  // the lighting executor, the power listener and application metadata come with their services.

  // TLS, hub registration and sub-applications.
  // 22. The core's TLS configuration and certificate.
  auto tls = certificate::TlsServerConfig();
  if (!tls) throw std::runtime_error(base::Sprintf("error creating tls config: %s", tls.error()));
  // 23-29. Client management, keyboard region, hub registration, the application version and
  // the sub-application host come with their services.

  // 30-85. Game events, hub event handlers, overlays, device connector and device support,
  // profiles, commands, endpoints, applications and lighting sync come with their services.
  // 86. A start-up leaves no start-up location behind from an earlier run.
  if (auto settings = core::db::NewKeyValueTable("application_settings")) {
    if (auto st = (*settings)->SetStringValue("onStartupLocation", ""); !st) {
      base::LogError("saving onStartupLocation: %v", st.error());
    }
  }

  // Health, analytics, UI API and sub-applications.
  // 87. The hub health monitor, in every environment: a core whose hub stops answering stops too.
  auto monitor = health_check::NewMonitorService(config->TovaServerAddress(), config->TovaTlsCertText(),
                                                 [stack] { stack->Shutdown("health monitor"); });
  monitor->Start();
  // 88-91. Analytics heartbeat, promotions, auto-flatten EQ and the UI API's handlers come with
  // their services.

  // 92. The "core main API" task; re-raise on: a failure of the UI API ends the process.
  base::WaitGroup tasks;
  tasks.Add();
  base::Task mainApi = panicprotection::CallWithPanicProtectionInNewTask(
      [api, &tasks] {
        api->Run();
        tasks.Done();
      },
      "core main API", true);
  // 93-94. "sub_apps" and the "tova host sub application" task come with the sub-application
  // host.

  // 95. The ready watchdog, in production or with a hub address.
  std::unique_ptr<health_check::ReadyWatchdog> watchdog;
  if (config->IsProductionEnv() || !config->TovaServerAddress().empty()) {
    watchdog = std::make_unique<health_check::ReadyWatchdog>(health_check::ReadyWatchdog::Options{
        .CoreAddress = config->EncryptedServerAddress(),
        .CoreCertText = tls->CertText,
        .CoreApiKey = config->CoreApiKey(),
        .Hub = hub,
    });
    watchdog->Start();
  }

  // 96. Wait for the counted tasks, then return to main.
  tasks.Wait();
  // The monitor and the watchdog keep running until the process ends: main now waits for the
  // shutdown stack, and the process ends without destroying them.
  (void)monitor.release();
  (void)watchdog.release();
  mainApi.Join();
}

}  // namespace orvane
