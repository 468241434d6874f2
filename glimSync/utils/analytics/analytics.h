// The lighting service's usage events: the tracker that posts events to the hub's
// "analytics/track" route with the property "app" set to this program's name, and the daily
// "App Heartbeat" that describes the user's lighting devices and the effects of the current
// configuration.
//
// The tracker keeps no state; `Track` is safe from any task and changes only its own copy of
// the event. The heartbeat's only state between runs is the setting "heartBeat" (the time of the
// last beat sent), so at most one beat is sent per UTC day, across restarts too; its runs come
// from the scheduler's task one after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"
#include "shared/scheduler/scheduler.h"
#include "shared/types/analytics_event.h"

namespace glimSync::db::all_devices {
class service;
}
namespace glimSync::db::configs {
class service;
}
namespace glimSync::db::presets {
class service;
}
namespace glimSync::configuration_adapter {
class service;
}
namespace glimSync::devices::active_device_cache {
class activeDeviceCache;
}
namespace glimSync::setting {
class Service;
}

namespace glimSync::utils::analytics {

namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;
using glim::types::rendering_service_types::SamplingArea;

using Event = types::AnalyticsEvent;

inline constexpr std::string_view kHeartbeatEvent = "App Heartbeat";
inline constexpr std::string_view kHeartbeatSetting = "heartBeat";
inline constexpr std::string_view kHeartbeatDelay = "1m";
inline constexpr std::string_view kHeartbeatInterval = "4h";

class Tracker {
 public:
  virtual ~Tracker() = default;
  // The hub's status (500 when no answer came) and the call's error.
  virtual std::pair<long, base::Status> Track(Event event) = 0;
};

class service final : public Tracker {
 public:
  service(std::shared_ptr<glimsync_module_ipc::tova_api::ApiServiceI> tovaApi, std::string appName)
      : tovaApi_(std::move(tovaApi)), appName_(std::move(appName)) {}
  // Sets "app" to the program's name, over a value the caller gave.
  std::pair<long, base::Status> Track(Event event) override;

 private:
  std::shared_ptr<glimsync_module_ipc::tova_api::ApiServiceI> tovaApi_;
  std::string appName_;
};

// ---- The heartbeat's sources, each a narrow view ---------------------------------------------

class allDevicesService {
 public:
  virtual ~allDevicesService() = default;
  // Every stored device (the devices found beside a failure).
  virtual std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices() = 0;
  virtual base::Result<std::vector<std::string>> GetAllZoneIds() = 0;
  virtual base::Result<std::vector<CacheGlimSyncZone>> GetAllZones() = 0;
};

class connectedDevicesService {
 public:
  virtual ~connectedDevicesService() = default;
  virtual std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices() = 0;
};

class settings {
 public:
  virtual ~settings() = default;
  virtual base::Result<std::string> String(std::string_view key) = 0;
  virtual base::Status Set(std::string_view key, const nlohmann::json& value) = 0;
};

class configsDb {
 public:
  virtual ~configsDb() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
};

class configAdapter {
 public:
  virtual ~configAdapter() = default;
  virtual base::Result<std::unordered_map<std::string, cfg::ZoneConfigData>> GetZonesConfigData(
      const cfg::GlimSyncConfiguration& config, std::span<const std::string> zoneIds) = 0;
};

class presetsDb {
 public:
  virtual ~presetsDb() = default;
  virtual base::Result<cfg::Preset> GetPresetById(const std::string& id) = 0;
};

class reflectService {
 public:
  virtual ~reflectService() = default;
  virtual std::unordered_map<std::string, SamplingArea> GetDefaultSamplingAreaMapIndexedByZoneId(
      std::span<const CacheGlimSyncZone> zones) = 0;
};

// The program's services as the heartbeat sees them.
std::shared_ptr<allDevicesService> AllDevicesOf(std::shared_ptr<db::all_devices::service> s);
std::shared_ptr<connectedDevicesService> ConnectedDevicesOf(std::shared_ptr<devices::active_device_cache::activeDeviceCache> s);
std::shared_ptr<settings> SettingsOf(std::shared_ptr<setting::Service> s);
std::shared_ptr<configsDb> ConfigsOf(std::shared_ptr<db::configs::service> s);
std::shared_ptr<configAdapter> AdapterOf(std::shared_ptr<configuration_adapter::service> s);
std::shared_ptr<presetsDb> PresetsOf(std::shared_ptr<db::presets::service> s);
// The screen-reactive effect's default areas (glimSync/reflect).
std::shared_ptr<reflectService> DefaultSamplingAreas();

// ---- The heartbeat's properties --------------------------------------------------------------

struct DeviceData {
  int64_t Id = 0;
  std::string Name;
  std::string FullName;
  std::string Type;
  bool Enabled = false;
  bool IsFirstTimeConnection = false;
  static base::JsonFields JsonDecl();
};

struct SingleEffectData {
  std::string Effect;
  std::string EffectId;
  bool operator==(const SingleEffectData&) const = default;
  static base::JsonFields JsonDecl();
};

// The lists are null when the configuration or its zones could not be read.
struct EffectsData {
  cfg::List<SingleEffectData> Base;
  cfg::List<SingleEffectData> Idle;
  int64_t IdleTimeMs = 0;
  cfg::List<SingleEffectData> Reactive;
  int64_t SingleColorNumZones = 0;
  int64_t SingleColorDefaultPercent = 0;
  int64_t ReflectNumZones = 0;
  int64_t ReflectDefaultPercent = 0;
  static base::JsonFields JsonDecl();
};

// The name of a device type number: "Keyboard" (0) ... "Microphone" (12), else "Unknown".
std::string DeviceTypeName(int64_t type);

// "01/02/2006 03:04:05" of the time's own zone: the hour on the 12-hour clock, no AM or PM.
// Empty for no time.
std::string FormatLastBeat(const std::optional<base::Time>& lastBeat);

// The "App Heartbeat" event (without "app", which Track adds).
Event AppHeartbeat(const std::optional<base::Time>& lastBeat, const std::vector<DeviceData>& allDevices,
                   const std::vector<DeviceData>& connectedDevices, const EffectsData& effects);

class heartbeat : public std::enable_shared_from_this<heartbeat> {
 public:
  using Clock = std::function<base::Time()>;

