// The user client as user space reaches it: a driver host attaches a mouse and a keyboard to
// simulated interfaces (on a fake clock, over the recording sink), and the test looks them up,
// opens connections and calls selectors through the user-client layer.
#include "driver/kext/kve_user_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "driver/kext/driver_host.h"
#include "driver/kext/kv_mouse.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"

namespace driver::kext {
namespace kve_user_client_test {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
namespace uc = ::platform::userclient;
using namespace std::chrono_literals;

constexpr uint32_t kMousePid = 0xB002;
constexpr uint32_t kKeyboardPid = 0xB001;

// Notices as the port's thread delivers them.
struct Notices {
  struct Notice {
    uc::IOReturn result;
    std::vector<uint64_t> args;
    std::thread::id thread;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Notice> got;

  static void Callback(void* refcon, uc::IOReturn result, const uint64_t* args, uint32_t n) {
    auto* self = static_cast<Notices*>(refcon);
    std::lock_guard lock(self->mu);
    self->got.push_back({result, std::vector<uint64_t>(args, args + n), std::this_thread::get_id()});
    self->cv.notify_all();
  }
  // Waits (real time) until n notices arrived; returns them.
  std::vector<Notice> WaitFor(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    return got;
  }
};

class Rig {
 public:
  Rig() {
    nlohmann::json doc = {{"devices", nlohmann::json::array({
                                          Device("mouse-input", kMousePid, 1, 2),
                                          Device("keyboard-input", kKeyboardPid, 1, 6),
                                          Device("other", 0x1234, 1, 2),  // no personality
                                      })}};
    auto sim = hid::SimBackend::FromJson(doc, {.tracePath = "", .pollMs = 0, .trace = false});
    EXPECT_TRUE(sim) << sim.error().Text();
    backend = *sim;
    host = std::make_unique<DriverHost>(backend, sink, clock);
    EXPECT_TRUE(backend->Start(*host));
    EXPECT_EQ(host->AttachedCount(), 2u);
    EXPECT_TRUE(clock.WaitForWaiters(2));  // both playback tasks parked
  }
  ~Rig() {
    backend->Stop();
    host.reset();
  }

  static nlohmann::json Device(const std::string& id, uint32_t pid, uint32_t page, uint32_t usage) {
    return {{"id", id}, {"vendorId", 0x4B56}, {"productId", pid}, {"interfaceNumber", 1},
            {"usages", {{page, usage}}}, {"inputReportSize", 8}};
  }
  KVEHIDEventDriver* Driver(const std::string& name) { return host->DriverOf(*backend->IdOf(name)); }
  KVMouse* Mouse() { return dynamic_cast<KVMouse*>(Driver("mouse-input")); }

  uc::ConnectionHandle Open(uint32_t pid) {
    auto services = uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, pid}}});
    EXPECT_EQ(services.size(), 1u);
    uc::ConnectionHandle c;
    if (services.empty()) return c;
    EXPECT_EQ(uc::ServiceOpen(services[0], 0, &c), uc::kIOReturnSuccess);
    return c;
  }
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(1ms);
      ASSERT_TRUE(clock.WaitForWaiters(2));
    }
  }

  base::FakeClock clock;
  std::shared_ptr<hid_event::testing::RecordingSystemInput> sink =
      std::make_shared<hid_event::testing::RecordingSystemInput>();
  std::shared_ptr<hid::SimBackend> backend;
  std::unique_ptr<DriverHost> host;
};

std::vector<uint8_t> CommandMacro(uint32_t commandId, size_t size = kKVEMacroSize) {
  KVEMacro m;
  m.count = 1;
  m.steps[0] = {kOpCommand, 0, 0, commandId};
  auto bytes = WriteKVEMacro(m);
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  out.resize(size);
  return out;
}

uc::IOReturn Call(const uc::ConnectionHandle& c, uint32_t selector, std::vector<uint64_t> scalars = {},
                  std::vector<uint8_t> structure = {}) {
  return uc::ConnectCallMethod(c, selector, scalars, structure);
}

TEST(KextUserClient, LookUpByClassAndProductId) {
  Rig rig;
  EXPECT_EQ(uc::MatchingServices(uc::ServiceMatching(kDriverServiceClass)).size(), 2u);
  EXPECT_TRUE(uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, 0x1234}}}).empty());
  auto services = uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, kMousePid}}});
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(uc::PropertiesOf(services[0]).at(kProductIDProperty), kMousePid);
  uc::ConnectionHandle c;
  EXPECT_EQ(uc::ServiceOpen(services[0], 1, &c), uc::kIOReturnUnsupported);  // only type 0
  EXPECT_EQ(uc::ServiceOpen(services[0], 0, &c), uc::kIOReturnSuccess);
  // An unplugged interface's driver is gone: its connection answers no device, and it is not found.
  ASSERT_TRUE(rig.backend->Unplug("mouse-input"));
  EXPECT_EQ(Call(c, 0, {1}), uc::kIOReturnNoDevice);
  EXPECT_TRUE(uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, kMousePid}}}).empty());
}

