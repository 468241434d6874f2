// Deployment: making a configuration the one its device runs (settings, macro and command
// bindings written through the device handler, the active flag moved), the entry points that
// choose what to deploy, the on-deploy command, the out-of-sync notice of sync devices, and
// deletion.
//
// Locks: a device's deploy lock is held from loading the bindings to the device write (for an
// application device: the write and the activation), so two deploys to one device cannot leave
// the active flag on one configuration while the device runs the other, and their universal
// trigger exchanges with the hub do not interleave. It is released before ActiveConfigChanged,
// the on-deploy command (whose executor may deploy again), the lighting rewrite and analytics.
// Flag moves take the device's configuration lock around their one transaction. Order: deploy
// lock, configuration lock, database; deploy lock, device handler lock.
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/kve_commands.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/device_locks.h"
#include "core/models/macro/macro.h"
#include "core/models/universal_trigger/universal_trigger.h"
#include "core/utils/analytics/configuration_events.h"
#include "core/utils/commandbindings/commandbindings.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::models::configuration {

namespace {

constexpr std::int64_t kApplicationDevice = 6;

// Types 1 and 3 skip the device write of DeployConfiguration and DeployLastDeployedIfActiveChanged
// only while their deploys are disabled.
bool deployBlocked(const domains::Device& device) {
  return (device.DeviceType == 1 || device.DeviceType == 3) && device.IsApplicationDeployDisabled;
}

bool inBootloader(const domains::Device& device) {
  if (device.ConnectedProductId == 0) return false;
  for (const domains::PhysicalDevice& p : device.PhysicalDevices) {
    if (p.ProductId == device.ConnectedProductId) return p.BootloaderMode;
  }
  return false;
}

std::uint32_t Pid(std::int64_t productId) { return static_cast<std::uint32_t>(productId); }

// Flag moves of one device, each one transaction under the device's configuration lock.
base::Status setActive(const domains::Configuration& config) {
  auto lock = ConfigurationLocks().Lock(config.DeviceId);
  return db::SetConfigToActive(config);
}
base::Status setLastDeployed(const domains::Configuration& config, std::int64_t userId) {
  auto lock = ConfigurationLocks().Lock(config.DeviceId);
  return db::SetConfigToBeLastDeployed(config.Id, userId, config.DeviceId);
}

// The package's proxy, for a model without a trigger link.
struct packageTriggers final : universalTriggerService {
  base::Status LoadUniversalTriggersForConfig(const domains::Configuration& config) override {
    return universal_trigger::UniversalTriggerProxy().LoadUniversalTriggersForConfig(config);
  }
};

}  // namespace

base::Status ConfigurationModel::setSyncConfig(const domains::Configuration& config) {
  auto lock = ConfigurationLocks().Lock(config.DeviceId);
  return db::SetConfigSyncConfig(config);
}

// ---- Links -----------------------------------------------------------------------------------

void ConfigurationModel::SetDeviceHandler(std::shared_ptr<core::device::IDeviceHandler> handler) {
  handler_.store(std::move(handler));
}
void ConfigurationModel::SetClientPushes(std::shared_ptr<clientPushes> pushes) { pushes_.store(std::move(pushes)); }
void ConfigurationModel::SetUniversalTriggers(std::shared_ptr<universalTriggerService> triggers) {
  triggers_.store(std::move(triggers));
}
void ConfigurationModel::SetDeviceRewriter(std::shared_ptr<deviceRewriter> rewriter) {
  rewriter_.store(std::move(rewriter));
}
void ConfigurationModel::SetActiveGames(std::shared_ptr<activeGamesService> games) { games_.store(std::move(games)); }
void ConfigurationModel::SetCommandBindingQueue(
    std::shared_ptr<base::Channel<core::utils::commandbindings::CommandBindingChannelType>> queue) {
  queue_.store(std::move(queue));
}

