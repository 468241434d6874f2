// The daily heartbeat: once a UTC day at most, the connected devices (name, type, firmware and
// the firmware on offer) are reported as "App Heartbeat". The first run is one minute after
// Start, then every four hours on the core's scheduler, whose task runs each beat under panic
// protection, one at a time. The only state is the "heartBeat" row of application_settings:
// the time of the last beat the hub accepted (RFC 3339 with the zone offset), written only
// after a successful send, so a failed one is tried again at the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/domains/device.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/analytics/app_events.h"
#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/time.h"

namespace dbconfig::table_interactors {
class IKeyValueTableInteractor;
}
namespace scheduler {
class IScheduler;
}
namespace core::utils::version {
class IVersionUtils;
}

namespace core::utils::analytics {

// The device records as the heartbeat reads them.
class HeartbeatDevices {
 public:
  virtual ~HeartbeatDevices() = default;
  virtual base::Result<std::vector<domains::Device>> GetConnectedDevices() = 0;
  // The physical device connected under `pid` (by product id, else as a bootloader).
  virtual base::Result<domains::PhysicalDevice> FindConnectedPhysicalDevice(std::int64_t pid) = 0;
};

inline constexpr char kHeartbeatKey[] = "heartBeat";
inline constexpr char kHeartbeatInterval[] = "4h";

class heartbeat : public std::enable_shared_from_this<heartbeat> {
 public:
  // Schedules the first run one minute from now; the scheduler's error is returned.
  base::Status Start();
  // One beat (see the file comment); failures are logged and the beat goes as far as it can.
  void Beat();

 private:
  friend base::Result<std::shared_ptr<heartbeat>> NewHeartbeat(
      std::shared_ptr<scheduler::IScheduler>, std::shared_ptr<Tracker>,
      std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor>, std::shared_ptr<HeartbeatDevices>,
      base::Logger*, std::shared_ptr<version::IVersionUtils>, std::function<base::Time()>);
  heartbeat() = default;
  std::vector<DeviceData> collectDevices();

  std::shared_ptr<Tracker> tracker_;
  base::Logger* logger_ = nullptr;
  std::shared_ptr<scheduler::IScheduler> scheduler_;
  std::string interval_ = kHeartbeatInterval;
  std::shared_ptr<HeartbeatDevices> deviceService_;
  std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> settingsInteractor_;
  std::shared_ptr<version::IVersionUtils> versions_;
  std::function<base::Time()> now_;
};

// Checks the arguments in this order: "nil scheduler received", "nil tracker received", "nil
// settingsInteractor received", "nil deviceService received", "nil versionService received".
// A null logger is the process logger, a null clock base::Time::Now.
base::Result<std::shared_ptr<heartbeat>> NewHeartbeat(
    std::shared_ptr<scheduler::IScheduler> scheduler, std::shared_ptr<Tracker> tracker,
    std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> settingsInteractor,
    std::shared_ptr<HeartbeatDevices> deviceService, base::Logger* logger,
    std::shared_ptr<version::IVersionUtils> versionService, std::function<base::Time()> clock = nullptr);

}  // namespace core::utils::analytics
