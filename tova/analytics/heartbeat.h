// The daily heartbeat: checked every 4 hours (the first check at once), it sends "App Heartbeat"
// when none was sent yet on the current UTC day. The time of the last successful send is kept
// in the system setting `heartBeat` (local RFC 3339 text), so it survives restarts; a failed
// send leaves it unchanged and the next check tries again. Runs on the scheduler's task.
#pragma once

#include <functional>
#include <memory>

#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "shared/scheduler/scheduler.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/seams.h"
#include "tova/user/user.h"

namespace tova::analytics {

inline constexpr std::string_view kHeartbeatPeriod = "4h";
inline constexpr std::string_view kHeartbeatSetting = "heartBeat";

class heartbeat : public std::enable_shared_from_this<heartbeat> {
 public:
  using Clock = std::function<base::Time()>;
  // Every dependency but the logger (the process-wide one) and the clock (the wall clock) is
  // required; a missing one is a programming error (std::logic_error).
  heartbeat(std::shared_ptr<Tracker> tracker, base::Logger* logger, std::shared_ptr<scheduler::IScheduler> scheduler,
            std::shared_ptr<SettingsService> systemSettings, std::shared_ptr<SettingsService> appSettings,
            std::shared_ptr<const LocaleService> localizationService, std::shared_ptr<user::Provider> userService,
            std::shared_ptr<const MetadataService> appMetadataService, Clock clock = {});

  // Schedules Beat every 4 hours; a scheduling error is the result. The schedule holds the
  // heartbeat weakly: once its owner lets it go, the checks do nothing.
  base::Status Start();
  void Beat();

 private:
  std::shared_ptr<Tracker> tracker_;
  base::Logger* logger_;
  std::shared_ptr<scheduler::IScheduler> scheduler_;
  std::shared_ptr<SettingsService> systemSettings_;
  std::shared_ptr<SettingsService> appSettings_;
  std::shared_ptr<const LocaleService> localizationService_;
  std::shared_ptr<user::Provider> userService_;
  std::shared_ptr<const MetadataService> appMetadataService_;
  Clock clock_;
};

std::shared_ptr<heartbeat> NewHeartbeat(std::shared_ptr<Tracker> tracker, base::Logger* logger,
                                        std::shared_ptr<scheduler::IScheduler> scheduler,
                                        std::shared_ptr<SettingsService> systemSettings,
                                        std::shared_ptr<SettingsService> appSettings,
                                        std::shared_ptr<const LocaleService> localizationService,
                                        std::shared_ptr<user::Provider> userService,
                                        std::shared_ptr<const MetadataService> appMetadataService,
                                        heartbeat::Clock clock = {});

}  // namespace tova::analytics
