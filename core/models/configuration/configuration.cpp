#include "core/models/configuration/configuration.h"
#include "core/models/configuration/device_locks.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/device/support/service.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::configuration {

base::JsonFields configSettingsUpdate::JsonDecl() {
  return {"configSettingsUpdate",
          {base::JsonField<&configSettingsUpdate::Settings>("settings"),
           base::JsonField<&configSettingsUpdate::ConfigID>("id")}};
}

ConfigurationModel::ConfigurationModel() : configEventHooks_(std::make_shared<eventHookContainer>()) {
  for (ConfigurationEventHook kind : {ActiveConfigChanged, ConfigDeleted, DeviceOutOfSync, ConfigModified}) {
    configEventHooks_->Hooks[kind];
  }
}

ConfigurationModel::~ConfigurationModel() = default;

void ConfigurationModel::Shutdown() { hookTasks_.Wait(); }

void ConfigurationModel::SetDeviceSupport(std::shared_ptr<deviceSupportService> deviceSupport) {
  deviceSupport_.store(std::move(deviceSupport));
}
void ConfigurationModel::SetAnalytics(std::shared_ptr<analyticsService> analytics) {
  analytics_.store(std::move(analytics));
}
void ConfigurationModel::SetDeviceModel(std::shared_ptr<deviceModel> devices) { devices_.store(std::move(devices)); }

// ---- Hooks -----------------------------------------------------------------------------------

base::Status ConfigurationModel::AddConfigurationEventHook(ConfigurationEventHook kind,
                                                           ConfigurationEventCallback callback) {
  // Negative kinds would be stored and never fired; they are refused like the others.
  if (kind < ActiveConfigChanged || kind > ConfigModified) {
    return base::Fail(base::Sprintf("unsupported configuration event hook: %d", kind));
  }
  std::unique_lock lock(configEventHooks_->mu);
  configEventHooks_->Hooks[kind].push_back(std::move(callback));
  return {};
}

std::vector<ConfigurationEventCallback> ConfigurationModel::callbacks(ConfigurationEventHook kind) const {
  std::shared_lock lock(configEventHooks_->mu);
  auto it = configEventHooks_->Hooks.find(kind);
  if (it == configEventHooks_->Hooks.end()) return {};
  return it->second;
}

void ConfigurationModel::fire(ConfigurationEventHook kind, std::string label, std::int64_t deviceId,
                              std::string text, std::vector<std::string> extras) {
  hookTasks_.Start(std::move(label), [this, kind, deviceId, text = std::move(text), extras = std::move(extras)] {
    // Called from a copy: a callback may register a hook without waiting for its own firing.
    // A callback that fails ends the firing; the guard logs and reports it.
    for (const ConfigurationEventCallback& cb : callbacks(kind)) cb(deviceId, text, extras);
  });
}

void ConfigurationModel::FireActiveConfigChanged(std::int64_t deviceId, std::string configId) {
  fire(ActiveConfigChanged, "configuration event hook call for active config changed", deviceId,
       std::move(configId), {});
}

void ConfigurationModel::FireConfigDeleted(std::string configId) {
  hookTasks_.Start("configuration event hook call for config deleted", [this, configId = std::move(configId)] {
    std::vector<ConfigurationEventCallback> list = callbacks(ConfigDeleted);
    if (list.empty()) return;
    auto deviceId = db::GetDeviceIdForDeletedConfig(configId);
    if (!deviceId) {
      base::LogError("Error getting device id for deleted config %s: %#v", configId, deviceId.error());
      return;
    }
    for (const ConfigurationEventCallback& cb : list) cb(*deviceId, configId, {});
  });
}

void ConfigurationModel::FireDeviceOutOfSync(std::int64_t deviceId, std::string reason) {
  fire(DeviceOutOfSync, "configuration event hook call for device out of sync", deviceId, std::move(reason), {});
}

void ConfigurationModel::FireConfigModified(std::int64_t deviceId, std::string configId, std::string oldSettings,
                                            std::string oldUndeployedSettings, std::string newSettings,
                                            std::string newUndeployedSettings) {
  fire(ConfigModified, "configuration event hook call for config modified", deviceId, std::move(configId),
       {std::move(oldSettings), std::move(oldUndeployedSettings), std::move(newSettings),
        std::move(newUndeployedSettings)});
}

