// The services a device event reaches, each as the narrow interface the device-event processor
// calls. Start-up binds each one when the connector is built; one it has not bound is absent,
// and the processor then skips that key's action with a debug line and goes on with the event.
//
// Every operation may be called from any task: the synchronous loop, an asynchronous event's own
// task or the debouncer's timer task, several at once.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace core::models::device_connector {

// A headset's game/chat mix, broadcast to the audio mixer and the client.
class chatmixService {
 public:
  virtual ~chatmixService() = default;
  virtual void BroadcastChatmix(std::uint32_t productId, std::int64_t gameAttenuation, std::int64_t chatAttenuation) = 0;
};

// The wireless link between a base (the connected interface `productId`) and its headset.
class wirelessDevConnStatusService {
 public:
  virtual ~wirelessDevConnStatusService() = default;
  virtual void BroadcastWirelessDevConnStatus(std::uint32_t productId, bool connected) = 0;
};

// A bindable action's value reported by the device.
class subAppActionsV2Service {
 public:
  virtual ~subAppActionsV2Service() = default;
  virtual void HandleDeviceEventSubAppActionV2DataChanged(const std::string& actionId, const nlohmann::json& value,
                                                          bool broadcast) = 0;
};

// The status-bar configuration menu, rebuilt after a battery report.
class taskbarMenuService {
 public:
  virtual ~taskbarMenuService() = default;
  virtual void Update() = 0;
};

// The device's EQ presets: a preset the device reports, and the preset id kept in the undeployed
// settings of the device's configuration.
class deviceGameEqPresetService {
 public:
  virtual ~deviceGameEqPresetService() = default;
  virtual void SyncEqPresetFromDevice(std::int64_t deviceId, const nlohmann::json& event) = 0;
  virtual void UpdateEqPresetIdToUndeployedSettings(std::int64_t deviceId) = 0;
};

// The hub's active profile takes a configuration the device switched to; (updated, error).
class tovaLoadoutsApiService {
 public:
  virtual ~tovaLoadoutsApiService() = default;
  virtual base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId) = 0;
};

// Macros and bindings the device read back from its onboard memory, stored into a configuration.
class onboardMacrosService {
 public:
  virtual ~onboardMacrosService() = default;
  virtual base::Status UpdateConfigMacrosAndBindings(std::int64_t deviceId, std::int64_t userId, const std::string& configId,
                                                     const nlohmann::json& macroData, const nlohmann::json& mappings) = 0;
};

// The certified devices sent on to the companion applications that ask for them.
class certifiedDeviceDataService {
 public:
  virtual ~certifiedDeviceDataService() = default;
  virtual void SendCertifiedDeviceData() = 0;
};

}  // namespace core::models::device_connector
