// Firmware version checks.
#include "core/models/device/firmware.h"

#include <atomic>
#include <charconv>

#include "core/db/devices.h"
#include "core/db/physical_device_state.h"
#include "core/device/handler.h"
#include "core/models/device/jobs.h"
#include "core/utils/version/version.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::models::device {

std::pair<std::vector<std::int64_t>, std::optional<base::Error>> ParseFirmwareVersion(const std::string& text) {
  std::vector<std::int64_t> out;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == '.' || c == '/') {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  for (const std::string& f : fields) {
    std::string_view number = base::strings::TrimSpace(std::string_view(f).substr(0, f.find('+')));
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return {out, base::Error(base::Sprintf("strconv.Atoi: parsing %q: invalid syntax", std::string(number)))};
    }
    out.push_back(v);
  }
  return {out, std::nullopt};
}

std::string ParseBuildHash(const std::string& text) {
  const std::vector<std::string> pieces = base::strings::Split(text, "+");
  if (pieces.size() < 2) return "";
  return std::string(base::strings::TrimSpace(pieces[1]));
}

bool IsFirmwareVersionValid(const std::string& text) {
  auto [numbers, err] = ParseFirmwareVersion(text);
  if (err) {
    base::LogDebug("ERROR: Firmware version parse failed. version: %v, error: %v", text, *err);
    return false;
  }
  std::int64_t sum = 0;
  for (std::int64_t n : numbers) sum += n;
  return sum != 0;
}

FirmwareChecks::FirmwareChecks(Services services) : services_(std::move(services)) {
  if (!services_.handler) services_.handler = core::device::DeviceHandlerInstance();
  if (!services_.receiverOf) {
    services_.receiverOf = [](std::int64_t transmitter) -> std::optional<std::int64_t> {
      auto info = core::db::GetWirelessDeviceInfoByConnectedProductId(transmitter);
      if (!info) return std::nullopt;
      return info->ReceiverPid;
    };
  }
}

bool FirmwareChecks::shouldUpdateFirmware(std::int64_t pid, const std::string& filePart, const std::string& devicePart) {
  if (!IsFirmwareVersionValid(devicePart)) return false;
  auto [file, fileErr] = ParseFirmwareVersion(filePart);
  if (fileErr) {
    base::LogDebug("ERROR: Firmware file version parse failed. version: %v, error: %v", filePart, *fileErr);
    return false;
  }
  auto [device, deviceErr] = ParseFirmwareVersion(devicePart);
  if (file.size() != device.size()) {
    base::LogDebug("ERROR: Parsed firmware version from device has different length comparing to version from file");
    return false;
  }
  bool allowDowngrade = false;
  auto [value, err] = services_.handler->EvalDeviceFunction(static_cast<std::uint32_t>(pid), "fw_allow_downgrade");
  if (err) {
    base::LogDebug("ERROR: Get device %v fw_allow_downgrade failed, error: %v", pid, *err);
  } else if (!value || !value->is_boolean()) {
    base::LogDebug("ERROR: Convert device %v fw_allow_downgrade value failed: %v", pid,
                   value ? value->dump() : std::string("<nil>"));
  } else {
    allowDowngrade = value->get<bool>();
  }
  base::LogDebug("Device %v allow downgrade: %v", pid, allowDowngrade);
  for (size_t i = 0; i < file.size(); ++i) {
    if (device[i] < file[i]) return true;
    if (device[i] > file[i]) return allowDowngrade;
  }
  const std::string current = ParseBuildHash(devicePart);
  const std::string target = ParseBuildHash(filePart);
  base::LogDebug("Comparing build hash current %v target %v", current, target);
  return current != target;
}

bool FirmwareChecks::IsFirmwareUpgradeAvailable(std::int64_t pid, const std::string& version, bool valid) {
  if (!valid) return false;
  std::string fileVersion = services_.versions->FirmwareVersion(pid);
  // A transmitter's file version carries its receiver's after a "/".
  if (auto receiver = services_.receiverOf(pid)) fileVersion += "/" + services_.versions->FirmwareVersion(*receiver);
  const std::vector<std::string> fileParts = base::strings::Split(fileVersion, "/");
  const std::vector<std::string> deviceParts = base::strings::Split(version, "/");
  base::LogInfo("Firmware Versions from file: %v", fileVersion);
  base::LogInfo("Firmware Versions on device: %v", deviceParts);
  bool answer = false;
  for (size_t i = 0; i < std::min(fileParts.size(), deviceParts.size()) && !answer; ++i) {
    answer = shouldUpdateFirmware(pid, fileParts[i], deviceParts[i]);
  }
  base::LogDebug("IsFirmwareUpgradeAvailable: %v, connectedProductId: 0x%x, current: %v, target: %v", answer, pid,
                 version, fileVersion);
  return answer;
}

// ---- updates and their bookkeeping ----

namespace {
std::atomic<std::shared_ptr<FirmwareUpdates>> processUpdates;
}  // namespace

