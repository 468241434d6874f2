#include "core/cmd/orvane/command_binding_services.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/models/application/application_detector/application_detector.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/drevon_app_launch/drevon_app_launch.h"
#include "core/models/glim_sync/glim_sync.h"
#include "core/models/macro/macro.h"
#include "core/models/user/user.h"
#include "core/utils/commandbindings/binding_execution/apps.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "core/utils/glimsync_executor/executor.h"

namespace orvane {

namespace be = core::utils::commandbindings::binding_execution;

namespace {

class Configurations final : public be::ConfigurationService {
 public:
  base::Status DeployConfiguration(const std::string& id, std::int64_t user, std::int64_t mark,
                                   const std::string& source) override {
    return core::models::configuration::Instance()->DeployConfiguration(id, user, mark, source, std::nullopt);
  }
  base::Result<core::domains::Configuration> FindNonDeleted(const std::string& id) override {
    return core::models::configuration::Instance()->FindNonDeleted(id);
  }
  base::Status UpdateAndDeploy(std::int64_t user, const std::string& source,
                               const core::domains::Configuration& config) override {
    return core::models::configuration::Instance()->UpdateAndDeploy(user, source, std::nullopt, config);
  }
};

class Pushes final : public be::ClientPushes {
 public:
  base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) override {
    return model_.SwitchConfigEvent(deviceId, configId);
  }

 private:
  core::frontend::outgoing::OutgoingModel model_;
};

class Loadouts final : public be::tovaLoadoutsApiService {
 public:
  explicit Loadouts(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> client) : client_(std::move(client)) {}
  base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId) override {
    return client_->AddOrUpdateDrevonConfigToActiveLoadout(deviceId, configId);
  }

 private:
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> client_;
};

class GlimEvents final : public be::glimEventsService {
 public:
  explicit GlimEvents(std::shared_ptr<core::utils::glimsync_executor::RequestService> requests)
      : requests_(std::move(requests)) {}
  void RequestManualConfigDeployment(const std::string& configId) override { requests_->RequestManualConfigDeployment(configId); }

 private:
  std::shared_ptr<core::utils::glimsync_executor::RequestService> requests_;
};

class Games final : public be::GameEvents {
 public:
  void Dispatch(const std::string& game, const std::string& event, parenth::Data* data) override {
    core::game_events::dispatch(game, event, data, true, true, nullptr);
  }
  base::Result<bool> IsGameEnabled(const std::string& game) override {
    auto sandbox = core::game_events::GetSandboxForGame(game);
    if (!sandbox) return std::unexpected(sandbox.error());
    return (*sandbox)->Enabled.load();
  }
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool enabled) override {
    return core::utils::core_module_ipc::InputListenerInstance()->ToggleGameIntegrationGameEnabledInTova(game, enabled);
  }
};

class Handler final : public be::DeviceHandler {
 public:
  base::Status PlayMacro(std::uint32_t pid, const std::vector<be::DeviceEvent>& events) override {
    return core::device::DeviceHandlerInstance()->PlayMacro(pid, events);
  }
};

class Records final : public be::DeviceRecords {
 public:
  explicit Records(std::shared_ptr<core::models::device::DeviceModel> devices) : devices_(std::move(devices)) {}
  base::Result<core::domains::Device> Find(std::int64_t id) override { return devices_->Find(id); }
  base::Result<core::domains::Device> FindByProductId(std::int64_t pid) override { return devices_->FindByProductId(pid); }

 private:
  std::shared_ptr<core::models::device::DeviceModel> devices_;
};

