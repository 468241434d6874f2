// The device-support service: the one object through which the core device service reaches the
// device runtime. `Open` loads the installation's device and support files; the device listener
// hands it HID connections (`UpdateDeviceHandler`), disconnections and command-interface events;
// `ShutdownDevices` runs the shutdown code of connected devices when the process ends.
//
// It serves four interfaces: LegacyServiceInterface (everything, for the other subsystems, through
// the process-wide value of SetService / LegacyService), and the subsets the configuration model,
// the device listener and each application declaration hold. Its other slots forward to the
// operations of functions.h, write.h, read.h, raw.h, sequences.h and applications.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/driver/write_buffers.h"
#include "core/device/support/applications.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/services.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace core::device::support {

// ---------------------------------------------------------------------------------------------
// The other core services the service built-ins reach. Each is optional: a built-in whose service
// is absent does nothing (or answers nil / an error where it must give a value).

// Audio-endpoint feature registration.
class MMDeviceInfoService {
 public:
  virtual ~MMDeviceInfoService() = default;
  virtual void RegisterDeviceFeatures(std::uint32_t id, std::int64_t endpointKind, const std::vector<std::string>& features) = 0;
  virtual void SendFeaturesToTova() = 0;
};

// The audio-mixer status service.
class MurmelStatusService {
 public:
  virtual ~MurmelStatusService() = default;
  virtual void RequestMurmelStatusRefresh() = 0;
};

// The sub-application actions service.
class SubAppActionsV2Service {
 public:
  struct ActionValue {
    std::string Kind;  // "list", "toggle", "finite-range", "infinite-range", ...
    std::string Text;
    bool Toggle = false;
    double Number = 0;
  };
  struct MurmelStatus {
    bool Ready = false;
    std::string Mode;
  };
  virtual ~SubAppActionsV2Service() = default;
  // nullopt: no such action.
  virtual std::optional<ActionValue> GetActionValue(const std::string& name) = 0;
  virtual MurmelStatus GetMurmelStatusViaSAAService() = 0;
};

// The product-id cache of the game-event side: combined id -> main product id.
class ProductIdCache {
 public:
  virtual ~ProductIdCache() = default;
  virtual void Cache(std::uint32_t combinedId, std::uint32_t mainProductId) = 0;
};

// ---------------------------------------------------------------------------------------------
// The interfaces the service serves.

// What every other subsystem reaches through the process-wide service value.
class LegacyServiceInterface {
 public:
  virtual ~LegacyServiceInterface() = default;
  virtual base::Status ActionIfPostDeployDisabled(std::uint32_t id) = 0;
  virtual std::vector<std::uint32_t> ConnectedDeviceIds() = 0;
  virtual base::Status DeploySequencesOnly(std::uint32_t id, std::string_view settingsJson) = 0;
  virtual bool DeviceIsConnected(std::uint32_t id) = 0;
  virtual base::Result<bool> DeviceSupportsDirectWrite(std::uint32_t id) = 0;
  virtual base::Result<bool> DeviceSupportsKeyBlink(std::uint32_t id) = 0;
  virtual base::Result<bool> DeviceSupportsPlayVibration(std::uint32_t id) = 0;
  virtual base::Result<bool> DeviceSupportsSingleKeyDirectWrite(std::uint32_t id) = 0;
  virtual JsonResult EvalDeviceFunctionToJson(std::uint32_t id, std::string_view name) = 0;
  virtual JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                                        const std::vector<nlohmann::json>& params) = 0;
  virtual std::vector<std::uint32_t> GetAllSupportedPIDs() = 0;
  virtual AppStatus GetAppStatus(std::uint32_t appId, std::int64_t second) = 0;
  virtual std::shared_ptr<AppDeclaration> GetAppWithID(std::uint32_t appId) = 0;
  virtual std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t id) = 0;
  virtual base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t id) = 0;
  virtual std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(std::uint32_t id) = 0;
  virtual base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPID(std::uint32_t id) = 0;
  virtual base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPIDAllowLazyLoad(std::uint32_t id) = 0;
  virtual std::shared_ptr<DeviceDeclaration> GetDeviceWithPIDUnsafe(std::uint32_t id) = 0;
  virtual base::Result<bool> GetFirmwareVersionIsSupported(std::uint32_t id) = 0;
  virtual std::vector<std::shared_ptr<AppDeclaration>> GetNewInstalledApps() = 0;
  virtual base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) = 0;
  virtual std::string GetSoftwareURL(std::int64_t id) const = 0;
  virtual bool OnboardProfileEnabled(std::uint32_t id) = 0;
  virtual base::Status Open() = 0;
  virtual base::Status OpenDriverOnly() = 0;
  virtual void PauseConfigSync(std::uint32_t id) = 0;
  virtual base::Result<bool> PauseGlimSyncAndVyrelDuringDeploy(std::uint32_t id) = 0;
  virtual base::Status PostDeploy(std::uint32_t id) = 0;
  virtual base::Result<std::vector<std::uint8_t>> RawSendCommandToDevice(std::uint32_t id, std::uint32_t libraryType,
                                                                         const std::vector<std::uint8_t>& bytes, bool noPreempt) = 0;
  virtual base::Status RawWriteToDevice(std::uint32_t id, std::uint32_t libraryType, const std::vector<std::uint8_t>& bytes,
                                        bool noPreempt) = 0;
  virtual base::Result<std::pair<std::string, bool>> ReadDeviceFirmwareVersion(std::uint32_t id) = 0;
  virtual base::Result<std::string> ReadFromDevice(std::uint32_t id, std::string_view api) = 0;
  virtual base::Status RestartGlimSync() = 0;
  virtual void ResumeConfigSync(std::uint32_t id) = 0;
  virtual void RunPostInit(std::uint32_t id) = 0;
  virtual void ShutdownDevices() = 0;
  virtual bool SyncDeviceDataEnabled(std::uint32_t id) = 0;
  virtual base::Status UpdateDeviceCachedSettings(std::uint32_t id, std::string_view settingsJson) = 0;
  virtual base::Status WriteToDevice(std::uint32_t id, std::string_view settingsJson, bool writeAll) = 0;
};