std::shared_ptr<FirmwareUpdates> ProcessFirmwareUpdates() { return processUpdates.load(); }
void SetProcessFirmwareUpdates(std::shared_ptr<FirmwareUpdates> updates) { processUpdates.store(std::move(updates)); }

FirmwareUpdates::FirmwareUpdates(Services services) : services_(std::move(services)) {
  if (!services_.handler) services_.handler = core::device::DeviceHandlerInstance();
  if (!services_.store) {
    services_.store = [](const domains::PhysicalDevice& p) { return core::db::UpdatePhysicalDeviceFirmwareState(p); };
  }
}

void FirmwareUpdates::KillJob(std::uint32_t pid) {
  std::shared_ptr<IJobExecutor> jobs = services_.jobs ? services_.jobs : ProcessJobExecutor();
  if (jobs) jobs->KillJobForDevice(pid);
}

base::Status FirmwareUpdates::UpdateFirmware(std::int64_t deviceId) {
  auto record = services_.records->Find(deviceId);
  if (!record) return std::unexpected(record.error());
  domains::PhysicalDevice physical;
  if (record->ConnectedProductId != 0) {
    for (const domains::PhysicalDevice& p : record->PhysicalDevices) {
      if (p.ProductId == record->ConnectedProductId) {
        physical = p;
        break;
      }
    }
  }
  const std::int64_t pid = record->ConnectedProductId;
  if (!services_.checks->IsFirmwareUpgradeAvailable(pid, physical.Firmware.Version, !physical.Firmware.Incompatible) &&
      !physical.BootloaderMode) {
    return {};
  }
  KillJob(static_cast<std::uint32_t>(pid));
  const std::int64_t target = physical.BootloaderMode ? physical.BootloaderProductId : physical.ProductId;
  return services_.handler->UpdateFirmware(static_cast<std::uint32_t>(target), services_.versions->FirmwareFilePath(pid));
}

base::Status FirmwareUpdates::UpdateFirmwareForSpecificPhysicalDevice(std::int64_t deviceId, std::int64_t physicalPid) {
  auto record = services_.records->Find(deviceId);
  if (!record) return std::unexpected(record.error());
  domains::PhysicalDevice physical;
  bool found = false;
  if (record->ConnectedProductId != 0 &&
      (physicalPid == record->ConnectedProductId || physicalPid == record->SecondaryConnectedProductId)) {
    for (const domains::PhysicalDevice& p : record->PhysicalDevices) {
      if (p.ProductId == physicalPid) {
        physical = p;
        found = true;
        break;
      }
    }
  }
  const bool available =
      services_.checks->IsFirmwareUpgradeAvailable(physicalPid, physical.Firmware.Version, !physical.Firmware.Incompatible);
  if ((found && available) || physical.BootloaderMode) {
    KillJob(static_cast<std::uint32_t>(physicalPid));
    const std::string path = services_.versions->FirmwareFilePath(physicalPid);
    base::LogInfo("Updating device firmware with %s", path);
    const std::int64_t target = physical.BootloaderMode ? physical.BootloaderProductId : physical.ProductId;
    return services_.handler->UpdateFirmware(static_cast<std::uint32_t>(target), path);
  }
  auto push = [&](const char* status) {
    if (services_.pushProgress) (void)services_.pushProgress(status, 0);
  };
  if (!found) {
    base::LogError("Skipping firmware upgrade for %d (%d), device IDs do not match", deviceId, physicalPid);
    push("error");
  }
  if (!available) {
    base::LogWarn("Skipping firmware upgrade for %d (%d), unable to find newer firmware", deviceId, physicalPid);
    push("finished");
  }
  return {};
}

base::Status FirmwareUpdates::Mark(std::uint32_t pid, const std::function<void(domains::PhysicalDevice&)>& change) {
  auto found = services_.records->FindConnectedPhysicalDevice(pid);
  if (!found.ok()) return std::unexpected(*found.err);
  domains::PhysicalDevice& p = found.value.device;
  change(p);
  return services_.store(p);
}

base::Status FirmwareUpdates::FirmwareUpgradeStarting(std::uint32_t pid) {
  return Mark(pid, [this](domains::PhysicalDevice& p) {
    p.Firmware.UpdateInProgress = true;
    auto cached = services_.handler->GetCachedTypeId(static_cast<std::uint32_t>(p.ProductId));
    p.CachedTypeId = cached ? *cached : 0;
  });
}

base::Status FirmwareUpdates::FirmwareUpgradeFailed(std::uint32_t pid) {
  return Mark(pid, [](domains::PhysicalDevice& p) {
    p.Firmware.UpdateInProgress = false;
    p.CachedTypeId = 0;
  });
}

base::Status FirmwareUpdates::FirmwareUpgradeFinished(std::uint32_t pid) {
  return Mark(pid, [](domains::PhysicalDevice& p) {
    p.Firmware.UpdateRequired = false;
    p.Firmware.UpdateInProgress = false;
  });
}

}  // namespace core::models::device