TEST(KextUserClient, TheTableChecksCountsAndSizesBeforeAnyHandler) {
  Rig rig;
  auto mouse = rig.Open(kMousePid);
  auto keyboard = rig.Open(kKeyboardPid);
  EXPECT_EQ(Call(mouse, 17), uc::kIOReturnUnsupported);
  EXPECT_EQ(Call(mouse, 0xFFFFFFFF), uc::kIOReturnUnsupported);
  EXPECT_EQ(Call(mouse, 0, {0xFFFFFFFF00000000ull}), uc::kIOReturnSuccess);  // ping, whatever the scalar
  EXPECT_EQ(Call(mouse, 0), uc::kIOReturnBadArgument);
  EXPECT_EQ(Call(mouse, 1, {}, CommandMacro(1, 2059)), uc::kIOReturnBadArgument);
  EXPECT_EQ(Call(mouse, 1, {}, CommandMacro(1, 2061)), uc::kIOReturnBadArgument);
  EXPECT_EQ(rig.Mouse()->macroCount(), 0u);
  EXPECT_EQ(Call(mouse, 1, {}, CommandMacro(1)), uc::kIOReturnSuccess);
  EXPECT_EQ(rig.Mouse()->macroCount(), 1u);
  EXPECT_EQ(Call(mouse, 14, {}, {1, 2, 3}), uc::kIOReturnBadArgument);
  EXPECT_EQ(Call(mouse, 15), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 16), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(keyboard, 5, std::vector<uint64_t>(11, 1)), uc::kIOReturnBadArgument);
}

