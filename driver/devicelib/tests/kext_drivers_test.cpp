// The drivers in the device library's process, over the demo's simulated devices: the HID layer
// attaches them beside itself, a macro goes in through the user client, and the mouse's input
// reports come out in the trace as the system would get them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver/devicelib/tests/test_support.h"
#include "driver/kext/driver_host.h"
#include "driver/kext/macro_records.h"
#include "platform/userclient/userclient.h"

namespace devicelib::testing {
namespace kext_drivers_test {

namespace uc = ::platform::userclient;
namespace kext = ::driver::kext;
using namespace std::chrono_literals;

std::string DemoDevices() {
  std::ifstream in("../../../demo/sim/devices.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class KextDrivers : public SimLib {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(DemoDevices())); }

  // The trace lines of these kinds, as "<device> <data>".
  std::vector<std::string> Lines(std::initializer_list<std::string_view> kinds) {
    std::vector<std::string> out;
    for (const auto& l : Trace()) {
      for (auto k : kinds) {
        if (l.type == k) out.push_back(l.device + " " + l.hex);
      }
    }
    return out;
  }
  // Waits (real time, 5 s at most) until there are n lines of these kinds.
  std::vector<std::string> WaitLines(size_t n, std::initializer_list<std::string_view> kinds) {
    auto got = Lines(kinds);
    for (int i = 0; i < 500 && got.size() < n; ++i) {
      std::this_thread::sleep_for(10ms);
      got = Lines(kinds);
    }
    return got;
  }
  void Input(const std::string& device, const std::string& hex) {
    auto bytes = platform::hid::ParseHex(hex);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(sim_->InjectInput(device, *bytes));
  }
};

TEST_F(KextDrivers, TheDemoMouseAndKeyboardGetTheirDrivers) {
  auto all = uc::MatchingServices(uc::ServiceMatching(kext::kDriverServiceClass));
  ASSERT_EQ(all.size(), 2u);
  std::vector<uint32_t> pids;
  for (const auto& s : all) pids.push_back(uc::PropertiesOf(s).at(kext::kProductIDProperty));
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<uint32_t>{0xB001, 0xB002}));
  // The mouse's motion reaches the system, the keyboard's keys too.
  Input("mouse-input", "00 05 00 fd ff 00");
  Input("keyboard-input", "00 00 04 00 00 00 00 00");
  EXPECT_EQ(WaitLines(2, {"event"}), (std::vector<std::string>{"mouse-input 17 110000=5 110001=-3 110003=0",
                                                               "keyboard-input 3 30000=7 30001=4 30002=1"}));
}

TEST_F(KextDrivers, AMacroOnAMouseButtonWithholdsItAndTypesThroughTheVirtualKeyboard) {
  auto services = uc::MatchingServices({kext::kDriverServiceClass, {{kext::kProductIDProperty, 0xB002}}});
  ASSERT_EQ(services.size(), 1u);
  uc::ConnectionHandle c;
  ASSERT_EQ(uc::ServiceOpen(services[0], 0, &c), uc::kIOReturnSuccess);
  kext::KVEMacro m;
  m.trigger = {kext::kTriggerButton, 0, 0x02, 1u << 24};  // button 2, on press
  m.count = 2;
  m.steps[0] = {kext::kOpKey, 7, 4, 1};  // A down
  m.steps[1] = {kext::kOpKey, 7, 4, 0};  // A up
  auto bytes = kext::WriteKVEMacro(m);
  ASSERT_EQ(uc::ConnectCallMethod(c, 1, {}, bytes), uc::kIOReturnSuccess);
  ASSERT_EQ(uc::ServiceClose(c), uc::kIOReturnSuccess);

  Input("mouse-input", "02 00 00 00 00 00");  // button 2 down
  Input("mouse-input", "00 00 00 00 00 00");  // and up
  // The macro types on its own task, maybe between the two reports.
  EXPECT_EQ(WaitLines(2, {"virtual-input"}), (std::vector<std::string>{"KVE Virtual Keyboard 010000040000000000",
                                                                       "KVE Virtual Keyboard 010000000000000000"}));
  // Button 2 never reached the system.
  EXPECT_EQ(Lines({"event"}), (std::vector<std::string>{"mouse-input 17 110000=0 110001=0 110003=0",
                                                        "mouse-input 17 110000=0 110001=0 110003=0"}));
}

}  // namespace kext_drivers_test
}  // namespace devicelib::testing