std::shared_ptr<core::device::IDeviceHandler> ConfigurationModel::handler() const {
  auto h = handler_.load();
  return h ? h : core::device::DeviceHandlerInstance();
}

base::Status ConfigurationModel::track(const std::string& event,
                                       const std::map<std::string, nlohmann::json>& properties) {
  std::shared_ptr<analyticsService> analytics = analytics_.load();
  if (!analytics) return {};
  return analytics->Track(event, "", properties);
}

void ConfigurationModel::outOfSyncNotice(std::int64_t deviceId, const std::string& reason) {
  if (auto pushes = pushes_.load()) {
    if (auto st = pushes->ConfigSettingsOutOfSync(deviceId); !st) {
      base::LogDebug("configSettingsOutOfSync for device %d not sent: %s", deviceId, st.error());
    }
  }
  FireDeviceOutOfSync(deviceId, reason);
}

// ---- The sync check and the deploy entry points ----------------------------------------------

base::Status ConfigurationModel::syncCheck(const base::Result<domains::Device>& device, std::int64_t userId,
                                           const domains::Configuration& config) {
  if (!device || device->ConnectedProductId == 0) return {};
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support || !support->SyncDeviceDataEnabled(Pid(device->ConnectedProductId))) return {};
  auto current = db::GetSyncConfigFor(device->Id, userId);
  if (!current) {
    outOfSyncNotice(device->Id, "deploy_desync");
    base::LogDebug("Tried to deploy config %s to sync device %s, but no sync configs were found", config.Name,
                   device->Name);
    return base::Fail(current.error());
  }
  base::LogDebug("Sync config was %s. Now it's %s", current->Name, config.Name);
  (void)setSyncConfig(config);
  return {};
}

base::Status ConfigurationModel::DeployConfiguration(std::string_view configId, std::int64_t userId, std::int64_t mark,
                                                     const std::string& source, const PivraTracking& tracking) {
  auto config = Instance()->FindNonDeleted(configId);
  if (!config) return base::Fail(config.error());
  base::Result<domains::Device> device = findDevice(config->DeviceId);
  if (auto st = syncCheck(device, userId, *config); !st) return st;
  if (mark == 1) {
    if (auto st = setLastDeployed(*config, userId); !st) return st;
  }
  const domains::Device record = device.value_or(domains::Device{});
  if (!deployBlocked(record)) {
    if (auto st = Instance()->DeployToDevice(userId, true, false, source, tracking, *config); !st) return st;
  }
  // A device that is not reachable has nothing to be told.
  if (record.ConnectedProductId != 0) {
    auto [value, err] = handler()->EvalDeviceFunctionWithParams(Pid(record.ConnectedProductId),
                                                                "configuration-deployed", {nlohmann::json(config->Id)});
    if (err) base::LogError("Error telling device %d of the deployed configuration: %s", config->DeviceId, *err);
  }
  return {};
}

base::Status ConfigurationModel::ForceDeployConfiguration(std::string_view configId, std::int64_t userId,
                                                          std::int64_t mark, const std::string& source,
                                                          const PivraTracking& tracking) {
  auto config = Instance()->FindNonDeleted(configId);
  if (!config) return base::Fail(config.error());
  base::Result<domains::Device> device = findDevice(config->DeviceId);
  if (device && device->ConnectedProductId != 0) {
    std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
    if (support && support->SyncDeviceDataEnabled(Pid(device->ConnectedProductId))) (void)setSyncConfig(*config);
  }
  if (mark == 1) {
    if (auto st = setLastDeployed(*config, userId); !st) return st;
  }
  return Instance()->DeployToDevice(userId, true, true, source, tracking, *config);
}

base::Status ConfigurationModel::DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                                 const std::string& source,
                                                                 const PivraTracking& tracking) {
  auto config = db::LastDeployedConfigurationFor(deviceId, userId);
  if (!config) return base::Fail(config.error());
  return Instance()->DeployToDevice(userId, true, false, source, tracking, *config);
}