// ---- Lookups ---------------------------------------------------------------------------------

base::Result<domains::Device> ConfigurationModel::findDevice(std::int64_t deviceId) const {
  // Until start-up links the device model, the stored record serves: the slot needs only its
  // connected product id.
  std::shared_ptr<deviceModel> devices = devices_.load();
  if (!devices) return db::FindDeviceById(deviceId);
  return devices->Find(deviceId);
}

std::int64_t ConfigurationModel::onboardSlot(const base::Result<domains::Device>& device,
                                             const std::string& configId) const {
  if (!device || device->ConnectedProductId == 0) return -1;
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support) return -1;
  auto pid = static_cast<std::uint32_t>(device->ConnectedProductId);
  if (!support->OnboardProfileEnabled(pid)) return -1;
  auto slot = support->GetOnboardProfileSlot(pid, configId);
  return slot ? *slot : -1;
}

base::Result<domains::Configuration> ConfigurationModel::withSlot(base::Result<domains::Configuration> config) const {
  if (!config) return config;
  config->OnboardProfileSlot = onboardSlot(findDevice(config->DeviceId), config->Id);
  return config;
}

base::Result<domains::Configuration> ConfigurationModel::Find(std::string_view configId) {
  return withSlot(db::FindConfigurationById(configId, false));
}

base::Result<domains::Configuration> ConfigurationModel::FindNonDeleted(std::string_view configId) {
  return withSlot(db::FindConfigurationById(configId, true));
}

base::Result<std::vector<domains::Configuration>> ConfigurationModel::ConfigurationsForDevice(std::int64_t userId,
                                                                                            std::int64_t deviceId) {
  auto configs = db::ConfigurationsForDevice(deviceId, userId, false);
  if (!configs) return configs;
  // One device look-up for the list; the slot per configuration.
  base::Result<domains::Device> device = findDevice(deviceId);
  for (domains::Configuration& c : *configs) c.OnboardProfileSlot = onboardSlot(device, c.Id);
  return configs;
}

base::Result<domains::Configuration> ConfigurationModel::GetLastActiveConfiguration(std::int64_t deviceId,
                                                                                    std::int64_t userId) {
  return db::LastActiveConfigurationFor(deviceId, userId);
}

bool ConfigurationModel::AllowDeployingConfig(std::uint32_t productId, std::int64_t deviceId, std::int64_t userId) {
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support || !support->SyncDeviceDataEnabled(productId)) return true;
  return db::GetSyncConfigFor(deviceId, userId).has_value();
}

// ---- The process-wide model ------------------------------------------------------------------

namespace {

struct Published {
  std::mutex mu;
  std::shared_ptr<ConfigurationModel> model = std::make_shared<ConfigurationModel>();
  std::shared_ptr<IConfigurationModel> instance = model;  // guarded by mu
};

Published& published() {
  // Never destroyed: hooks and callers may still reach the model while the process ends.
  static Published* p = new Published();
  return *p;
}

}  // namespace

std::shared_ptr<IConfigurationModel> Instance() {
  Published& p = published();
  std::lock_guard lock(p.mu);
  return p.instance;
}

void SetInstance(std::shared_ptr<IConfigurationModel> model) {
  Published& p = published();
  std::lock_guard lock(p.mu);
  p.instance = model ? std::move(model) : p.model;
}

std::shared_ptr<ConfigurationModel> Model() { return published().model; }

}  // namespace core::models::configuration

namespace core::models::configuration {

base::KeyedMutex<std::int64_t>& ConfigurationLocks() {
  static base::KeyedMutex<std::int64_t> locks;
  return locks;
}

base::KeyedMutex<std::int64_t>& DeployLocks() {
  static base::KeyedMutex<std::int64_t> locks;
  return locks;
}

// ---- Migration model slot ---------------------------------------------------------------------

namespace {
std::atomic<std::shared_ptr<IMigrationModel>>& migrationSlot() {
  static std::atomic<std::shared_ptr<IMigrationModel>> slot;
  return slot;
}
}  // namespace

std::shared_ptr<IMigrationModel> Migrations() { return migrationSlot().load(); }
void SetMigrations(std::shared_ptr<IMigrationModel> migrations) { migrationSlot().store(std::move(migrations)); }

}  // namespace core::models::configuration
