// The device list from the fixture devices, and handler rebinding through the demo library.
#include "core/models/game_integration_device/game_integration_device.h"

#include <algorithm>

#include "core/game_events/builtins.h"
#include "core/game_events/tests/game_events_testing.h"
#include "lib/base/json.h"

namespace core::models::game_integration_device {
namespace game_integration_device_test {

using core::game_events::testing::kHeadset;
using core::game_events::testing::kKeyboard;
using core::game_events::testing::kPlain;
namespace ge = core::game_events;

// Base records for the product ids asked for; id = product id & 0xFF.
class FakeReader : public BaseDeviceInfoReaderI {
 public:
  base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
      const std::vector<std::uint32_t>& ids) override {
    Asked = ids;
    if (Fail) return base::Fail("database is locked");
    std::vector<VyrelDeviceWithoutHandlers> out;
    for (std::uint32_t id : ids) {
      VyrelDeviceWithoutHandlers d;
      d.Id = id & 0xFF;
      d.ProductId = id;
      d.Name = "dev" + std::to_string(id & 0xFF);
      d.DeviceType = 3;
      d.ZoneToCustomZoneKeysLookup = std::map<std::string, std::vector<std::int64_t>>{};  // as the database gives it
      out.push_back(d);
    }
    return out;
  }
  std::vector<std::uint32_t> Asked;
  bool Fail = false;
};

class GameIntegrationDeviceTest : public ge::testing::GameEventsTest {
 protected:
  void SetUp() override {
    GameEventsTest::SetUp();
    SetBaseDeviceInfoReader(reader);
  }
  void TearDown() override {
    SetBaseDeviceInfoReader(nullptr);
    GameEventsTest::TearDown();
  }
  static GameEventWithBothHandlerLevels Event(const std::string& event, const std::string& gameLevel,
                                              const std::string& userLevel = "") {
    GameEventWithBothHandlerLevels e;
    e.Metadata.Game = "GAME";
    e.Metadata.Event = event;
    e.GameLevelHandlerStrings = {gameLevel};
    if (!userLevel.empty()) e.UserLevelHandlerStrings = {userLevel};
    return e;
  }
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
};

TEST_F(GameIntegrationDeviceTest, ListsTheDevicesTheirDescriptionsCanTell) {
  ConnectKeyboardAndHeadset();
  Connect(kPlain, 3, 13);
  auto list = VyrelDevicesWithoutHandlers();
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  EXPECT_EQ(reader->Asked.size(), 3u);
  // In the order of the records; the runtime's order of devices is its own.
  std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.ProductId < b.ProductId; });
  auto text = base::JsonMarshal(*list);
  ASSERT_TRUE(text.has_value());
  // The device that cannot tell its types is left out; a device without key groups has null
  // lookups; the main product id only when the description names one.
  EXPECT_EQ(*text,
            R"([{"id":1,"product_id":272146433,"main_device_product_id":0,"name":"dev1","full_name":"","type":3,)"
            R"("device_file_device_types":["keyboard","rgb-per-key-zones"],"device_file_base_lighting_type":"per-key",)"
            R"("number_of_lighting_zones":100,"number_of_tactile_zones":0,"number_of_screen_zones":0,)"
            R"("screen_dimensions":[],"zone_to_custom_zone_keys_lookup":{"wasd":[26,4,22,7]},)"
            R"("tactile_zone_to_custom_zone_keys_lookup":null,"screen_zone_to_custom_zone_keys_lookup":null,)"
            R"("screen_zone_to_max_lines_lookup":{}},)"
            R"({"id":2,"product_id":272146434,"main_device_product_id":272146433,"name":"dev2","full_name":"","type":3,)"
            R"("device_file_device_types":["headset"],"device_file_base_lighting_type":"none",)"
            R"("number_of_lighting_zones":0,"number_of_tactile_zones":1,"number_of_screen_zones":1,)"
            R"("screen_dimensions":[{"zone":"main","width":128,"height":36}],"zone_to_custom_zone_keys_lookup":null,)"
            R"("tactile_zone_to_custom_zone_keys_lookup":null,"screen_zone_to_custom_zone_keys_lookup":null,)"
            R"("screen_zone_to_max_lines_lookup":{"main":3}}])");

  reader->Fail = true;
  auto failed = VyrelDevicesWithoutHandlers();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "database is locked");
}

TEST_F(GameIntegrationDeviceTest, RebindingReplacesBothLevelsThenDeinitialises) {
  ASSERT_TRUE(ge::Bind(ge::UserGameSpecificLevel, "GAME", "OLD", "(lambda (data) 'old)", "").has_value());
  ASSERT_TRUE(ge::Bind(ge::GameSpecificLevel, "GAME", "ONE", "(lambda (data) 'previous)", "").has_value());
  auto st = OnMultipleHandlersUpdate(
      "GAME", {Event("ONE", "(lambda (data) 'one)", "(lambda (data) 'user-one)"), Event("TWO", "(lambda (data) 'two)")});
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(parenth::String(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "ONE")).find("previous"), std::string::npos);
  EXPECT_TRUE(ge::HandlerAt(ge::UserGameSpecificLevel, "GAME", "ONE"));
  EXPECT_TRUE(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "TWO"));
  EXPECT_TRUE(ge::HandlerAt(ge::UserGameSpecificLevel, "GAME", "OLD"));  // not in the list: kept
  EXPECT_EQ(push->Pushed.back(), "GAME false");

  // An empty list still clears the screen names and deinitialises.
  EXPECT_EQ(InGame("GAME", "(set-slot! Generic-Initializer screener-names: '(a)) 1"), "1");
  push->Pushed.clear();
  ASSERT_TRUE(OnMultipleHandlersUpdate("GAME", {}).has_value());
  EXPECT_EQ(InGame("GAME", "(screener-names: Generic-Initializer)"), "()");
  EXPECT_EQ(push->Pushed, (std::vector<std::string>{"GAME false"}));
}

TEST_F(GameIntegrationDeviceTest, AFailureStopsTheRebindingBeforeDeinitialising) {
  push->Pushed.clear();
  auto st = OnMultipleHandlersUpdate("GAME", {Event("E1", "(lambda (data) 1)"), Event("E2", "(lambda (data) 2)"),
                                              Event("E3", "5"), Event("E4", "(lambda (data) 4)"),
                                              Event("E5", "(lambda (data) 5)")});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "E1"));
  EXPECT_TRUE(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "E2"));
  EXPECT_FALSE(ge::HandlerAt(ge::GameSpecificLevel, "GAME", "E4"));
  EXPECT_TRUE(push->Pushed.empty() || push->Pushed.back() != "GAME false");

  auto bad = OnMultipleHandlersUpdate("bad game", {Event("E1", "(lambda (data) 1)")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::Is(bad.error(), vyrel_types::ErrGameNameInvalid()));
  EXPECT_EQ(ge::FindSandbox("bad game"), nullptr);
}

}  // namespace game_integration_device_test
}  // namespace core::models::game_integration_device
