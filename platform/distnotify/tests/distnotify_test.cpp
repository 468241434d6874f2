// The notification centre: the recorder, and the session-bus form heard on a private bus.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>

#include "platform/distnotify/distnotify.h"
#include "platform/power/testing/fake_logind.h"

namespace distnotify_test {

namespace dn = ::platform::distnotify;

TEST(DistNotify, TheRecorderKeepsNoticesInOrderAndTheDefaultCanBeReplaced) {
  dn::RecordingCenter recorder;
  dn::SetCenterForTesting(&recorder);
  dn::DefaultCenter().Post({"Z3000APP", "PositionChange", {{"PositionNumber", 4}}});
  dn::DefaultCenter().Post({"Z3000APP", "PositionChange", {{"PositionNumber", 5}}});
  dn::SetCenterForTesting(nullptr);
  dn::DefaultCenter();  // the session-bus form again; the recorder hears nothing more
  EXPECT_EQ(recorder.Notices(), (std::vector<dn::Notice>{{"Z3000APP", "PositionChange", {{"PositionNumber", 4}}},
                                                          {"Z3000APP", "PositionChange", {{"PositionNumber", 5}}}}));
}

struct Heard {
  std::string member;
  std::string key;
  int32_t value = -1;
};

int OnSignal(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* heard = static_cast<Heard*>(data);
  heard->member = sd_bus_message_get_member(m);
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  if (sd_bus_message_enter_container(m, 'e', "sv") < 0) return 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "s", &key) < 0) return 0;
  heard->key = key;
  (void)sd_bus_message_read(m, "v", "i", &heard->value);
  return 0;
}

TEST(DistNotify, ANoticeIsASignalOnTheSessionBus) {
  auto bus = platform::power::testing::FakeLogind::Start({.serveLogind = false});
  ASSERT_TRUE(bus) << bus.error().Text();
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->Address().c_str(), 1);

  sd_bus* listener = nullptr;
  ASSERT_GE(sd_bus_new(&listener), 0);
  ASSERT_GE(sd_bus_set_address(listener, (*bus)->Address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(listener, 1), 0);
  ASSERT_GE(sd_bus_start(listener), 0);
  Heard heard;
  ASSERT_GE(sd_bus_add_match(listener, nullptr,
                             "type='signal',path='/distnotify/Z3000APP',interface='distnotify.Z3000APP'", &OnSignal,
                             &heard),
            0);

  auto center = dn::NewSessionBusCenter();
  center->Post({"Z3000APP", "PositionChange", {{"PositionNumber", 42}}});
  // The condition decides; the minute only keeps a broken bus from hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (heard.member.empty() && std::chrono::steady_clock::now() < end) {
    if (sd_bus_process(listener, nullptr) > 0) continue;
    (void)sd_bus_wait(listener, 100000);
  }
  EXPECT_EQ(heard.member, "PositionChange");
  EXPECT_EQ(heard.key, "PositionNumber");
  EXPECT_EQ(heard.value, 42);
  sd_bus_flush_close_unref(listener);
  center.reset();
  if (before) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace distnotify_test
