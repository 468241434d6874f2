// Test support of the user service: a fresh hub database per test, a logger that records, and
// fakes of the service's narrow collaborators.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tova/db/db.h"
#include "tova/db/tests/temp_hub_db.h"
#include "tova/user/userservice/userservice.h"

namespace tova::user::userservice::testing {

// Gives tests a database of their own and in-memory collaborators that record what they are told
// or answer what the test has chosen. DBFixture opens the database before the test body runs, and
// other fixtures build on it. The recorders take a mutex for writes and hand out copies, so a test
// can look while another thread is still writing. FakeScheduler only stores its periodic job, so
// time-driven work happens when the test calls RunJob, and stop callbacks can be held back to test
// late shutdown. FakeClock plays the same part for time.
class RecordingLogger final : public logger::Logger {
 public:
  // Level and second argument are dropped, so tests can assert on message text only.
  void Log(base::LogLevel, std::string, std::string message) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(message));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Contains(std::string_view text) const {
    // Searches the copy from Lines, which has already released mu_. Taking the lock here as well
    // would deadlock, since std::mutex is not recursive.
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class DBFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<tova::db::testing_fakes::TempHubDB>("usersvc");
    // The fatal assertion leaves SetUp here, so dir_ and db_ stay unset when the database did not
    // open.
    ASSERT_TRUE(hub_->db);
    dir_ = hub_->dir;
    db_ = hub_->db;
  }
  std::string Scalar(const std::string& sql) {
    auto v = db_->Run([&](SQLite::Database& c) {
      // The statement lives inside the lambda, so it is finalized before Run returns.
      SQLite::Statement st(c, sql);
      if (!st.executeStep()) return std::string("<none>");
      return st.getColumn(0).isNull() ? std::string("<null>") : st.getColumn(0).getString();
    });
    return v ? *v : "<" + v.error().Text() + ">";
  }

  std::unique_ptr<tova::db::testing_fakes::TempHubDB> hub_;
  std::filesystem::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

// Waits until `cond` holds, at most 10 s.
inline bool Eventually(const std::function<bool()>& cond) {
  // 2000 rounds of 5 ms make up the 10 s. The condition runs on the calling thread, so it must do
  // its own locking for state that other threads change.
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return cond();
}

class RecordingTracker final : public Tracker {
 public:
  base::Status Track(const TrackEvent& e) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
    return {};
  }
  std::vector<TrackEvent> Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(e.Event);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<TrackEvent> events_;
};

class FakeIDs final : public appid::AppIDService {
 public:
  std::string AnonymousID() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return anonymous_;
  }
  std::string DrevonID() const override { return ""; }
  base::Result<std::string> GenerateAndSaveAnonymousID() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The counter is raised first, so the first call gives "tovaanon_1", which differs from the
    // initial "tovaanon_0" and shows that a new id was made.
    anonymous_ = "tovaanon_" + std::to_string(++generated);
    return anonymous_;
  }
  std::string InstallID() const override { return "tovainst_1"; }
  std::string WebInstallerID() const override { return ""; }
  std::atomic<int> generated{0};

 private:
  mutable std::mutex mu_;
  std::string anonymous_ = "tovaanon_0";
};

class FakeSettings final : public BoolSettings {
 public:
  base::Result<bool> Bool(std::string_view) const override {
    // The key is ignored, so one switch answers for whatever setting is asked, and fail wins over
    // personalization.
    if (fail) return base::Fail("settings unavailable");
    return personalization;
  }
  std::atomic<bool> personalization{true};
  std::atomic<bool> fail{false};
};

class FakeLocalization final : public localization::ILocaleUtils {
 public:
  std::string GetLocale() const override { return "en_US"; }
  localization::LocaleFileText ReadAsString() override { return {"{}", std::nullopt}; }
  base::Result<std::string> GetLocalizedText(std::string_view) override { return std::string(); }
  std::string GetSystemDefaultValue() const override { return "system_default"; }
  std::string GetSystemLanguageCode() const override { return "en_US"; }
};

