// Updates: storing changes to configurations (the record forms store the record given, the
// closure forms a change made to the row as re-read under the lock), writing the onboard profile
// slot that holds a changed configuration, the settings merge of partial documents that devices
// and generic-property edits produce, the choice of a sync device's sync configuration, and the
// schema migration of every configuration of a user.
//
// Locks: a store step (re-read the row, apply the change, write it in one transaction) holds the
// device's configuration lock and nothing else; the application links live in the hub's profiles
// and are changed outside it. The common update holds the device's deploy lock from the store to
// the onboard write, so concurrent updates of one device store and write onboard in one order;
// analytics, hooks and pushes run after it is released; an update of a configuration in no
// onboard slot takes no deploy lock. Order: deploy lock, configuration lock, database; deploy
// lock, device handler lock.
#include <algorithm>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/device/handler.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/device_locks.h"
#include "core/utils/analytics/configuration_events.h"
#include "core/utils/sync_settings_helper/sync_settings_helper.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::configuration {

namespace {

std::uint32_t ProductPid(std::int64_t productId) { return static_cast<std::uint32_t>(productId); }

std::vector<std::string> appIds(const std::vector<domains::Application>& apps) {
  std::vector<std::string> ids;
  for (const domains::Application& a : apps) ids.push_back(a.Id);
  return ids;
}

// The record form's change: the record given replaces the row (its id and device stay).
ConfigurationChange replaceWith(const domains::Configuration& config) {
  return [&config](domains::Configuration& row) -> base::Status {
    row = config;
    return {};
  };
}

struct declarationSyncSettings final : syncSettingsReader {
  base::Result<std::string> SyncSettings(core::device::support::DeviceDeclaration& decl) override {
    return core::device::support::SyncSettings(decl);
  }
};

base::Status clearSync(const domains::Configuration& config) {
  auto lock = ConfigurationLocks().Lock(config.DeviceId);
  return db::ClearSyncConfigForConfig(config);
}

}  // namespace

void ConfigurationModel::SetSyncSettingsReader(std::shared_ptr<syncSettingsReader> reader) {
  syncReader_.store(std::move(reader));
}

// ---- The store step --------------------------------------------------------------------------

base::Result<ConfigurationModel::storedChange> ConfigurationModel::storeChange(
    std::string_view configId, const ConfigurationChange& change, const std::vector<domains::Application>* links) {
  // Outside the lock: reading and changing application links calls the hub.
  auto first = links ? db::FindConfigurationRowById(configId) : db::FindConfigurationById(configId, false);
  if (!first) return std::unexpected(first.error());
  if (links) {
    if (auto st = db::RelinkConfigurationApplications(configId, links); !st) return std::unexpected(st.error());
  }
  storedChange out;
  {
    auto lock = ConfigurationLocks().Lock(first->DeviceId);
    auto row = db::FindConfigurationRowById(configId);
    if (!row) return std::unexpected(row.error());
    row->Applications = links ? *links : first->Applications;
    out.before = *row;
    if (auto st = change(*row); !st) return std::unexpected(st.error());
    row->Id = out.before.Id;
    row->DeviceId = out.before.DeviceId;
    if (auto st = db::UpdateConfigurationRows(*row); !st) return std::unexpected(st.error());
    out.after = std::move(*row);
  }
  if (out.before.Mutable != 1) {
    // An immutable row keeps its name and documents: the hook and the onboard write see what is
    // stored.
    out.after.Name = out.before.Name;
    out.after.Settings = out.before.Settings;
    out.after.UndeployedSettings = out.before.UndeployedSettings;
  }
  FireConfigModified(out.before.DeviceId, out.before.Id, out.before.Settings, out.before.UndeployedSettings,
                     out.after.Settings, out.after.UndeployedSettings);
  if (!links && appIds(out.after.Applications) != appIds(out.before.Applications)) {
    if (auto st = db::RelinkConfigurationApplications(configId, &out.after.Applications); !st) {
      return std::unexpected(st.error());
    }
  }
  return out;
}

base::Status ConfigurationModel::UpdateNoOnboardWrite(const std::string&, const domains::Configuration& config) {
  auto stored = storeChange(config.Id, replaceWith(config), &config.Applications);
  if (!stored) return base::Fail(stored.error());
  return {};
}

// ---- The common update -----------------------------------------------------------------------

