// The input event listener: which event each callback becomes, in which group, with which payload.
#include "tova/keyloom/listener.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tova/keyloom/tests/fakes.h"

namespace tova::keyloom {
namespace listener_test {

namespace kl = tova::keyloom;
using Strings = std::vector<std::string>;

using testing_fakes::FakeRelay;

class FakeReceiver final : public kl::eventReceiver {
 public:
  void EventReceived(const ::keyloom::DeviceEvent& e) override { events.push_back(e); }
  std::vector<::keyloom::DeviceEvent> events;
};

TEST(KeyloomListener, EachCallbackIsOneEventToTheServiceGroup) {
  struct Case {
    std::function<void(kl::RealInputEventListener&)> call;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {[](auto& l) { l.OnKVECommandBinding(42); }, R"(ServiceGroup EVENT_KVE_COMMAND_BINDING {"CommandId":42})"},
      {[](auto& l) { l.OnKeyboardShortcut(71); }, R"(ServiceGroup EVENT_KEYBOARD_SHORTCUT {"ShortcutId":71})"},
      {[](auto& l) { l.OnGlimSyncTrigger(1, 0xE1); }, R"(ServiceGroup EVENT_GLIMSYNC_TRIGGER {"type":1,"code":225})"},
      {[](auto& l) { l.OnGlimSyncTrigger(0, 3); }, R"(ServiceGroup EVENT_GLIMSYNC_TRIGGER {"type":0,"code":3})"},
      {[](auto& l) { l.OnGlimSyncResetIdleTimer(); }, "ServiceGroup EVENT_GLIMSYNC_RESETIDLE none"},
  };
  for (const Case& c : cases) {
    auto relay = std::make_shared<FakeRelay>();
    auto receiver = std::make_shared<FakeReceiver>();
    kl::RealInputEventListener listener(receiver, relay);
    c.call(listener);
    EXPECT_EQ(relay->Sent(), Strings{c.sent});
    EXPECT_TRUE(receiver->events.empty());
  }
}

TEST(KeyloomListener, RawInputGoesToTheRecorderAlone) {
  auto relay = std::make_shared<FakeRelay>();
  auto receiver = std::make_shared<FakeReceiver>();
  kl::RealInputEventListener listener(receiver, relay);
  listener.OnHIDEvent({2, 7, 4, 1, 1000});
  listener.OnHIDEvent({0, 1, 8, 0, 1001});
  EXPECT_EQ(receiver->events, (std::vector<::keyloom::DeviceEvent>{{2, 7, 4, 1, 1000}, {0, 1, 8, 0, 1001}}));
  EXPECT_TRUE(relay->Sent().empty());
}

}  // namespace listener_test
}  // namespace tova::keyloom
