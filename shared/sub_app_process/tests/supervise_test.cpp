// The restart policy of one supervised child, with real children that crash at once and a fake
// clock for how long each start ran.
#include "shared/sub_app_process/sub_app_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/base/log.h"
#include "lib/base/task.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_app_process/parent_watch.h"

namespace sub_app_process {
namespace supervise_test {

using namespace std::chrono_literals;

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override { base::DefaultLogger().AddFilter("supervise_test", base::LogLevel::kFinest, lines_); }
  void TearDown() override { base::DefaultLogger().RemoveFilter("supervise_test"); }

  // A child that exits with status 3 as soon as it runs.
  Spec Crasher(bool autoStart) {
    Spec spec;
    spec.name = "crasher";
    spec.exePath = "/bin/sh";
    spec.args = {"-c", "exit 3"};
    spec.shouldAutoStart = autoStart;
    spec.managerSource = "test_process_manager";
    spec.restarts.firstDelay = 100ms;
    spec.restarts.longestDelay = 150ms;
    spec.restarts.now = [this] { return clock_.load(); };
    return spec;
  }

  Hooks MakeHooks() {
    Hooks h;
    h.assignColor = [] { return std::string(); };
    h.releaseColor = [] {};
    h.newStream = [this](const std::string&, bool isErr) {
      return std::make_unique<buffer_logger::Stream>(buffer_logger::StreamOptions{
          .appName = "crasher", .consoleColor = "", .isErr = isErr, .isProd = true, .log = &childLog_, .consoleFd = 1});
    };
    h.start = [](executils::Cmd& cmd) { return cmd.Start(); };
    h.onStarted = [this] {
      std::lock_guard lock(mu_);
      ++starts_;
      if (onStart_) onStart_(starts_);
      cv_.notify_all();
    };
    h.onEnded = [] {};
    h.track = [this](const std::string& message, const std::string&, const std::string& type) {
      std::lock_guard lock(mu_);
      types_.push_back(type);
      messages_.push_back(message);
      cv_.notify_all();
    };
    return h;
  }

  // Supervises `spec` until `done` holds (checked at every start and report), then stops it;
  // the result of Supervise. Fails the test when `done` does not come within 20 s.
  base::Status RunUntil(const Spec& spec, const std::function<bool()>& done) {
    std::stop_source stop;
    base::Status result;
    base::Task task = base::StartTask("supervise", [&] { result = Supervise(spec, MakeHooks(), executils::Default(), stop.get_token()); });
    {
      std::unique_lock lock(mu_);
      EXPECT_TRUE(cv_.wait_for(lock, 20s, done)) << "types so far: " << types_.size();
    }
    stop.request_stop();
    task.Join();
    return result;
  }

  std::vector<std::string> Types() {
    std::lock_guard lock(mu_);
    return types_;
  }
  std::vector<std::string> Delays() {
    base::DefaultLogger().Flush();
    std::vector<std::string> out;
    for (const auto& m : lines_->Messages()) {
      if (m.rfind("Starting sub app crasher again in ", 0) == 0) out.push_back(m.substr(m.rfind(' ') + 1));
    }
    return out;
  }