base::Status ConfigurationModel::writeOnboard(bool writeAlways, std::uint32_t pid, const storedChange& stored) {
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  auto slot = support->GetOnboardProfileSlot(pid, stored.after.Id);
  if (!slot) return {};
  nlohmann::json next;
  if (auto st = base::JsonUnmarshal(stored.after.Settings, next); !st) return st;
  if (!writeAlways && !stored.before.Settings.empty()) {
    nlohmann::json previous;
    if (auto st = base::JsonUnmarshal(stored.before.Settings, previous); !st) return st;
    if (previous == next) return {};
  }
  auto [value, err] = handler()->EvalDeviceFunctionWithParams(
      pid, "write-onboard-profile", {nlohmann::json(*slot), nlohmann::json(stored.after.Id), std::move(next)});
  if (err) return base::Fail(*err);
  return {};
}

base::Status ConfigurationModel::commonUpdate(bool writeAlways, const std::string& source, std::string_view configId,
                                              std::int64_t deviceId, const ConfigurationChange& change,
                                              const std::vector<domains::Application>* links) {
  if (deviceId == 0) {
    auto stored = Instance()->Find(configId);
    deviceId = stored ? stored->DeviceId : 0;
  }
  auto device = findDevice(deviceId);
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  const std::uint32_t pid = device ? ProductPid(device->ConnectedProductId) : 0;
  const bool onboard = pid != 0 && support && support->OnboardProfileEnabled(pid);

  // Only an update with an onboard slot to write takes the deploy lock: one without is a store
  // step and nothing else, so it may run where the device handler's lock is held (the onboard
  // import of a linked device creates its configurations there), which the deploy lock must
  // never be taken after.
  const bool slotted = onboard && support->GetOnboardProfileSlot(pid, std::string(configId)).has_value();
  base::Result<storedChange> stored;
  base::Status written;
  {
    std::unique_lock<std::mutex> lock;
    if (slotted) lock = DeployLocks().Lock(deviceId);
    stored = storeChange(configId, change, links);
    if (!stored) return base::Fail(stored.error());
    if (slotted) written = writeOnboard(writeAlways, pid, *stored);
  }
  if (!source.empty()) {
    auto properties = utils::analytics::ConfigurationProperties(stored->after, source);
    properties["device_id"] = deviceId;
    (void)track("Configuration Updated", properties);
  }
  return written;
}

base::Status ConfigurationModel::Update(const std::string& source, const domains::Configuration& config) {
  return commonUpdate(true, source, config.Id, config.DeviceId, replaceWith(config), &config.Applications);
}

base::Status ConfigurationModel::UpdateWith(const std::string& source, std::string_view configId,
                                            ConfigurationChange change) {
  return commonUpdate(true, source, configId, 0, change, nullptr);
}

base::Status ConfigurationModel::UpdateOnlyOnboardWriteIfSettingsChanged(const std::string& source,
                                                                        const domains::Configuration& config) {
  return commonUpdate(false, source, config.Id, config.DeviceId, replaceWith(config), &config.Applications);
}

base::Status ConfigurationModel::UpdateAndDeploy(std::int64_t userId, const std::string& source,
                                                 const PivraTracking& tracking, const domains::Configuration& config) {
  if (auto st = commonUpdate(true, source, config.Id, config.DeviceId, replaceWith(config), &config.Applications);
      !st) {
    base::LogError("Unable to update configuration %s: %s", config.Id, st.error());
    return st;
  }
  return Instance()->DeployConfiguration(config.Id, userId, 1, source, tracking);
}

base::Status ConfigurationModel::UpdateAndDeployWith(std::int64_t userId, const std::string& source,
                                                     const PivraTracking& tracking, std::string_view configId,
                                                     ConfigurationChange change) {
  if (auto st = commonUpdate(true, source, configId, 0, change, nullptr); !st) {
    base::LogError("Unable to update configuration %s: %s", configId, st.error());
    return st;
  }
  return Instance()->DeployConfiguration(configId, userId, 1, source, tracking);
}

base::Status ConfigurationModel::pushSettingsChanged(const std::string& changedSettings, std::string_view configId) {
  std::shared_ptr<clientPushes> pushes = pushes_.load();
  if (!pushes) return {};
  return pushes->ConfigSettingsChanged({changedSettings, std::string(configId)});
}

