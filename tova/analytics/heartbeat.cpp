// The heartbeat's check and its event.
#include "tova/analytics/heartbeat.h"

#include <stdexcept>

#include "tova/analytics/events.h"

namespace tova::analytics {
namespace {

// Decides on a schedule whether today's heartbeat is still due, and sends it through the tracker.
// Construction refuses missing services, Start registers the repeating check, and Beat does the
// work: it reads the stored time, compares it with the start of the UTC day, gathers settings,
// locale and user state into one event, and stores the new time after a successful send. The
// stored time is the only state carried from one beat to the next.
void Require(bool present, const char* what) {
  if (!present) {
    throw std::logic_error(std::string(what) + " can't be nil when creating the analytics heartbeat service");
  }
}

// A failed read counts as false, so a missing setting never holds the heartbeat back.
bool BoolOrFalse(const SettingsService& settings, std::string_view key) {
  auto v = settings.Bool(key);
  return v && *v;
}

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

heartbeat::heartbeat(std::shared_ptr<Tracker> tracker, base::Logger* logger,
                     std::shared_ptr<scheduler::IScheduler> scheduler, std::shared_ptr<SettingsService> systemSettings,
                     std::shared_ptr<SettingsService> appSettings,
                     std::shared_ptr<const LocaleService> localizationService, std::shared_ptr<user::Provider> userService,
                     std::shared_ptr<const MetadataService> appMetadataService, Clock clock)
    : tracker_(std::move(tracker)),
      logger_(logger ? logger : &base::DefaultLogger()),
      scheduler_(std::move(scheduler)),
      systemSettings_(std::move(systemSettings)),
      appSettings_(std::move(appSettings)),
      localizationService_(std::move(localizationService)),
      userService_(std::move(userService)),
      appMetadataService_(std::move(appMetadataService)),
      clock_(clock ? std::move(clock) : Clock(base::Time::Now)) {
  // The checks look at the members because the parameters have already been moved from. With
  // several missing, the exception names the first in this order.
  Require(scheduler_ != nullptr, "scheduler");
  Require(tracker_ != nullptr, "tracker");
  Require(systemSettings_ != nullptr, "system settings service");
  Require(appSettings_ != nullptr, "app settings service");
  Require(localizationService_ != nullptr, "localization service");
  Require(userService_ != nullptr, "user service");
  Require(appMetadataService_ != nullptr, "app metadata service");
}

std::shared_ptr<heartbeat> NewHeartbeat(std::shared_ptr<Tracker> tracker, base::Logger* logger,
                                        std::shared_ptr<scheduler::IScheduler> scheduler,
                                        std::shared_ptr<SettingsService> systemSettings,
                                        std::shared_ptr<SettingsService> appSettings,
                                        std::shared_ptr<const LocaleService> localizationService,
                                        std::shared_ptr<user::Provider> userService,
                                        std::shared_ptr<const MetadataService> appMetadataService,
                                        heartbeat::Clock clock) {
  // Shared ownership is needed here: Start takes a weak pointer to the object, and without a
  // shared owner that pointer would be empty and the scheduled checks would do nothing.
  return std::make_shared<heartbeat>(std::move(tracker), logger, std::move(scheduler), std::move(systemSettings),
                                     std::move(appSettings), std::move(localizationService), std::move(userService),
                                     std::move(appMetadataService), std::move(clock));
}

base::Status heartbeat::Start() {
  logger_->Info("scheduling heartbeat every %v", kHeartbeatPeriod);
  return scheduler_->ScheduleEvery(
      [weak = weak_from_this()] {
        // The locked pointer keeps the object alive until Beat returns, even if the owner lets go
        // meanwhile.
        if (auto self = weak.lock()) self->Beat();
      },
      kHeartbeatPeriod);
}

void heartbeat::Beat() {
  // Read once, so the day test and the saved time refer to the same moment.
  const base::Time now = clock_();
  std::string last;
  if (auto read = systemSettings_->String(kHeartbeatSetting)) {
    last = *read;
  } else {
    // Not fatal: the text stays empty, fails to parse below, and the heartbeat is sent as on a
    // first run.
    logger_->Info("Could not fetch last heartbeat info");
  }
  if (auto parsed = base::ParseRFC3339(last); !parsed) {
    logger_->Info("Could not parse last heartbeat time");
  } else {
    // With now at 200000, the remainder is 27200 and the day starts at 172800: a stored 172800
    // ends the check, a stored 172799 lets it send.
    int64_t startOfDay = now.Unix() - now.Unix() % kSecondsPerDay;
    // The remainder of a negative time is negative, so the subtraction rounds up to the next
    // midnight: -100 gives 0, and this step moves it back to -86400.
    if (now.Unix() % kSecondsPerDay < 0) startOfDay -= kSecondsPerDay;
    if (parsed->Unix() >= startOfDay) return;
  }
  logger_->Debug("sending heartbeat");

  auto user = userService_->Current();
  // The token is looked at only for a signed-in user; with no user the value is false.
  const bool loggedInWithNoRefreshToken = user && user->IsLoggedIn() && user->GetRefreshToken().empty();
  Event e;
  e.Event = "App Heartbeat";
  e.Properties = {{"app", kAppName},
                  {"platform_role", appMetadataService_->PlatformRole()},
                  {"autoStartEnabled", BoolOrFalse(*appSettings_, "shouldAutoStart")},
                  {"betaEnabled", BoolOrFalse(*appSettings_, "betaUpdatesEnabled")},
                  {"personalizationEnabled", BoolOrFalse(*appSettings_, "personalizationEnabled")},
                  {"language", localizationService_->GetLocale()},
                  {"loggedInWithNoRefreshToken", loggedInWithNoRefreshToken}};
  if (auto st = tracker_->Track(e); !st) {
    logger_->Error("error sending heartbeat: %v", st.error());
    return;
  }
  // The local text carries its UTC offset, so parsing gives back the same instant and the UTC day
  // test holds in any time zone.
  if (auto st = systemSettings_->Set(kHeartbeatSetting, base::FormatRFC3339(now.Local())); !st) {
    logger_->Error("error saving heartbeat time: %v", st.error());
  }
}

}  // namespace tova::analytics
