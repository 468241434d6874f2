// The listener and the recorder over fake event nodes, through the evdev system: a receiver's
// one node fires mouse and keyboard triggers, and a recording hears a touchpad's click and a
// keypad's key, while a game pad and a consumer control stay unheard.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "driver/keyloom/hid/recording_lib.h"
#include "driver/keyloom/hid/ut_listener.h"
#include "driver/keyloom/tests/fakes.h"
#include "platform/evdev/testing/fake_evdev.h"
#include "platform/hid_manager/systems.h"

namespace driver::keyloom {
namespace evdev_input_test {

namespace fake = platform::evdev::testing;

// Lines seen on another thread, waited for.
class Lines {
 public:
  void Add(std::string s) {
    std::lock_guard lock(m_);
    lines_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= n; });
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class HeardListener : public UTListener {
 public:
  using UTListener::UTListener;
  ~HeardListener() override { stopListening(); }
  Lines heard;
  void LaunchMouseTrigger(uint16_t button, uint8_t direction) override {
    heard.Add("mouse " + std::to_string(button) + "/" + std::to_string(direction));
  }
  void LaunchKeyboardTrigger(uint8_t modifiers, uint16_t code, uint8_t direction) override {
    char text[32];
    std::snprintf(text, sizeof text, "key %02X/%02X/%u", modifiers, code, direction);
    heard.Add(text);
  }
};

std::shared_ptr<platform::hid_manager::System> FakeEvdev(fake::FakeHost& host) {
  platform::hid_manager::EvdevOptions o;
  o.host = [&host] { return host.NewHost(); };
  o.log = [](base::LogLevel, const std::string&) {};
  return platform::hid_manager::NewEvdevSystem(std::move(o));
}

fake::FakeSpec Spec(platform::evdev::Capabilities caps, uint16_t product) {
  return {{BUS_USB, 0x4B56, product, 1}, "fake", std::move(caps)};
}

TEST(EvdevInput, AReceiversOneNodeFiresMouseAndKeyboardTriggers) {
  fake::FakeHost host;
  auto receiver = host.Plug("/dev/input/event4", Spec(fake::CombinedCaps(), 0x3001));
  HeardListener listener(FakeEvdev(host));
  const auto button = testing::Button(1, 1, 7);
  const auto key = testing::Key(0x04, 1, 8);
  listener.AddConfigTrigger(&button);
  listener.AddConfigTrigger(&key);
  ASSERT_TRUE(listener.listening());
  receiver->Frame({{EV_KEY, BTN_LEFT, 1}});
  receiver->Frame({{EV_KEY, KEY_A, 1}});
  receiver->Frame({{EV_KEY, BTN_LEFT, 0}, {EV_KEY, KEY_A, 0}});
  EXPECT_EQ(listener.heard.WaitFor(4),
            (std::vector<std::string>{"mouse 1/1", "key 00/04/1", "key 00/04/0", "mouse 1/0"}));
}

Lines recorded;
void OnEvent(void* record) {
  auto* e = static_cast<DeviceEvent*>(record);
  recorded.Add(std::to_string(e->type) + "/" + std::to_string(e->page) + "/" + std::to_string(e->code) + "/" +
               std::to_string(e->extraData));
}

TEST(EvdevInput, ARecordingHearsATouchpadClickAndAKeypadKey) {
  fake::FakeHost host;
  auto touchpad = host.Plug("/dev/input/event6", Spec(fake::TouchpadCaps(), 0x5001));
  auto keypad = host.Plug("/dev/input/event7", Spec(fake::KeypadCaps(), 0x5002));
  auto pad = host.Plug("/dev/input/event8", Spec(fake::GamepadCaps(), 0x5003));
  auto media = host.Plug("/dev/input/event9", Spec(fake::ConsumerCaps(), 0x5004));
  recorded.WaitFor(0);
  RecordingLib rec(FakeEvdev(host));
  rec.SetInputCallback(&OnEvent);
  ASSERT_TRUE(rec.recording());
  pad->Frame({{EV_KEY, BTN_SOUTH, 1}});
  media->Frame({{EV_KEY, KEY_VOLUMEUP, 1}});
  touchpad->Frame({{EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_FINGER, 1}, {EV_ABS, ABS_X, 200}});
  touchpad->Frame({{EV_KEY, BTN_LEFT, 1}});
  touchpad->Frame({{EV_KEY, BTN_LEFT, 0}, {EV_KEY, BTN_TOUCH, 0}});
  keypad->Frame({{EV_KEY, KEY_KP5, 1}});
  keypad->Frame({{EV_KEY, KEY_KP5, 0}});
  // The nodes are read in turn, so only the order within each device is fixed.
  auto got = recorded.WaitFor(4);
  const std::vector<std::string> clicks = {"0/1/1/1", "0/1/1/0"}, keys = {"2/7/93/1", "2/7/93/0"};
  std::vector<std::string> gotClicks, gotKeys;
  for (const auto& e : got) (e[0] == '0' ? gotClicks : gotKeys).push_back(e);
  EXPECT_EQ(gotClicks, clicks);
  EXPECT_EQ(gotKeys, keys);
  rec.SetInputCallback(nullptr);
  EXPECT_EQ(host.OpenNodes(), 0);
}

}  // namespace evdev_input_test
}  // namespace driver::keyloom
