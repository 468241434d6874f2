// EQ auto-flatten: while the audio mixer Murmel is ready, reports its onboarding done and the
// user has turned on the hub setting "autoFlattenEQEnabled", the listed headsets get the maker's
// flat EQ preset written into the configuration the active profile uses for them, and every
// listener hears whether auto-flatten is in force (EVENT_AUDIO_CONFLICT_STATUS_CHANGE).
// Flattening is one-way: nothing keeps or restores the EQ it replaced.
//
// Lock: `murmelMutex_` guards the three flags. Each handler, Initialize and
// ShouldAutoFlattenForDevice hold it for their whole run, across the hub requests, the profile
// writes and the deployments inside them; it is taken before any device lock and never
// re-entered. The connect callback runs inside the connection flow, where no device lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "core/domains/eq_presets.h"
#include "core/models/user/user.h"
#include "core/tova_sub_apps/sub_apps_view.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "shared/generic_device_settings/values.h"
#include "shared/loadouts/loadouts.h"
#include "shared/module_ipc/module_ipc.h"

namespace core::utils::auto_flatten_eq {

inline constexpr char kMurmelSubApp[] = "murmel";
inline constexpr char kAutoFlattenSetting[] = "autoFlattenEQEnabled";
inline constexpr char kEventAudioConflictStatusChange[] = "EVENT_AUDIO_CONFLICT_STATUS_CHANGE";
inline constexpr char kEventMurmelStatus[] = "EVENT_MURMEL_STATUS";
inline constexpr char kEventAppSettingChanged[] = "EVENT_APP_SETTING_CHANGED";

// Where a listed headset takes the flat preset, and the EQ mode the preset must serve.
struct autoFlattenDevice {
  ::generic_device_settings::GenericDeviceProperty property;
  std::int64_t supportedMode = 0;
};
// By device model name.
const std::map<std::string, autoFlattenDevice>& AutoFlattenDevices();

// ---- Collaborators, as the service uses them ----

class LoadoutsAPI {
 public:
  virtual ~LoadoutsAPI() = default;
  virtual base::Result<loadouts::Loadout> GetActiveLoadout() = 0;
};

class UserService {
 public:
  virtual ~UserService() = default;
  virtual base::Result<models::user::User> GetCurrent() = 0;
};

class EventManager {
 public:
  virtual ~EventManager() = default;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
  virtual std::string Register(std::string event, std::function<void(const nlohmann::json&)> handler) = 0;
};

class DeviceService {
 public:
  virtual ~DeviceService() = default;
  virtual base::Result<std::vector<domains::Device>> UserConnectedDevices(std::int64_t userId) = 0;
};

class DeviceConnector {
 public:
  virtual ~DeviceConnector() = default;
  // Called inside each connection's flow, which waits for it.
  virtual void RegisterDeviceConnectCb(std::function<void(domains::Device)> callback) = 0;
};

class EQPresets {
 public:
  virtual ~EQPresets() = default;
  // The maker's "Flat" preset for the mode.
  virtual base::Result<domains::GameEQPreset> GetDefaultEqForSupportedMode(std::int64_t mode) = 0;
};

// The profile bridge.
class ProfileBridge {
 public:
  virtual ~ProfileBridge() = default;
  // The device's settings properties in the profile (not its status).
  virtual base::Result<::generic_device_settings::PropertyMap> GetGenericSettingsForLoadoutDevice(
      const std::string& loadoutId, const std::string& deviceName) = 0;
  virtual base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName,
                                                                const ::generic_device_settings::PropertyMap& properties) = 0;
};

// The hub's application settings.
class SettingsService {
 public:
  virtual ~SettingsService() = default;
  virtual base::Result<bool> Bool(const std::string& key) = 0;
};

class Config {
 public:
  virtual ~Config() = default;
  virtual bool UseAudioXpFutureDevices() const = 0;
};

using SubAppsView = core::tova_sub_apps::SubAppsView;

class FutureDevicesFlag {
 public:
  virtual ~FutureDevicesFlag() = default;
  virtual bool IsAudioXPFutureDevice(const std::string& name) = 0;
};

struct Dependencies {
  std::shared_ptr<LoadoutsAPI> tovaLoadoutsApiService;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<EventManager> eventManager;
  std::shared_ptr<DeviceService> deviceService;
  std::shared_ptr<DeviceConnector> deviceConnectorService;
  std::shared_ptr<EQPresets> deviceGameEQPresetService;
  std::shared_ptr<ProfileBridge> loadoutGenericDeviceSettingsService;
  std::shared_ptr<SettingsService> tovaSettingsService;
  std::shared_ptr<Config> config;
  std::shared_ptr<SubAppsView> tovaSubAppsService;
  std::shared_ptr<FutureDevicesFlag> futureDevicesFeatureFlagService;
};

class autoFlattenEQService final : public std::enable_shared_from_this<autoFlattenEQService> {
 public:
  // Every dependency is required; the flags start false.
  static std::shared_ptr<autoFlattenEQService> New(Dependencies deps);

  // Wires the callbacks and handlers (held weakly), reads the flags and flattens once; sends no
  // status event.
  void Initialize();

  bool IsAutoFlattenDevice(const std::string& name) const;
  // Flattens one listed device whatever the flags say; "Auto-flatten not supported for device:
  // %s" for any other name.
  base::Status ManualFlattenForDevice(const std::string& name);
  // True while auto-flatten is in force for the device and its EQ in the active profile is not
  // the maker's flat preset; false with every error.
  base::Result<bool> ShouldAutoFlattenForDevice(const std::string& name);

  // The handlers, public for tests.
  void handleMurmelReady();
  void handleMurmelDisabled();
  void handleSettingChange(const nlohmann::json& data);
  void handleMurmelStatus(const nlohmann::json& data);
  void handleDeviceConnected(const domains::Device& device);

 private:
  explicit autoFlattenEQService(Dependencies deps) : deps_(std::move(deps)) {}
  // With murmelMutex_ held, unless said otherwise.
  bool shouldFlattenEQ() const { return isMurmelReady_ && isMurmelOnboardingDone_ && isAutoFlattenEQSettingEnabled_; }
  void checkMurmelStatus();
  void flattenEQForAllDevices();
  base::Status flattenEqForDevice(const std::string& name, const autoFlattenDevice& row);  // takes no lock
  void sendAudioConflictStatusUpdate();
  bool isExcludedFutureDevice(const std::string& name);

  const Dependencies deps_;
  std::mutex murmelMutex_;
  bool isMurmelReady_ = false;                  // guarded by murmelMutex_
  bool isMurmelOnboardingDone_ = false;         // guarded by murmelMutex_
  bool isAutoFlattenEQSettingEnabled_ = false;  // guarded by murmelMutex_
};

}  // namespace core::utils::auto_flatten_eq
