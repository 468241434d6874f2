// Firmware version checks: whether the firmware file shipped for a product is newer than what a
// device runs. Version texts are one or more parts separated by "/" (a base station's and a
// headset's firmware, say); each part is a dotted version whose fields are decimal integers, each
// optionally followed by "+" and a build text. The build hash of a version is the text between
// its first and second "+", trimmed.
//
// The checks run on the caller's task; the downgrade question is a device-file function, so it
// waits for the device's lock through the device handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/device/device.h"
#include "lib/base/error.h"

namespace core::utils::version {
class IVersionUtils;
}
namespace core::domains {
struct PhysicalDevice;
}

namespace core::models::device {

// The integers of a version part (split at "." and "/", empty fields dropped, each field's text
// before its first "+" trimmed and read as a decimal integer). The first field that does not read
// ends the parse: the integers so far and that error.
std::pair<std::vector<std::int64_t>, std::optional<base::Error>> ParseFirmwareVersion(const std::string& text);
// The second "+"-separated piece, trimmed; empty with fewer than two pieces.
std::string ParseBuildHash(const std::string& text);
// It parses and its integers do not sum to 0.
bool IsFirmwareVersionValid(const std::string& text);

class FirmwareChecks final : public FirmwareChecksI {
 public:
  struct Services {
    std::shared_ptr<core::utils::version::IVersionUtils> versions;  // required
    std::shared_ptr<core::device::IDeviceHandler> handler;          // default: the process's facade
    // The receiver product id of a transmitter, when the database knows it (default: the core
    // database's wireless device information).
    std::function<std::optional<std::int64_t>(std::int64_t transmitterPid)> receiverOf;
  };
  explicit FirmwareChecks(Services services);

  bool shouldUpdateFirmware(std::int64_t pid, const std::string& filePart, const std::string& devicePart);
  bool IsFirmwareUpgradeAvailable(std::int64_t pid, const std::string& version, bool valid) override;

 private:
  Services services_;
};

class IJobExecutor;

// Firmware updates of a whole device or of one of its physical devices, and the update flags the
// connector keeps while the device library reports an update's progress.
class FirmwareUpdates final {
 public:
  struct Services {
    std::shared_ptr<DeviceModel> records;                           // required
    std::shared_ptr<FirmwareChecksI> checks;                        // required
    std::shared_ptr<core::utils::version::IVersionUtils> versions;  // required
    std::shared_ptr<core::device::IDeviceHandler> handler;          // default: the process's facade
    // The poll jobs an update stops; default: the process's executor at the time of the call.
    std::shared_ptr<IJobExecutor> jobs;
    // The UI's firmware progress push ("error", "finished" ...); none: not pushed.
    std::function<base::Status(const std::string& status, std::uint64_t value)> pushProgress;
    // Stores a physical device's update flags (whether an update runs, whether one is required,
    // the cached type), and only those: a reconnecting device writes the rest meanwhile. Default:
    // the core database.
    std::function<base::Status(const domains::PhysicalDevice&)> store;
  };
  explicit FirmwareUpdates(Services services);

  base::Status UpdateFirmware(std::int64_t deviceId);
  base::Status UpdateFirmwareForSpecificPhysicalDevice(std::int64_t deviceId, std::int64_t physicalPid);

  // The flags of the physical device of pid (by product id or bootloader product id).
  base::Status FirmwareUpgradeStarting(std::uint32_t pid);
  base::Status FirmwareUpgradeFailed(std::uint32_t pid);
  // Keeps CachedTypeId, so that the next normal connection restores the device type.
  base::Status FirmwareUpgradeFinished(std::uint32_t pid);

 private:
  void KillJob(std::uint32_t pid);
  base::Status Mark(std::uint32_t pid, const std::function<void(domains::PhysicalDevice&)>& change);

  Services services_;
};

// The process's firmware updates (the UI's firmware routes use them); null until start-up sets them.
std::shared_ptr<FirmwareUpdates> ProcessFirmwareUpdates();
void SetProcessFirmwareUpdates(std::shared_ptr<FirmwareUpdates> updates);

}  // namespace core::models::device
