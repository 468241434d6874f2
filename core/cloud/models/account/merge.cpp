// Merging the service's answer into the core database: the full sync (macros, device links and
// configurations under the service's ids, active ones deployed, then a Default for every device
// left with nothing deployed) and the targeted syncs, which only record the service's time stamps.
// Nothing is undone on a failure: rows written before it stay written.
#include <nlohmann/json.hpp>

#include "core/cloud/models/account/account.h"
#include "core/db/bindings.h"
#include "core/db/cloud.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/macros.h"
#include "core/db/user_devices.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/models/configuration/configuration.h"
#include "core/models/macro/macro.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::cloud::models::account {

namespace configuration = core::models::configuration;

namespace {

const std::string kSource(kSyncSource);

// The product id device functions of a device are evaluated on.
std::uint32_t FunctionProductId(const domains::Device& device) {
  return static_cast<std::uint32_t>(device.ConnectedProductId != 0 ? device.ConnectedProductId : device.ProductId);
}

base::Result<nlohmann::json> EvalWith(core::device::IDeviceHandler& handler, std::uint32_t pid, const std::string& name,
                                      std::vector<nlohmann::json> params) {
  auto [value, err] = params.empty() ? handler.EvalDeviceFunction(pid, name)
                                     : handler.EvalDeviceFunctionWithParams(pid, name, params);
  if (err) return base::Fail(*err);
  // The GUID steps need a value: without one (the function could not run on this device) the
  // settings would be replaced by nothing.
  if (!value || value->is_null()) return base::Fail(base::Sprintf("device function %s gave no value", name));
  return std::move(*value);
}

base::Result<nlohmann::json> DecodeSettings(const std::string& text) {
  nlohmann::json out;
  if (auto st = base::JsonUnmarshal(text, out); !st) return base::Fail(st.error());
  return out;
}

base::Result<std::string> AssignGuid(core::device::IDeviceHandler& handler, std::uint32_t pid, nlohmann::json settings,
                                     nlohmann::json guid) {
  auto assigned = EvalWith(handler, pid, "assign_new_guid", {std::move(settings), std::move(guid)});
  if (!assigned) return base::Fail(base::Sprintf("Error assigning new guid to dest: %s", assigned.error().Text()));
  auto text = base::JsonMarshal(*assigned);
  if (!text) return base::Fail(base::Sprintf("Error marshalling new settings json: %s", text.error().Text()));
  return *text;
}

const Configuration* extractConfig(const std::string& configId, const Account& answer) {
  base::LogDebug("Searching for Config: %v", configId);
  for (const auto& device : answer.Devices) {
    for (const auto& config : device.Configurations) {
      base::LogDebug("Checking: %v", config.Id);
      if (config.Id == configId) return &config;
    }
  }
  return nullptr;
}

const Device* extractDevice(std::int64_t deviceId, const Account& answer) {
  base::LogDebug("Searching for device: %v", deviceId);
  for (const auto& device : answer.Devices) {
    if (device.Id == deviceId) return &device;
  }
  return nullptr;
}

}  // namespace

base::Result<std::string> newGUID(core::device::IDeviceHandler& handler, const std::string& settings,
                                  std::uint32_t productId) {
  auto decoded = DecodeSettings(settings);
  if (!decoded) return base::Fail(base::Sprintf("Error unmarshalling in config: %s", decoded.error().Text()));
  auto guid = EvalWith(handler, productId, "generate_new_guid", {});
  if (!guid) return base::Fail(base::Sprintf("Error getting config guid from in: %s", guid.error().Text()));
  return AssignGuid(handler, productId, std::move(*decoded), std::move(*guid));
}

base::Result<std::string> copyGUID(core::device::IDeviceHandler& handler, const std::string& stored,
                                   const std::string& cloud, std::uint32_t productId) {
  auto source = DecodeSettings(stored);
  if (!source) return base::Fail(base::Sprintf("Error unmarshalling source config: %s", source.error().Text()));
  auto dest = DecodeSettings(cloud);
  if (!dest) return base::Fail(base::Sprintf("Error unmarshalling dest config: %s", dest.error().Text()));
  auto guid = EvalWith(handler, productId, "get_guid_from_settings", {std::move(*source)});
  if (!guid) return base::Fail(base::Sprintf("Error getting config guid from source: %s", guid.error().Text()));
  return AssignGuid(handler, productId, std::move(*dest), std::move(*guid));
}

std::shared_ptr<configuration::IConfigurationModel> AccountSynchronizerStruct::configurations() const {
  return s_.configurations ? s_.configurations : configuration::Instance();
}