// What the configuration model holds.
class ConfigurationDeviceSupportService {
 public:
  virtual ~ConfigurationDeviceSupportService() = default;
  virtual base::Status ActionIfPostDeployDisabled(std::uint32_t id) = 0;
  virtual JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                                        const std::vector<nlohmann::json>& params) = 0;
  virtual std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(std::uint32_t id) = 0;
  virtual base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPID(std::uint32_t id) = 0;
  virtual base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) = 0;
  virtual bool OnboardProfileEnabled(std::uint32_t id) = 0;
  virtual bool SyncDeviceDataEnabled(std::uint32_t id) = 0;
  virtual base::Status UpdateDeviceCachedSettings(std::uint32_t id, std::string_view settingsJson) = 0;
};

// What the device listener holds.
class ListenerDeviceSupportService {
 public:
  virtual ~ListenerDeviceSupportService() = default;
  virtual std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t id, std::uint32_t handle) = 0;
  virtual base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const driver::DeviceInfo& info) = 0;
  virtual base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo& info) = 0;
  // Whether an interface of `id` is bound to its declaration now.
  virtual bool DeviceIsConnected(std::uint32_t id) = 0;
};

// What each application declaration holds.
class AppDeviceSupportService {
 public:
  virtual ~AppDeviceSupportService() = default;
  virtual AppStatus GetAppStatus(std::uint32_t appId, std::int64_t second) = 0;
};

// The references the service keeps; all may be empty (uninstall mode builds it with none).
struct ServiceFields {
  std::shared_ptr<IDeviceConnector> deviceConnector;
  std::shared_ptr<MMDeviceInfoService> mmDeviceInfoService;
  std::shared_ptr<MurmelStatusService> murmelStatusService;
  std::function<void()> preConnectFinishedCb;
  std::shared_ptr<SubAppActionsV2Service> subAppActionsV2Service;
  // Not one of the service's own references in every build: the driver bridge, the database's
  // device records and the game-event product-id cache.
  std::shared_ptr<driver::Driver> driver;
  std::shared_ptr<DeviceRecordStore> deviceRecords;
  std::shared_ptr<ProductIdCache> productIdCache;
};

