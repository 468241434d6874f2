/*
 * Checks the read and update functions over the smaller device tables by seeding rows with raw
 * SQL, calling the store function and comparing the resulting structs or their JSON. The fixture
 * supplies the database, so each test states just the rows it cares about. One test also records
 * the SQL text that reaches the connection, to pin down how many statements a lookup costs.
 * Several tests fix what a missing row means, which differs by function: an error, a default value
 * or a silent no-op.
 */
#include "core/db/device_tables.h"

#include <sqlite3.h>

#include <mutex>

#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace device_tables_test {

using DeviceTables = testing::StoreTest;

TEST_F(DeviceTables, LaunchableAppsSplitTheirParametersAndKeepThisPlatformsColumns) {
  // The two apps are opposites in each flag, so a swapped or constant column shows up. They are
  // inserted with 'mixer' first, which is the order the list returns, whereas the maps further
  // down are sorted by id.
  Exec("insert into launchable_drevon_apps (id, has_launchable_ui, ui_params, startup_params, mac_supported, mac_path, launched) "
       "values ('mixer', 1, 'a,b', '', 1, 'mixer/bin/mixer', 0), ('bridge', 0, '', '--quiet', 0, 'bridge', 1)");
  auto all = GetAllLaunchableDrevonApps();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  const auto& mixer = (*all)[0];
  EXPECT_EQ(mixer.Id, "mixer");
  EXPECT_TRUE(mixer.HasLaunchableUI);
  EXPECT_EQ(mixer.UIParams, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(mixer.StartupParams.empty()) << "an empty text is an empty list";
  EXPECT_TRUE(mixer.Supported);
  EXPECT_EQ(mixer.Path, "mixer/bin/mixer");
  EXPECT_FALSE(mixer.Launched);
  EXPECT_EQ((*all)[1].StartupParams, (std::vector<std::string>{"--quiet"}));
  EXPECT_TRUE((*all)[1].UIParams.empty());

  // One flag goes from 0 to 1 and the other from 1 to 0, so an update that ignored its argument or
  // its id would be caught.
  ASSERT_TRUE(SetDrevonAppLaunch("mixer", true));
  ASSERT_TRUE(SetDrevonAppLaunch("bridge", false));
  auto one = GetLaunchableDrevonAppById("mixer");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Launched);
  // The JSON form leaves out the path and both parameter lists, although the struct holds them.
  EXPECT_EQ(*base::JsonMarshal(*one), R"({"launchable_app_id":"mixer","has_launchable_ui":true,"supported":true,"launched":true})");
  auto missing = GetLaunchableDrevonAppById("nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoRows()));

  auto supported = GetDrevonAppsSupportedMap();
  ASSERT_TRUE(supported);
  EXPECT_EQ(*supported, (std::map<std::string, bool>{{"bridge", false}, {"mixer", true}}));
  auto byId = GetAllLaunchableDrevonAppMetadatasAsMap();
  ASSERT_TRUE(byId);
  ASSERT_EQ(byId->size(), 2u);
  EXPECT_FALSE(byId->at("bridge").Launched);
  EXPECT_EQ(byId->at("mixer").UIParams, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DeviceTables, FeatureSplashesOnlyUpdate) {
  Exec("insert into feature_splash_info (feature, shown, version) values ('eq', 0, '')");
  ASSERT_TRUE(UpdateFeatureSplashInfo("eq", 1, "2.1.0"));
  ASSERT_TRUE(UpdateFeatureSplashInfo("unknown", 1, "2.1.0")) << "a feature without a row is no error";
  auto all = GetFeatureSplashInfos();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u) << "and is not stored";
  EXPECT_EQ(*base::JsonMarshal((*all)[0]), R"({"feature":"eq","shown":1,"version":"2.1.0"})");
}

// Statements the connection prepares, as written, while a test watches.
struct StatementLog {
  // Guards sql, because SQLite runs the callback on whichever thread executes the statement, which
  // need not be the test's own.
  std::mutex mu;
  std::vector<std::string> sql;
  // Static so that it fits SQLite's C callback type; the log arrives through the context pointer
  // given at registration. sqlite3_sql yields the text with its placeholders unexpanded, so the
  // log shows ? and not the bound values. That text belongs to the statement, hence the copy into
  // a string.
  static int Trace(unsigned, void* self, void* stmt, void*) {
    auto* log = static_cast<StatementLog*>(self);
    std::lock_guard lock(log->mu);
    log->sql.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  // Registers this object's address with the connection, so the log must stay alive and in place
  // until Stop has run. A connection has one trace callback, so registering another would replace
  // this one.
  void Watch() {
    ASSERT_TRUE(Handle()->Run([this](SQLite::Database& c) { sqlite3_trace_v2(c.getHandle(), SQLITE_TRACE_STMT, &Trace, this); }));
  }
  // An empty event mask with a null callback removes the trace, after which the log may be
  // destroyed.
  void Stop() {
    ASSERT_TRUE(Handle()->Run([](SQLite::Database& c) { sqlite3_trace_v2(c.getHandle(), 0, nullptr, nullptr); }));
  }
};

TEST_F(DeviceTables, GameIntegrationDevicesByConnectedProductIdsInOneStatement) {
  // Product ids and connected product ids differ in each row, so a lookup on the wrong column
  // finds nothing. The headset, with connected id 0, must stay out of the result.
  Exec("insert into devices (id, product_id, name, full_name, type, connected_product_id) values "
       "(1, 100, 'kb', 'Keyboard K1', 2, 101), (2, 200, 'ms', 'Mouse M1', 3, 201), (3, 300, 'hs', 'Headset H1', 1, 0)");
  StatementLog log;
  log.Watch();
  auto found = GetBaseGameIntegrationDeviceInfoByConnectedProductIds({201, 101, 999});
  auto none = GetBaseGameIntegrationDeviceInfoByConnectedProductIds({});
  // Tracing ends before the first ASSERT on the results: a failing ASSERT returns from the test,
  // and the connection would be left with a pointer to a destroyed local.
  log.Stop();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  std::map<int64_t, VyrelDeviceWithoutHandlers> byId;
  // Keyed by id because the query has no order by, so the order of the rows is not something to
  // rely on.
  for (const auto& d : *found) byId[d.Id] = d;
  EXPECT_EQ(byId[1].ProductId, 101) << "the connected product id";
  EXPECT_EQ(byId[1].Name, "kb");
  EXPECT_EQ(byId[1].FullName, "Keyboard K1");
  EXPECT_EQ(byId[1].DeviceType, 2);
  EXPECT_TRUE(byId[1].DeviceFileDeviceTypes.empty());
  EXPECT_FALSE(byId[1].Invalid);
  // The lookup is an optional that must be present yet empty, which is not the same as absent.
  ASSERT_TRUE(byId[1].ZoneToCustomZoneKeysLookup.has_value());
  EXPECT_TRUE(byId[1].ZoneToCustomZoneKeysLookup->empty());
  EXPECT_EQ(byId[2].ProductId, 201);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  std::lock_guard lock(log.mu);
  ASSERT_EQ(log.sql.size(), 2u);
  EXPECT_EQ(log.sql[0], "select id, connected_product_id, name, full_name, type from devices where connected_product_id in (?,?,?)");
  // SQLite accepts an empty in () list and matches no row, so an empty request still costs one
  // statement and needs no special case.
  EXPECT_EQ(log.sql[1], "select id, connected_product_id, name, full_name, type from devices where connected_product_id in ()");
}

TEST_F(DeviceTables, FeaturedGamesFilledByStoreAndMatchedByScannerNumber) {
  // A fresh database already holds a featured game, which would upset the count and the indexes
  // below.
  Exec("delete from game_library_featured_games");
  Exec("insert into game_library_featured_games (id, name, steam_app_id, blizzard_app_id, gog_galaxy_app_id, origin_app_id, "
       "twitch_app_id, windows_game_explorer_app_id, riot_app_id, uplay_app_id, epic_app_id) values "
       "(7, 'Everywhere', 's', 'b', 'g', 'o', 't', 'w', 'r', 'u', 'e'), (8, 'Steam only', '570', '', '', '', '', '', '', '', '')");
  auto games = GetAllGameLibraryFeaturedGames();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 2u);
  const domains::FeaturedGameInfo& every = (*games)[0];
  const domains::FeaturedGameInfo& steam = (*games)[1];
  EXPECT_EQ(every.Id, 7);
  EXPECT_EQ(every.Name, "Everywhere");
  // A scanner id is a store number, an underscore and the store's own id. Each store's column was
  // seeded with a different letter, so '4_b' matches only if number 4 is checked against the
  // Blizzard column; substr(2) cuts off the '4_'.
  const std::vector<std::pair<std::string, std::string>> byStore = {
      {"1_s", every.SteamAppId},  {"2_o", every.OriginAppId}, {"3_g", every.GogGalaxyAppId},
      {"4_b", every.BlizzardAppId}, {"5_t", every.TwitchAppId}, {"6_w", every.WindowsGameExplorerAppId},
      {"7_r", every.RiotAppId},   {"8_u", every.UPlayAppId},  {"9_e", every.EpicAppId}};
  for (const auto& [id, field] : byStore) {
    EXPECT_EQ(field, id.substr(2)) << id;
    EXPECT_TRUE(DoesGameMatchAFeaturedScannerGame(id, every)) << id;
  }

  // The part before the underscore is compared as a number, so '+1' and '01' both count as 1,
  // while '10' and '-1' are other numbers. The rest must equal the stored id in full: '5700' and
  // '570_x' both fail against '570'.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1_570", true},  {"+1_570", true}, {"01_570", true}, {"1_570_x", false}, {"0_570", false},
      {"10_570", false}, {"steam_570", false}, {"2_570", false}, {"1_5700", false}, {"1_", false},
      {"_570", false},  {"1", false},     {"", false},      {"-1_570", false}};
  for (const auto& [id, want] : cases) EXPECT_EQ(DoesGameMatchAFeaturedScannerGame(id, steam), want) << id;
  EXPECT_FALSE(DoesGameMatchAFeaturedScannerGame("2_", steam)) << "no Origin id is not an empty Origin id";
}

