// The device-event processor: what happens when a device file calls `device-event` (product id,
// flag bits, JSON text). The flag bits route one event, decoded once into a map with the record's
// `id` and the given `productId`, to the client (1), to synchronous core processing (2: the caller
// waits until it is done), to asynchronous core processing (4: the caller waits until it is taken),
// to configuration sync (8) and to the status properties (16). Core processing looks for 21 known
// keys in a fixed order and calls the service each names; some keys end the event's processing.
//
// Tasks: one synchronous loop takes events one at a time, in the order callers hand them over;
// one asynchronous loop starts a task per event; one debouncer (1 s, for all devices) runs the
// last cached-property refresh submitted. A synchronous event raised on the synchronous loop's
// own task (a device function evaluated while an event is processed) is processed there at once.
// Shutdown closes the queues (a waiting caller returns), stops the debouncer and joins the loops;
// asynchronous events still running finish on their own tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/domains/configuration.h"
#include "core/models/device_connector/collaborators.h"
#include "core/models/device_connector/device_event_services.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"
#include "lib/base/timer.h"

namespace core::models::device_connector {

// The flag bits of a device event (DISPATCHTOUI ... UPDATE_GENERIC_STATUS_PROPERTIES).
inline constexpr std::uint32_t kDispatchToUI = 1;
inline constexpr std::uint32_t kProcessInCore = 2;
inline constexpr std::uint32_t kProcessInCoreAsync = 4;
inline constexpr std::uint32_t kSyncData = 8;
inline constexpr std::uint32_t kUpdateGenericStatusProperties = 16;

// The device records as device events read and change them.
class DeviceEventRecordsI {
 public:
  virtual ~DeviceEventRecordsI() = default;
  virtual base::Result<Device> FindByProductId(std::int64_t productId) = 0;
  virtual base::Result<Device> Find(std::int64_t deviceId) = 0;
  // Re-reads the connected physical device's firmware version and flags into the database.
  virtual base::Status UpdateCachedProperties(const Device& device) = 0;
  virtual base::Status OptimizeForChildDeviceUsingName(std::int64_t userId, std::int64_t deviceId, const std::string& name,
                                                       bool force) = 0;
  // Writes only the device's deployment flag (its other columns belong to connections).
  virtual base::Status SetDeploymentDisabled(std::int64_t deviceId, bool disabled) = 0;
  virtual base::Result<domains::Configuration> LastDeployedConfigurationFor(std::int64_t deviceId, std::int64_t userId) = 0;
};
// Over `model` and the core database.
std::shared_ptr<DeviceEventRecordsI> NewDeviceEventRecords(std::shared_ptr<models::device::DeviceModel> model);

// The configuration model as device events deploy and update configurations.
class DeviceEventConfigurationsI {
 public:
  virtual ~DeviceEventConfigurationsI() = default;
  virtual base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, const std::string& source) = 0;
  virtual base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                            const std::string& source) = 0;
  virtual base::Status ForceDeployLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                          const std::string& source) = 0;
  virtual base::Status DeployConfiguration(const std::string& configId, std::int64_t userId, bool postDeploy,
                                           const std::string& source) = 0;
  virtual base::Status UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                                const std::string& configId, const std::string& settings) = 0;
  virtual base::Status UpdateConfigSettingsFromDeviceUpdate(std::int64_t deviceId, std::int64_t userId,
                                                            const std::string& settings) = 0;
};
// Over the process-wide configuration model at each call.
std::shared_ptr<DeviceEventConfigurationsI> NewDeviceEventConfigurations();