  // Sources are checked in order; the first missing one gives "nil scheduler received", "nil
  // tracker received", "nil settings received", "nil allDevicesService received", "nil
  // connectedDevicesService received", "nil configsDb received", "nil configAdapter received",
  // "nil presets db received" or "nil reflect service received". Without a logger the default
  // one logs; without a clock the local wall clock is read. The scheduler owns the heartbeat's
  // jobs (which hold the heartbeat), so it is not owned here; it must outlive the heartbeat's use.
  static base::Result<std::shared_ptr<heartbeat>> NewHeartbeat(
      scheduler::IScheduler* scheduler, std::shared_ptr<Tracker> tracker,
      std::shared_ptr<analytics::settings> settings, std::shared_ptr<allDevicesService> allDevices,
      std::shared_ptr<connectedDevicesService> connectedDevices, base::Logger* logger,
      std::shared_ptr<analytics::configsDb> configsDb, std::shared_ptr<analytics::configAdapter> configAdapter,
      std::shared_ptr<analytics::presetsDb> presetsDb, std::shared_ptr<reflectService> reflect, Clock clock = nullptr);

  // The first beat one minute from now, then one every four hours after each run ends.
  base::Status Start();
  void startScheduledHeartbeat();
  // Sends the heartbeat unless one was sent today (UTC).
  void Beat();

  std::vector<DeviceData> getAllDeviceData(base::Status& err);
  std::vector<DeviceData> getConnectedDeviceData();
  std::pair<EffectsData, base::Status> getEffectsData();

 private:
  heartbeat() = default;
  SingleEffectData getMetadataEffect(const nlohmann::json& metadata, const cfg::List<std::string>& graphicIds);

  std::shared_ptr<Tracker> tracker;
  base::Logger* logger = nullptr;
  scheduler::IScheduler* scheduler = nullptr;
  std::string interval{kHeartbeatInterval};
  std::shared_ptr<allDevicesService> allDevices;
  std::shared_ptr<connectedDevicesService> connectedDevices;
  std::shared_ptr<analytics::settings> settings;
  std::shared_ptr<analytics::configsDb> configsDb;
  std::shared_ptr<analytics::configAdapter> configAdapter;
  std::shared_ptr<analytics::presetsDb> presetsDb;
  std::shared_ptr<reflectService> reflect;
  Clock now;
};

}  // namespace glimSync::utils::analytics
