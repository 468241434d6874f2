// Device poll jobs on a fake clock: the first poll at once, ticks, signals, stops, admin mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config/fake.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/device/jobs.h"

namespace jobs_test {

namespace dev = core::models::device;

// Answers "function_to_poll_on_connect" with `job` and counts the polls of "poll_me".
class PollHandler final : public core::device::testing::FakeDeviceHandler {
 public:
  nlohmann::json job = {{"function", "poll_me"}, {"poll_interval", 5}};
  std::atomic<int> polls{0};
  std::atomic<bool> throwOnPoll{false};
  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t, const std::string& name) override {
    if (name == "function_to_poll_on_connect") return {job, std::nullopt};
    if (name == "poll_me") {
      ++polls;
      if (throwOnPoll) throw std::runtime_error("device file failed");
    }
    return {};
  }
};

bool WaitFor(const std::function<bool()>& f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

class CoreDeviceJobsTest : public ::testing::Test {
 protected:
  std::unique_ptr<dev::DeviceJobExecutor> Executor() {
    return std::make_unique<dev::DeviceJobExecutor>(dev::DeviceJobExecutor::Services{handler_, config_, &clock_});
  }
  std::shared_ptr<PollHandler> handler_ = std::make_shared<PollHandler>();
  std::shared_ptr<core::config::FakeConfig> config_ = std::make_shared<core::config::FakeConfig>();
  base::FakeClock clock_;
};

TEST_F(CoreDeviceJobsTest, PollsAtOnceThenOnEveryTickUntilDisconnected) {
  auto jobs = Executor();
  jobs->DeviceConnected(7);
  EXPECT_EQ(handler_->polls.load(), 1);  // on the caller's task, before it returns
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor([&] { return handler_->polls.load() == 2; }));
  // A failing poll is caught and the job goes on.
  handler_->throwOnPoll = true;
  jobs->SignalDevice(7, true);
  ASSERT_TRUE(WaitFor([&] { return handler_->polls.load() == 3; }));
  handler_->throwOnPoll = false;
  jobs->SignalDevice(7, true);
  ASSERT_TRUE(WaitFor([&] { return handler_->polls.load() == 4; }));

  jobs->DeviceDisconnected(7);
  clock_.Advance(std::chrono::seconds(50));
  jobs->SignalDevice(7, true);  // no job any more: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler_->polls.load(), 4);
}

TEST_F(CoreDeviceJobsTest, IntervalZeroPollsOnlyWhenSignalledAndFalseEndsTheJob) {
  handler_->job = {{"function", "poll_me"}, {"poll_interval", 0}};
  auto jobs = Executor();
  jobs->DeviceConnected(8);
  EXPECT_EQ(handler_->polls.load(), 1);
  clock_.Advance(std::chrono::hours(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler_->polls.load(), 1);
  jobs->SignalDevice(8, true);
  ASSERT_TRUE(WaitFor([&] { return handler_->polls.load() == 2; }));
  jobs->SignalDevice(8, false);  // taken by the job, which ends
  jobs->KillJobForDevice(8);     // and the entry goes
  jobs->SignalDevice(9, true);   // a pid without a job
  EXPECT_EQ(handler_->polls.load(), 2);
}

TEST_F(CoreDeviceJobsTest, NoJobWithoutAFunctionInAdminModeOrTwiceForOnePid) {
  struct Case {
    const char* name;
    nlohmann::json job;
    bool admin;
    int polls;
  };
  const std::vector<Case> cases = {
      {"no object", nlohmann::json(3), false, 0},
      {"function not text", {{"function", 1}}, false, 0},
      {"empty function", {{"function", ""}}, false, 0},
      {"admin mode", {{"function", "poll_me"}}, true, 0},
      {"interval not an integer means 0", {{"function", "poll_me"}, {"poll_interval", "5"}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler_->polls = 0;
    handler_->job = c.job;
    config_->AdminApis = c.admin;
    auto jobs = Executor();
    jobs->DeviceConnected(3);
    clock_.Advance(std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handler_->polls.load(), c.polls);
  }
  config_->AdminApis = false;
  // A second connection stops the first job: one tick polls once, not twice.
  handler_->job = {{"function", "poll_me"}, {"poll_interval", 5}};
  handler_->polls = 0;
  auto jobs = Executor();
  jobs->DeviceConnected(4);
  jobs->DeviceConnected(4);
  EXPECT_EQ(handler_->polls.load(), 2);
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor([&] { return handler_->polls.load() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler_->polls.load(), 3);
  jobs->Shutdown();  // every job stops
  clock_.Advance(std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler_->polls.load(), 3);
}

}  // namespace jobs_test
