// Sleep and wake from logind to the device files: a private bus with a fake logind, the real
// libKVEdevice over the simulated back end's device file, the driver bridge, device support with
// a pad whose file writes a report on suspend and another on resume, the power listener and the
// power manager as start-up wires them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/listener/device_listener.h"
#include "core/device/power_manager.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/utils/power/power.h"
#include "driver/devicelib/kvedevice.h"
#include "lib/base/channel.h"
#include "lib/base/log.h"
#include "parenth/parenth.h"
#include "platform/power/testing/fake_logind.h"

namespace core::utils::power {
namespace power_path_test {

namespace fs = std::filesystem;
constexpr std::uint32_t kPad = 0x4B56A002;
const std::string kSuspendWrite = "\toutput\t000102";
const std::string kResumeWrite = "\toutput\t000304";
const std::string kLidCloseWrite = "\toutput\t000506";
const std::string kLidOpenWrite = "\toutput\t000708";

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class NoConnector : public core::device::support::IDeviceConnector {
 public:
  void DeviceEvent(std::uint32_t, std::uint32_t, const std::string&) override {}
  base::Status StopDevice(std::uint32_t) override { return {}; }
  base::Status PreConnect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status Connect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status Disconnect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status FirmwareUpdateProgress(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
  void MultimediaDeviceRefresh() override {}
};

// Counts every library-level sleep and wake; registered after the core's callback, so a count
// means the core's callback for that notice has returned.
std::atomic<int> librarySleeps{0}, libraryWakes{0};
void CountingCallback(std::uint32_t v) { (v == 0 ? librarySleeps : libraryWakes)++; }

class Rewriter : public core::device::GlimSyncV2RewriterI {
 public:
  explicit Rewriter(std::function<void()> fn) : fn_(std::move(fn)) {}
  void RewriteAllDevices() override { fn_(); }

 private:
  std::function<void()> fn_;
};

class PowerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    auto logind = platform::power::testing::FakeLogind::Start();
    ASSERT_TRUE(logind) << logind.error().Text();
    logind_ = std::move(*logind);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind_->Address().c_str(), 1);
    ::unsetenv("KVE_POWER_BACKEND");

    dir_ = fs::temp_directory_path() / ("power-path-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The pad has a second interface of another usage: it gets no device-file calls.
    std::ofstream(dir_ / "devices.json")
        << R"({"pollMs": 20, "devices": [{"id": "pad", "vendorId": "0x4B56", "productId": "0xA002", "product": "Test Pad",)"
        << R"( "usages": [["0xFF00", 1], ["0x0001", 2]], "outputReportSize": 4}]})";
    ::setenv("KVE_HID_SIM_FILE", (dir_ / "devices.json").c_str(), 1);
    ::setenv("KVE_HID_SIM_TRACE", (dir_ / "trace.log").c_str(), 1);

    fs::create_directories(dir_ / "db");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
    config_ = std::make_shared<core::config::FakeConfig>();
    config_->DataDir = dir_.string();
    config_->DBEnv = "production";
    config_->InstallDir = std::string(std::getenv("KV_TEST_DATA")) + "/tree";
    ASSERT_TRUE(core::db::Init(*config_));
    parenth::InitLisp();
    core::device::support::InitDevicePackage();
    core::device::support::SetConfig(config_);
    queue_ = std::make_shared<core::device::listener::CommandBindingChannelType>(core::device::listener::kCommandBindingQueueSize);
    listeners_ = std::make_shared<core::device::listener::ListenerFactory>(queue_);
    core::device::support::SetDriverBridge({listeners_, core::device::driver::TheRealSequencer(),
                                            core::device::driver::TheRealGlimSyncer(), core::device::driver::TheRealDriver()});
    core::device::support::ServiceFields fields;
    fields.deviceConnector = std::make_shared<NoConnector>();
    fields.driver = core::device::driver::TheRealDriver();
    service_ = std::make_shared<core::device::support::DeviceSupportService>(std::move(fields));
    core::device::support::SetService(service_);
    auto opened = service_->Open();
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    ASSERT_TRUE(WaitUntil([&] { return service_->DeviceIsConnected(kPad); }));
    ASSERT_TRUE(logind_->WaitForOpenInhibitors(1)) << "the library holds a sleep inhibitor once started";

    // As start-up wires it: the queue, the native callback, the listener, the four handlers.
    events_ = std::make_shared<core::device::PowerEventChannel>(core::device::kPowerEventQueueSize);
    init_power_listener();
    listener_ = std::make_shared<listener>();
    SetListener(listener_);
    (void)DeviceLib_SetSystemResumeSuspendCallback(CountingCallback);
  }

  void Wire(std::shared_ptr<core::device::GlimSyncV2RewriterI> rewriter) {
    manager_ = std::make_unique<core::device::powerManager>(events_, std::move(rewriter));
    auto* m = manager_.get();
    listener_->RegisterCallback(kLidDidOpen, [m] { m->LidDidOpen(); });
    listener_->RegisterCallback(kLidDidClose, [m] { m->LidDidClose(); });
    listener_->RegisterCallback(kSystemDidResume, [m] { m->SystemDidResume(); });
    listener_->RegisterCallback(kSystemWillSuspend, [m] { m->SystemWillSuspend(); });
  }

