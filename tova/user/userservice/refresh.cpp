// Token refresh: the grant itself and the periodic check that runs while a user is logged in.
#include <charconv>
#include <cmath>

#include "lib/base/format.h"
#include "shared/eventing/payloads.h"
#include "tova/user/userservice/userservice.h"
#include "tova/webservices/client/client.h"

namespace tova::user::userservice {
namespace {

// Throttling and a slow answer are not a rejection of the refresh token.
bool RejectsTheGrant(int status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

base::Result<double> ParseThreshold(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return base::Fail(base::Sprintf("strconv.ParseFloat: parsing %q: invalid syntax", text));
  return v;
}

}  // namespace

base::Status service::RefreshToken(User* user) {
  if (!user) return base::Fail("user cannot be nil");
  if (!user->HasRefreshToken()) return base::Fail("no refresh token");
  std::lock_guard<std::mutex> serial(refreshMu_);
  // Another refresh may have finished while this one waited: its token is the caller's now, and
  // a second grant with the old refresh token would be refused.
  auto stored = tokens_->get(*user);
  if (!stored || stored->RefreshToken.empty()) {
    user->Token.reset();
    return base::Fail("no refresh token");
  }
  if (stored->RefreshToken != user->GetRefreshToken()) {
    user->Token = std::move(*stored);
    return {};
  }
  auto token = deps_.accounts->RefreshToken(user->GetRefreshToken());
  if (!token) {
    trackAppError(token.error(), "dotcom/RefreshToken");
    if (const auto* api = webservices::client::AsAPIError(token.error()); api && RejectsTheGrant(api->StatusCode))
      (void)Logout(user, "refresh_token_error");
    return base::Fail(token.error());
  }
  if (auto st = updateToken(*user, *token); !st) return st;
  eventing::EventUserSessionData refreshed;
  refreshed.UserId = user->ID;
  refreshed.CreatedAt = base::FormatRFC3339(base::Time{});
  deps_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, kEventUserTokenRefreshed, refreshed);
  return {};
}

base::Status service::tokenRefreshCheckFunc() {
  auto user = Current();
  if (!user) {
    logger_->Debug("token_refresh_scheduler: Could not fetch current user from user service");
    return base::Fail(user.error());
  }
  if (!user->Token) {
    logger_->Debug("token_refresh_scheduler: Could not fetch user token from current user");
    return base::Fail("Could not fetch user token from current user");
  }
  auto threshold = ParseThreshold(deps_.threshold);
  if (!threshold) {
    logger_->Error("token_refresh_scheduler: %w", threshold.error());
    return base::Fail("Error parsing token refresh threshold string to float");
  }
  // NaN is out of range too.
  if (!(*threshold >= 0 && *threshold <= 100)) {
    logger_->Debug("token_refresh_scheduler: Parsed token refresh threshold value %v is out of range", *threshold);
    return base::Fail("Parsed token refresh threshold value is out of range");
  }
  // Half away from zero, as std::round does; kept inside what a Duration holds.
  double margin = std::round(static_cast<double>(user->Token->ExpiresIn) * *threshold / 100.0);
  margin = std::clamp(margin, -9.2e9, 9.2e9);
  base::Time due = user->Token->ExpiresAt.Add(-static_cast<int64_t>(margin) * base::kSecond);
  if (!deps_.clock().Before(due)) {
    logger_->Debug("token_refresh_scheduler: refreshing user token...");
    (void)RefreshToken(&*user);
  }
  return {};
}

base::Status service::startTokenRefreshScheduler() {
  std::unique_lock<base::RWMutex> lock(schedulerStartStopMutex_);
  if (schedulerStarted_) {
    logger_->Debug("token_refresh_scheduler: scheduler was already started");
    return {};
  }
  auto user = Current();
  if (!user) {
    logger_->Debug("token_refresh_scheduler: Could not fetch current user from user service: %w", user.error());
    return base::Fail(user.error());
  }
  if (!user->Token) {
    logger_->Debug("token_refresh_scheduler: user was not logged in, not starting token refresh scheduler");
    return {};
  }
  logger_->Info("token_refresh_scheduler: scheduling token refresh check every %v", schedulerInterval_);
  uint64_t generation = schedulerGeneration_ + 1;
  std::weak_ptr<service> weak = weak_from_this();
  auto cancel = deps_.scheduler->ScheduleEveryWithCancelAndShutdownCb(
      [weak] {
        if (auto s = weak.lock()) (void)s->tokenRefreshCheckFunc();
      },
      schedulerInterval_, scheduleAccuracy_,
      [weak, generation] {
        if (auto s = weak.lock()) s->onTokenRefreshSchedulerStop(generation);
      });
  if (!cancel) return base::Fail(cancel.error());
  schedulerGeneration_ = generation;
  schedulerCancelFunc_ = std::move(*cancel);
  schedulerStarted_ = true;
  return {};
}

void service::stopTokenRefreshScheduler() {
  logger_->Debug("token_refresh_scheduler: stopping token refresh scheduler check");
  scheduler::CancelFunc cancel;
  {
    // Cleared at once, so that a log-in right after this log-out starts a check of its own.
    std::unique_lock<base::RWMutex> lock(schedulerStartStopMutex_);
    cancel = std::move(schedulerCancelFunc_);
    schedulerCancelFunc_ = nullptr;
    schedulerStarted_ = false;
  }
  // On a task of its own: a stop never waits for a check in progress.
  if (cancel) tasks_.Start("token refresh stop", std::move(cancel));
}

void service::onTokenRefreshSchedulerStop(uint64_t generation) {
  std::unique_lock<base::RWMutex> lock(schedulerStartStopMutex_);
  if (generation != schedulerGeneration_) return;  // a newer schedule runs now
  schedulerStarted_ = false;
  schedulerCancelFunc_ = nullptr;
}

bool service::RefreshSchedulerStarted() const {
  std::shared_lock<base::RWMutex> lock(schedulerStartStopMutex_);
  return schedulerStarted_;
}

void service::registerTokenRefreshEventHandlers() {
  std::weak_ptr<service> weak = weak_from_this();
  std::string in = deps_.eventManager->Register(std::string(kEventUserLoggedIn), [weak](const nlohmann::json&) {
    auto s = weak.lock();
    if (!s) return;
    s->logger_->Debug("token_refresh_scheduler: received logged in event, starting token refresh scheduler");
    if (auto st = s->startTokenRefreshScheduler(); !st)
      s->logger_->Debug("token_refresh_scheduler: unable to start token refresh scheduler: %v", st.error());
  });
  std::string out = deps_.eventManager->Register(std::string(kEventUserLoggedOut), [weak](const nlohmann::json&) {
    auto s = weak.lock();
    if (!s) return;
    s->logger_->Debug("token_refresh_scheduler: received logged out event, stopping token refresh scheduler");
    s->stopTokenRefreshScheduler();
  });
  registrations_.emplace_back(std::string(kEventUserLoggedIn), std::move(in));
  registrations_.emplace_back(std::string(kEventUserLoggedOut), std::move(out));
}

base::Status service::TokenRefreshStartup() {
  logger_->Debug("token_refresh_scheduler in TokenRefreshStartup...");
  registerTokenRefreshEventHandlers();
  return startTokenRefreshScheduler();
}

}  // namespace tova::user::userservice
