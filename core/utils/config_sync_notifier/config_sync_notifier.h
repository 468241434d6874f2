// The desktop notification shown when a device's stored configuration no longer matches the
// device: at most one an hour, and none while the desktop client runs (it shows the state itself).
//
// Configuration hook tasks call NotifyUserDeviceOutOfSync, several at once when devices report
// together: `mu_` guards the time of the last notification, and the check and the update of it
// happen under one hold, so two devices reporting at once still give one notification. The hub
// calls are made outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace core::utils::localization {
class ILocaleUtils;
}

namespace core::utils::config_sync_notifier {

inline constexpr const char* kTitleKey = "deviceConfig.deviceSync.outOfSyncPopUp.Title";
inline constexpr const char* kTextKey = "deviceConfig.deviceSync.outOfSyncPopUp.Text";
inline constexpr base::Duration kMinimumInterval = base::kHour;

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual base::Status DisplayNotification(const std::string& title, const std::string& text, std::int64_t onClickMode,
                                           const std::string& gameName) = 0;
};

class ClientManagementService {
 public:
  virtual ~ClientManagementService() = default;
  virtual base::Result<std::uint32_t> GetClientThreadId() = 0;
};

class DeviceFinder {
 public:
  virtual ~DeviceFinder() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
};

struct Services {
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<ClientManagementService> clients;
  std::shared_ptr<localization::ILocaleUtils> locale;
  std::shared_ptr<DeviceFinder> devices;
  std::function<base::Time()> now{};  // base::Time::Now when empty
};

class Service {
 public:
  explicit Service(Services services);
  // The hook of a device whose configuration went out of sync.
  void NotifyUserDeviceOutOfSync(std::int64_t deviceId, const std::string& reason);

 private:
  Services s_;
  std::mutex mu_;
  base::Time lastSyncNotification_;  // guarded by mu_; the zero time until the first
};

}  // namespace core::utils::config_sync_notifier
