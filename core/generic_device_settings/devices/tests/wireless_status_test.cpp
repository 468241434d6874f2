// The wireless status cache over a scripted converter, and the shared link rules.
#include "core/generic_device_settings/devices/wireless_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace wireless_status_test {

namespace devices = core::generic_device_settings::devices;
namespace gds = ::generic_device_settings;
using Battery = gds::SingleBatteryStatus;
using Connection = gds::TwoFourBTWiredStatus;
using Converted = devices::ConvertedStatus<Battery, Connection>;

// Runs the test's function on each event.
class ScriptedConverter final : public devices::GenericWirelessDeviceEventConverter<Battery, Connection> {
 public:
  // Must be set before an event is applied: calling an empty std::function throws. Tests replace
  // it at will, and the status objects sharing this converter then use the new one.
  std::function<base::Result<Converted>(const devices::JSONMap&, Battery, Connection)> script;
  base::Result<Converted> ConvertDeviceEventToStatusGenericDeviceProperties(const devices::JSONMap& event, Battery battery,
                                                                            Connection connection) const override {
    // Both records arrive by value, so whatever the script does to them reaches the cache only
    // through the result it returns.
    return script(event, std::move(battery), std::move(connection));
  }
};

class GenericWirelessStatusTest : public ::testing::Test {
 protected:
  // Declared before the status object because members are initialised in declaration order, and
  // the status object takes this pointer in its constructor.
  std::shared_ptr<ScriptedConverter> converter_ = std::make_shared<ScriptedConverter>();
  devices::GenericWirelessStatus<Battery, Connection> status_{devices::UnknownSingleBattery(),
                                                              devices::NotConnectedTwoFourBTWired(), converter_, "test_model"};

  static std::string Json(const devices::PropertyMap& m) {
    std::string out;
    for (const auto& [k, v] : m) out += k + "=" + *v.MarshalJSON() + " ";
    return out;
  }
  std::string Cached() const { return Json(status_.GenericGetCachedStatusProperties()); }
};

// The two starting records as text. The tests compare with it wherever the cache must be untouched
// or reset.
const std::string kBase =
    R"(batteryLevels={"type":"single_battery","statusKnown":false,"percent":0,"charging":false} )"
    R"(wirelessConnection={"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected","btStatus":"not_connected","wiredStatus":"not_connected"} )";