class DeviceSupportService final : public LegacyServiceInterface,
                                   public ConfigurationDeviceSupportService,
                                   public ListenerDeviceSupportService,
                                   public AppDeviceSupportService,
                                   public std::enable_shared_from_this<DeviceSupportService> {
 public:
  explicit DeviceSupportService(ServiceFields fields);
  DeviceSupportService(std::shared_ptr<IDeviceConnector> connector, std::shared_ptr<driver::Driver> drv);
  ~DeviceSupportService();
  DeviceSupportService(const DeviceSupportService&) = delete;
  DeviceSupportService& operator=(const DeviceSupportService&) = delete;

  // Makes this service the runtime the service built-ins act for (OpenedService; the built-ins
  // are registered by the first Open of the process), binds APP_INSTALL_PATH, then loads every
  // device file and every support file. An error is fatal for the caller's start-up. The
  // service must be owned by a std::shared_ptr.
  base::Status Open() override;
  // The driver alone: nothing is registered or loaded.
  base::Status OpenDriverOnly() override;

  // (bound, connected product id). An error from loading the declaration or from its init
  // code ends the binding.
  base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo& info) override;
  // (main product id, last handle gone).
  std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t id, std::uint32_t handle) override;
  base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const driver::DeviceInfo& info) override;
  // Binds every interface the driver reports now.
  void GetDevices();
  // Runs the shutdown code of every connected declaration once, then stops the applications.
  // A declaration already shut down is not shut down again by a later call.
  void ShutdownDevices() override;
  std::string GetSoftwareURL(std::int64_t) const override { return {}; }

  // The remaining slots forward to the operations of functions.h, write.h, read.h, raw.h,
  // sequences.h and applications.h.
  base::Status ActionIfPostDeployDisabled(std::uint32_t id) override;
  std::vector<std::uint32_t> ConnectedDeviceIds() override;
  base::Status DeploySequencesOnly(std::uint32_t id, std::string_view settingsJson) override;
  bool DeviceIsConnected(std::uint32_t id) override;
  base::Result<bool> DeviceSupportsDirectWrite(std::uint32_t id) override;
  base::Result<bool> DeviceSupportsKeyBlink(std::uint32_t id) override;
  base::Result<bool> DeviceSupportsPlayVibration(std::uint32_t id) override;
  base::Result<bool> DeviceSupportsSingleKeyDirectWrite(std::uint32_t id) override;
  JsonResult EvalDeviceFunctionToJson(std::uint32_t id, std::string_view name) override;
  JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                                const std::vector<nlohmann::json>& params) override;
  // Nothing calls it; it answers no ids.
  std::vector<std::uint32_t> GetAllSupportedPIDs() override { return {}; }
  AppStatus GetAppStatus(std::uint32_t appId, std::int64_t second) override;
  std::shared_ptr<AppDeclaration> GetAppWithID(std::uint32_t appId) override;
  std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t id) override;
  base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t id) override;
  std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(std::uint32_t id) override;
  base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPID(std::uint32_t id) override;
  base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPIDAllowLazyLoad(std::uint32_t id) override;
  std::shared_ptr<DeviceDeclaration> GetDeviceWithPIDUnsafe(std::uint32_t id) override;
  base::Result<bool> GetFirmwareVersionIsSupported(std::uint32_t id) override;
  std::vector<std::shared_ptr<AppDeclaration>> GetNewInstalledApps() override;
  base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) override;
  bool OnboardProfileEnabled(std::uint32_t id) override;
  void PauseConfigSync(std::uint32_t id) override;
  base::Result<bool> PauseGlimSyncAndVyrelDuringDeploy(std::uint32_t id) override;
  base::Status PostDeploy(std::uint32_t id) override;
  base::Result<std::vector<std::uint8_t>> RawSendCommandToDevice(std::uint32_t id, std::uint32_t libraryType,
                                                                 const std::vector<std::uint8_t>& bytes, bool noPreempt) override;
  base::Status RawWriteToDevice(std::uint32_t id, std::uint32_t libraryType, const std::vector<std::uint8_t>& bytes,
                                bool noPreempt) override;
  base::Result<std::pair<std::string, bool>> ReadDeviceFirmwareVersion(std::uint32_t id) override;
  base::Result<std::string> ReadFromDevice(std::uint32_t id, std::string_view api) override;
  base::Status RestartGlimSync() override;
  void ResumeConfigSync(std::uint32_t id) override;
  void RunPostInit(std::uint32_t id) override;
  bool SyncDeviceDataEnabled(std::uint32_t id) override;
  base::Status UpdateDeviceCachedSettings(std::uint32_t id, std::string_view settingsJson) override;
  base::Status WriteToDevice(std::uint32_t id, std::string_view settingsJson, bool writeAll) override;

  const ServiceFields& Fields() const { return fields_; }

  // Where the binding records (combined id, main product id), in place of the productIdCache
  // field; neither: nothing is recorded.
  void SetProductIdCache(std::function<void(std::uint32_t, std::uint32_t)> cache);
  // Stops the applications that require device `id` (on its last disconnection) and every
  // application (at shutdown); unset: the registered application declarations are stopped.
  void SetApplicationStopper(std::function<void(std::optional<std::uint32_t> id)> stopper);

  std::shared_ptr<IDeviceConnector> Connector() const { return connector_; }
  std::shared_ptr<driver::Driver> DriverBridge() const { return driver_; }

  static std::uint32_t CombinedId(const driver::DeviceInfo& info) { return (info.VendorId << 16) + info.ProductId; }

 private:
  void StartTaskOwned(std::string name, std::function<void(std::stop_token)> fn);

  ServiceFields fields_;
  std::shared_ptr<IDeviceConnector> connector_;
  std::shared_ptr<driver::Driver> driver_;
  bool driverInitialised_ = false;

  std::mutex mu_;  // guards everything below
  std::function<void(std::uint32_t, std::uint32_t)> productIdCache_;
  std::function<void(std::optional<std::uint32_t>)> appStopper_;
  std::set<const DeviceDeclaration*> shutDown_;
  std::vector<base::Task> tasks_;
};

void SetService(std::shared_ptr<DeviceSupportService> service);
std::shared_ptr<DeviceSupportService> Service();

// The device runtime the service built-ins act for: the service whose Open ran last, until it is
// destroyed (then null, and those built-ins fail). Set by Open; a test may put an earlier one
// back.
std::shared_ptr<DeviceSupportService> OpenedService();
void SetOpenedService(const std::shared_ptr<DeviceSupportService>& service);
// The same value as the interface every subsystem reads.
std::shared_ptr<LegacyServiceInterface> LegacyService();

// Forwards to the process-wide service; nothing when none is set. (GetAppStatus,
// ResumeConfigSync and RestartGlimSync are package functions of their own files.)
void ShutdownDevices();

// The eight-line dump of one interface logged when tracing.
std::string InterfaceDump(const driver::DeviceInfo& info);

}  // namespace core::device::support
