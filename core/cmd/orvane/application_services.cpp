// The application-side services' links to the core's own services.
#include "core/cmd/orvane/application_services.h"

#include "core/cloud/installation.h"
#include "core/cloud/models/segment/segment.h"
#include "core/device/driver/real_driver.h"
#include "core/device/handler.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/game_events/dispatch.h"
#include "core/models/device/device.h"
#include "core/models/device/jobs.h"
#include "core/models/drevon_app_launch/drevon_app_launch.h"
#include "core/models/user/user.h"
#include "core/tova_settings_core/tova_settings_core.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/league_of_legends/league_of_legends.h"
#include "core/utils/version/version.h"
#include "lib/base/log.h"

#ifndef KV_CORE_WEBSITE
#define KV_CORE_WEBSITE ""
#endif
#ifndef KV_CORE_DISCORD_CLIENT_ID
#define KV_CORE_DISCORD_CLIENT_ID ""
#endif

namespace orvane {

namespace app_metadata = core::models::app_metadata;
namespace application_detector = core::models::application::application_detector;
namespace discord_devices = core::utils::discord_devices;

namespace {

// The installation record from the process's services, sent by the analytics client.
struct InstallationReport final : app_metadata::InstallationInfoSource, app_metadata::InstallInfoSender {
  base::Result<core::cloud::InstallationInfo> GetInstallationInfo() override { return core::cloud::GetInstallationInfo(); }
  base::Status SendInstallInfo(const core::cloud::InstallationInfo& info) override {
    return core::cloud::models::segment::SendInstallInfo(info);
  }
};

// The device poll jobs, as the process's job executor runs them once it exists (step 61).
struct DevicePollJobs final : application_detector::DeviceSignal {
  void SignalDevice(std::uint32_t connectedProductId, bool value) override {
    if (auto jobs = core::models::device::ProcessJobExecutor()) {
      jobs->SignalDevice(connectedProductId, value);
    } else {
      base::LogDebug("No device poll jobs yet to signal");
    }
  }
};

std::function<base::Result<std::vector<core::domains::Device>>(std::int64_t)> UserDevicesOf(
    std::shared_ptr<core::models::device::DeviceModel> records) {
  return [records](std::int64_t userId) { return records->UserDevices(userId); };
}

// "LeagueofLegends" in front starts the process's League of Legends poller (made on its first
// start), on the detector's task.
struct LeagueClientStart final : application_detector::LeaguePoller {
  void Start() override { core::utils::league_of_legends::Start(); }
};

// The detector as the hub's foreground events reach it.
struct ForegroundEvents final : core::tova_events::ApplicationDetector {
  explicit ForegroundEvents(std::shared_ptr<application_detector::applicationDetectorService> d) : detector(std::move(d)) {}
  void ApplicationChangeDetected(const std::string& path, std::uint32_t pid, std::uint32_t hwnd) override {
    detector->ApplicationChangeDetected(path, pid, hwnd);
  }
  std::shared_ptr<application_detector::applicationDetectorService> detector;
};

}  // namespace

std::shared_ptr<app_metadata::AppMetadata> BuildAppMetadata(std::shared_ptr<const core::config::ConfigI> config,
                                                            std::shared_ptr<core::utils::version::IVersionUtils> versions,
                                                            std::shared_ptr<core::models::device::DeviceModel> records) {
  app_metadata::Services s;
  s.versions = std::move(versions);
  s.users = core::models::user::Service();
  s.deviceMetadata = [records](std::int64_t userId) -> base::Result<std::vector<core::domains::DeviceMetadata>> {
    auto got = records->GetDeviceMetadata(userId);
    if (!got.ok()) return base::Fail(*got.err);
    return std::move(got.value);
  };
  s.config = std::move(config);
  auto report = std::make_shared<InstallationReport>();
  s.installationInfo = report;
  s.installInfo = report;
  auto metadata = std::make_shared<app_metadata::AppMetadata>(std::move(s));
  app_metadata::SetInstance(metadata);
  (void)metadata->Initialize();
  return metadata;
}

ForegroundApplications BuildForegroundApplications(std::shared_ptr<core::models::device::DeviceModel> records) {
  ForegroundApplications out;
  discord_devices::Services ds;
  ds.users = core::models::user::Service();
  ds.userDevices = UserDevicesOf(records);
  ds.handler = core::device::DeviceHandlerInstance();
  ds.driver = core::device::driver::TheRealDriver();
  discord_devices::Options options;
  options.website = KV_CORE_WEBSITE;
  options.clientId = KV_CORE_DISCORD_CLIENT_ID;
  out.discord = std::make_shared<discord_devices::service>(std::move(ds), std::move(options));

  application_detector::Services as;
  as.users = core::models::user::Service();
  as.userDevices = UserDevicesOf(records);
  as.signal = std::make_shared<DevicePollJobs>();
  as.discord = out.discord;
  as.leaguePoller = std::make_shared<LeagueClientStart>();
  out.detector = std::make_shared<application_detector::applicationDetectorService>(std::move(as));
  application_detector::SetInstance(out.detector);
  out.foregroundEvents = std::make_shared<ForegroundEvents>(out.detector);
  return out;
}

void StartApplicationDetection(application_detector::applicationDetectorService& detector) {
  detector.SetDebounce(std::chrono::milliseconds(0));
  detector.StartAppNameChannelJob();
}

std::shared_ptr<core::models::application::settingsService> ApplicationsHubSettings(
    std::shared_ptr<core::tova_settings_core::service> settings) {
  struct View final : core::models::application::settingsService {
    explicit View(std::shared_ptr<core::tova_settings_core::service> s) : settings(std::move(s)) {}
    base::Result<bool> Bool(const std::string& key) override { return settings->Bool(key); }
    std::shared_ptr<core::tova_settings_core::service> settings;
  };
  return std::make_shared<View>(std::move(settings));
}

void InitCompanionApps(const std::shared_ptr<shutdown::shutdownStack>& stack, std::shared_ptr<const core::config::ConfigI> config,
                       std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub,
                       std::shared_ptr<core::utils::analytics::Tracker> analytics) {
  namespace launch = core::models::drevon_app_launch;
  launch::Services s;
  s.config = std::move(config);
  s.hub = std::move(hub);
  s.tracker = std::move(analytics);
  s.pushLaunchedChanged = [](const std::string& game, bool launched) {
    return core::frontend::outgoing::OutgoingModel().LaunchableDrevonAppLaunchedChanged(game, launched);
  };
  s.deinitializeGame = [](const std::string& game) { return core::game_events::DeinitializeGame(game); };
  (void)launch::Init(std::move(s));
  stack->PushTimeout("appLaunch", shutdown::kDefaultCallbackTimeout, [] {
    if (auto st = launch::ShutdownDrevonApps(); !st) base::LogError("error shutting down drevon apps: %v", st.error());
  });
}

}  // namespace orvane
