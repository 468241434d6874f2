// Managers over the simulated back end: matching, the two callbacks on the loop's thread, key
// values derived from boot reports, numbered reports, plugging while open, and Close.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/hid/sim_backend.h"
#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {
namespace sim_system_test {

using Bytes = std::vector<uint8_t>;

struct Seen {
  std::string what;  // "report" or "value"
  uint32_t productId;
  uint32_t reportId = 0;
  Bytes bytes;
  uint32_t page = 0, usage = 0;
  int64_t value = 0;
  std::thread::id thread;
};

class Collector {
 public:
  static void OnReport(void* ctx, int, const Device* d, ReportType, uint32_t reportId, const uint8_t* r, size_t n) {
    static_cast<Collector*>(ctx)->Add({"report", d->GetIntProperty(kProductID), reportId, Bytes(r, r + n), 0, 0, 0, {}});
  }
  static void OnValue(void* ctx, int, const Value& v) {
    static_cast<Collector*>(ctx)->Add({"value", v.element.device->GetIntProperty(kProductID), 0, {},
                                       v.element.usagePage, v.element.usage, v.integerValue, {}});
  }
  std::vector<Seen> WaitFor(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
  }
  void Clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

 private:
  void Add(Seen s) {
    s.thread = std::this_thread::get_id();
    std::lock_guard lock(m_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

class SimSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = hid::SimBackend::FromJson(nlohmann::json::parse(R"({"devices": [
      {"id": "kbd", "productId": 17, "usages": [[1, 6]]},
      {"id": "numbered", "productId": 18, "usages": [[1, 6]], "reportIds": true},
      {"id": "mouse", "productId": 33, "usages": [[1, 2], ["0xFF00", 1]]},
      {"id": "vendor", "productId": 44, "usages": [["0xFF00", 1]]}]})"));
    ASSERT_TRUE(b);
    backend = *b;
    auto s = NewSimSystem(backend);
    ASSERT_TRUE(s);
    system = *s;
    auto m = system->CreateManager();
    ASSERT_TRUE(m);
    manager = std::move(*m);
    manager->RegisterInputReportCallback(&Collector::OnReport, &seen);
    manager->RegisterInputValueCallback(&Collector::OnValue, &seen);
    loop = *RunLoop::Create();
  }
  void Run() {
    ASSERT_TRUE(manager->Open());
    runner = std::thread([this] {
      manager->ScheduleWithRunLoop(loop);
      loop->Run();
      manager->Close();
    });
    // Scheduled once the loop has run this.
    std::promise<void> p;
    loop->Perform([&] { p.set_value(); });
    p.get_future().wait();
  }
  void TearDown() override {
    if (loop) loop->Stop();
    if (runner.joinable()) runner.join();
  }
  void Inject(const char* device, Bytes report) { ASSERT_TRUE(backend->InjectInput(device, report)); }

  std::shared_ptr<hid::SimBackend> backend;
  std::shared_ptr<System> system;
  std::unique_ptr<Manager> manager;
  std::shared_ptr<RunLoop> loop;
  std::thread runner;
  Collector seen;
};

TEST_F(SimSystemTest, KeyboardReportsCarryValuesAndOnlyMatchedDevicesReport) {
  manager->SetDeviceMatchingMultiple({{1, 6}});
  Run();
  Inject("mouse", {0x01, 0, 0, 0, 0, 0});  // not matched
  Inject("vendor", {0x01});
  Inject("kbd", {0x02, 0, 0x04, 0, 0, 0, 0, 0});
  auto got = seen.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].what, "value");
  EXPECT_EQ(got[0].usage, 0xE1u);
  EXPECT_EQ(got[0].value, 1);
  EXPECT_EQ(got[1].page, 7u);
  EXPECT_EQ(got[1].usage, 0x04u);
  EXPECT_EQ(got[2].what, "report");
  EXPECT_EQ(got[2].productId, 17u);
  EXPECT_EQ(got[2].bytes, (Bytes{0x02, 0, 0x04, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got[2].thread, runner.get_id());

  // Numbered: the id leads the report and the keys follow it.
  seen.Clear();
  Inject("numbered", {0x01, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0});
  got = seen.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].usage, 0x05u);
  EXPECT_EQ(got[1].reportId, 1u);
  EXPECT_EQ(got[1].bytes.size(), 9u);
}

TEST_F(SimSystemTest, MatchingChangesTakeEffectWhileScheduled) {
  manager->SetDeviceMatchingMultiple({{1, 6}});
  Run();
  manager->SetDeviceMatchingMultiple({{1, std::nullopt}});  // any usage of page 1
  Inject("mouse", {0x04, 0, 0, 0, 0, 0});
  auto got = seen.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].productId, 33u);
  EXPECT_EQ(got[0].bytes[0], 0x04);

  seen.Clear();
  manager->SetDeviceMatchingMultiple({});  // nothing
  Inject("mouse", {0x00, 0, 0, 0, 0, 0});
  manager->SetDeviceMatchingMultiple({{0xFF00, 1}});
  Inject("vendor", {0x09});
  got = seen.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].productId, 44u);
}

TEST_F(SimSystemTest, DevicesPluggedWhileOpenReportAndCloseEndsDelivery) {
  manager->SetDeviceMatchingMultiple({{1, 2}});
  Run();
  ASSERT_TRUE(backend->Unplug("mouse"));
  EXPECT_FALSE(backend->InjectInput("mouse", Bytes{0x01, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(backend->Plug("mouse"));
  Inject("mouse", {0x01, 0, 0, 0, 0, 0});
  ASSERT_EQ(seen.WaitFor(1).size(), 1u);

  loop->Stop();
  runner.join();  // the loop's thread closed the manager
  Inject("mouse", {0x00, 0, 0, 0, 0, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen.WaitFor(1).size(), 1u);
}

}  // namespace sim_system_test
}  // namespace platform::hid_manager
