// The Torvik keyboards: their event converter and their connection rules by both vendor ids.
#include "core/generic_device_settings/devices/keyboards/keyboards.h"

#include <gtest/gtest.h>

#include "core/generic_device_settings/devices/vendor_ids.h"
#include "lib/base/log.h"

namespace keyboards_test {

namespace devices = core::generic_device_settings::devices;
namespace keyboards = devices::keyboards;
namespace gds = ::generic_device_settings;
using keyboards::Battery;
using keyboards::Connection;

constexpr const char* kUp = gds::ConnectionStatusConnected;
constexpr const char* kDown = gds::ConnectionStatusNotConnected;
constexpr const char* kUnknown = gds::ConnectionStatusUnknown;

Battery Bat(bool known, int percent, bool charging) { return {gds::BatteryLevelsTypeSingle, known, percent, charging}; }
Connection Links(const char* rx, const char* bt, const char* wired) {
  return {gds::WirelessConnectionTypeTwoFourBTWired, rx, bt, wired};
}
devices::JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<devices::JSONMap>(); }

TEST(TorvikKeyboardConverter, EventsBecomeRecordsAndFlags) {
  struct Case {
    const char* event;
    Battery batteryIn;
    Connection linksIn;
    Battery battery;
    bool batteryChanged;
    Connection links;
    bool linksChanged;
  };
  const Battery unknown = Bat(false, 0, false);
  const Connection none = Links(kDown, kDown, kDown);
  const Connection cable = Links(kDown, kDown, kUp);
  const Case cases[] = {
      {R"({"battery_status": {"level": 80, "charging": 1}})", unknown, cable, Bat(true, 80, true), true, cable, false},
      {R"({"battery_status": {"level": 80, "charging": 2}})", unknown, cable, Bat(true, 80, true), true, cable, false},
      {R"({"battery_status": {"level": 80, "charging": 0}})", Bat(true, 5, true), cable, Bat(true, 80, false), true, cable, false},
      // An unknown charging value leaves charging as it was.
      {R"({"battery_status": {"level": 40, "charging": 5}})", Bat(false, 0, true), cable, Bat(true, 40, true), true, cable, false},
      {R"({"battery_status": {"level": 101}})", unknown, none, unknown, false, none, false},
      {R"({"battery_status": {"level": -1}})", unknown, none, unknown, false, none, false},
      {R"({"battery_status": {"level": 0}})", unknown, none, Bat(true, 0, false), true, none, false},
      {R"({"battery_status": {"level": 42.9}})", unknown, none, Bat(true, 42, false), true, none, false},
      // The battery step's value stays: the cable link is up.
      {R"({"battery_status": {"level": 60}, "connection_status": {"type": 0}})", unknown, none, Bat(true, 60, false), true,
       cable, true},
      {R"({"connection_status": {"type": 1, "status": 0}})", Bat(true, 70, true), none, unknown, true, none, true},
      {R"({"connection_status": {"type": 1, "status": 1}})", Bat(true, 70, true), Links(kDown, kUp, kDown),
       Bat(true, 70, true), false, Links(kUp, kDown, kDown), true},
      {R"({"connection_status": {"type": 2}})", Bat(true, 70, false), Links(kUp, kDown, kDown), Bat(true, 70, false), false,
       Links(kDown, kUp, kDown), true},
      {R"({"connection_status": {"type": 3}})", Bat(true, 70, false), Links(kDown, kUp, kDown), unknown, true, none, true},
      // An unknown type changes no link but counts; with no link up the battery resets.
      {R"({"connection_status": {"type": 7}})", Bat(true, 70, false), none, unknown, true, none, true},
      {R"({"connection_status": {"type": 7}})", Bat(true, 70, false), cable, Bat(true, 70, false), false, cable, true},
      {R"({"connection_status": {"status": 1}})", Bat(true, 70, false), none, Bat(true, 70, false), false, none, false},
      {R"({"connection_status": {"type": null}, "id": 4, "productId": 5})", Bat(true, 70, false), none,
       Bat(true, 70, false), false, none, false},
  };
  const keyboards::TorvikSeriesDeviceEventConverter converter;
  for (const auto& c : cases) {
    auto got = converter.ConvertDeviceEventToStatusGenericDeviceProperties(Map(c.event), c.batteryIn, c.linksIn);
    ASSERT_TRUE(got) << c.event << ": " << got.error().Text();
    EXPECT_EQ(got->Battery, c.battery) << c.event;
    EXPECT_EQ(got->BatteryChanged, c.batteryChanged) << c.event;
    EXPECT_EQ(got->Connection, c.links) << c.event;
    EXPECT_EQ(got->ConnectionChanged, c.linksChanged) << c.event;
  }
}

TEST(TorvikKeyboardConverter, UnreadableEventsAndUnknownTypes) {
  const keyboards::TorvikSeriesDeviceEventConverter converter;
  auto text = converter.ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"battery_status": {"level": "42"}})"),
                                                                         Bat(true, 9, false), Links(kDown, kDown, kUp));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(),
            "Error decoding device event data: json: cannot unmarshal string into Go struct field "
            "torvikSeriesBatteryStatusDeviceEvent.battery_status.level of type int64");
  ASSERT_NE(text.error().Cause(), nullptr);

  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("keyboards_test", base::LogLevel::kDebug, log);
  ASSERT_TRUE(converter.ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"connection_status": {"type": 7}})"),
                                                                          Bat(false, 0, false), Links(kDown, kDown, kDown)));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("keyboards_test");
  EXPECT_EQ(log->Messages(), std::vector<std::string>{"unknown connection status type received: 7"});
}