// user_settings in memory, with a key whose save fails.
class MemorySettings final : public userSettingsStorage {
 public:
  std::map<std::pair<int64_t, std::string>, std::string> values;
  // A key saved twice is listed twice here, while values keeps only its latest text.
  std::vector<std::string> saved;  // keys in the order saved
  std::string failingKey;
  std::string Value(int64_t userID, const std::string& key) const {
    auto it = values.find({userID, key});
    return it == values.end() ? std::string() : it->second;
  }
  base::Result<std::string> GetUserSetting(int64_t userID, const std::string& key) override {
    auto it = values.find({userID, key});
    return it == values.end() ? std::string() : it->second;
  }
  base::Status SaveUserSetting(int64_t userID, const std::string& key, const std::string& value) override {
    // Refuses before touching either container, so a failed save leaves the earlier value and the
    // recorded order as they were.
    if (key == failingKey) return base::Fail("disk full");
    saved.push_back(key);
    values[{userID, key}] = value;
    return {};
  }
  base::Status DeleteUserSettings(int64_t userID, const std::string& key) override {
    values.erase({userID, key});
    return {};
  }
};

// Records the periodic job; tests run it by hand. Cancel runs the stop callback, as the real
// scheduler's task does once it sees the cancellation.
class FakeScheduler final : public scheduler::IScheduler {
 public:
  base::Status ScheduleAfter(scheduler::Job, std::string_view) override { return {}; }
  base::Status ScheduleEvery(scheduler::Job, std::string_view) override { return {}; }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelAndShutdownCb(scheduler::Job job, std::string_view period,
                                                                           scheduler::Duration accuracy,
                                                                           std::function<void()> shutdownCb) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A refused schedule leaves no entry and no period behind, so Schedules does not grow.
    if (fail) return base::Fail("scheduler refused");
    periods.emplace_back(period);
    this->accuracy = accuracy;
    // Shared by the list and the cancel function. Entries are never removed, so the index that
    // ReleaseStop takes stays valid after cancellations.
    auto entry = std::make_shared<Entry>(Entry{std::move(job), std::move(shutdownCb)});
    entries_.push_back(entry);
    // The function captures the scheduler by raw pointer, so it must not be called after the
    // scheduler is destroyed.
    return scheduler::CancelFunc([entry, this] {
      std::function<void()> cb;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // A second cancel of the same schedule returns here, so it is counted once and its
        // callback is not run again.
        if (entry->cancelled) return;
        entry->cancelled = true;
        cb = entry->shutdown;
        ++cancels;
      }
      if (holdStops) return;  // the stop callback comes later, by ReleaseStop
      // Runs with mu_ released, because a callback that schedules again or asks Active would
      // otherwise deadlock.
      cb();
    });
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelCtx(scheduler::Job, std::string_view,
                                                                 scheduler::Duration) override {
    return scheduler::CancelFunc([] {});
  }
  // Runs the latest job that is not cancelled; false when there is none.
  bool RunJob() {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Walks from the newest entry back. With three schedules and the last one cancelled, the
      // second one's job is run.
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!(*it)->cancelled) {
          job = (*it)->job;
          break;
        }
    }
    if (!job) return false;
    // Called outside the lock, so the job may cancel its own schedule or make a new one.
    job();
    return true;
  }
  // Runs the stop callback of the schedule made `index`-th (0 first).
  void ReleaseStop(size_t index) {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // An index past the last schedule throws std::out_of_range. Neither cancellation nor an
      // earlier run is checked, so with holdStops set call this once for each held cancel.
      cb = entries_.at(index)->shutdown;
    }
    cb();
  }
  size_t Schedules() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }
  size_t Active() const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    // Cancelled entries stay in the list but are not counted. After two schedules and one cancel,
    // Schedules gives 2 and Active 1.
    for (const auto& e : entries_) n += e->cancelled ? 0 : 1;
    return n;
  }
  std::atomic<int> cancels{0};
  std::atomic<bool> holdStops{false};
  bool fail = false;
  std::vector<std::string> periods;
  // Keeps only the latest accepted schedule's value, whereas periods gains one element for each.
  scheduler::Duration accuracy{0};

 private:
  struct Entry {
    std::function<void()> job;
    std::function<void()> shutdown;
    bool cancelled = false;
  };
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

// A clock the test sets.
class FakeClock {
 public:
  explicit FakeClock(base::Time t) : now_(t) {}
  base::Time Now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Set(base::Time t) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = t;
  }
  std::function<base::Time()> Func() {
    // Holds a raw pointer, so the clock must outlive every copy of the function. The time is read
    // at each call, so a later Set reaches functions handed out earlier.
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  base::Time now_;
};

}  // namespace tova::user::userservice::testing
