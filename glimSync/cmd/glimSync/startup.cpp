#include "glimSync/cmd/glimSync/startup.h"

#include <atomic>
#include <future>
#include <stdexcept>

#include "glimSync/config/config.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/database.h"
#include "glimSync/db/loadout_presets/loadout_presets.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/error_reports/error_reports.h"
#include "glimSync/logger/logger.h"
#include "glimSync/setting/setting.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "glimSync/utils/localization/localization.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/event_manager.h"
#include "shared/module_ipc/module_ipc.h"

namespace glimSync::cmd {

namespace {

// Written once when the store opens (step 5), read by the exit action from whatever task ends
// the process.
std::atomic<std::shared_ptr<db::Database>> gDatabase;

struct LocalizationIpc final : utils::localization::localizationIpc {
  std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  base::Result<nlohmann::json> GetTovaLocalization() override { return ipc->GetTovaLocalization(); }
};

}  // namespace

void CloseDatabase() {
  if (auto db = gDatabase.load()) db->Close();
}

void Startup(int argc, const char* const* argv, const std::shared_ptr<shutdown::shutdownStack>& stack) {
  // 1. Configuration, which also fixes the API address.
  if (auto st = config::Init(argc, argv); !st) throw std::runtime_error(st.error().Text());
  std::shared_ptr<config::ConfigI> cfg = config::Get();
  // 2. The inter-process client cache starts empty.
  module_ipc::InitClientCache();
  // 3. Outgoing calls, then the hub API client (an address that is no URL stops start-up).
  auto ipc = std::make_shared<utils::glimsync_module_ipc::glimSyncModuleIPC>(cfg);
  auto hubApi = utils::glimsync_module_ipc::tova_api::NewTovaAPIService(cfg->TovaServerAddress(), cfg->TovaTlsCertText(),
                                                                        cfg->TovaApiAuthToken());
  if (!hubApi) throw std::runtime_error(hubApi.error().Text());
  // 4. Error reports and the log: from here on lines pass the configured filters, and every
  // ERROR or CRITICAL line is offered to the reports.
  auto reports = error_reports::errorReports::NewService(*cfg, error_reports::NewUserService(*hubApi));
  if (!reports) throw std::runtime_error(reports.error().Text());
  logger::Init(cfg->DebugLoggingEnabled(), std::make_shared<error_reports::sentryLogger>(*reports));
  // 5. The store: made from the shipped schema on first start. Closed last of all by the stack,
  // and again by the exit action should the stack run out of time.
  auto opened = db::Database::Connect(cfg->DatabaseFile());
  if (!opened) throw std::runtime_error(opened.error().Text());
  std::shared_ptr<db::Database> database = *opened;
  gDatabase.store(database);
  stack->Push("database", [database] { database->Close(); });
  // 6. This process's certificate: the core learns it at registration, the API serves with it.
  auto tls = certificate::TlsServerConfig();
  if (!tls) throw std::runtime_error(base::Sprintf("error creating tls config: %s", tls.error()));
  const bool talkToCore = cfg->IsProductionEnv() || !cfg->DrevonServerAddress().empty();
  // 7. Registration with the core.
  if (talkToCore) {
    if (auto st = ipc->SendWebserverAddressToDrevon(tls->CertText); !st)
      base::LogCritical("Error sending server info to host process: %s", st.error());
  }
  // 8. The hub's socket, with the hub token.
  std::shared_ptr<eventing::eventManager> hub;
  if (auto m = eventing::BuildEventManager(cfg->TovaWsEndpoint(), cfg->TovaTlsCertText(), cfg->TovaApiAuthToken(), true,
                                           [stack] { stack->Shutdown("tova event manager error"); });
      !m) {
    base::LogCritical("Error initializing tova event manager: %s", m.error());
  } else {
    hub = *m;
    if (auto st = hub->ConnectAndRun(); !st) base::LogCritical("Error connecting to tova websocket event server: %s", st.error());
  }
  stack->Push("tovaEventManager", [hub] {
    if (hub) hub->Shutdown();
  });
  // 9. The core's socket: no token, the core API key on the hand-shake. Built last, so it is
  // the process-wide event manager.
  std::shared_ptr<eventing::eventManager> core;
  eventing::ClientOptions coreOptions;
  coreOptions.bearerKey = cfg->CoreApiKey();
  if (auto m = eventing::BuildEventManager(cfg->DrevonWsEndpoint(), cfg->DrevonTlsCertText(), "", true,
                                           [stack] { stack->Shutdown("drevon event manager error"); }, coreOptions);
      !m) {
    base::LogCritical("Error initializing drevon event manager: %s", m.error());
  } else {
    core = *m;
    if (auto st = core->ConnectAndRun(); !st) base::LogCritical("Error connecting to drevon websocket event server: %s", st.error());
  }
  stack->Push("drevonEventManager", [core] {
    if (core) core->Shutdown();
  });
  // 10. App settings on the store.
  auto settings = setting::Service::NewService(setting::NewAppSettings(), setting::NewSettingsStorage(database));
  if (!settings) throw std::runtime_error(settings.error().Text());
  // 11. The configuration tables, the presets and the loadout presets.
  auto configs = std::make_shared<db::configs::service>(database);
  auto presets = std::make_shared<db::presets::service>(database);
  auto loadoutPresets = std::make_shared<db::loadout_presets::service>(database);
  // 12. Localization: the locale-change handler goes on the hub's socket, the only one that
  // carries EVENT_APP_SETTING_CHANGED.
  auto locIpc = std::make_shared<LocalizationIpc>();
  locIpc->ipc = ipc;
  auto localization = utils::localization::service::Initialize(locIpc, hub.get());

  // Stands where the API server's stop will: the first callback of the shutdown releases the
  // start-up sequence, which then returns to the entry.
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  stack->Push("publicapi.TLSServer", [stopped] { stopped->set_value(); });
  // 35. Ready.
  if (talkToCore) {
    if (auto st = ipc->SendAppReadyToDrevon(); !st) base::LogCritical("Error sending Drevon that app is ready: %s", st.error());
  }
  // 36. Wait for the shutdown to begin.
  done.wait();
  (void)localization;
  (void)configs;
  (void)presets;
  (void)loadoutPresets;
}

}  // namespace glimSync::cmd
