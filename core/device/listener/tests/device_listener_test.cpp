// The device listener over the real device-support service: completion signals on every path,
// the pre-connect hook beside Connect, the disconnect steps in order, and command bindings on
// the queue.
#include "core/device/listener/device_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

#include "core/device/support/catalogue.h"
#include "core/device/support/functions.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "core/device/support/tests/fakes.h"
#include "parenth/parenth.h"

namespace core::device::listener {
namespace device_listener_test {

constexpr std::uint32_t kPad = 0x4B56A002;
constexpr std::uint32_t kFailingInit = 0x4B56A003;
constexpr std::uint32_t kUnknown = 0x4B56A0FF;

driver::DeviceInfo Interface(std::uint32_t pid, std::uint32_t handle) {
  driver::DeviceInfo info;
  info.VendorId = pid >> 16;
  info.ProductId = pid & 0xFFFF;
  info.UsagePage = 0xFF00;
  info.Usage = 1;
  info.DeviceHandle = handle;
  info.ProductName = "Test";
  return info;
}

// One log for every step of every fake, in the order they happen.
struct Steps {
  void Note(std::string s) {
    std::lock_guard g(mu);
    lines.push_back(std::move(s));
    cv.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard g(mu);
    return lines;
  }
  // Waits (without a deadline of its own: a missing step hangs the test until ctest's limit).
  void WaitFor(const std::string& s) {
    std::unique_lock g(mu);
    cv.wait(g, [&] { return std::find(lines.begin(), lines.end(), s) != lines.end(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

class StepConnector : public support::IDeviceConnector {
 public:
  explicit StepConnector(std::shared_ptr<Steps> steps) : steps_(std::move(steps)) {}
  void DeviceEvent(std::uint32_t, std::uint32_t, const std::string&) override {}
  base::Status StopDevice(std::uint32_t) override { return {}; }
  base::Status PreConnect(std::uint32_t pid, std::uint32_t id) override {
    steps_->Note("PreConnect " + Ids(pid, id));
    if (HoldPreConnectUntilConnect) steps_->WaitFor("Connect " + Ids(pid, id));
    if (FailPreConnect) return base::Fail("no hub");
    return {};
  }
  base::Status Connect(std::uint32_t pid, std::uint32_t id) override {
    steps_->Note("Connect " + Ids(pid, id));
    return {};
  }
  base::Status Disconnect(std::uint32_t pid, std::uint32_t id) override {
    steps_->Note("Disconnect " + Ids(pid, id));
    return {};
  }
  base::Status FirmwareUpdateProgress(std::uint32_t id, std::uint32_t status, std::uint32_t value) override {
    steps_->Note("FirmwareUpdateProgress " + std::to_string(id) + " " + Ids(status, value));
    return {};
  }
  void MultimediaDeviceRefresh() override { steps_->Note("MultimediaDeviceRefresh"); }
  bool HoldPreConnectUntilConnect = false;
  bool FailPreConnect = false;

 private:
  static std::string Ids(std::uint32_t a, std::uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }
  std::shared_ptr<Steps> steps_;
};

// Answers the filter question from a fixed set of combined ids.
class SetFilter : public ConnectionFilterI {
 public:
  base::Status Init() override { return {}; }
  bool Run(const driver::DeviceInfo& info) const override { return Refused.contains(CombinedProductId(info)); }
  base::Result<std::string> AddPredicate(const DeviceInfoPredicate&) override { return std::string(); }
  base::Status RemovePredicate(const DeviceInfoPredicate&) override { return {}; }
  base::Status RemovePredicateById(const std::string&) override { return {}; }
  std::set<std::uint32_t> Refused;
};

// The real service's answers, or a panic for one id.
class PanickingSupport : public support::ListenerDeviceSupportService {
 public:
  explicit PanickingSupport(std::shared_ptr<support::DeviceSupportService> real) : real_(std::move(real)) {}
  std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t id, std::uint32_t handle) override {
    auto r = real_->DisconnectDevice(id, handle);
    if (AfterUnbinding) AfterUnbinding();
    return r;
  }
  base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>& b, const driver::DeviceInfo& i) override {
    return real_->SendCommandInterfaceEvents(b, i);
  }
  base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo& info) override {
    if (CombinedProductId(info) == kPanics) throw std::runtime_error("binding blew up");
    auto r = real_->UpdateDeviceHandler(info);
    if (AfterBinding) AfterBinding();
    return r;
  }
  bool DeviceIsConnected(std::uint32_t id) override { return real_->DeviceIsConnected(id); }
  static constexpr std::uint32_t kPanics = 0x4B56A0EE;
  // Run on the listener's task right after the service has bound or unbound an interface.
  std::function<void()> AfterBinding, AfterUnbinding;

 private:
  std::shared_ptr<support::DeviceSupportService> real_;
};

std::shared_ptr<support::DeviceSupportService> RealService() {
  static std::shared_ptr<support::DeviceSupportService> service = [] {
    parenth::InitLisp();
    support::InitDevicePackage();
    auto r = parenth::ProcessFileInEnvironment(std::string(std::getenv("KV_TEST_DATA")) + "/listener.device",
                                               parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return std::make_shared<support::DeviceSupportService>(support::ServiceFields{});
  }();
  return service;
}

struct Fixture {
  std::shared_ptr<Steps> steps = std::make_shared<Steps>();
  std::shared_ptr<StepConnector> connector = std::make_shared<StepConnector>(steps);
  std::shared_ptr<SetFilter> filter = std::make_shared<SetFilter>();
  std::shared_ptr<CommandBindingChannelType> queue = std::make_shared<CommandBindingChannelType>(kCommandBindingQueueSize);
  std::shared_ptr<PanickingSupport> support = std::make_shared<PanickingSupport>(RealService());
  std::shared_ptr<DeviceListener> listener = std::make_shared<DeviceListener>(connector, filter, support, queue);
};

TEST(DeviceListener, EveryConnectionPathSignalsOnce) {
  struct Case {
    const char* name;
    std::uint32_t pid;
    bool connects;
  };
  Fixture f;
  f.filter->Refused = {0x4B56A0AA};
  for (const Case& c : {Case{"filtered", 0x4B56A0AA, false}, Case{"no declaration", kUnknown, false},
                        Case{"failing init", kFailingInit, false}, Case{"panicking binding", PanickingSupport::kPanics, false},
                        Case{"bound", kPad, true}}) {
    std::atomic<int> signals{0};
    f.listener->OnDeviceConnected([&] { ++signals; }, Interface(c.pid, 7));
    f.listener->Shutdown();
    EXPECT_EQ(signals.load(), 1) << c.name;
    auto lines = f.steps->Lines();
    const std::string ids = std::to_string(c.pid) + " " + std::to_string(c.pid);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PreConnect " + ids), c.connects ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connect " + ids), c.connects ? 1 : 0) << c.name;
  }
  EXPECT_TRUE(RealService()->DeviceIsConnected(kPad));
  EXPECT_FALSE(RealService()->DeviceIsConnected(kFailingInit));
  // A failing pre-connect hook still signals, and Connect goes on.
  f.connector->FailPreConnect = true;
  std::atomic<int> signals{0};
  f.listener->OnDeviceConnected([&] { ++signals; }, Interface(kPad, 8));
  f.listener->Shutdown();
  EXPECT_EQ(signals.load(), 1);
  auto lines = f.steps->Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connect " + std::to_string(kPad) + " " + std::to_string(kPad)), 2);
  // No signal to give is no fault either.
  f.listener->OnDeviceConnected(nullptr, Interface(kUnknown, 9));
  f.listener->Shutdown();
  RealService()->DisconnectDevice(kPad, 7);
  RealService()->DisconnectDevice(kPad, 8);
}

TEST(DeviceListener, ThePreConnectHookRunsAlongsideConnect) {
  Fixture f;
  // The hook returns only once Connect has been called: run one after the other, this hangs.
  f.connector->HoldPreConnectUntilConnect = true;
  std::atomic<int> signals{0};
  f.listener->OnDeviceConnected([&] { ++signals; }, Interface(kPad, 11));
  f.listener->Shutdown();
  EXPECT_EQ(signals.load(), 1);
  RealService()->DisconnectDevice(kPad, 11);
}

// Notes the sequencer's StopDevice in the shared steps.
class StepSequencer : public support::testing::RecordingSequencer {
 public:
  explicit StepSequencer(std::shared_ptr<Steps> steps) : steps_(std::move(steps)) {}
  std::uint32_t StopDevice(std::uint32_t handle) override {
    steps_->Note("StopDevice " + std::to_string(handle));
    return 0;
  }