std::shared_ptr<core::device::IDeviceHandler> AccountSynchronizerStruct::handler() const {
  return s_.handler ? s_.handler : core::device::DeviceHandlerInstance();
}

base::Status AccountSynchronizerStruct::syncFullAccount(const Account& answer, std::int64_t userId) {
  base::LogInfo("cloud/syncFullAccount: syncing full account for user %v", userId);
  auto merged = syncAccount(userId, answer);
  if (!merged) {
    base::LogError("cloud/syncFullAccount: error calling syncAccount: %v", merged.error());
    (void)writeSyncInfoToDB(userId, base::Error("Could not sync account"), true);
  } else {
    recordSuccess(userId, answer, true);
    base::LogInfo("cloud/syncFullAccount: done syncing full account for user %v", userId);
  }
  sanifyConfigurations(userId);
  return merged;
}

void AccountSynchronizerStruct::recordSuccess(std::int64_t userId, const Account& answer, bool fullSync) {
  (void)writeSyncInfoToDB(userId, std::nullopt, fullSync);
  if (auto st = db::StoreCloudLastUpdatedAt(userId, answer.metadata.UpdatedAt); !st) {
    base::LogError("cloud: error storing the cloud time stamp of user %v: %v", userId, st.error());
  }
}

void AccountSynchronizerStruct::sanifyConfigurations(std::int64_t userId) {
  base::LogInfo("cloud: Checking if configs are sane");
  if (auto st = configurations()->DeployDefaultIfNothingDeployed(userId, kSource, std::nullopt); !st) {
    base::LogError("cloud: error deploying default configurations: %v", st.error());
  }
}

base::Status AccountSynchronizerStruct::syncAccount(std::int64_t userId, const Account& answer) {
  base::LogInfo("cloud/syncAccount: syncing account for user %v", userId);

  // syncMacros
  base::LogInfo("cloud/syncMacros: syncing macros for user %v", userId);
  bool macrosChanged = false;
  for (const auto& macro : answer.Macros) {
    auto changed = updateMacroInDB(userId, macro);
    if (!changed) {
      base::LogError("cloud/syncMacros: error updating macro %s in db: %v", macro.Id, changed.error());
      base::LogError("cloud/syncAccount: error syncing macros: %v", changed.error());
      return base::Fail(changed.error());
    }
    macrosChanged = macrosChanged || *changed;
  }
  base::LogInfo("cloud/syncMacros: done syncing macros for user %v", userId);

  for (const auto& device : answer.Devices) {
    if (auto st = syncUserDevice(userId, device); !st) {
      base::LogError("cloud/syncAccount: error syncing user device %v: %v", device.Id, st.error());
      return st;
    }
    for (const auto& config : device.Configurations) {
      if (auto st = updateConfigInDB(userId, device.Id, macrosChanged, config); !st) {
        base::LogError("cloud/syncAccount: error updating configuration %v for device %v in db: %v", config.Id,
                       device.Id, st.error());
        return st;
      }
    }
  }
  base::LogInfo("cloud/syncAccount: done syncing account for user %v", userId);
  return {};
}

base::Result<bool> AccountSynchronizerStruct::updateMacroInDB(std::int64_t userId, const domains::Macro& macro) {
  base::LogInfo("cloud/updateMacroInDB: updating macro %+v for user %v", macro.Id, userId);
  auto macros = s_.macros ? s_.macros : core::models::macro::MacroModelInstance();

  domains::Macro stored;
  if (auto found = macros->Find(macro.Id)) {
    stored = *found;
  } else {
    base::LogError("cloud/updateMacroInDB: error finding macro with id %v: %v", macro.Id, found.error());
  }
  if (stored.Id.empty()) {
    auto created = macros->Create(userId, macro.Name, macro.Events, macro.RecordingOptions);
    if (!created) {
      base::LogError("cloud/updateMacroInDB: error creating macro with id %v: %v", macro.Id, created.error());
      return base::Fail(created.error());
    }
    base::LogInfo("Created macro: %v", *created);
    auto again = macros->Find(*created);
    if (!again) {
      base::LogError("cloud/updateMacroInDB: error finding macro with id %v again: %v", *created, again.error());
      return base::Fail(again.error());
    }
    if (auto st = db::ReplaceMacroId(again->Id, macro.Id); !st) {
      base::LogError("cloud/updateMacroInDB: error replacing macro id %v with %v: %v", again->Id, macro.Id, st.error());
    }
  }

  domains::Macro current;
  if (auto found = macros->Find(macro.Id)) {
    current = *found;
  } else {
    base::LogError("cloud/updateMacroInDB: error finding dbmacro with id %v: %v", macro.Id, found.error());
  }
  // The time stamp is the service's own and does not count as a change.
  const bool changed = current.Id != macro.Id || current.Name != macro.Name || current.Events != macro.Events ||
                       current.RecordingOptions != macro.RecordingOptions || current.IsDeleted != macro.IsDeleted;

  domains::Macro update = macro;
  update.Id = current.Id;
  if (auto st = db::UpdateMacro(update); !st) {
    base::LogError("cloud/updateMacroInDB: error updating macro %v: %v", current.Id, st.error());
  }
  if (auto st = db::UpdateMacroCloudLastUpdatedTime(macro.Id, macro.CloudLastUpdatedAt); !st) {
    base::LogError("cloud/updateMacroInDB: error updating cloud last sync for macro %v: %v", macro.Id, st.error());
    return base::Fail(st.error());
  }
  return changed;
}

