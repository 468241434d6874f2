// The mice's status: the shared Skellan converter, and both models' link rules by both vendor ids.
#include <gtest/gtest.h>

#include "core/generic_device_settings/devices/mice/mice.h"
#include "core/generic_device_settings/devices/vendor_ids.h"

namespace mice_test {

namespace devices = core::generic_device_settings::devices;
namespace mice = devices::mice;
namespace gds = ::generic_device_settings;

// Feeds events, connections and disconnections to the models and compares what each call reports,
// as text, with the expected properties. Json prints a property map entry by entry, and Bat and
// Links build the same text for one entry, so an expectation is a concatenation with the battery
// before the links, and an empty string means nothing was reported. Status builds up inside a
// model, so the order of events and steps is part of each expectation.
constexpr const char* kUp = gds::ConnectionStatusConnected;
constexpr const char* kDown = gds::ConnectionStatusNotConnected;

// The parse result is used unchecked, so `text` has to be a valid JSON object.
devices::JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<devices::JSONMap>(); }
std::string Json(const devices::PropertyMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + *v.MarshalJSON() + " ";
  return out;
}
// The fields stand in the order the property prints them, because the comparison is by text; the
// closing space matches the one Json puts after each entry.
std::string Bat(bool known, int percent, bool charging) {
  return std::string(R"(batteryLevels={"type":"single_battery","statusKnown":)") + (known ? "true" : "false") +
         R"(,"percent":)" + std::to_string(percent) + R"(,"charging":)" + (charging ? "true" : "false") + "} ";
}
// The arguments are the receiver, Bluetooth and cable links, in that order.
std::string Links(const char* rx, const char* bt, const char* wired) {
  return std::string(R"(wirelessConnection={"type":"twoFour_bt_wired","twoFourGHZStatus":")") + rx + R"(","btStatus":")" +
         bt + R"(","wiredStatus":")" + wired + R"("} )";
}

// Each case runs on a fresh skellan_m2 after `before` events: what the event reports.
TEST(SkellanSeriesConverter, EventsThroughTheCache) {
  struct Case {
    std::vector<const char*> before;
    const char* event;
    std::string want;
  };
  // A level of 0 is valid and makes the battery known, and 42.9 is cut to 42, not rounded. Losing
  // the receiver keeps the 30 percent but marks it unknown, while gaining it leaves the battery
  // out of the report, as only touched records are returned. Type 2 after type 1 takes the
  // receiver's link down as Bluetooth comes up. A status without a type reports nothing.
  const Case cases[] = {
      {{}, R"({"battery_status": {"level": 101}})", ""},
      {{}, R"({"battery_status": {"level": 0}})", Bat(true, 0, false)},
      {{}, R"({"battery_status": {"level": 42.9, "charging": 1}})", Bat(true, 42, true)},
      // Any charging value but 1 means not charging; it still makes the battery known.
      {{R"({"battery_status": {"level": 30, "charging": 1}})"}, R"({"battery_status": {"charging": 2}})", Bat(true, 30, false)},
      {{R"({"battery_status": {"level": 30}})"}, R"({"connection_status": {"type": 1, "status": 0}})",
       Bat(false, 30, false) + Links(kDown, kDown, kDown)},
      {{R"({"battery_status": {"level": 30}})"}, R"({"connection_status": {"type": 1, "status": 1}})",
       Links(kUp, kDown, kDown)},
      {{R"({"connection_status": {"type": 1, "status": 1}})"}, R"({"connection_status": {"type": 2}})",
       Links(kDown, kUp, kDown)},
      {{R"({"connection_status": {"type": 2}, "battery_status": {"level": 80}})"}, R"({"connection_status": {"type": 3}})",
       Bat(false, 80, false) + Links(kDown, kDown, kDown)},
      {{}, R"({"connection_status": {"type": 0}})", Links(kDown, kDown, kUp)},
      // An unknown type changes nothing but still reports the link record.
      {{}, R"({"connection_status": {"type": 9}})", Links(kDown, kDown, kDown)},
      {{}, R"({"connection_status": {"status": 1}})", ""},
      {{}, R"({"id": 1, "productId": 2})", ""},
  };
  for (const auto& c : cases) {
    mice::deviceSkellanM2 m2;
    // A failed preparing event ends the whole test, since the cached status would no longer be
    // what the case assumes.
    for (const char* e : c.before) ASSERT_TRUE(m2.ConvertDeviceEventToStatusGenericDeviceProperties(Map(e))) << e;
    auto got = m2.ConvertDeviceEventToStatusGenericDeviceProperties(Map(c.event));
    // The streamed text is evaluated only when the assertion fails, so reading `error()` here
    // never touches a successful result.
    ASSERT_TRUE(got) << c.event << ": " << got.error().Text();
    EXPECT_EQ(Json(*got), c.want) << c.event;
  }
}