 private:
  std::shared_ptr<Steps> steps_;
};

TEST(DeviceListener, DisconnectStopsSequencesLeavesTheSyncerUnbindsThenDisconnects) {
  Fixture f;
  f.listener->OnDeviceConnected(nullptr, Interface(kPad, 21));
  f.listener->Shutdown();
  ASSERT_TRUE(RealService()->DeviceIsConnected(kPad));

  auto before = support::Sequencer();
  support::SetSequencer(std::make_shared<StepSequencer>(f.steps));
  support::SetGlimSyncControlLoop([&](const support::GlimSyncControlEvent& e) {
    // The declaration still holds the handle while the lighting loop removes it.
    f.steps->Note("glim " + std::to_string(e.EventType) + " " + std::to_string(e.DeviceHandle) +
                  (RealService()->DeviceIsConnected(kPad) ? " bound" : " unbound"));
    return base::Status{};
  });
  f.listener->OnDeviceDisconnected(Interface(kPad, 21));
  f.listener->Shutdown();
  support::SetGlimSyncControlLoop(nullptr);
  support::SetSequencer(before);

  auto lines = f.steps->Lines();
  auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
  const auto n = static_cast<std::ptrdiff_t>(lines.size());
  const auto stop = at("StopDevice 21"), glim = at("glim 6 21 bound"),
             // (the declaration names no main product id, so the service answers 0)
             disconnect = at("Disconnect 0 " + std::to_string(kPad));
  ASSERT_LT(stop, n);
  ASSERT_LT(glim, n);
  ASSERT_LT(disconnect, n) << ::testing::PrintToString(lines);
  EXPECT_LT(stop, glim);
  EXPECT_LT(glim, disconnect);
  EXPECT_FALSE(RealService()->DeviceIsConnected(kPad));
}

// A device back from its bootloader arrives while its old interface is still being removed. The
// connector hears of each change only while the binding still says so: the old interface's
// removal, reaching it after the new arrival was connected, leaves that connection alone; an
// arrival unbound again before it reached the connector is not connected.
TEST(DeviceListener, ARemovalAndAnArrivalOfOneIdReachTheConnectorOnlyWhileTheBindingAgrees) {
  Fixture f;
  const std::string connect = "Connect " + std::to_string(kPad) + " " + std::to_string(kPad);
  const std::string disconnect = "Disconnect 0 " + std::to_string(kPad);
  auto count = [&](const std::string& s) {
    auto lines = f.steps->Lines();
    return std::count(lines.begin(), lines.end(), s);
  };
  // The hooks wait for the other task's step; should it never come, the checks below tell.
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  f.listener->OnDeviceConnected(nullptr, Interface(kPad, 31));
  f.listener->Shutdown();
  ASSERT_EQ(count(connect), 1);

  // Handle 31 is unbound; before its removal goes on, handle 32 arrives and is connected.
  std::atomic<bool> once{false};
  f.support->AfterUnbinding = [&] {
    if (once.exchange(true)) return;
    f.listener->OnDeviceConnected(nullptr, Interface(kPad, 32));
    waitFor([&] { return count(connect) == 2; });
  };
  f.listener->OnDeviceDisconnected(Interface(kPad, 31));
  f.listener->Shutdown();
  EXPECT_EQ(count(connect), 2) << ::testing::PrintToString(f.steps->Lines());
  EXPECT_EQ(count(disconnect), 0) << ::testing::PrintToString(f.steps->Lines());
  EXPECT_TRUE(RealService()->DeviceIsConnected(kPad));

  // Handle 32 goes: disconnected. Handle 33 arrives and goes again before it reaches the connector.
  f.listener->OnDeviceDisconnected(Interface(kPad, 32));
  f.listener->Shutdown();
  ASSERT_EQ(count(disconnect), 1);
  once = false;
  f.support->AfterBinding = [&] {
    if (once.exchange(true)) return;
    f.listener->OnDeviceDisconnected(Interface(kPad, 33));
    waitFor([&] { return count(disconnect) == 2; });
  };
  f.listener->OnDeviceConnected(nullptr, Interface(kPad, 33));
  f.listener->Shutdown();
  EXPECT_EQ(count(connect), 2) << ::testing::PrintToString(f.steps->Lines());
  EXPECT_EQ(count(disconnect), 2) << ::testing::PrintToString(f.steps->Lines());
  EXPECT_FALSE(RealService()->DeviceIsConnected(kPad));
}

TEST(DeviceListener, CommandBindingsReachTheQueueAndAClosedQueueEndsAWaitingOne) {
  Fixture f;
  f.listener->OnKVECommandBinding(Interface(kPad, 31), 42);
  auto got = f.queue->TryReceive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Id, 42u);
  EXPECT_EQ(got->Device, Interface(kPad, 31));

  // A full queue holds the library's thread until a consumer takes one, or until shutdown
  // closes the queue.
  auto small = std::make_shared<CommandBindingChannelType>(1);
  DeviceListener l(f.connector, f.filter, std::make_shared<PanickingSupport>(RealService()), small);
  l.OnKVECommandBinding(Interface(kPad, 31), 1);
  std::thread blocked([&] { l.OnKVECommandBinding(Interface(kPad, 31), 2); });
  ASSERT_TRUE(small->Close());
  blocked.join();
  auto first = small->TryReceive();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Id, 1u);
  EXPECT_FALSE(small->TryReceive().ok());
}

TEST(DeviceListener, FirmwareAndAudioRefreshGoToTheConnector) {
  Fixture f;
  f.listener->OnFirmwareUpdateEvent(1, 40, Interface(kPad, 41));
  f.listener->OnMultimediaDeviceRefresh();
  EXPECT_EQ(f.steps->Lines(),
            (std::vector<std::string>{"FirmwareUpdateProgress " + std::to_string(kPad) + " 1 40", "MultimediaDeviceRefresh"}));
}

}  // namespace device_listener_test
}  // namespace core::device::listener
