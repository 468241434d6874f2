// The tracker, and the program's services as the heartbeat's sources.
#include "glimSync/utils/analytics/analytics.h"

#include "glimSync/configuration_adapter/configuration_adapter.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/reflect/default_areas.h"
#include "glimSync/setting/setting.h"

namespace glimSync::utils::analytics {

std::pair<long, base::Status> service::Track(Event event) {
  event.Properties["app"] = appName_;
  module_ipc::IpcResponse answer = tovaApi_->PostEncoded("analytics/track", base::JsonMarshal(event));
  if (answer.Err) return {answer.Status, base::Fail(*answer.Err)};
  return {answer.Status, {}};
}

namespace {

struct AllDevicesView final : allDevicesService {
  std::shared_ptr<db::all_devices::service> s;
  std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices() override { return s->GetDevices(); }
  base::Result<std::vector<std::string>> GetAllZoneIds() override { return s->GetAllZoneIds(); }
  base::Result<std::vector<CacheGlimSyncZone>> GetAllZones() override { return s->GetAllZones(); }
};

struct ConnectedDevicesView final : connectedDevicesService {
  std::shared_ptr<devices::active_device_cache::activeDeviceCache> s;
  std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices() override { return s->GetDevices(); }
};

struct SettingsView final : settings {
  std::shared_ptr<setting::Service> s;
  base::Result<std::string> String(std::string_view key) override { return s->String(key); }
  base::Status Set(std::string_view key, const nlohmann::json& value) override { return s->Set(key, value); }
};

struct ConfigsView final : configsDb {
  std::shared_ptr<db::configs::service> s;
  base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override { return s->GetCurrentConfig(); }
};

struct AdapterView final : configAdapter {
  std::shared_ptr<configuration_adapter::service> s;
  base::Result<std::unordered_map<std::string, cfg::ZoneConfigData>> GetZonesConfigData(
      const cfg::GlimSyncConfiguration& config, std::span<const std::string> zoneIds) override {
    return s->GetZonesConfigData(config, zoneIds);
  }
};

struct PresetsView final : presetsDb {
  std::shared_ptr<db::presets::service> s;
  base::Result<cfg::Preset> GetPresetById(const std::string& id) override { return s->GetPresetById(id); }
};

struct DefaultAreas final : reflectService {
  std::unordered_map<std::string, SamplingArea> GetDefaultSamplingAreaMapIndexedByZoneId(
      std::span<const CacheGlimSyncZone> zones) override {
    return reflect::GetDefaultSamplingAreaMapIndexedByZoneId(zones);
  }
};

template <class View, class S>
std::shared_ptr<View> ViewOf(std::shared_ptr<S> s) {
  if (!s) return nullptr;
  auto v = std::make_shared<View>();
  v->s = std::move(s);
  return v;
}

}  // namespace

std::shared_ptr<allDevicesService> AllDevicesOf(std::shared_ptr<db::all_devices::service> s) {
  return ViewOf<AllDevicesView>(std::move(s));
}
std::shared_ptr<connectedDevicesService> ConnectedDevicesOf(std::shared_ptr<devices::active_device_cache::activeDeviceCache> s) {
  return ViewOf<ConnectedDevicesView>(std::move(s));
}
std::shared_ptr<settings> SettingsOf(std::shared_ptr<setting::Service> s) { return ViewOf<SettingsView>(std::move(s)); }
std::shared_ptr<configsDb> ConfigsOf(std::shared_ptr<db::configs::service> s) { return ViewOf<ConfigsView>(std::move(s)); }
std::shared_ptr<configAdapter> AdapterOf(std::shared_ptr<configuration_adapter::service> s) {
  return ViewOf<AdapterView>(std::move(s));
}
std::shared_ptr<presetsDb> PresetsOf(std::shared_ptr<db::presets::service> s) { return ViewOf<PresetsView>(std::move(s)); }
std::shared_ptr<reflectService> DefaultSamplingAreas() { return std::make_shared<DefaultAreas>(); }

}  // namespace glimSync::utils::analytics