base::Status AccountSynchronizerStruct::syncUserDevice(std::int64_t userId, const Device& device) {
  auto found = s_.devices ? s_.devices->Find(device.Id) : base::Result<domains::Device>(base::Fail("no device model"));
  if (!found) {
    // A device this core has never seen is skipped.
    base::LogError("cloud/syncUserDevice: error finding device %v for user %v: %v", device.Id, userId, found.error());
    return {};
  }
  base::LogDebug("device info: {%d %s %d %d %s}", device.Id, device.Name, device.Hidden, device.OptimizedFor,
                 device.CloudLastUpdatedAt);

  bool hasDevice = false;
  if (auto has = db::DoesUserHaveDevice(userId, device.Id)) {
    hasDevice = *has;
  } else {
    base::LogError("cloud/syncUserDevice: error checking if user %v has device %v: %v", userId, device.Id, has.error());
  }

  std::string defaultConfigId;
  for (const auto& config : device.Configurations) {
    if (config.Name == "Default") {
      defaultConfigId = config.Id;
      break;
    }
  }

  if (!hasDevice) {
    std::vector<domains::Configuration> builtIn;
    if (auto made = configurations()->InitImmutableConfigsForDevice(userId, device.Id)) {
      for (auto& immutable : *made) builtIn.push_back(std::move(immutable.Config));
    }
    if (auto st = db::UpdateKveCommandParamsForConfigurationSet(userId, device.Id, builtIn, defaultConfigId, {}); !st) {
      base::LogError("cloud/syncUserDevice: error updating command params for device %v: %v", device.Id, st.error());
    }
    if (auto st = db::InsertUserDevice(userId, device.Id, device.Hidden, device.OptimizedFor, device.CloudLastUpdatedAt);
        !st) {
      base::LogError("cloud/syncUserDevice: error inserting user device %v for user %v: %v", device.Id, userId,
                     st.error());
      return st;
    }
    return {};
  }
  if (auto st = db::UpdateUserDevice(userId, device.Id, device.Hidden, device.OptimizedFor, device.CloudLastUpdatedAt);
      !st) {
    base::LogError("cloud/syncUserDevice: error updating user device %v for user %v: %v", device.Id, userId,
                   st.error());
    return st;
  }
  return {};
}