base::Status ConfigurationModel::UpdateAndDeployFromGenericPropertiesChange(std::int64_t userId,
                                                                           const std::string& changedSettings,
                                                                           const std::string& source,
                                                                           const PivraTracking& tracking,
                                                                           const domains::Configuration& config) {
  if (auto st = Instance()->UpdateAndDeploy(userId, source, tracking, config); !st) {
    base::LogError("Unable to update and deploy configuration %s: %s", config.Id, st.error());
    return st;
  }
  return pushSettingsChanged(changedSettings, config.Id);
}

base::Status ConfigurationModel::UpdateAndDeployFromGenericPropertiesChangeWith(
    std::int64_t userId, const std::string& changedSettings, const std::string& source, const PivraTracking& tracking,
    std::string_view configId, ConfigurationChange change) {
  if (auto st = Instance()->UpdateAndDeployWith(userId, source, tracking, configId, std::move(change)); !st) {
    base::LogError("Unable to update and deploy configuration %s: %s", configId, st.error());
    return st;
  }
  return pushSettingsChanged(changedSettings, configId);
}

// ---- Documents -------------------------------------------------------------------------------

base::Status ConfigurationModel::UpdateConfigurationSettingsWith(std::string_view configId, SettingsChange change) {
  auto first = db::FindConfigurationRowById(configId);
  if (!first) return base::Fail(first.error());
  std::string before, undeployed, after;
  {
    auto lock = ConfigurationLocks().Lock(first->DeviceId);
    auto row = db::FindConfigurationRowById(configId);
    if (!row) return base::Fail(row.error());
    auto next = change(row->Settings);
    if (!next) return base::Fail(next.error());
    if (auto st = db::UpdateConfigurationSettings(configId, *next); !st) return st;
    before = std::move(row->Settings);
    undeployed = std::move(row->UndeployedSettings);
    after = std::move(*next);
  }
  FireConfigModified(first->DeviceId, std::string(configId), before, undeployed, after, undeployed);
  return {};
}

base::Status ConfigurationModel::UpdateConfigurationSettings(std::string_view configId, const std::string& settings) {
  return UpdateConfigurationSettingsWith(configId, [&settings](const std::string&) -> base::Result<std::string> {
    return settings;
  });
}

base::Status ConfigurationModel::SetUndeployedSettings(std::string_view undeployedSettings, std::string_view configId) {
  auto first = db::FindConfigurationRowById(configId);
  if (!first) return db::UpdateUndeployedSettings(undeployedSettings, configId);  // the store reports it
  auto lock = ConfigurationLocks().Lock(first->DeviceId);
  return db::UpdateUndeployedSettings(undeployedSettings, configId);
}

base::Status ConfigurationModel::settingsMerge(const std::string& changedSettings, bool notify,
                                               const domains::Configuration& config) {
  // Merged into the row as it stands under the lock, so concurrent patches never lose one another.
  auto st = Instance()->UpdateConfigurationSettingsWith(
      config.Id, [&changedSettings](const std::string& settings) -> base::Result<std::string> {
        auto [merged, mergedOk] = utils::sync_settings_helper::MergeJSONStrings(changedSettings, settings);
        if (!mergedOk) return std::unexpected(mergedOk.error());
        return merged;
      });
  if (!st) return st;
  if (!notify) return {};
  return pushSettingsChanged(changedSettings, config.Id);
}

base::Status ConfigurationModel::deviceUpdateStore(const std::string& changedSettings,
                                                   const domains::Configuration& config) {
  if (auto st = settingsMerge(changedSettings, true, config); !st) return st;
  auto device = findDevice(config.DeviceId);
  if (!device) return base::Fail(device.error());
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support) return {};
  return support->UpdateDeviceCachedSettings(ProductPid(device->ConnectedProductId), changedSettings);
}

base::Status ConfigurationModel::UpdateConfigSettingsFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                                     const std::string& changedSettings) {
  auto config = db::GetSyncConfigFor(deviceId, userId);
  if (!config) return base::Fail(config.error());
  return deviceUpdateStore(changedSettings, *config);
}

base::Status ConfigurationModel::UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t, std::int64_t,
                                                                         std::string_view configId,
                                                                         const std::string& changedSettings) {
  auto config = Instance()->Find(configId);
  if (!config) return base::Fail(config.error());
  return deviceUpdateStore(changedSettings, *config);
}

// ---- Sync devices ----------------------------------------------------------------------------

