// The device connector: where a device the driver listener accepted becomes a connected device
// record (record, user link, lighting sync, game sandboxes, analytics, poll job, application
// devices, post-init, callbacks, status properties, hub notice, in that order), and where its
// disconnection, stop, firmware progress and audio-endpoint refreshes are handled.
//
// Locks, in the order they are taken:
//   1. modelLocks_ (keyed by main product id): held around the device model's Connect and
//      Disconnect only, so a connect and a disconnect of one device cannot interleave their
//      read-modify-write of the record.
//   2. connectionMutexes_ (keyed by device record id): held from step 2 of Connect to its end,
//      across the hub call and the callbacks; serialises connections of one record only
//      (Disconnect does not take it).
//   3. callbacksMutex_ (reader/writer): read while callbacks run, so a callback must neither
//      register a callback nor connect the same device again.
// The connector owns the tasks Initialize starts and joins them before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/device/support/device_connector.h"
#include "core/models/device_connector/collaborators.h"
#include "core/models/device_connector/device_event_processor.h"
#include "lib/base/keyed_mutex.h"
#include "lib/base/sync.h"

namespace core::models::device_connector {

using DeviceCallback = std::function<void(Device)>;

// The connection data of a record (lighting-sync part empty).
DeviceConnectionData ConnectionDataFor(const Device& device);
// The disconnection data of a record after `disconnectedProductId` went away.
DeviceDisconnectionData DisconnectionDataFor(const Device& device, std::int64_t disconnectedProductId, bool fullyDisconnected);
// The seven properties of "Device Connected" and "Device Disconnected".
nlohmann::json AnalyticsPropertiesFor(const Device& device);

class deviceConnectorService final : public core::device::support::IDeviceConnector {
 public:
  // Part of IDeviceConnector.
  void DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) override;
  base::Status StopDevice(std::uint32_t productId) override;
  base::Status PreConnect(std::uint32_t mainProductId, std::uint32_t connectedProductId) override;
  base::Status Connect(std::uint32_t mainProductId, std::uint32_t connectedProductId) override;
  base::Status Disconnect(std::uint32_t mainProductId, std::uint32_t connectedProductId) override;
  base::Status FirmwareUpdateProgress(std::uint32_t connectedProductId, std::uint32_t status, std::uint32_t value) override;
  void MultimediaDeviceRefresh() override;

  // Opens device support fully, redeploys lighting sync and links the newly installed
  // application devices (on tasks of its own, joined before it returns). Returns no error; a
  // failure to open device support is raised (thrown).
  base::Status Initialize();
  void RegisterDeviceConnectCb(DeviceCallback cb);
  void RegisterDeviceDisconnectCb(DeviceCallback cb);
  // Stops the device-event processor's loops and debouncer (a caller waiting on a synchronous
  // event returns); later device events reach no core processing.
  void ShutdownDeviceEvents();

 private:
  friend base::Result<std::shared_ptr<deviceConnectorService>> NewService(Collaborators, Services);
  deviceConnectorService(Collaborators collaborators, Services services, std::shared_ptr<deviceEventProcessorService> processor);

  DeviceSupportI& Support() const { return *services_.deviceSupport; }
  void Report(const base::Error& err, std::uint32_t connectedProductId) const;
  base::Status ReportAndReturn(base::Error err, std::uint32_t connectedProductId) const;
  void TrackDevice(const std::string& event, const Device& device) const;
  base::Status ConnectLocked(const Device& device, std::uint32_t connectedProductId);

  Collaborators collaborators_;
  Services services_;
  std::shared_ptr<deviceEventProcessorService> eventProcessor_;
  std::vector<DeviceCallback> onConnectCbs_;
  std::vector<DeviceCallback> onDisconnectCbs_;
  base::RWMutex callbacksMutex_;  // guards both lists
  base::KeyedMutex<std::int64_t> connectionMutexes_;
  base::KeyedMutex<std::uint32_t> modelLocks_;
};

// Builds the connector: hands the global settings to the user link, resets every device record
// to disconnected (an error is ignored). Fails only when a required service is missing.
base::Result<std::shared_ptr<deviceConnectorService>> NewService(Collaborators collaborators, Services services);

// Uninstall mode: every record reset, then the driver alone (no device files, no connector).
void LimitedInitialize(core::device::support::LegacyServiceInterface& support);

}  // namespace core::models::device_connector