  std::atomic<std::chrono::steady_clock::time_point> clock_{std::chrono::steady_clock::time_point{}};
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  int starts_ = 0;
  std::function<void(int)> onStart_;
  std::vector<std::string> types_, messages_;
  base::Logger childLog_;
  std::shared_ptr<base::RecordingLogWriter> lines_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(Supervision, CrashesSpacedAWindowApartAreRestartedAtOnceForEver) {
  // Every start runs for a minute and a second before it crashes.
  onStart_ = [this](int) { clock_.store(clock_.load() + 61s); };
  Spec spec = Crasher(true);
  spec.restarts.firstDelay = std::chrono::hours(1);  // a back-off would hold the test up
  (void)RunUntil(spec, [&] { return starts_ >= 10; });
  const auto types = Types();
  EXPECT_GE(types.size(), 9u);
  for (const auto& t : types) EXPECT_EQ(t, "exit_error");
  EXPECT_TRUE(Delays().empty());
}

TEST_F(Supervision, QuickCrashesBackOffAfterTheThirdAndAStartThatRanAMinuteOpensANewWindow) {
  // Starts 1-3 crash at once, so does every back-off start, except that start 5 runs a minute.
  onStart_ = [this](int n) {
    if (n == 5) clock_.store(clock_.load() + 61s);
  };
  (void)RunUntil(Crasher(true), [&] { return starts_ >= 9; });
  const auto types = Types();
  ASSERT_GE(types.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 9),
            (std::vector<std::string>{"exit_error", "exit_error", "exit_error", "max_restarts",  // window 1
                                      "exit_error", "exit_error",  // start 4 waited 100 ms, start 5 150 ms
                                      "exit_error", "exit_error", "max_restarts"}));  // window 2: starts 6 and 7 at once
  EXPECT_EQ(messages_[3], "reached max restart retries for crasher");
  // The waits double up to their longest, and a new window begins again with the first.
  const auto delays = Delays();
  ASSERT_GE(delays.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 3), (std::vector<std::string>{"100ms", "150ms", "100ms"}));
}

// The child learns from its environment that this process is its host (a value it inherited
// from further up is replaced), so it knows whom to watch even if it is handed on while loading.
TEST_F(Supervision, EachStartNamesThisProcessAsTheChildsHost) {
  Spec spec = Crasher(false);
  spec.env = {"A=1", std::string(kHostPidVariable) + "=1"};
  Hooks hooks = MakeHooks();
  std::optional<std::vector<std::string>> seen;
  hooks.start = [&](executils::Cmd& cmd) {
    seen = cmd.Env;
    return cmd.Start();
  };
  std::stop_source never;
  (void)Supervise(spec, hooks, executils::Default(), never.get_token());
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::vector<std::string>{"A=1", std::string(kHostPidVariable) + "=" + std::to_string(::getpid())}));
}

TEST_F(Supervision, AChildThatIsNotAutoStartEndsSupervisionWithItsFirstCrash) {
  std::stop_source never;
  base::Status result = Supervise(Crasher(false), MakeHooks(), executils::Default(), never.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "reached max restart retries for crasher");
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(Types(), (std::vector<std::string>{"exit_error", "max_restarts"}));
}

TEST_F(Supervision, AStopDuringABackOffEndsSupervisionWithoutAnotherStart) {
  Spec spec = Crasher(true);
  spec.restarts.firstDelay = std::chrono::hours(1);
  const auto began = std::chrono::steady_clock::now();
  base::Status result = RunUntil(spec, [&] { return types_.size() >= 4; });
  EXPECT_TRUE(result);
  EXPECT_EQ(starts_, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
}

TEST_F(Supervision, EveryStartedChildIsRecordedUntilItEnded) {
  const std::string path = ::testing::TempDir() + "/supervise_record_" + std::to_string(::getpid());
  std::remove(path.c_str());
  ChildRecord record(path);
  Spec spec = Crasher(true);
  spec.exePath = "/bin/sleep";
  spec.args = {"30"};
  spec.stopGrace = 100ms;
  spec.record = &record;
  std::stop_source stop;
  base::Task task = base::StartTask("supervise", [&] { (void)Supervise(spec, MakeHooks(), executils::Default(), stop.get_token()); });
  int recorded = 0;
  for (int i = 0; i < 400 && recorded == 0; ++i) {
    auto now = record.Current();
    if (now.size() == 1 && now[0].name == "crasher") recorded = now[0].pid;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_NE(recorded, 0);
  // What the next run of the host would find: the running child.
  auto found = ChildRecord(path).Previous();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, recorded);
  EXPECT_EQ(found[0].exe, Inspect(recorded)->exe);
  // Stopped and killed: nothing is left in the record.
  stop.request_stop();
  task.Join();
  EXPECT_TRUE(record.Current().empty());
  EXPECT_TRUE(ChildRecord(path).Previous().empty());
  std::remove(path.c_str());
}

}  // namespace supervise_test
}  // namespace sub_app_process
