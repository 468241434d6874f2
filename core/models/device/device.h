// The device records' model layer over the core database: look-ups completed with the fields
// that are not stored (declaration flags, handles, generic property lists, image address), the
// user's device lists, and the connection state of the records when a product id connects or
// disconnects (connected and secondary product ids by priority, bootloader mode, firmware state,
// the device type kept across a firmware update).
//
// The model holds no state besides the services it is given at start-up. Records are read and
// written through the database layer, which serialises its own access; one record's Connect and
// Disconnect are serialised by the device connector's lock. Connect and UpdateCachedProperties
// read the firmware version through the device handler, so they wait for the device's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "core/domains/device.h"
#include "core/models/device/loadout.h"
#include "lib/base/error.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::device::support {
class LegacyServiceInterface;
}

namespace core::models::device {

// The generic device settings service: the generic property names of a device model by its
// internal name (empty for a name that is no model).
class GenericDeviceSettingsI {
 public:
  virtual ~GenericDeviceSettingsI() = default;
  virtual std::vector<std::string> GetSupportedReadableGenericDeviceProperties(const std::string& name) = 0;
  virtual std::vector<std::string> GetSupportedWritableGenericDeviceProperties(const std::string& name) = 0;
  virtual std::vector<std::string> GetSupportedStatusGenericDeviceProperties(const std::string& name) = 0;
};

// The firmware availability check of the firmware-update flow.
class FirmwareChecksI {
 public:
  virtual ~FirmwareChecksI() = default;
  virtual bool IsFirmwareUpgradeAvailable(std::int64_t physicalProductId, const std::string& version, bool valid) = 0;
};

// What the model is given at start-up. Absent services: no generic property lists, the image
// address left as it is, no firmware update available; the handler and the device-support
// service default to the process-wide ones, the configuration to none (not "test").
struct Services {
  std::shared_ptr<GenericDeviceSettingsI> genericSettings;
  std::shared_ptr<DeviceImageServiceI> images;
  std::shared_ptr<core::device::IDeviceHandler> handler;
  std::shared_ptr<FirmwareChecksI> firmware;
  std::shared_ptr<core::device::support::LegacyServiceInterface> deviceSupport;
  std::shared_ptr<const config::ConfigI> config;
};

// A value built as far as it got, and the error that stopped it.
template <class T>
struct Partial {
  T value{};
  std::optional<base::Error> err;
  bool ok() const { return !err.has_value(); }
};

struct ConnectedPhysicalDevice {
  domains::PhysicalDevice device;
  bool bootloaderMatched = false;
};

struct ConnectedDevice {
  bool bootloaderMatched = false;
  std::int64_t mainPid = 0;
  domains::Device device;
};

struct ConnectResult {
  bool proceed = false;
  domains::Device device;
};

struct OnboardProfileConfigs {
  std::vector<nlohmann::json> settings;
  std::vector<nlohmann::json> undeployedSettings;
  std::vector<std::string> names;
  std::vector<std::string> guids;
};

// The combined id of the one product whose device card hides its configuration link.
std::int64_t HideDeviceConfigLinkProductId();

class DeviceModel {
 public:
  explicit DeviceModel(Services services);

  base::Result<domains::Device> Find(std::int64_t deviceId);
  base::Result<domains::Device> FindByProductId(std::int64_t pid);
  base::Result<domains::Device> FindByName(const std::string& name);
  base::Result<domains::Device> FindByConnectedProductId(std::int64_t pid);
  base::Result<domains::Device> UserDevice(std::int64_t userId, std::int64_t deviceId);
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId);
  base::Result<std::vector<domains::Device>> UserDevicesIncludingHidden(std::int64_t userId);
  base::Result<std::vector<domains::Device>> UserConnectedDevices(std::int64_t userId);
  Partial<std::vector<LoadoutDevice>> UserLoadoutDevices(std::int64_t userId);
  base::Result<std::vector<domains::Device>> AllKVDevices(std::int64_t userId);
  base::Result<std::vector<LoadoutDeviceNoStatus>> AllDevicesAsLoadoutDeviceNoStatus();
  base::Result<std::vector<domains::Device>> GetConnectedDevices();
  // Never a missing list: empty together with the error.
  Partial<std::vector<domains::DeviceMetadata>> GetDeviceMetadata(std::int64_t userId);

  Partial<ConnectedPhysicalDevice> FindConnectedPhysicalDevice(std::int64_t pid);
  Partial<ConnectedDevice> FindConnectedDevice(std::int64_t connectingPid, std::int64_t mainPid);
  // proceed is true only when the connection may go on.
  Partial<ConnectResult> Connect(std::int64_t connectingPid, std::int64_t mainPid);
  Partial<domains::Device> UpdateCachedProperties(const domains::Device& device);
  Partial<domains::Device> Disconnect(std::int64_t pid);

  base::Status OptimizeForChildDevice(std::int64_t userId, std::int64_t deviceId, std::int64_t childDeviceId);
  base::Status OptimizeForChildDeviceUsingName(std::int64_t userId, std::int64_t deviceId, const std::string& childName,
                                               bool overwrite);
  base::Status ClearFirstPluginForDevice(std::int64_t userId, std::int64_t deviceId);
  base::Result<domains::Device> ApplicationDeploymentDisable(std::int64_t deviceId);
  base::Result<domains::Device> ApplicationDeploymentEnable(std::int64_t deviceId);
  base::Status DisplayedCounterfeitMessage(std::int64_t deviceId);
  Partial<OnboardProfileConfigs> GetInitialOnboardProfileConfigs(std::int64_t pid);
  base::Result<std::string> ExecuteCommand(std::int64_t deviceId, const std::string& command);
  base::Result<std::string> ExecuteReadFromDevice(std::int64_t deviceId, const std::string& command);
  base::Result<std::string> ExecuteWriteCommand(std::int64_t deviceId, const std::string& command);

  // The derived fields of a record read from the database.
  void populateDevice(domains::Device& device);
  LoadoutDevice convertUserDeviceToLoadoutDevice(const domains::Device& device) const;

 private:
  std::shared_ptr<core::device::IDeviceHandler> Handler() const;
  std::shared_ptr<core::device::support::LegacyServiceInterface> Support() const;
  void GenericLists(domains::Device& device) const;
  void Image(domains::Device& device) const;
  base::Result<domains::Device> Completed(base::Result<domains::Device> r);
  bool IsTestEnv() const;

  Services services_;
};

}  // namespace core::models::device
