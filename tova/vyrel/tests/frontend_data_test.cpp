// The binding editor's data over the real store, on a SQLite file of the hub schema whose rows
// each test writes.
#include "tova/vyrel/frontend_data_manipulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/base/json.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "tova/db/db.h"
#include "tova/vyrel/vyrel_service.h"

namespace tova::vyrel {
namespace frontend_data_test {

namespace fs = std::filesystem;
using vyrel_types::HandlerData;
using vyrel_types::HandlerForEvent;
using vyrel_types::HandlersForEventForGame;
using vyrel_types::VyrelDevice;

class OneUser final : public userProvider {
 public:
  base::Result<std::int64_t> CurrentUserID() override { return 1; }
};

constexpr const char* kFancy = R"({"mode":"fancy"})";
constexpr const char* kT1 = R"({"color":1,"device-type":"rgb-per-key-zones","mode":"color"})";
constexpr const char* kT2 = R"({"color":2,"device-type":"rgb-per-key-zones","mode":"color"})";
constexpr const char* kGameById = R"({"color":5,"device-id":100,"mode":"color"})";
constexpr const char* kUser = R"({"color":9,"device-id":100,"mode":"color"})";

class EditorDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("editordata-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Connect((dir_ / "hub.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, db::HubSchema()));
    store_ = std::make_shared<vyrel_storage::dbStorage>(db_);
    service_ = std::make_unique<vyrelService>(store_, std::make_shared<OneUser>(),
                                              std::make_shared<event_distribution::FakeEventDistributor>(),
                                              std::make_shared<realDataManipulatorService>(store_));
    Exec("INSERT INTO game_integration_games (id, game_name, game_display_name, enabled, launchable_drevon_app_id, "
         "local_app_logo_path) VALUES ('g1', 'GAME', 'The Game', 0, 'app1', '/icons/logo.png');"
         "INSERT INTO game_integration_games (id, game_name, user_visible) VALUES ('g2', 'HIDDENGAME', 0);"
         "INSERT INTO game_integration_registered_events (id, game_id, event, is_fancy, max_value, "
         "event_name_localization_key) VALUES ('e1', 'g1', 'HEALTH', 0, 100, 'health_key');"
         "INSERT INTO game_integration_registered_events (id, game_id, event, is_fancy) VALUES ('e2', 'g1', 'FANCY', 1);"
         "INSERT INTO game_integration_registered_events (id, game_id, event, user_visible) VALUES ('e3', 'g1', "
         "'SECRET', 0);"
         "INSERT INTO game_integration_registered_events (id, game_id, event) VALUES ('e4', 'g1', 'bad name');"
         "INSERT INTO game_integration_registered_events (id, game_id, event) VALUES ('e5', 'g2', 'HEALTH');");
  }
  void TearDown() override {
    service_.reset();
    store_.reset();
    if (db_) db_->Close();
    fs::remove_all(dir_);
  }
  void Exec(const std::string& sql) {
    auto st = db_->Exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  void GameRow(const std::string& event, const std::string& text) {
    Exec("INSERT INTO game_integration_event_bindings (registered_event_id, level, json) VALUES ((SELECT id FROM "
         "game_integration_registered_events WHERE game_id = 'g1' AND event = '" + event + "'), 'game', '" + text + "')");
  }
  void UserRow(const std::string& event, const std::string& text, int product) {
    Exec("INSERT INTO game_integration_event_bindings (registered_event_id, level, json, user_id, product_id) VALUES "
         "((SELECT id FROM game_integration_registered_events WHERE game_id = 'g1' AND event = '" + event +
         "'), 'user', '" + text + "', 1, " + std::to_string(product) + ")");
  }
  // A keyboard (product 100) and a headset's two parts (products 201 and 202 of main product 200).
  static vyrel_types::Drevon3VyrelDeviceList Devices() {
    vyrel_types::Drevon3VyrelDeviceList list;
    auto device = [](int id, int product, int main, std::vector<std::string> types) {
      vyrel_types::VyrelDeviceWithoutHandlers d;
      d.Id = id;
      d.ProductId = product;
      d.MainDeviceProductId = main;
      d.DeviceFileDeviceTypes = std::move(types);
      return d;
    };
    list.Devices = {device(1, 100, 100, {"rgb-per-key-zones"}), device(2, 201, 200, {"rgb-2-zone"}),
                    device(3, 202, 200, {"rgb-2-zone"})};
    return list;
  }
  std::vector<VyrelDevice> Fill(const vyrel_types::Drevon3VyrelDeviceList& list = Devices()) {
    auto filled = service_->FillInHandlersForDrevon3VyrelDevices(list);
    EXPECT_TRUE(filled) << filled.error().Text();
    return filled ? *filled : std::vector<VyrelDevice>{};
  }
  static const HandlersForEventForGame* GameOf(const VyrelDevice& d, const std::string& game) {
    for (const auto& h : d.Handlers)
      if (h.Game == game) return &h;
    return nullptr;
  }
  static const HandlerForEvent* EventOf(const VyrelDevice& d, const std::string& game, const std::string& event) {
    const auto* g = GameOf(d, game);
    if (!g) return nullptr;
    for (const auto& e : g->EventsWithHandlers)
      if (e.Event == event) return &e;
    return nullptr;
  }
  static std::string SlotText(const HandlerData& s) {
    return s.LevelForCurrentHandler + " | " + s.Handler + " | " + s.DefaultHandler;
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<vyrel_storage::dbStorage> store_;
  std::unique_ptr<vyrelService> service_;
};

TEST_F(EditorDataTest, EditorSlotsFollowTheStoredHandlersByLevelIdAndType) {
  struct Row {
    bool user;
    std::string event, text;
    int product = 100;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    int device;  // index into Devices()
    std::string event;
    std::string slot;  // lighting, vibration, screen
    std::string want;  // level | handler | default
  };
  const std::string perKeyVibrate = R"({"device-type":"rgb-per-key-zones","mode":"vibrate"})";
  const std::string twoZoneScreen = R"({"device-type":"rgb-2-zone","mode":"screen"})";
  const std::string headsetUser = R"({"device-id":200,"mode":"color"})";
  const std::vector<Case> cases = {
      {"a fancy event starts with the fancy placeholder", {}, 0, "FANCY", "lighting",
       std::string("none | ") + kFancy + " | " + kFancy},
      {"a plain event starts with {}", {}, 0, "HEALTH", "screen", "none | {} | {}"},
      {"a game handler replaces the fancy default of the slot it fills", {{false, "FANCY", kT1}}, 0, "FANCY",
       "lighting", std::string("game | ") + kT1 + " | " + kT1},
      {"the other slots of that fancy event keep the placeholder", {{false, "FANCY", kT1}}, 0, "FANCY", "vibration",
       std::string("none | ") + kFancy + " | " + kFancy},
      {"a by-type game handler fills the slot and is its default", {{false, "HEALTH", kT1}}, 0, "HEALTH", "lighting",
       std::string("game | ") + kT1 + " | " + kT1},
      {"a second by-type game handler changes nothing", {{false, "HEALTH", kT1}, {false, "HEALTH", kT2}}, 0, "HEALTH",
       "lighting", std::string("game | ") + kT1 + " | " + kT1},
      {"a by-id game handler replaces a by-type one; the default stays the first",
       {{false, "HEALTH", kT1}, {false, "HEALTH", kGameById}}, 0, "HEALTH", "lighting",
       std::string("game | ") + kGameById + " | " + kT1},
      {"a user handler stored after the game's wins", {{false, "HEALTH", kT1}, {true, "HEALTH", kUser}}, 0, "HEALTH",
       "lighting", std::string("user | ") + kUser + " | " + kT1},
      {"a user handler stored before the game's wins, and the default is still the game's",
       {{true, "HEALTH", kUser}, {false, "HEALTH", kT1}}, 0, "HEALTH", "lighting",
       std::string("user | ") + kUser + " | " + kT1},
      {"a stored text that is no JSON is skipped", {{false, "HEALTH", "not json"}, {false, "HEALTH", kT1}}, 0,
       "HEALTH", "lighting", std::string("game | ") + kT1 + " | " + kT1},
      {"a wrong-typed device-id is skipped", {{false, "HEALTH", R"({"device-id":"x","mode":"color"})"}}, 0, "HEALTH",
       "lighting", "none | {} | {}"},
      {"mode vibrate chooses the vibration slot", {{false, "HEALTH", perKeyVibrate}}, 0, "HEALTH", "vibration",
       "game | " + perKeyVibrate + " | " + perKeyVibrate},
      {"... and leaves the lighting slot alone", {{false, "HEALTH", perKeyVibrate}}, 0, "HEALTH", "lighting",
       "none | {} | {}"},
      {"a user row for another product does not apply", {{true, "HEALTH", headsetUser, 200}}, 0, "HEALTH", "lighting",
       "none | {} | {}"},
      {"a user row reaches the first part of its main product", {{true, "HEALTH", headsetUser, 200}}, 1, "HEALTH",
       "lighting", "user | " + headsetUser + " | {}"},
      {"... and the second part shows the same", {{true, "HEALTH", headsetUser, 200}}, 2, "HEALTH", "lighting",
       "user | " + headsetUser + " | {}"},
      {"a by-type game row applied to two parts gives one entry", {{false, "HEALTH", twoZoneScreen}}, 2, "HEALTH",
       "screen", "game | " + twoZoneScreen + " | " + twoZoneScreen},
      {"... and does not reach a device without that type", {{false, "HEALTH", twoZoneScreen}}, 0, "HEALTH", "screen",
       "none | {} | {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM game_integration_event_bindings");
    for (const auto& r : c.rows) {
      if (r.user) {
        UserRow(r.event, r.text, r.product);
      } else {
        GameRow(r.event, r.text);
      }
    }
    auto devices = Fill();
    ASSERT_EQ(devices.size(), 3u);
    const auto* e = EventOf(devices[c.device], "GAME", c.event);
    ASSERT_NE(e, nullptr);
    const HandlerData& slot = c.slot == "lighting"    ? e->IlluminationHandler
                              : c.slot == "vibration" ? e->VibrationHandler
                                                      : e->ScreenHandler;
    EXPECT_EQ(SlotText(slot), c.want);
  }
}

TEST_F(EditorDataTest, EditorDevicesCarryTheGamesSideTablesPresetsTemplatesAndZones) {
  Exec("INSERT INTO game_integration_presets (id, preset) VALUES ('p1', 'PRESET-1');"
       "INSERT INTO game_integration_preset_bindings (event_id, preset_id) VALUES ('e1', 'p1');"
       "INSERT INTO game_integration_templates (id, game_id, label, event_names) VALUES ('t1', 'g1', 'Keys', "
       "'[{\"event\":\"HEALTH\",\"handler\":{\"mode\":\"color\"}}]');"
       "INSERT INTO game_integration_templates (id, game_id, label, event_names) VALUES ('t2', 'g1', 'Part', '[]');"
       "INSERT INTO game_integration_templates_per_device (template_id, product_id) VALUES ('t1', 100);"
       "INSERT INTO game_integration_templates_per_device (template_id, product_id) VALUES ('t2', 201);");
  auto list = Devices();
  list.LaunchableDrevonAppMetadatas["app1"].Id = "app1";
  list.LaunchableDrevonAppMetadatas["app1"].HasLaunchableUI = true;
  list.DefaultHandlerZonesMap["GAME"]["HEALTH"]["rgb-2-zone"] = {"one", "two"};
  list.CustomZones["GAME"]["logo"] = {1, 2};
  list.Devices[0].ZoneToCustomZoneKeysLookup = std::map<std::string, std::vector<std::int64_t>>{{"wasd", {4}}};
  list.Hax0rBoundPairs = {{"GAME", "FANCY"}, {"OTHER", "HEALTH"}};
  auto devices = Fill(list);
  ASSERT_EQ(devices.size(), 3u);
  for (const auto& d : devices) {
    SCOPED_TRACE(d.Id);
    ASSERT_EQ(d.Handlers.size(), 1u);  // the hidden game is not offered
    const auto& g = d.Handlers[0];
    EXPECT_EQ(g.Game, "GAME");
    EXPECT_EQ(g.GameDisplayName, "The Game");
    EXPECT_FALSE(g.Enabled);
    EXPECT_TRUE(g.LaunchableDrevonAppMetadata.HasLaunchableUI);
    EXPECT_EQ(g.LocalAppLogoPath, "/icons/logo.png");
    EXPECT_EQ(g.ProductId, 0);
    ASSERT_TRUE(g.ZoneToCustomZoneKeysLookup.has_value());
    EXPECT_EQ(g.ZoneToCustomZoneKeysLookup->at("logo"), (std::vector<std::int64_t>{1, 2}));
    // Hidden, hax0r-bound and badly named events are not offered.
    ASSERT_EQ(g.EventsWithHandlers.size(), 1u);
    const auto& health = g.EventsWithHandlers[0];
    EXPECT_EQ(health.Event, "HEALTH");
    EXPECT_EQ(health.EventLocalizationKey, "health_key");
    EXPECT_EQ(health.MaxValue, 100);
    ASSERT_TRUE(health.Presets.has_value());
    ASSERT_EQ(health.Presets->size(), 1u);
    EXPECT_EQ((*health.Presets)[0].Preset, "PRESET-1");
    EXPECT_EQ(health.DefaultHandlerZonesBySpecifier.at("rgb-2-zone"), (std::vector<std::string>{"one", "two"}));
  }
  // Templates come under the main product id: the part's own product id finds none.
  ASSERT_EQ(devices[0].Handlers[0].Templates.size(), 1u);
  EXPECT_EQ(devices[0].Handlers[0].Templates[0].Label, "Keys");
  ASSERT_EQ(devices[0].Handlers[0].Templates[0].Settings.size(), 1u);
  EXPECT_TRUE(devices[1].Handlers[0].Templates.empty());
  EXPECT_TRUE(devices[1].Handlers[0].ZoneToCustomZoneKeysLookup.has_value());

  const std::string text = *base::JsonMarshal(devices[0]);
  EXPECT_NE(text.find(R"("zone_to_custom_zone_keys_lookup":{"wasd":[4]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tactile_zone_to_custom_zone_keys_lookup":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("zone_to_custom_zone_keys_lookup":{"logo":[1,2]})"), std::string::npos) << text;

  // Without presets or custom zones the editor gets null, not an empty list or map.
  Exec("DELETE FROM game_integration_preset_bindings");
  auto bare = Fill();
  ASSERT_FALSE(bare.empty());
  const std::string bareText = *base::JsonMarshal(bare[0].Handlers[0]);
  EXPECT_NE(bareText.find(R"("presets":null)"), std::string::npos) << bareText;
  EXPECT_NE(bareText.find(R"("zone_to_custom_zone_keys_lookup":null)"), std::string::npos) << bareText;
}

TEST_F(EditorDataTest, EditorTemplateQueryNamesEachProductOnceAndBadTemplatesFailTheList) {
  std::vector<VyrelDevice> devices(3);
  devices[0].ProductId = 100;
  devices[0].MainDeviceProductId = 100;
  devices[1].ProductId = 201;
  devices[1].MainDeviceProductId = 200;
  devices[2].MainDeviceProductId = 300;
  EXPECT_EQ(TemplateProductIds(devices), (std::vector<std::int64_t>{100, 201, 200, 300}));

  Exec("INSERT INTO game_integration_templates (id, game_id, label, event_names) VALUES ('t1', 'g1', 'Bad', 'nope');"
       "INSERT INTO game_integration_templates_per_device (template_id, product_id) VALUES ('t1', 100);");
  auto filled = service_->FillInHandlersForDrevon3VyrelDevices(Devices());
  ASSERT_FALSE(filled);
  EXPECT_TRUE(filled.error().Text().starts_with("Error in makeTemplateMap: Err in GetAllTemplates: "))
      << filled.error().Text();
}

TEST_F(EditorDataTest, EditorSaveValidationStopsAtTheFirstFailureBeforeAnythingIsDeleted) {
  UserRow("HEALTH", kUser, 100);
  auto save = [](std::int64_t product, std::vector<std::pair<std::string, std::string>> events) {
    HandlersForEventForGame h;
    h.Game = "GAME";
    h.ProductId = product;
    for (auto& [event, lighting] : events) {
      HandlerForEvent e;
      e.Event = event;
      e.IlluminationHandler.Handler = lighting;
      e.VibrationHandler.Handler = "{}";
      e.ScreenHandler.Handler = "{}";
      e.IlluminationHandler.DefaultHandler = "not checked";
      h.EventsWithHandlers.push_back(std::move(e));
    }
    return h;
  };
  struct Case {
    std::string name;
    HandlersForEventForGame data;
    std::string error;  // empty: valid
  };
  auto badGame = save(100, {{"HEALTH", "{}"}});
  badGame.Game = "game";
  auto badVibration = save(100, {{"HEALTH", "{}"}});
  badVibration.EventsWithHandlers[0].VibrationHandler.Handler = "[";
  const std::string prefix = "Error in validateHandlerData: ";
  const std::vector<Case> cases = {
      {"a bad game name", badGame,
       prefix + "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"the same event twice", save(100, {{"HEALTH", kUser}, {"HEALTH", kUser}}),
       prefix + "Event HEALTH exists multiple times in specified handler data"},
      {"a vibration text that is no JSON", badVibration,
       prefix + "Vibration handler data for event HEALTH does not unmarshal as valid json: "},
      {"a device-type at the user level", save(100, {{"HEALTH", kT1}}),
       prefix + "Handler data for event HEALTH uses the device-type specifier.  This should not be used at the user "
                "level"},
      {"the fancy placeholder has no device-id", save(100, {{"FANCY", kFancy}}),
       prefix + "Handler data for event FANCY uses a device-id specifier that does not match the top-level product id"},
      {"a device-id of another product", save(100, {{"HEALTH", R"({"device-id":200,"mode":"color"})"}}),
       prefix + "Handler data for event HEALTH uses a device-id specifier that does not match the top-level product id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = service_->SetUserHandlersForDeviceAndGame(c.data);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Text().starts_with(c.error)) << saved.error().Text();
    EXPECT_EQ(store_->GetEventBindingsForLevel("GAME", "HEALTH", vyrel_storage::kUserLevel, 1).value(),
              std::vector<std::string>{kUser});
  }
  // The fancy placeholder passes for product 0 (and is stored, being no "{}").
  auto fancy = service_->SetUserHandlersForDeviceAndGame(save(0, {{"FANCY", kFancy}}));
  ASSERT_TRUE(fancy) << fancy.error().Text();
  ASSERT_EQ(fancy->Events.size(), 1u);
  EXPECT_EQ(fancy->Events[0].UserLevelHandlerStrings, std::vector<std::string>{kFancy});
}

TEST_F(EditorDataTest, EditorSaveReplacesTheProductsHandlersInOneTransaction) {
  const std::string kScreen = R"({"device-id":100,"mode":"screen"})";
  const std::string kOther = R"({"device-id":200,"mode":"color"})";
  UserRow("HEALTH", kUser, 100);
  UserRow("HEALTH", kOther, 200);
  GameRow("HEALTH", kT1);
  auto request = [&](std::string lighting, std::string vibration, std::string screen) {
    HandlersForEventForGame h;
    h.Game = "GAME";
    h.ProductId = 100;
    HandlerForEvent e;
    e.Event = "HEALTH";
    e.IlluminationHandler.Handler = std::move(lighting);
    e.VibrationHandler.Handler = std::move(vibration);
    e.ScreenHandler.Handler = std::move(screen);
    h.EventsWithHandlers.push_back(e);
    e.Event = "FANCY";
    e.IlluminationHandler.Handler = e.VibrationHandler.Handler = e.ScreenHandler.Handler = "{}";
    h.EventsWithHandlers.push_back(e);
    return h;
  };
  auto userTexts = [&] {
    return store_->GetEventBindingsForLevel("GAME", "HEALTH", vyrel_storage::kUserLevel, 1).value();
  };

  // Every slot "{}": this product's handlers go, none are stored, the other product's stay.
  auto cleared = service_->SetUserHandlersForDeviceAndGame(request("{}", "{}", "{}"));
  ASSERT_TRUE(cleared) << cleared.error().Text();
  EXPECT_EQ(userTexts(), std::vector<std::string>{kOther});
  ASSERT_EQ(cleared->Events.size(), 2u);
  EXPECT_EQ(cleared->Game, "GAME");
  EXPECT_EQ(cleared->Events[0].Metadata.Event, "HEALTH");
  EXPECT_EQ(cleared->Events[0].GameLevelHandlerStrings, std::vector<std::string>{kT1});
  EXPECT_EQ(cleared->Events[1].Metadata.Event, "FANCY");

  // Lighting, then screen, in slot order.
  auto saved = service_->SetUserHandlersForDeviceAndGame(request(kUser, "{}", kScreen));
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(userTexts(), (std::vector<std::string>{kOther, kUser, kScreen}));
  EXPECT_EQ(saved->Events[0].UserLevelHandlerStrings, userTexts());

  // A second insert that fails keeps the former handlers.
  Exec("CREATE TRIGGER fail_second BEFORE INSERT ON game_integration_event_bindings WHEN NEW.json LIKE "
       "'%\"failme\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = service_->SetUserHandlersForDeviceAndGame(
      request(R"({"device-id":100,"mode":"color","x":1})", R"({"device-id":100,"failme":1,"mode":"vibrate"})", "{}"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("Error in InsertEventBindingForGameAndEvent (vibration): "))
      << failed.error().Text();
  EXPECT_EQ(userTexts(), (std::vector<std::string>{kOther, kUser, kScreen}));
}

}  // namespace frontend_data_test
}  // namespace tova::vyrel