TEST(KextUserClient, MouseSelectorsSetTheMouseAndAreIgnoredOnAKeyboard) {
  Rig rig;
  auto mouse = rig.Open(kMousePid);
  auto keyboard = rig.Open(kKeyboardPid);
  std::vector<uint64_t> accel = {1, 50, 0, 100, 200, 300, 400, 500, 600, 700, 800, 0x1'0000'0384ull};
  EXPECT_EQ(Call(keyboard, 5, accel), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(keyboard, 7, {0x05DC0BB8}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(keyboard, 14, {}, {1, 0, 0, 0, 2, 0, 0, 0}), uc::kIOReturnSuccess);
  EXPECT_FALSE(rig.Mouse()->settings().accelEnabled);

  EXPECT_EQ(Call(mouse, 5, accel), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 6, {0x1'0000'0000ull, 30, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 3, {0x1'0000'0002ull}), uc::kIOReturnSuccess);  // the low 32 bits: factor 2
  EXPECT_EQ(Call(mouse, 4, {7}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 7, {0x03E8'07D0}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 8, {2}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 10, {0x04}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(mouse, 14, {}, {0x20, 0x03, 0, 0, 0x40, 0x06, 0, 0}), uc::kIOReturnSuccess);
  const KVMouse::Settings s = rig.Mouse()->settings();
  EXPECT_TRUE(s.accelEnabled);
  EXPECT_EQ(s.accelAmount, 50u);
  EXPECT_EQ(s.accelThresholds[9], 900u);
  EXPECT_FALSE(s.decelEnabled);  // scalar 0 is 0 in its low 32 bits
  EXPECT_EQ(s.decelAmount, 30u);
  EXPECT_EQ(s.decelThresholds[0], 9u);
  EXPECT_EQ(s.smoothingWindow, 6);
  EXPECT_EQ(s.smoothingThreshold, 7);
  EXPECT_EQ(s.cpiLevel1, 1000u);
  EXPECT_EQ(s.cpiLevel2, 2000u);
  EXPECT_EQ(s.activeCPI, 2u);
  EXPECT_EQ(s.cpiButtonMask, 4);
  EXPECT_TRUE(s.useXYCPI);
  EXPECT_EQ(s.xCPI, 800u);
  EXPECT_EQ(s.yCPI, 1600u);
}

TEST(KextUserClient, CommandNoticesOutliveTheConnectionUntilCleared) {
  Rig rig;
  Notices notices;
  uc::NotificationPort port;
  auto armed = rig.Open(kMousePid);
  const std::vector<uint64_t> reference = {0, reinterpret_cast<uint64_t>(&Notices::Callback),
                                           reinterpret_cast<uint64_t>(&notices)};
  EXPECT_EQ(uc::ConnectCallAsyncMethod(armed, 11, port, reference, {}, {}), uc::kIOReturnSuccess);
  EXPECT_EQ(uc::ServiceClose(armed), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(armed, 0, {1}), uc::kIOReturnNotOpen);

  auto other = rig.Open(kMousePid);
  EXPECT_EQ(Call(other, 13, {}, CommandMacro(0x1234)), uc::kIOReturnSuccess);
  rig.Rounds(2);
  auto got = notices.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, uc::kIOReturnSuccess);
  EXPECT_EQ(got[0].args, (std::vector<uint64_t>{0x1234}));
  EXPECT_NE(got[0].thread, std::this_thread::get_id());

  EXPECT_EQ(Call(other, 12), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(other, 13, {}, CommandMacro(0x5678)), uc::kIOReturnSuccess);
  rig.Rounds(2);
  EXPECT_EQ(rig.Mouse()->playQueueCount(), 0u);  // played
  EXPECT_EQ(notices.WaitFor(2, 200ms).size(), 1u);
}

TEST(KextUserClient, RestoringDefaultsDropsMacrosQueueAndRegistration) {
  Rig rig;
  Notices notices;
  uc::NotificationPort port;
  auto c = rig.Open(kKeyboardPid);
  KVEHIDEventDriver* keyboard = rig.Driver("keyboard-input");
  const std::vector<uint64_t> reference = {0, reinterpret_cast<uint64_t>(&Notices::Callback),
                                           reinterpret_cast<uint64_t>(&notices)};
  EXPECT_EQ(uc::ConnectCallAsyncMethod(c, 11, port, reference, {}, {}), uc::kIOReturnSuccess);
  EXPECT_EQ(Call(c, 1, {}, CommandMacro(7)), uc::kIOReturnSuccess);
  KVEMacro waiting;
  waiting.count = 1;
  waiting.steps[0] = {kOpWait, 0, 0, 0};
  auto bytes = WriteKVEMacro(waiting);
  EXPECT_EQ(Call(c, 13, {}, {bytes.begin(), bytes.end()}), uc::kIOReturnSuccess);
  EXPECT_EQ(keyboard->macroCount(), 1u);
  EXPECT_EQ(keyboard->playQueueCount(), 1u);
  EXPECT_EQ(Call(c, 9), uc::kIOReturnSuccess);
  EXPECT_EQ(keyboard->macroCount(), 0u);
  EXPECT_EQ(keyboard->playQueueCount(), 0u);
  EXPECT_EQ(Call(c, 13, {}, CommandMacro(7)), uc::kIOReturnSuccess);
  rig.Rounds(2);
  EXPECT_EQ(keyboard->playQueueCount(), 0u);
  EXPECT_TRUE(notices.WaitFor(1, 200ms).empty());
}

TEST(KextUserClient, AUserClientWithoutItsDriver) {
  // Started on a service that is no event driver: the connection is refused.
  uc::IOService plain;
  auto registration = uc::RegisterService("KVEPlainService", {}, &plain, [](uint32_t) {
    return std::shared_ptr<uc::IOUserClient>(KVEUserClient::New());
  });
  auto services = uc::MatchingServices(uc::ServiceMatching("KVEPlainService"));
  ASSERT_EQ(services.size(), 1u);
  uc::ConnectionHandle c;
  EXPECT_EQ(uc::ServiceOpen(services[0], 0, &c), uc::kIOReturnUnsupported);
  EXPECT_FALSE(KVEUserClient::New()->start(&plain));

  // One never started has no driver: the driver selectors answer no device, the others 0.
  auto client = KVEUserClient::New();
  auto call = [&](uint32_t selector, std::vector<uint64_t> scalars, std::vector<uint8_t> structure) {
    uc::IOExternalMethodArguments args;
    args.scalarInput = scalars.data();
    args.scalarInputCount = static_cast<uint32_t>(scalars.size());
    args.structureInput = structure.data();
    args.structureInputSize = static_cast<uint32_t>(structure.size());
    return client->externalMethod(selector, &args, nullptr, nullptr, nullptr);
  };
  const std::vector<uint8_t> macro = CommandMacro(1);
  EXPECT_EQ(call(0, {1}, {}), uc::kIOReturnNoDevice);
  EXPECT_EQ(call(1, {}, macro), uc::kIOReturnNoDevice);
  EXPECT_EQ(call(2, {}, {}), uc::kIOReturnNoDevice);
  EXPECT_EQ(call(9, {}, {}), uc::kIOReturnNoDevice);
  EXPECT_EQ(call(13, {}, macro), uc::kIOReturnNoDevice);
  EXPECT_EQ(call(3, {2}, {}), uc::kIOReturnSuccess);
  EXPECT_EQ(call(11, {}, {}), uc::kIOReturnSuccess);
  EXPECT_EQ(call(12, {}, {}), uc::kIOReturnSuccess);
  EXPECT_EQ(call(14, {}, {1, 0, 0, 0, 1, 0, 0, 0}), uc::kIOReturnSuccess);
}

}  // namespace kve_user_client_test
}  // namespace driver::kext
