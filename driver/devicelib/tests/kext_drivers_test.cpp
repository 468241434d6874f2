// The drivers in the device library's process, over the demo's simulated devices: the HID layer
// attaches them beside itself, a macro goes in through the user client, and the mouse's input
// reports come out in the trace as the system would get them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver/devicelib/tests/test_support.h"
#include "driver/devicelib/kve_cmd_lib.h"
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

// Library type 2 in front of the drivers: the core's records go in as packets through the frame,
// and a fired binding comes back on callback type 5.
std::mutex firedMutex;
std::condition_variable firedCv;
std::vector<std::pair<uint32_t, uint32_t>> fired;  // (device pid or 0, command id)
void OnFired(DeviceInfo* device, void* data) {
  std::lock_guard lock(firedMutex);
  fired.emplace_back(device ? device->pid : 0, *static_cast<uint32_t*>(data));
  firedCv.notify_all();
}

class KextDriversThroughTheLibrary : public KextDrivers {
 protected:
  void SetUp() override {
    KextDrivers::SetUp();
    lib_ = std::make_unique<KVECmdLib>(*frame_);
    lib_->Initialize();
    frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_->SetCommandBindingSource(lib_.get());
    mouse_ = HandleOf(kMakerVendorId, 0xB002);
    std::lock_guard lock(firedMutex);
    fired.clear();
  }
  void TearDown() override {
    frame_->SetCallback(DEVICELIB_CB_COMMANDBINDING, nullptr);
    frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    frame_->SetCommandBindingSource(nullptr);
    lib_.reset();
    KextDrivers::TearDown();
  }
  // One chunk of a type-2 packet, as the core writes it: command id, length, record.
  uint32_t Write(uint32_t id, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> packet(8 + record.size());
    StoreU32(packet.data(), id);
    StoreU32(packet.data() + 4, static_cast<uint32_t>(record.size()));
    std::copy(record.begin(), record.end(), packet.begin() + 8);
    return frame_->Write(mouse_, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size()));
  }
  static constexpr uint8_t kButton2OnPress[8] = {0, 0, 0x02, 0, 0, 0, 0, 1};

  std::unique_ptr<KVECmdLib> lib_;
  uint32_t mouse_ = 0;
};

TEST_F(KextDriversThroughTheLibrary, AMacroRecordOfTheCoreWithholdsTheButtonAndTypes) {
  ASSERT_NE(mouse_, 0u);
  // Trigger, two events (A down, A up), as the core serialises a macro: no padding to 256 events.
  std::vector<uint8_t> record(std::begin(kButton2OnPress), std::end(kButton2OnPress));
  const uint8_t events[] = {2, 0, 0, 0,                         // count
                            kext::kOpKey, 7, 4, 0, 1, 0, 0, 0,  // A down
                            kext::kOpKey, 7, 4, 0, 0, 0, 0, 0}; // A up
  record.insert(record.end(), std::begin(events), std::end(events));
  ASSERT_EQ(Write(4, record), 0u);
  Input("mouse-input", "02 00 00 00 00 00");
  Input("mouse-input", "00 00 00 00 00 00");
  EXPECT_EQ(WaitLines(2, {"virtual-input"}), (std::vector<std::string>{"KVE Virtual Keyboard 010000040000000000",
                                                                       "KVE Virtual Keyboard 010000000000000000"}));
  EXPECT_EQ(Lines({"event"}), (std::vector<std::string>{"mouse-input 17 110000=0 110001=0 110003=0",
                                                        "mouse-input 17 110000=0 110001=0 110003=0"}));
}

TEST_F(KextDriversThroughTheLibrary, ABoundButtonIsWithheldAndFiresCallbackTypeFive) {
  ASSERT_NE(mouse_, 0u);
  ASSERT_EQ(frame_->SetCallback(DEVICELIB_CB_COMMANDBINDING, &OnFired), 0u);
  std::vector<uint8_t> binding(std::begin(kButton2OnPress), std::end(kButton2OnPress));
  binding.insert(binding.end(), {0x55, 0, 0, 0});
  ASSERT_EQ(Write(12, binding), 0u);
  Input("mouse-input", "02 00 00 00 00 00");
  Input("mouse-input", "00 00 00 00 00 00");
  std::unique_lock lock(firedMutex);
  ASSERT_TRUE(firedCv.wait_for(lock, 5s, [] { return !fired.empty(); }));
  EXPECT_EQ(fired[0], (std::pair<uint32_t, uint32_t>{0xB002, 0x55}));
  lock.unlock();
  EXPECT_EQ(WaitLines(2, {"event"}), (std::vector<std::string>{"mouse-input 17 110000=0 110001=0 110003=0",
                                                               "mouse-input 17 110000=0 110001=0 110003=0"}));
}

}  // namespace kext_drivers_test
}  // namespace devicelib::testing