TEST(SkellanSeriesConverter, UnreadableEventsNameTheirModel) {
  mice::deviceSkellanM2 m2;
  mice::deviceSkellanM1 m1(std::make_shared<mice::SkellanSeriesDeviceEventConverter>());
  // The level is numeric text, which the reader refuses instead of converting.
  const auto bad = Map(R"({"battery_status": {"level": "42"}})");
  const std::string cause =
      "Error decoding device event data: json: cannot unmarshal string into Go struct field "
      "skellanSeriesBatteryStatusDeviceEvent.battery_status.level of type int64";
  auto two = m2.ConvertDeviceEventToStatusGenericDeviceProperties(bad);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Text(), "Error during skellan_m2 generic device event conversion: " + cause);
  auto one = m1.ConvertDeviceEventToStatusGenericDeviceProperties(bad);
  ASSERT_FALSE(one);
  // Both models pass on the same cause, but this wrapper speaks of the shared conversion and not
  // of skellan_m1.
  EXPECT_EQ(one.error().Text(), "Error during Skellan shared device event conversion: " + cause);
  // A refused event must leave the cache at its start records: battery unknown at 0 and every link
  // down.
  EXPECT_EQ(Json(m1.GetCachedStatusProperties()), Bat(false, 0, false) + Links(kDown, kDown, kDown));
}

// Both models start with a known 70 % battery over the receiver and the cable; each step is a
// connection (+) or disconnection (-, ! for a full one) and what it reports.
TEST(SkellanMiceModels, ConnectionsAndDisconnectionsByBothVendorIds) {
  struct Step {
    char kind;
    std::int64_t id;
    std::string want;
  };
  struct Model {
    std::shared_ptr<devices::Device> model;
    std::uint32_t btAndCable, receiver;
    bool m2;
  };
  // Taking the models from a registry also checks the names they are registered under.
  devices::Registry registry;
  mice::Register(registry);
  for (const Model& m : {Model{registry.Find("skellan_m2"), 0x183a, 0x1838, true},
                         Model{registry.Find("skellan_m1"), 0x1892, 0x1890, false}}) {
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(m.model->SupportedStatusGenericDeviceProperties(),
              (std::vector<std::string>{"wirelessConnection", "batteryLevels"}));
    EXPECT_EQ(m.model->SupportedReadableGenericDeviceProperties(), std::vector<std::string>{"cpi"});
    EXPECT_EQ(m.model->SupportedWritableGenericDevicePropertyMetadata(),
              (std::map<std::string, std::string>{{"cpi", "configSettings"}}));
    // Only the receiver's link is up after this event; the cable joins in the first step.
    ASSERT_TRUE(m.model->ConvertDeviceEventToStatusGenericDeviceProperties(
        Map(R"({"connection_status": {"type": 1, "status": 1}, "battery_status": {"level": 70}})")));
    // One product number yields both the Bluetooth and the cable id, told apart by the vendor. The
    // receiver counts only under its USB id, so its Bluetooth form in the steps below must change
    // nothing.
    const std::int64_t bt = devices::BluetoothId(m.btAndCable), cable = devices::USBId(m.btAndCable),
                       rx = devices::USBId(m.receiver);
    // All steps run on one model, so each expectation builds on those before it. Connecting by
    // Bluetooth does not report the battery, which by then is still known on skellan_m1 and
    // unknown on skellan_m2. The last step shows that a full disconnection reports the battery
    // even for an id that belongs to neither model, but then leaves the links out.
    const std::vector<Step> steps = {
        {'+', cable, Links(kUp, kDown, kUp)},
        {'+', rx, ""},  // the receiver's link is known: nothing to report
        {'+', devices::USBId(0x1234), ""},
        {'-', devices::BluetoothId(m.receiver), ""},
        // A cable disconnection keeps the battery on both models.
        {'-', cable, Links(kUp, kDown, kDown)},
        // The receiver's: skellan_m2 also marks the battery unknown.
        {'-', rx, (m.m2 ? Bat(false, 70, false) : std::string()) + Links(kDown, kDown, kDown)},
        {'+', bt, Links(kDown, kUp, kDown)},
        // A full one: the battery unknown, nothing else back to the start records.
        {'!', bt, Bat(false, 70, false) + Links(kDown, kDown, kDown)},
        {'!', devices::USBId(0x1234), Bat(false, 70, false)},
    };
    for (const Step& s : steps) {
      auto got = s.kind == '+' ? m.model->ConvertDeviceConnectionToStatusGenericDeviceProperties(s.id)
                               : m.model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(s.id, s.kind == '!');
      ASSERT_TRUE(got);
      EXPECT_EQ(Json(*got), s.want) << (m.m2 ? "skellan_m2 " : "skellan_m1 ") << s.kind << std::hex << s.id;
    }
    // The percentage of 70 outlives the loss of the battery's known state.
    EXPECT_EQ(Json(m.model->GetCachedStatusProperties()), Bat(false, 70, false) + Links(kDown, kDown, kDown));
  }
}

// Converting global settings succeeds with an empty result in both directions, even when given a
// setting or a `cpi` value, so callers need no special case for these mice.
TEST(SkellanMiceModels, NoGlobalProperties) {
  mice::deviceSkellanM2 m2;
  auto read = m2.ConvertGlobalSettingsToGenericDeviceProperties({{"x", 1}});
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  auto write = m2.ConvertGenericDevicePropertiesToGlobalSettings({{gds::PropertyCPI, nlohmann::json::object()}}, {});
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->empty());
}

}  // namespace mice_test