std::string Json(const devices::PropertyMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + *v.MarshalJSON() + " ";
  return out;
}
std::string LinksJson(const char* rx, const char* bt, const char* wired) {
  return std::string(R"(wirelessConnection={"type":"twoFour_bt_wired","twoFourGHZStatus":")") + rx + R"(","btStatus":")" +
         bt + R"(","wiredStatus":")" + wired + R"("} )";
}
const std::string kUnknownBattery = R"(batteryLevels={"type":"single_battery","statusKnown":false,"percent":0,"charging":false} )";

TEST(TorvikKeyboardModels, RegisteredWithTheirIdsByBothVendorIds) {
  devices::Registry registry;
  keyboards::Register(registry);
  struct Case {
    const char* name;
    std::uint32_t btAndCable, receiver;
  };
  for (const Case& c : {Case{"torvik_k1", 0x1646, 0x1644}, Case{"torvik_k2", 0x1632, 0x1630}, Case{"torvik_k3", 0x1626, 0x1624}}) {
    auto model = registry.Find(c.name);
    ASSERT_NE(model, nullptr) << c.name;
    EXPECT_EQ(model->SupportedStatusGenericDeviceProperties(),
              (std::vector<std::string>{"wirelessConnection", "batteryLevels"}));
    EXPECT_TRUE(model->SupportedReadableGenericDeviceProperties().empty());
    EXPECT_TRUE(model->SupportedWritableGenericDevicePropertyMetadata().empty());
    // The cable: USB vendor id. The same product id with the Bluetooth vendor id is Bluetooth.
    EXPECT_EQ(Json(*model->ConvertDeviceConnectionToStatusGenericDeviceProperties(devices::USBId(c.btAndCable))),
              LinksJson(kDown, kDown, kUp))
        << c.name;
    EXPECT_EQ(Json(*model->ConvertDeviceConnectionToStatusGenericDeviceProperties(devices::BluetoothId(c.btAndCable))),
              LinksJson(kDown, kUp, kUp))
        << c.name;
    // The receiver reports nothing while its link is not "unknown"; ids of others change nothing.
    EXPECT_EQ(Json(*model->ConvertDeviceConnectionToStatusGenericDeviceProperties(devices::USBId(c.receiver))), "") << c.name;
    EXPECT_EQ(Json(*model->ConvertDeviceConnectionToStatusGenericDeviceProperties(devices::BluetoothId(c.receiver))), "")
        << c.name;
    EXPECT_EQ(Json(*model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(devices::USBId(0x1234), false)), "")
        << c.name;
    EXPECT_EQ(Json(*model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(devices::USBId(c.btAndCable), false)),
              LinksJson(kDown, kUp, kDown))
        << c.name;
  }
}

TEST(TorvikKeyboardModels, ReceiverLinksAndDisconnections) {
  keyboards::TorvikKeyboard k1("torvik_k1", 0x1646, 0x1644, std::make_shared<keyboards::TorvikSeriesDeviceEventConverter>());
  const std::int64_t receiver = devices::USBId(0x1644);
  ASSERT_TRUE(k1.ConvertDeviceEventToStatusGenericDeviceProperties(
      Map(R"({"connection_status": {"type": 1, "status": 1}, "battery_status": {"level": 55}})")));
  EXPECT_EQ(Json(k1.GetCachedStatusProperties()),
            R"(batteryLevels={"type":"single_battery","statusKnown":true,"percent":55,"charging":false} )" +
                LinksJson(kUp, kDown, kDown));
  // A partial disconnection of the receiver: its link only; the battery stays cached.
  EXPECT_EQ(Json(*k1.ConvertDeviceDisconnectionToStatusGenericDeviceProperties(receiver, false)), LinksJson(kDown, kDown, kDown));
  EXPECT_NE(Json(k1.GetCachedStatusProperties()).find(R"("percent":55)"), std::string::npos);

  // A full disconnection returns both base records, whatever the id.
  EXPECT_EQ(Json(*k1.ConvertDeviceDisconnectionToStatusGenericDeviceProperties(devices::USBId(0x9999), true)),
            kUnknownBattery + LinksJson(kDown, kDown, kDown));
  EXPECT_EQ(Json(k1.GetCachedStatusProperties()), kUnknownBattery + LinksJson(kDown, kDown, kDown));

  // An unreadable event names the model and leaves the cache.
  ASSERT_TRUE(k1.ConvertDeviceConnectionToStatusGenericDeviceProperties(devices::USBId(0x1646)));
  auto bad = k1.ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"battery_status": 3})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("Error during torvik_k1 generic device event conversion: Error decoding device event data: ", 0), 0u)
      << bad.error().Text();
  EXPECT_EQ(Json(k1.GetCachedStatusProperties()), kUnknownBattery + LinksJson(kDown, kDown, kUp));
}

}  // namespace keyboards_test