TEST_F(GenericWirelessStatusTest, StoresAndReportsWhatTheConverterFlags) {
  struct Case {
    const char* name;
    bool batteryChanged, connectionChanged;
    int percent;
    const char* want;  // the result; the cache holds the same records afterwards
  };
  // The first case returns 55 percent without flagging it, so neither the result nor the cache may
  // show it. The last flags a link record equal to the stored one, and it must be reported all the
  // same: the flag decides, not a comparison of values.
  const Case cases[] = {
      {"nothing flagged", false, false, 55, ""},
      {"battery only", true, false, 55,
       R"(batteryLevels={"type":"single_battery","statusKnown":true,"percent":55,"charging":false} )"},
      // Equal values still count when flagged.
      {"connection flagged unchanged", false, true, 0,
       R"(wirelessConnection={"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected","btStatus":"not_connected","wiredStatus":"not_connected"} )"},
  };
  for (const auto& c : cases) {
    // A fresh cache for each case, so a battery stored by one case cannot show up in the next.
    devices::GenericWirelessStatus<Battery, Connection> status{devices::UnknownSingleBattery(),
                                                               devices::NotConnectedTwoFourBTWired(), converter_, "m"};
    converter_->script = [&](const devices::JSONMap&, Battery b, Connection conn) -> base::Result<Converted> {
      b.Percent = c.percent;
      // In the last case percent is 0, so the battery stays equal to the base record and only the
      // connection flag is under test.
      b.StatusKnown = c.percent != 0;
      return Converted{b, c.batteryChanged, conn, c.connectionChanged};
    };
    auto got = status.GenericConvertDeviceEventToStatusGenericDeviceProperties({});
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(Json(*got), c.want) << c.name;
    const std::string cached = Json(status.GenericGetCachedStatusProperties());
    // Only the battery case leaves the cache different from the base: the first case stores
    // nothing and the last stores an equal record.
    if (c.batteryChanged) {
      EXPECT_NE(cached.find(R"("percent":55)"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(cached, kBase) << c.name;
    }
  }
}

TEST_F(GenericWirelessStatusTest, AConverterErrorLeavesTheCacheAndNamesTheModel) {
  const base::Error boom("bad level");
  converter_->script = [&](const devices::JSONMap&, Battery b, Connection conn) -> base::Result<Converted> {
    b.Percent = 90;  // changes that must not count
    (void)conn;
    return base::Fail(boom);
  };
  auto got = status_.GenericConvertDeviceEventToStatusGenericDeviceProperties({{"x", 1}});
  ASSERT_FALSE(got);
  // The generic entry point puts the model name given to the constructor in front of the error
  // text, while the original error can still be found inside it by Is.
  EXPECT_EQ(got.error().Text(), "Error during test_model generic device event conversion: bad level");
  EXPECT_TRUE(got.error().Is(boom));
  // The lower-level call passes the converter's error on without the prefix, for callers that word
  // their own.
  auto raw = status_.ApplyDeviceEvent({});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Text(), "bad level");
  // Checked after both failures, so neither path may have stored the 90 percent that the script
  // set before failing.
  EXPECT_EQ(Cached(), kBase);
}

TEST_F(GenericWirelessStatusTest, ReturnedMapsAreCopiesAndAFullDisconnectRestoresTheBase) {
  // The percentage comes from the event's "p", so two events leave two distinguishable states, 10
  // and then 20.
  converter_->script = [](const devices::JSONMap& event, Battery b, Connection conn) -> base::Result<Converted> {
    b.Percent = event.at("p").get<int>();
    b.StatusKnown = true;
    conn.StatusWired = gds::ConnectionStatusConnected;
    return Converted{b, true, conn, true};
  };
  ASSERT_TRUE(status_.GenericConvertDeviceEventToStatusGenericDeviceProperties({{"p", 10}}));
  // Taken between the two events. If it shared data with the cache, its text would change from 10
  // to 20 percent when the second event is stored.
  const devices::PropertyMap earlier = status_.GenericGetCachedStatusProperties();
  const std::string earlierText = Json(earlier);
  ASSERT_TRUE(status_.GenericConvertDeviceEventToStatusGenericDeviceProperties({{"p", 20}}));
  EXPECT_EQ(Json(earlier), earlierText);
  EXPECT_NE(earlierText.find(R"("percent":10)"), std::string::npos);
  EXPECT_NE(Cached().find(R"("percent":20)"), std::string::npos);

  // The base must be both returned and stored. The cache held 20 percent and a connected cable
  // before this call, so a reset that missed either record would show.
  EXPECT_EQ(Json(status_.StatusUpdateFromFullDisconnect()), kBase);
  EXPECT_EQ(Cached(), kBase);
}

// Four tasks: two apply events that each add one to the battery percentage, two edit the link
// record directly under the lock as a model's connection rule does. No update may be lost.
TEST_F(GenericWirelessStatusTest, ConcurrentEventsAndConnectionsLoseNothing) {
  constexpr int kPerTask = 500;
  converter_->script = [](const devices::JSONMap&, Battery b, Connection conn) -> base::Result<Converted> {
    // Adds to the value it was handed, so reading the cache, converting and storing must act as
    // one step. If two tasks both started from 7, both would store 8 and one event would be lost.
    b.Percent += 1;
    std::this_thread::yield();  // widens the window a cache without its lock would lose updates in
    // The connection is not flagged, so the event tasks leave the link record to the two tasks
    // that edit it.
    return Converted{b, true, conn, false};
  };
  std::vector<std::thread> tasks;
  for (int t = 0; t < 2; ++t) {
    tasks.emplace_back([this] {
      for (int i = 0; i < kPerTask; ++i) ASSERT_TRUE(status_.GenericConvertDeviceEventToStatusGenericDeviceProperties({}));
    });
    tasks.emplace_back([this] {
      for (int i = 0; i < kPerTask; ++i) {
        // The exclusive lock covers the copy, the edit and the store. Released in between, it
        // would let another task's count be overwritten.
        std::unique_lock lock(status_.CachedWirelessStatusesMutex);
        Connection next = status_.CachedConnectionStatus;
        // The link's text field serves as a counter here: "not connected" counts as 0, then it
        // holds "1", "2" and so on.
        next.Status24G = std::to_string(std::stoi(next.Status24G == gds::ConnectionStatusNotConnected ? "0" : next.Status24G) + 1);
        status_.CachedConnectionStatus = next;
      }
    });
  }
  for (auto& t : tasks) t.join();
  std::shared_lock lock(status_.CachedWirelessStatusesMutex);
  // Two tasks of 500 steps each work on either record, so both must reach exactly 1000; a lower
  // number means a lost update.
  EXPECT_EQ(status_.CachedBatteryStatus.Percent, 2 * kPerTask);
  EXPECT_EQ(status_.CachedConnectionStatus.Status24G, std::to_string(2 * kPerTask));
}

TEST(GenericWirelessLinks, ConnectAndDisconnectByInterface) {
  // The ids stand in the order Bluetooth, receiver, cable. Bluetooth and cable share product id 1
  // and differ only in the upper bits, so LinkOf has to compare the whole combined id; 0x1, the
  // product id alone, matches none.
  const devices::TwoFourBTWiredIds ids{0x10001, 0x20002, 0x30001};
  using L = devices::TwoFourBTWiredLink;
  EXPECT_EQ(devices::LinkOf(ids, 0x10001), L::kBluetooth);
  EXPECT_EQ(devices::LinkOf(ids, 0x20002), L::kReceiver);
  EXPECT_EQ(devices::LinkOf(ids, 0x30001), L::kCable);
  EXPECT_EQ(devices::LinkOf(ids, 0x1), L::kNone);

  struct Case {
    const char* name;
    L link;
    const char* receiverBefore;
    bool reported;
    Connection want;
  };
  const char* nc = gds::ConnectionStatusNotConnected;
  const char* up = gds::ConnectionStatusConnected;
  const char* unknown = gds::ConnectionStatusUnknown;
  // Bluetooth and cable connections mark their own link connected and clear the receiver's. A
  // receiver connection is no proof that the device is linked through it: it leaves "connected"
  // and "not connected" as they are and reports nothing, but turns "unknown" into "not connected"
  // and reports that. An unrelated interface changes nothing, not even "unknown".
  const Case cases[] = {
      {"bluetooth", L::kBluetooth, up, true, {gds::WirelessConnectionTypeTwoFourBTWired, nc, up, nc}},
      {"receiver while not connected", L::kReceiver, nc, false, {gds::WirelessConnectionTypeTwoFourBTWired, nc, nc, nc}},
      {"receiver while connected", L::kReceiver, up, false, {gds::WirelessConnectionTypeTwoFourBTWired, up, nc, nc}},
      {"receiver while unknown", L::kReceiver, unknown, true, {gds::WirelessConnectionTypeTwoFourBTWired, nc, nc, nc}},
      {"cable", L::kCable, nc, true, {gds::WirelessConnectionTypeTwoFourBTWired, nc, nc, up}},
      {"another device", L::kNone, unknown, false, {gds::WirelessConnectionTypeTwoFourBTWired, unknown, nc, nc}},
  };
  for (const auto& c : cases) {
    Connection s = devices::NotConnectedTwoFourBTWired();
    s.Status24G = c.receiverBefore;
    // The call edits the record in place and returns whether there is something to report, so both
    // the return value and the record are checked.
    EXPECT_EQ(devices::ConnectTwoFourBTWired(s, c.link), c.reported) << c.name;
    EXPECT_EQ(s, c.want) << c.name;
  }

  Connection all{gds::WirelessConnectionTypeTwoFourBTWired, up, up, up};
  // A disconnect clears just the named link, while the other two stay connected. With no link it
  // returns false and leaves the record as the previous call left it.
  EXPECT_TRUE(devices::DisconnectTwoFourBTWired(all, L::kReceiver));
  EXPECT_EQ(all, (Connection{gds::WirelessConnectionTypeTwoFourBTWired, nc, up, up}));
  EXPECT_FALSE(devices::DisconnectTwoFourBTWired(all, L::kNone));
  EXPECT_EQ(all, (Connection{gds::WirelessConnectionTypeTwoFourBTWired, nc, up, up}));
}

}  // namespace wireless_status_test