// The process-wide device support, read at each call (it is installed after the executor's
// services are made).
class Support final : public be::deviceSupportWrapper {
 public:
  base::Status WriteToDevice(std::uint32_t pid, std::string_view json, bool force) override {
    auto s = core::device::support::LegacyService();
    if (!s) return base::Fail("device support is not running");
    return s->WriteToDevice(pid, json, force);
  }
  bool DeviceSupportsDirectWrite(std::uint32_t pid) override {
    return Ask([pid](auto& s) { return s.DeviceSupportsDirectWrite(pid); });
  }
  bool DeviceSupportsSingleKeyDirectWrite(std::uint32_t pid) override {
    return Ask([pid](auto& s) { return s.DeviceSupportsSingleKeyDirectWrite(pid); });
  }
  bool DeviceSupportsKeyBlink(std::uint32_t pid) override {
    return Ask([pid](auto& s) { return s.DeviceSupportsKeyBlink(pid); });
  }
  bool DeviceSupportsPlayVibration(std::uint32_t pid) override {
    return Ask([pid](auto& s) { return s.DeviceSupportsPlayVibration(pid); });
  }

 private:
  template <class F>
  static bool Ask(F query) {
    auto s = core::device::support::LegacyService();
    if (!s) return false;
    auto supported = query(*s);
    return supported && *supported;
  }
};

class Macros final : public be::macroWrapper {
 public:
  void StartRecording(std::int64_t timeout, be::RecordedEventHandler onEvent, be::RecordingStoppedHandler onStop) override {
    core::models::macro::StartRecording(timeout, std::move(onEvent), std::move(onStop));
  }
  void StopRecording() override { core::models::macro::StopRecording(); }
  base::Result<std::string> Create(std::int64_t user, const std::string& name, const std::string& events,
                                   const std::string& options) override {
    return core::models::macro::MacroModelInstance()->Create(user, name, events, options);
  }
  base::Status MarkAsNew(const std::string& id) override { return core::models::macro::MacroModelInstance()->MarkAsNew(id); }
};

// The suite's `open` stand-in sits two folders above the core's real installation folder.
std::string OpenStandIn(const core::config::ConfigI& config) {
  std::error_code ec;
  std::filesystem::path core = std::filesystem::canonical(config.InstallDirPath(), ec);
  if (ec) core = config.InstallDirPath();
  return (core.parent_path().parent_path() / "open").string();
}

}  // namespace

be::Services CommandBindingServices(const core::config::ConfigI& config,
                                    std::shared_ptr<core::models::device::DeviceModel> devices,
                                    std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts,
                                    std::shared_ptr<core::utils::glimsync_executor::RequestService> glimRequests) {
  be::Services s;
  s.configurations = std::make_shared<Configurations>();
  s.users = core::models::user::Service();
  s.pushes = std::make_shared<Pushes>();
  s.loadouts = std::make_shared<Loadouts>(std::move(loadouts));
  s.glimEvents = std::make_shared<GlimEvents>(std::move(glimRequests));
  s.games = std::make_shared<Games>();
  s.handler = std::make_shared<Handler>();
  s.devices = std::make_shared<Records>(std::move(devices));
  s.deviceSupport = std::make_shared<Support>();
  s.macros = std::make_shared<Macros>();
  s.apps = be::NewOpenerLauncher(OpenStandIn(config));
  return s;
}

void BindCommandBindingInterfaces(std::shared_ptr<core::models::glim_sync::GlimSyncToggleI> glimSync) {
  auto& slots = be::Installed();
  slots.enableGlimSync.Bind([glimSync] { return glimSync->EnableGlimSync(); });
  slots.disableGlimSync.Bind([glimSync] { return glimSync->DisableGlimSync(); });
  // The launcher's package-level operations: before its start-up step every id is unknown.
  slots.launchDrevonApp.Bind([](const std::string& id) { return core::models::drevon_app_launch::LaunchDrevonApp(id); });
  slots.stopDrevonApp.Bind([](const std::string& id) { return core::models::drevon_app_launch::StopDrevonApp(id); });
  slots.currentWindowTitle.Bind([] { return core::models::application::application_detector::CurrentWindowTitle(); });
}

}  // namespace orvane
