// The daily heartbeat.
#include "core/utils/analytics/heartbeat.h"

#include "core/utils/analytics/app_events.h"
#include "core/utils/version/version.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"
#include "shared/scheduler/scheduler.h"

namespace core::utils::analytics {

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Midnight UTC of the day `t` falls on.
base::Time StartOfUtcDay(const base::Time& t) {
  std::int64_t s = t.Unix();
  std::int64_t r = s % kSecondsPerDay;
  if (r < 0) r += kSecondsPerDay;
  return base::Time::FromUnix(s - r);
}

}  // namespace

base::Result<std::shared_ptr<heartbeat>> NewHeartbeat(
    std::shared_ptr<scheduler::IScheduler> scheduler, std::shared_ptr<Tracker> tracker,
    std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> settingsInteractor,
    std::shared_ptr<HeartbeatDevices> deviceService, base::Logger* logger,
    std::shared_ptr<version::IVersionUtils> versionService, std::function<base::Time()> clock) {
  if (!scheduler) return base::Fail("nil scheduler received");
  if (!tracker) return base::Fail("nil tracker received");
  if (!settingsInteractor) return base::Fail("nil settingsInteractor received");
  if (!deviceService) return base::Fail("nil deviceService received");
  if (!versionService) return base::Fail("nil versionService received");
  std::shared_ptr<heartbeat> h(new heartbeat());
  h->scheduler_ = std::move(scheduler);
  h->tracker_ = std::move(tracker);
  h->settingsInteractor_ = std::move(settingsInteractor);
  h->deviceService_ = std::move(deviceService);
  h->logger_ = logger ? logger : &base::DefaultLogger();
  h->versions_ = std::move(versionService);
  h->now_ = clock ? std::move(clock) : [] { return base::Time::Now(); };
  return h;
}

base::Status heartbeat::Start() {
  logger_->Info("scheduling heartbeat");
  // The jobs hold the heartbeat: it lives as long as its schedule.
  return scheduler_->ScheduleAfter(
      [self = shared_from_this()] {
        self->logger_->Info("scheduling heartbeat every %s", self->interval_);
        if (auto st = self->scheduler_->ScheduleEvery([self] { self->Beat(); }, self->interval_); !st) {
          self->logger_->Error("Error scheduling heartbeat event: %v", st.error());
        }
      },
      "1m");
}

std::vector<DeviceData> heartbeat::collectDevices() {
  std::vector<DeviceData> out;
  auto devices = deviceService_->GetConnectedDevices();
  if (!devices) {
    logger_->Error("Error getting connected device data: %v", devices.error());
    return out;
  }
  for (const domains::Device& d : *devices) {
    DeviceData data{d.Name, std::string(kNotAvailable), std::string(domains::DeviceTypeName(d.DeviceType)),
                    std::string(kNotAvailable)};
    const std::int64_t pid = d.ConnectedProductId;
    if (auto physical = deviceService_->FindConnectedPhysicalDevice(pid); !physical) {
      logger_->Info("Failed fetching physical device from connected device with pid %d", pid);
    } else {
      data.Firmware = physical->Firmware.Version;
      data.FirmwareAvailable = versions_->FirmwareVersion(pid);
    }
    out.push_back(std::move(data));
  }
  return out;
}

void heartbeat::Beat() {
  base::Time last;
  auto stored = settingsInteractor_->GetStringValue(kHeartbeatKey);
  if (!stored || !stored->found) {
    logger_->Info("Could not fetch last heartbeat info");
  }
  const std::string text = stored ? stored->value : std::string();
  if (auto parsed = base::ParseRFC3339(text); !parsed) {
    logger_->Info("Could not parse last heartbeat time");
  } else {
    last = *parsed;
    // At most one heartbeat per UTC day.
    if (!last.Before(StartOfUtcDay(now_()))) return;
  }
  std::vector<DeviceData> devices = collectDevices();
  logger_->Debug("sending drevon heartbeat");
  if (auto st = tracker_->Track(AppHeartbeat(last, devices)); !st) {
    logger_->Error("error sending heartbeat: %v", st.error());
    return;
  }
  if (auto st = settingsInteractor_->SetStringValue(kHeartbeatKey, base::FormatRFC3339(now_())); !st) {
    logger_->Error("error saving heartbeat time: %v", st.error());
  }
}

}  // namespace core::utils::analytics