base::Status ConfigurationModel::ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                                      bool postDeploy, const std::string& source,
                                                                      const PivraTracking& tracking) {
  auto config = db::LastDeployedConfigurationFor(deviceId, userId);
  if (!config) return base::Fail(config.error());
  return Instance()->DeployToDevice(userId, postDeploy, true, source, tracking, *config);
}

base::Status ConfigurationModel::ForceDeployLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                                    bool postDeploy, const std::string& source,
                                                                    const PivraTracking& tracking) {
  auto config = db::LastActiveConfigurationFor(deviceId, userId);
  if (!config) return base::Fail(config.error());
  return Instance()->DeployToDevice(userId, postDeploy, true, source, tracking, *config);
}

base::Status ConfigurationModel::DeployLastDeployedIfActiveChanged(std::int64_t deviceId, std::int64_t userId,
                                                                   const std::string& source,
                                                                   const PivraTracking& tracking) {
  auto config = db::LastDeployedConfigurationFor(deviceId, userId);
  if (!config) return base::Fail(config.error());
  if (config->Active == 1) return {};
  base::Result<domains::Device> device = findDevice(config->DeviceId);
  if (auto st = syncCheck(device, userId, *config); !st) return st;
  if (deployBlocked(device.value_or(domains::Device{}))) return {};
  if (auto st = Instance()->DeployToDevice(userId, true, false, source, tracking, *config); !st) return st;
  if (auto pushes = pushes_.load()) {
    if (auto st = pushes->SwitchConfigEvent(config->DeviceId, config->Id); !st) {
      base::LogDebug("switchConfig for device %d not sent: %s", config->DeviceId, st.error());
    }
  }
  return {};
}

base::Status ConfigurationModel::DeployDefaultIfNothingDeployed(std::int64_t userId, const std::string& source,
                                                                const PivraTracking& tracking) {
  auto devices = db::userDevicesHelper(userId, db::kAllUserDevicesClause);
  if (!devices) return base::Fail(devices.error());
  for (const domains::Device& linked : *devices) {
    if (!findDevice(linked.Id)) {
      base::LogError("Could not find device with id %d, not deploying default", linked.Id);
      continue;
    }
    auto last = db::LastDeployedConfigurationFor(linked.Id, userId);
    if (!last) {
      base::LogError("Sync Cleanup: Could not fetch Last Deployed: %v\r\n", last.error());
      return base::Fail(last.error());
    }
    if (!last->Id.empty()) continue;
    auto fallback = db::GetDefaultConfigFor(userId, linked.Id);
    if (!fallback) {
      base::LogError("Sync Cleanup: Error in fetching Default: %v\r\n", fallback.error());
      return base::Fail(fallback.error());
    }
    if (auto st = Instance()->DeployConfiguration(fallback->Id, userId, 1, source, tracking); !st) {
      base::LogError("Sync Cleanup: Unable to deploy Default after Delete sync: %v\r\n", st.error());
      return st;
    }
  }
  return {};
}

// ---- The device write ------------------------------------------------------------------------

base::Status ConfigurationModel::writeApplication(const domains::Device& device, bool force,
                                                  const domains::Configuration& config) {
  auto lock = DeployLocks().Lock(device.Id);
  if (auto st = handler()->DeployApplication(Pid(device.ProductId), config.Settings, force); !st) return st;
  return setActive(config);
}