  void TearDown() override {
    manager_.reset();
    if (listener_) listener_->Shutdown();
    (void)DeviceLib_RemoveSystemResumeSuspendCallback(CountingCallback);
    core::device::driver::RealDriver::Shutdown();
    if (listeners_) {
      for (auto& l : listeners_->Listeners()) l->Shutdown();
    }
    if (queue_) (void)queue_->Close();
    core::device::support::SetDriverBridge({});
    core::db::ResetForTesting();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int Count(const std::string& what) {
    std::ifstream in(dir_ / "trace.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string t = s.str();
    int n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<platform::power::testing::FakeLogind> logind_;
  fs::path dir_;
  std::shared_ptr<core::config::FakeConfig> config_;
  std::shared_ptr<core::device::listener::CommandBindingChannelType> queue_;
  std::shared_ptr<core::device::listener::ListenerFactory> listeners_;
  std::shared_ptr<core::device::support::DeviceSupportService> service_;
  std::shared_ptr<core::device::PowerEventChannel> events_;
  std::shared_ptr<listener> listener_;
  std::unique_ptr<core::device::powerManager> manager_;
};

TEST_F(PowerPath, SleepReachesTheDeviceFileAfterTheAcknowledgementWaitsAndWakeFollowsTheLightingSteps) {
  bool resumeWrittenBeforeRewrite = true;
  Wire(std::make_shared<Rewriter>([&] { resumeWrittenBeforeRewrite = Count(kResumeWrite) > 0; }));
  // One more suspend function that holds the notice until the test lets it go.
  base::Channel<int> entered(1), release(1);
  listener_->RegisterCallback(kSystemWillSuspend, [&] {
    (void)entered.Send(1);
    (void)release.Receive();
  });
  manager_->StartHandlingPowerCallbacks(core::device::driver::TheRealDriver());

  ASSERT_TRUE(logind_->PrepareForSleep(true));
  ASSERT_TRUE(entered.Receive().has_value());
  EXPECT_EQ(logind_->OpenInhibitors(), 1) << "sleep was allowed before the callbacks returned";
  ASSERT_TRUE(release.Send(1));
  ASSERT_TRUE(logind_->WaitForOpenInhibitors(0));
  ASSERT_TRUE(WaitUntil([&] { return Count(kSuspendWrite) == 1; })) << Count(kSuspendWrite);

  ASSERT_TRUE(logind_->PrepareForSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return Count(kResumeWrite) == 1; }));
  EXPECT_FALSE(resumeWrittenBeforeRewrite);
  EXPECT_TRUE(logind_->WaitForOpenInhibitors(1)) << "a new inhibitor for the next sleep";
  EXPECT_EQ(libraryWakes.load(), 1);

  // After Shutdown the library no longer calls in: the counting callback still sees the notice,
  // the device file does not.
  listener_->Shutdown();
  ASSERT_TRUE(logind_->PrepareForSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return librarySleeps.load() == 2; }));
  manager_.reset();  // closes the queue and joins the power task: every queued call has run
  EXPECT_EQ(Count(kSuspendWrite), 1);
}

TEST_F(PowerPath, ALidClosedToSuspendRunsTheLidScriptFirstAndOpenedAfterTheWake) {
  Wire(nullptr);
  manager_->StartHandlingPowerCallbacks(core::device::driver::TheRealDriver());
  logind_->SetLidClosed(true);
  ASSERT_TRUE(logind_->PrepareForSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return Count(kSuspendWrite) == 1; }));
  logind_->SetLidClosed(false);
  ASSERT_TRUE(logind_->PrepareForSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return Count(kLidOpenWrite) == 1; }));
  manager_.reset();
  std::ifstream in(dir_ / "trace.log");
  std::stringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  const auto lidClose = t.find(kLidCloseWrite), suspend = t.find(kSuspendWrite), resume = t.find(kResumeWrite),
             lidOpen = t.find(kLidOpenWrite);
  ASSERT_NE(lidClose, std::string::npos);
  ASSERT_NE(resume, std::string::npos);
  EXPECT_LT(lidClose, suspend);
  EXPECT_LT(resume, lidOpen);
}

TEST_F(PowerPath, ElevenSleepsWhileThePowerTaskIsHeldQueueTenAndDropTheEleventh) {
  Wire(nullptr);
  auto records = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("power-test", base::LogLevel::kDebug, records);
  // The power task has not started: the queue fills.
  for (int i = 1; i <= 11; i++) {
    ASSERT_TRUE(logind_->PrepareForSleep(true));
    ASSERT_TRUE(WaitUntil([&] { return librarySleeps.load() == i; })) << i;
  }
  base::DefaultLogger().Flush();
  int dropped = 0;
  for (const auto& m : records->Messages()) {
    dropped += m == "Tried to queue up power event SystemWillSuspend, dropping because channel is full.";
  }
  EXPECT_EQ(dropped, 1);
  manager_->StartHandlingPowerCallbacks(core::device::driver::TheRealDriver());
  ASSERT_TRUE(WaitUntil([&] { return Count(kSuspendWrite) == 10; })) << Count(kSuspendWrite);
  manager_.reset();
  EXPECT_EQ(Count(kSuspendWrite), 10) << "one call per event, for the one matching interface";
  base::DefaultLogger().RemoveFilter("power-test");
}

TEST_F(PowerPath, BeforeStartUpInstallsAListenerANoticeRunsNothing) {
  Wire(nullptr);
  SetListener(nullptr);
  manager_->StartHandlingPowerCallbacks(core::device::driver::TheRealDriver());
  ASSERT_TRUE(logind_->PrepareForSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return librarySleeps.load() == 1; }));
  manager_.reset();
  EXPECT_EQ(Count(kSuspendWrite), 0);
}

}  // namespace power_path_test
}  // namespace core::utils::power