TEST_F(DeviceTables, GlobalDeviceSettings) {
  auto none = GetGlobalDeviceSettingsForDevice(5);
  ASSERT_TRUE(none) << "no row is no error";
  EXPECT_EQ(none->Settings, "");
  EXPECT_EQ(none->Schema, 0u);

  ASSERT_TRUE(UpdateGlobalDeviceSettingsAndSchemaForDevice(5, R"({"a":1})", 3));
  ASSERT_TRUE(UpdateGlobalDeviceSettingsForDevice(5, R"({"a":2})"));
  auto kept = GetGlobalDeviceSettingsForDevice(5);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Settings, R"({"a":2})");
  EXPECT_EQ(kept->Schema, 3u) << "the settings-only update keeps the schema";

  // With no row for device 6, the settings-only update creates one, and its schema starts at 0.
  ASSERT_TRUE(UpdateGlobalDeviceSettingsForDevice(6, R"({"b":1})"));
  auto fresh = GetGlobalDeviceSettingsForDevice(6);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Settings, R"({"b":1})");
  EXPECT_EQ(fresh->Schema, 0u);

  ASSERT_TRUE(UpdateGlobalDeviceSettingsAndSchemaForDevice(5, "{}", 4));
  EXPECT_EQ(GetGlobalDeviceSettingsForDevice(5)->Schema, 4u);
  // Four writes to two devices leave two rows, so a repeated write replaces the row instead of
  // adding another.
  EXPECT_EQ(Count("select count(*) from global_device_settings"), 2);
}

TEST_F(DeviceTables, AvneraPairsNeedBothDeviceRecords) {
  Exec("insert into devices (id, product_id, name, full_name) values (1, 10, 'tx', 'Wireless Headset X'), (2, 11, 'rx', 'Dongle')");
  // Without a column list the values go in by position: transmitter id, update id and flag, then
  // the same three for the receiver. The second pair names an unknown receiver, 99, and the third
  // an unknown transmitter, 98, so both drop out.
  Exec("insert into avnera_boot_devices values (10, 20, 3, 11, 21, 4), (10, 20, 3, 99, 21, 4), (98, 20, 3, 11, 21, 4)");
  auto pairs = GetAvneraDeviceInfo();
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  // The display name is the transmitter's full name, while tx_name and rx_name are the short
  // names.
  EXPECT_EQ(*base::JsonMarshal((*pairs)[0]),
            R"({"tx_id":10,"tx_bootlaoder_flag":3,"tx_update_id":20,"tx_name":"tx","rx_id":11,"rx_bootlaoder_flag":4,)"
            R"("rx_update_id":21,"rx_name":"rx","display_name":"Wireless Headset X"})");
}

}  // namespace device_tables_test
}  // namespace core::db