base::Status AccountSynchronizerStruct::updateConfigInDB(std::int64_t userId, std::int64_t deviceId, bool macrosChanged,
                                                         const Configuration& config) {
  base::LogInfo("cloud/updateConfigInDB: syncing config %v for device %v", config.Id, deviceId);
  auto device = s_.devices ? s_.devices->Find(deviceId) : base::Result<domains::Device>(base::Fail("no device model"));
  if (!device) {
    base::LogError("cloud/updateConfigInDB: error finding device %v, skipping config %v: %v", deviceId, config.Id,
                   device.error());
    return {};
  }
  const std::uint32_t pid = FunctionProductId(*device);
  std::shared_ptr<core::device::support::ConfigurationDeviceSupportService> support = s_.deviceSupport;
  if (!support) support = core::device::support::Service();
  const bool onboard = support && support->OnboardProfileEnabled(pid);

  domains::Configuration stored;
  auto found = db::FindConfigurationById(config.Id, false);
  if (found) {
    stored = std::move(*found);
  } else {
    base::LogError("cloud/updateConfigInDB: error finding configuration %v by id: %v", config.Id, found.error());
    // Not knowing whether the id is taken, a row created under it could clash with one.
    if (!base::Is(found.error(), db::ErrNoConfigurationById())) {
      base::LogDebug("Error %v", found.error());
      return base::Fail(found.error());
    }
  }

  // An id the service holds for another device or another user names a configuration made for
  // different hardware: taking it over would overwrite that configuration with these settings.
  if (!stored.Id.empty()) {
    auto owner = db::GetUserIdForConfig(stored.Id);
    if (!owner || *owner != userId || stored.DeviceId != deviceId) {
      base::LogError("cloud/updateConfigInDB: config %v belongs to another device or user, skipping it", config.Id);
      return {};
    }
  }

  std::string settings = config.Settings;
  if (onboard) {
    if (stored.Id.empty()) {
      auto fresh = newGUID(*handler(), config.Settings, pid);
      if (!fresh) {
        base::LogError("cloud/updateConfigInDB: error calling newGUID for config %v: %v", config.Id, fresh.error());
        return base::Fail(fresh.error());
      }
      settings = std::move(*fresh);
    } else {
      auto copied = copyGUID(*handler(), stored.Settings, config.Settings, pid);
      if (!copied) {
        base::LogError("cloud/updateConfigInDB: error calling copyGUID for config %v: %v", config.Id, copied.error());
        return base::Fail(copied.error());
      }
      settings = std::move(*copied);
    }
  }

  if (stored.Id.empty()) {
    // createDbConfiguration
    auto created = db::CreateMutableConfiguration(config.Name, userId, deviceId, 0, settings, config.UndeployedSettings,
                                                  0, "0", "", 0);
    base::Status failed;
    if (!created) {
      base::LogError("cloud/createDbConfiguration: error creating mutable configuration %v for device %v: %v",
                     config.Id, deviceId, created.error());
      failed = base::Fail(created.error());
    } else {
      if (auto st = db::ReplaceConfigurationId(*created, config.Id); !st) {
        base::LogError("cloud/createDbConfiguration: error replacing config id %v with %v for device %v: %v", *created,
                       config.Id, deviceId, st.error());
      }
      auto reloaded = db::FindConfigurationById(config.Id, false);
      if (reloaded) stored = std::move(*reloaded);
      else failed = base::Fail(reloaded.error());
    }
    if (!failed) {
      base::LogError("cloud/updateConfigInDB: error calling createDbConfiguration for config %v: %v", config.Id,
                     failed.error());
      base::LogDebug("Error %v", failed.error());
      return failed;
    }
  }

  stored.Name = config.Name;
  stored.Settings = settings;
  stored.UndeployedSettings = config.UndeployedSettings;
  stored.Bindings = config.Bindings;
  for (auto& binding : stored.Bindings) binding.ConfigId = stored.Id;
  stored.CloudLastUpdatedAt = config.CloudLastUpdatedAt;
  stored.IsDeleted = config.IsDeleted;

  auto model = configurations();
  if (auto valid = model->ValidateConfiguration(userId, stored); !valid) {
    base::LogError("cloud/updateConfigInDB: error validating config %v: %v", config.Id, valid.error());
    return base::Fail(valid.error());
  }
  if (macrosChanged) {
    if (auto st = model->Update(kSource, stored); !st) {
      base::LogError("cloud/updateConfigInDB: error updating config %v: %v", config.Id, st.error());
      return st;
    }
  } else if (auto st = model->UpdateOnlyOnboardWriteIfSettingsChanged(kSource, stored); !st) {
    base::LogError("cloud/updateConfigInDB: error updating config %v with UpdateOnlyOnboardWriteIfSettingsChanged: %v",
                   config.Id, st.error());
    return st;
  }
  auto migrations = s_.migrations ? s_.migrations : configuration::Migrations();
  if (migrations) {
    if (auto st = migrations->UpdateConfiguration(stored); !st) {
      base::LogError("cloud/updateConfigInDB: error migrating config %v: %v", config.Id, st.error());
      return st;
    }
  }
  base::LogInfo("cloud/updateConfigInDB: configuration %v active %v", stored.Id, stored.Active);
  if (stored.Active == 1) {
    if (auto st = model->DeployConfiguration(stored.Id, userId, 1, kSource, std::nullopt); !st) {
      base::LogError("cloud/updateConfigInDB: error deploying config %v: %v", config.Id, st.error());
    }
  }
  if (auto st = db::UpdateConfigurationCloudLastUpdatedTime(stored.Id, config.CloudLastUpdatedAt); !st) {
    base::LogError("cloud/updateConfigInDB: error updating last sync time for config %v: %v", config.Id, st.error());
    return st;
  }
  base::LogInfo("cloud/updateConfigInDB: done syncing config %v for device %v", config.Id, deviceId);
  return {};
}