base::Status ConfigurationModel::writeDevice(const domains::Device& device, std::int64_t userId, bool postDeploy,
                                             bool force, const domains::Configuration& config) {
  auto lock = DeployLocks().Lock(device.Id);
  auto [macros, macrosRead] = macro::MacroBindingEventsForConfig(config.Id);
  if (!macrosRead) return macrosRead;
  auto commands = db::KveCommandBindingsForConfig(config.Id);
  if (!commands) return base::Fail(commands.error());
  std::shared_ptr<universalTriggerService> triggers = triggers_.load();
  if (!triggers) triggers = std::make_shared<packageTriggers>();
  if (auto st = triggers->LoadUniversalTriggersForConfig(config); !st) return st;

  auto previous = db::LastActiveConfigurationFor(device.Id, userId);
  if (auto st = setActive(config); !st) return st;
  auto written = handler()->DeployToDevice(Pid(device.ConnectedProductId), config.Id, config.Settings, macros,
                                           *commands, postDeploy, force);
  if (!written) {
    // The device still runs what it ran before: that configuration is active again. With none
    // active before, the new one stays active.
    if (previous && !previous->Id.empty()) (void)setActive(*previous);
    return written;
  }
  return {};
}

base::Status ConfigurationModel::DeployToDevice(std::int64_t userId, bool postDeploy, bool force,
                                                const std::string& source, const PivraTracking& tracking,
                                                const domains::Configuration& config) {
  auto device = findDevice(config.DeviceId);
  if (!device) return base::Fail(device.error());
  const bool application = device->DeviceType == kApplicationDevice;
  if (application) {
    if (device->IsApplicationDeployDisabled || !device->SoftwareUpdateURL.empty()) return {};
    if (auto st = writeApplication(*device, force, config); !st) return st;
  } else {
    if (device->Connected == 0 || inBootloader(*device)) return {};
    if (auto st = writeDevice(*device, userId, postDeploy, force, config); !st) return st;
    if (!postDeploy) {
      if (auto support = deviceSupport_.load()) {
        if (auto st = support->ActionIfPostDeployDisabled(Pid(device->ConnectedProductId)); !st) {
          base::LogError("Error running the action for deploys without post-deploy on device %d: %s", device->Id,
                         st.error());
        }
      }
      if (auto games = games_.load()) games->ReinitializeActiveGames();
    }
  }

  FireActiveConfigChanged(config.DeviceId, config.Id);
  if (auto st = Instance()->RunOnDeployKveCommand(config); !st) return st;
  if (!application) {
    if (auto rewriter = rewriter_.load()) {
      for (std::uint32_t handle : device->CurrentDeviceHandles) {
        if (auto st = rewriter->MakeDeviceRewrite(handle); !st) return st;
      }
    }
  }
  base::LogDebug("Deployed config %s for device id %d", config.Name, device->Id);
  if (!source.empty()) {
    auto event = utils::analytics::ConfigurationDeployed(config, source, tracking);
    (void)track(event.Event, event.Properties);
  }
  return {};
}

base::Status ConfigurationModel::RunOnDeployKveCommand(const domains::Configuration& config) {
  auto command = db::FindKveCommandById(config.OnDeployKveCommandId);
  if (!command) return base::Fail(command.error());
  if (command->LocalId == 0) return {};
  auto queue = queue_.load();
  if (!queue) queue = utils::commandbindings::CommandBindingChannel();
  // A closed queue (the executor has shut down) is logged by the put.
  (void)utils::commandbindings::PutCommandBinding(*queue, {command->LocalId, std::nullopt});
  return {};
}

// ---- Deletion --------------------------------------------------------------------------------

base::Status ConfigurationModel::DeleteConfiguration(std::string_view configId, const std::string& source) {
  // The application links live in the hub's profiles: unlinked first, outside the lock. The rows
  // go under the device's configuration lock, so an update's store step cannot write back a row
  // it read before the deletion.
  if (auto st = db::RelinkConfigurationApplications(configId, nullptr); !st) return st;
  {
    auto row = db::FindConfigurationRowById(configId);
    std::unique_lock<std::mutex> lock;
    if (row) lock = ConfigurationLocks().Lock(row->DeviceId);
    if (auto st = db::DeleteConfigurationRows(configId); !st) return st;
  }
  FireConfigDeleted(std::string(configId));
  (void)track("Configuration Deleted", {{"configuration_id", std::string(configId)}, {"source", source}});
  return {};
}

}  // namespace core::models::configuration
