#include "core/cmd/orvane/reelmark_services.h"

#include <stdexcept>

#include "core/config/promos_settings.h"
#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark/promos/promos.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_error_reports/reelmark_error_reports.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "core/reelmark_user/reelmark_user.h"
#include "core/tova_events_reelmark/tova_events_reelmark.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace orvane {

void InitializeReelmarkConfig() {
  namespace rc = core::models::reelmark::reelmark_config;
  auto devices = std::make_shared<core::models::reelmark::multimedia_devices::multimediaDevicesService>();
  if (auto st = rc::Initialize(nullptr, devices); !st) {
    throw std::runtime_error(base::Sprintf("error creating reelmark config : %s", st.error()));
  }
}

void OpenReelmarkDatabase(const core::config::ConfigI& config) {
  if (!config.IsReelmarkSupported()) return;
  auto settings = core::models::reelmark::reelmark_config::Config();
  if (!settings) return;
  if (auto st = core::db_reelmark::Init(settings->DatabaseConfig()); !st) {
    base::LogError("Error initializing reelmark database: %v", st.error());
  }
}

void BuildReelmarkModuleIpc(const std::shared_ptr<core::config::ConfigI>& config) {
  namespace ipc = core::reelmark_module_ipc;
  ipc::InitClientCache();
  ipc::SetInstance(std::make_shared<ipc::ReelmarkModuleIPC>(config->TovaTlsCertText(), config->TovaApiAuthToken(),
                                                            [config] { return config->TovaServerAddress(); }));
}

void InitReelmarkErrorReports() { core::reelmark_error_reports::Init(); }

std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> BuildReelmarkHubClients(
    const core::config::ConfigI& config) {
  namespace clip_api = core::models::reelmark::tova_api;
  std::shared_ptr<clip_api::ApiInstanceI> hub = std::make_shared<clip_api::ApiInstance>(
      config.TovaServerAddress(), config.TovaTlsCertText(), config.TovaApiAuthToken());
  clip_api::SetInstance(hub);
  core::reelmark_localization::Initialize(hub);
  core::reelmark_user::SetService(std::make_shared<core::reelmark_user::UserService>(hub));
  return hub;
}

void RegisterReelmarkUserSessionEvents() {
  // The registrations keep no reference to the service: it holds nothing they use.
  core::tova_events_reelmark::tovaUserSessionEvents().RegisterUserSessionEvents();
}

std::shared_ptr<eventing::eventManager> BuildReelmarkEventSocket(const core::config::ConfigI& config,
                                                                 std::function<void()> onError,
                                                                 const PushShutdown& push) {
  if (!config.IsReelmarkSupported()) return nullptr;
  auto built = core::reelmark_domains::eventing::BuildEventManager(config.TovaWsEndpoint(), config.TovaTlsCertText(),
                                                                   config.TovaApiAuthToken(), true, std::move(onError));
  if (!built) {
    base::LogCritical("Error initializing event manager: %s", built.error());
    return nullptr;
  }
  std::shared_ptr<eventing::eventManager> socket = *built;
  if (auto st = socket->ConnectAndRun(); !st) base::LogCritical("Error connecting to websocket event server: %s", st.error());
  push("reelmarkEventManager", [socket] { socket->Shutdown(); });
  return socket;
}

void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config) {
  auto bases = core::config::ReelmarkPromosBaseUrls(*config);
  BuildReelmarkPromos(config, std::move(bases.test), std::move(bases.normal));
}

void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config, std::string testBase, std::string base) {
  namespace promos = core::reelmark::promos;
  promos::ContentURL url{[config] { return config->UseGiveawaysTestData(); }, std::move(testBase), std::move(base)};
  auto source = promos::NewContentSource(std::move(url));
  if (!source) {
    base::LogError("Error creating the promotions content source: %v", source.error());
    return;
  }
  promos::SetProcessContentSource(std::make_shared<const promos::ContentSource>(std::move(*source)));
}

}  // namespace orvane