base::Result<std::string> ConfigurationModel::deviceSyncSettings(std::uint32_t productId) {
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  base::Result<std::shared_ptr<core::device::support::DeviceDeclaration>> decl =
      support ? support->GetDeviceWithPID(productId) : base::Fail("no device support");
  if (!decl || !*decl) return base::Fail(base::Sprintf("couldn't load device with product id: %d", productId));
  std::shared_ptr<syncSettingsReader> reader = syncReader_.load();
  if (!reader) reader = std::make_shared<declarationSyncSettings>();
  return reader->SyncSettings(**decl);
}

base::Status ConfigurationModel::UpdateFromSyncConfig(std::uint32_t productId, std::int64_t, std::int64_t,
                                                      std::string_view configId, bool notify) {
  auto config = Instance()->Find(configId);
  if (!config) return base::Fail(config.error());
  auto settings = deviceSyncSettings(productId);
  if (!settings) return base::Fail(settings.error());
  base::LogDebug("Device Settings:\n%s\n\n\n", *settings);
  return settingsMerge(*settings, notify, *config);
}

base::Status ConfigurationModel::UpdateConfigSettingsFromSync(std::uint32_t productId, std::int64_t deviceId,
                                                              std::int64_t userId) {
  auto configs = Instance()->ConfigurationsForDevice(userId, deviceId);
  if (!configs) return base::Fail(configs.error());
  if (configs->size() != 1) return matchSyncConfiguration(std::move(*configs), productId, userId, deviceId);
  const domains::Configuration& only = configs->front();
  if (auto st = Instance()->UpdateFromSyncConfig(productId, deviceId, userId, only.Id, true); !st) {
    base::LogError("Error syncing up with device %d. Config %s. Error: %s", deviceId, only.Id, st.error());
    return st;
  }
  if (auto st = setSyncConfig(only); !st) return st;
  return Instance()->DeployConfiguration(only.Id, userId, 1, "device", std::nullopt);
}

base::Status ConfigurationModel::matchSyncConfiguration(std::vector<domains::Configuration> configs,
                                                        std::uint32_t productId, std::int64_t userId,
                                                        std::int64_t deviceId) {
  auto settings = deviceSyncSettings(productId);
  if (!settings) return base::Fail(settings.error());
  // The current sync configuration first, the others in name order.
  std::stable_partition(configs.begin(), configs.end(),
                        [](const domains::Configuration& c) { return c.SyncConfig == 1; });
  base::Status cleared;
  for (const domains::Configuration& c : configs) {
    auto same = utils::sync_settings_helper::DeepCompareJSONString(*settings, c.Settings, false);
    if (!same) {
      base::LogError("Error syncing up device with multiple configs: %s", same.error());
      return base::Fail(same.error());
    }
    if (*same) {
      if (auto st = setSyncConfig(c); !st) return st;
      base::LogInfo("Config %s and device id %d are synced!\n\n\n", c.Name, deviceId);
      return Instance()->DeployConfiguration(c.Id, userId, 1, "device", std::nullopt);
    }
    base::LogError("Config %s and device id %d are NOT SYNCED :(\n\n\n", c.Name, deviceId);
    cleared = clearSync(c);
    if (!cleared) base::LogError("Error %s", cleared.error());
  }
  base::LogError("Sync device not syncing, because no configs match");
  outOfSyncNotice(deviceId, "newly_dysnced");
  return cleared;
}

// ---- Migration of every configuration --------------------------------------------------------

base::Status ConfigurationModel::updateConfigsForDevice(std::int64_t userId, std::int64_t deviceId) {
  auto configs = Instance()->ConfigurationsForDevice(userId, deviceId);
  if (!configs) return base::Fail(configs.error());
  std::shared_ptr<IMigrationModel> migrations = Migrations();
  if (!migrations) return {};
  base::Status first;
  for (const domains::Configuration& c : *configs) {
    auto st = migrations->UpdateConfiguration(c);
    if (!st && first) first = base::Fail(base::Sprintf("error during migration of config %s: %s", c.Name, st.error()));
  }
  return first;
}

base::Status ConfigurationModel::UpdateAllConfigurations(std::int64_t userId) {
  auto devices = db::userDevicesHelper(userId, db::kAllUserDevicesClause);
  if (!devices) return base::Fail(devices.error());
  for (const domains::Device& d : *devices) {
    if (auto st = updateConfigsForDevice(userId, d.Id); !st) return st;
  }
  return {};
}

}  // namespace core::models::configuration