// The nine collaborators of the connector that events reach, in slot order, and the two that
// later services bind. Any may be absent (see device_event_services.h).
struct DeviceEventCollaborators {
  std::shared_ptr<utils::core_module_ipc::DeviceConnectionHandler> deviceConnectionHandler;
  std::shared_ptr<chatmixService> chatmix;
  std::shared_ptr<wirelessDevConnStatusService> wirelessDevConnStatus;
  std::shared_ptr<subAppActionsV2Service> subAppActionsV2;
  std::shared_ptr<taskbarMenuService> taskbarMenu;
  std::shared_ptr<batteryTrackingService> batteryTracking;
  std::shared_ptr<deviceGameEqPresetService> deviceGameEqPreset;
  std::shared_ptr<tovaLoadoutsApiService> tovaLoadoutsApi;
  std::shared_ptr<globalDeviceSettingsService> globalDeviceSettings;
  std::shared_ptr<onboardMacrosService> onboardMacros;
  std::shared_ptr<certifiedDeviceDataService> certifiedDeviceData;
};

// What the processor reads and writes besides its collaborators. `records`, `configurations` and
// `currentUser` are required; the others may be absent (their route or step is skipped).
struct DeviceEventServices {
  std::shared_ptr<DeviceEventRecordsI> records;
  std::shared_ptr<DeviceEventConfigurationsI> configurations;
  std::shared_ptr<CurrentUserI> currentUser;
  std::shared_ptr<UserLinkI> userLink;
  std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing;
  std::shared_ptr<AnalyticsI> analytics;
  std::shared_ptr<GlimSyncConfigI> glimSyncConfig;
  // The status properties of bit 16.
  std::shared_ptr<loadoutGenericDeviceSettingsService> statusProperties;
  // The debouncer's clock; the system clock when null.
  base::Clock* clock = nullptr;
};

class deviceEventProcessorService final : public deviceEventProcessor {
 public:
  using EventMap = nlohmann::json;  // a JSON object

  deviceEventProcessorService(DeviceEventCollaborators collaborators, DeviceEventServices services);
  ~deviceEventProcessorService() override;
  deviceEventProcessorService(const deviceEventProcessorService&) = delete;
  deviceEventProcessorService& operator=(const deviceEventProcessorService&) = delete;

  void DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) override;
  // Ends both loops and the debouncer; later events reach no core processing. Idempotent.
  void Shutdown();

  // One core device event, on the calling task.
  void processDeviceEvent(const EventMap& event);

 private:
  struct Context;
  void processEventChannelLoop();
  void asyncProcessEventChannelLoop();
  void processGuarded(const EventMap& event, const char* name);
  void refreshCachedProperties(const EventMap& event, std::int64_t userId);
  void submitDebounced(std::function<void()> fn);
  base::Result<std::string> getActualConfigId(std::int64_t deviceId, std::int64_t userId, const std::string& configId);

  bool deployKeys(Context& c);
  bool syncDataToConfig(Context& c);
  bool parseNewOnboardMacros(Context& c);
  bool switchConfig(Context& c);
  bool reconnectDevice(Context& c);
  bool chatMixEvent(Context& c);
  bool wirelessDevConnStatusEvent(Context& c);
  bool subAppActionV2Event(Context& c);
  bool coreBatteryUpdateEvent(Context& c);
  bool eqPresetKeys(Context& c);
  bool forceDeployPauseEvent(Context& c);
  bool colorSpinUpdate(Context& c);
  bool globalSettingsKeys(Context& c);

  const DeviceEventCollaborators collaborators_;
  const DeviceEventServices services_;
  base::Channel<EventMap> coreEventChannel_{0};
  base::Channel<bool> coreEventFinishedChannel_{0};
  base::Channel<EventMap> asyncCoreEventChannel_{0};

  std::mutex debounceMutex_;
  std::function<void()> debounced_;  // guarded by debounceMutex_: the function the debouncer runs next
  base::Debouncer deviceEventDebouncer_;

  base::TaskSet asyncEvents_;
  std::once_flag shutdownOnce_;
  base::Task syncLoop_;  // last: the loops start once everything above exists
  base::Task asyncLoop_;
};

// Builds the processor from the connector's collaborators and starts its loops. Fails when a
// required service is missing.
base::Result<std::shared_ptr<deviceEventProcessorService>> initializeDeviceEventProcessor(DeviceEventCollaborators collaborators,
                                                                                         DeviceEventServices services);

}  // namespace core::models::device_connector
