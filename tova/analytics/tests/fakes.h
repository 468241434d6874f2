// Fakes of the services the analytics packages read.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/scheduler/scheduler.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/seams.h"
#include "tova/appid/appid.h"
#include "tova/user/user.h"

namespace analytics_fakes {

class Ids final : public tova::appid::AppIDService {
 public:
  std::string anonymous = "anon-1", drevon, install = "install-1", webInstaller;
  std::string AnonymousID() const override {
    std::lock_guard lock(mu);
    return anonymous;
  }
  void SetAnonymous(std::string id) {
    std::lock_guard lock(mu);
    anonymous = std::move(id);
  }
  std::string DrevonID() const override { return drevon; }
  base::Result<std::string> GenerateAndSaveAnonymousID() override { return anonymous; }
  std::string InstallID() const override { return install; }
  std::string WebInstallerID() const override { return webInstaller; }

 private:
  mutable std::mutex mu;
};

class Users final : public tova::user::Provider {
 public:
  // Signed in with a refresh token unless changed.
  Users() { SignIn("user-uuid", "refresh"); }
  void SignIn(std::string uuid, std::string refreshToken) {
    std::lock_guard lock(mu_);
    user_ = tova::user::User{};
    user_.UUID = std::move(uuid);
    user_.Token = tova::user::Token{};
    user_.Token->RefreshToken = std::move(refreshToken);
    fail_ = false;
  }
  void SignOut() {
    std::lock_guard lock(mu_);
    user_.Token.reset();
    user_.UUID = std::string(tova::user::kDefaultUserUUID);
    fail_ = false;
  }
  void Fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  base::Result<tova::user::User> Current() override {
    std::lock_guard lock(mu_);
    if (fail_) return base::Fail("no current user");
    return user_;
  }

 private:
  std::mutex mu_;
  tova::user::User user_;
  bool fail_ = false;
};

class Settings final : public tova::analytics::SettingsService {
 public:
  void SetBool(const std::string& k, bool v) {
    std::lock_guard lock(mu_);
    bools_[k] = v;
  }
  void SetText(const std::string& k, const std::string& v) {
    std::lock_guard lock(mu_);
    texts_[k] = v;
  }
  std::optional<std::string> Text(const std::string& k) const {
    std::lock_guard lock(mu_);
    auto it = texts_.find(k);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }
  std::atomic<bool> failReads{false};
  base::Result<bool> Bool(std::string_view key) const override {
    std::lock_guard lock(mu_);
    if (failReads) return base::Fail("read failed");
    auto it = bools_.find(std::string(key));
    if (it == bools_.end()) return base::Fail("no such setting");
    return it->second;
  }
  base::Result<std::string> String(std::string_view key) const override {
    std::lock_guard lock(mu_);
    if (failReads) return base::Fail("read failed");
    auto it = texts_.find(std::string(key));
    if (it == texts_.end()) return std::string();
    return it->second;
  }
  base::Status Set(std::string_view key, const std::string& value) override {
    std::lock_guard lock(mu_);
    texts_[std::string(key)] = value;
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, bool> bools_;
  std::map<std::string, std::string> texts_;
};

class Tracker final : public tova::analytics::Tracker {
 public:
  std::atomic<bool> fail{false};
  base::Status Track(const tova::analytics::Event& e) override {
    std::lock_guard lock(mu_);
    if (fail) return base::Fail("event queue full");
    events_.push_back(e);
    return {};
  }
  std::vector<tova::analytics::Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<tova::analytics::Event> events_;
};

class Locale final : public tova::analytics::LocaleService {
 public:
  std::string GetLocale() const override { return "de_DE"; }
};

class Metadata final : public tova::analytics::MetadataService {
 public:
  bool shouldSendIdentify = true;
  std::string PlatformRole() const override { return "mac"; }
  bool ShouldSendIdentify() const override { return shouldSendIdentify; }
};

// Keeps the jobs it is given; the test runs them.
class Scheduler final : public scheduler::IScheduler {
 public:
  std::vector<std::pair<scheduler::Job, std::string>> every;
  base::Status ScheduleAfter(scheduler::Job, std::string_view) override { return base::Fail("not expected"); }
  base::Status ScheduleEvery(scheduler::Job job, std::string_view period) override {
    every.emplace_back(std::move(job), std::string(period));
    return {};
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelAndShutdownCb(scheduler::Job, std::string_view,
                                                                           scheduler::Duration,
                                                                           std::function<void()>) override {
    return base::Fail("not expected");
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelCtx(scheduler::Job, std::string_view,
                                                                 scheduler::Duration) override {
    return base::Fail("not expected");
  }
};

// A logger that keeps what it is given.
struct RecordingLogger {
  RecordingLogger() {
    writer = std::make_shared<base::RecordingLogWriter>();
    logger.AddFilter("record", base::LogLevel::kFinest, writer);
  }
  std::vector<std::string> Messages() {
    logger.Flush();
    return writer->Messages();
  }
  bool Has(const std::string& text) {
    for (const auto& m : Messages())
      if (m == text) return true;
    return false;
  }
  base::Logger logger;
  std::shared_ptr<base::RecordingLogWriter> writer;
};

}  // namespace analytics_fakes