base::Status AccountSynchronizerStruct::syncConfigCloudLastUpdatedAt(const std::string& configId, const Account& answer) {
  const Configuration* config = extractConfig(configId, answer);
  if (!config || config->Id.empty()) return {};
  return db::UpdateConfigurationCloudLastUpdatedTime(config->Id, config->CloudLastUpdatedAt);
}

base::Status AccountSynchronizerStruct::syncDeviceCloudLastUpdatedAt(std::int64_t userId, std::int64_t deviceId,
                                                                     const Account& answer) {
  const Device* device = extractDevice(deviceId, answer);
  if (!device) return {};
  if (auto st = db::UpdateUserDeviceCloudLastUpdatedAt(userId, deviceId, device->CloudLastUpdatedAt); !st) {
    base::LogError("cloud/syncDeviceCloudLastUpdatedAt: error updating user device cloud last updated at %v: %v",
                   deviceId, st.error());
    return st;
  }
  return {};
}

base::Status AccountSynchronizerStruct::syncConfig(const std::vector<std::string>& configIds, const User& user,
                                                   const Account& answer) {
  base::LogInfo("cloud/syncConfig: syncing configs %v for user %+v", configIds, user);
  for (const auto& id : configIds) {
    if (auto st = syncConfigCloudLastUpdatedAt(id, answer); !st) {
      base::LogError("cloud/syncConfig: syncing config %s failed: %v", id, st.error());
      (void)writeSyncInfoToDB(user.Id, base::Error(base::Sprintf("Could not sync configuration: %v", id)), false);
      return st;
    }
    recordSuccess(user.Id, answer, false);
    base::LogInfo("cloud/syncConfig: done syncing config %s for user %+v", id, user);
  }
  base::LogInfo("cloud/syncConfig: done syncing configs %v for user %+v", configIds, user);
  return {};
}

base::Status AccountSynchronizerStruct::syncConfigsForDevice(std::int64_t deviceId, const User& user,
                                                             const Account& answer) {
  base::LogInfo("cloud/syncConfigsForDevice: syncing device %v configs for user %+v", deviceId, user);
  auto device = s_.devices ? s_.devices->Find(deviceId) : base::Result<domains::Device>(base::Fail("no device model"));
  if (!device) {
    base::LogInfo("cloud/syncConfigsForDevice: unable to find device %v, skipping sync of configs", deviceId);
    return {};
  }
  auto configs = configurations()->ConfigurationsForDevice(user.Id, deviceId);
  if (!configs) {
    base::LogError("cloud/syncConfigsForDevice: error getting configs for device %v user %+v: %v", deviceId, user,
                   configs.error());
    return base::Fail(configs.error());
  }
  if (auto st = syncDeviceCloudLastUpdatedAt(user.Id, deviceId, answer); !st) {
    base::LogError("cloud/syncConfigsForDevice: error syncing cloud last updated for device %v user %+v: %v", deviceId,
                   user, st.error());
    (void)writeSyncInfoToDB(user.Id, base::Error(base::Sprintf("Could not sync device: %v", deviceId)), false);
    return st;
  }
  for (const auto& config : *configs) {
    if (auto st = syncConfigCloudLastUpdatedAt(config.Id, answer); !st) {
      base::LogError("cloud/syncConfigsForDevice: error syncing cloud last updated for device %v user %+v: %v",
                     deviceId, user, st.error());
      (void)writeSyncInfoToDB(user.Id, base::Error(base::Sprintf("Could not sync configuration: %v", config.Id)),
                              false);
      return st;
    }
  }
  recordSuccess(user.Id, answer, false);
  base::LogInfo("cloud/syncConfigsForDevice: done syncing device %v configs for user %+v", deviceId, user);
  return {};
}

base::Status AccountSynchronizerStruct::syncMacro(const std::string& macroId, const User& user, const Account& answer) {
  base::LogInfo("cloud/syncMacro: syncing macro %s for user %+v", macroId, user);
  for (const auto& macro : answer.Macros) {
    if (macro.Id != macroId) continue;
    if (auto st = db::UpdateMacroCloudLastUpdatedTime(macro.Id, macro.CloudLastUpdatedAt); !st) {
      base::LogError("cloud/syncMacro: error syncing macro %s for user %+v: %v", macroId, user, st.error());
      (void)writeSyncInfoToDB(user.Id, base::Error(base::Sprintf("Could not sync macro: %v", macroId)), false);
      return st;
    }
  }
  recordSuccess(user.Id, answer, false);
  base::LogInfo("cloud/syncMacro: done syncing macro %s for user %+v", macroId, user);
  return {};
}

}  // namespace core::cloud::models::account
