// The installation record: a snapshot of this installation, its user, preferences and devices,
// which the daily installation report sends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/domains/device.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/maputils/maputils.h"

namespace core::config {
class ConfigI;
}
namespace core::models::configuration {
class IConfigurationModel;
}
namespace core::models::application {
class InstanceI;
}
namespace core::device {
class IDeviceHandler;
}
namespace os_version {
class IVersionModel;
}

namespace core::cloud {

struct DeviceInfo {
  std::string Device;
  std::string FullName;
  uint32_t ProductId = 0;
  std::string UniqueId;
  std::string Firmware;
  int64_t NumberOfConfigs = 0;
  bool Hidden = false;
  bool Connected = false;
  maputils::Time FirstConnectionTime;
  static base::JsonFields JsonDecl();
};

struct InstallationInfo {
  std::string GUID;
  core::models::user::User User;
  std::string AppVersion;
  std::string Platform;
  std::string Locale;
  bool AutoStartup = false;
  bool NotificationsDisabled = false;
  bool DownloadBeforeNotify = false;
  bool AnalyticsOptedIn = false;
  std::vector<DeviceInfo> Devices;
  std::vector<std::string> Applications;
  static base::JsonFields JsonDecl();
};

// Where the record comes from; an empty member takes the process-wide service. The version and
// the UUID are the core database's application metadata.
struct InstallationSources {
  std::shared_ptr<core::models::user::ServiceInterface> users{};
  // The user's devices, hidden ones included; the database's links when empty.
  std::function<base::Result<std::vector<core::domains::Device>>(int64_t userId)> userDevicesIncludingHidden{};
  std::shared_ptr<core::models::configuration::IConfigurationModel> configurations{};
  std::shared_ptr<core::models::application::InstanceI> applications{};
  std::shared_ptr<core::device::IDeviceHandler> devices{};
  std::shared_ptr<os_version::IVersionModel> os{};
  std::shared_ptr<const core::config::ConfigI> config{};
  std::function<std::string()> locale{};
};

// The record, or the first failure ("No application version found", "No UUID found", the
// user's, the devices', the applications', the system version's) with nothing else.
base::Result<InstallationInfo> GetInstallationInfo(const InstallationSources& sources = {});

}  // namespace core::cloud
