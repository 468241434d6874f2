// The store's clip-service tables over one fixture made with SQL, as the shipped database would
// hold them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tova/db/db.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace tova::vyrel_storage {
namespace clips_test {

namespace fs = std::filesystem;

class Clips : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vyrelclips-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Connect((dir_ / "hub.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, db::HubSchema()));
    store_ = std::make_unique<dbStorage>(db_);
    // Game G (id g-1) with a reserved event R (key "loc.r") and a client event C (key "loc.c"),
    // each with a timeline entry, C's without its own key; rules A (default on) and B (default
    // off) with choices of users 1 and 2; two presets on C; templates for products 10 and 20, the
    // second with undecodable event names; known games, one taken by id under another name.
    Exec(R"sql(
      INSERT INTO game_integration_games (id, game_name, game_display_name, autoclip_helper_text)
        VALUES ('g-1', 'G', 'Gee', 'help'), ('h-1', 'H', 'Aitch', '');
      INSERT INTO game_integration_registered_events (id, game_id, event, reserved, event_name_localization_key)
        VALUES ('e-r', 'g-1', 'R', 1, 'loc.r'), ('e-c', 'g-1', 'C', 0, 'loc.c'), ('e-h', 'h-1', 'X', 0, '');
      INSERT INTO game_integration_timeline_events (registered_event_id, icon_id, previewable, localized_text_key)
        VALUES ('e-r', 'icon-r', 1, 'own.r'), ('e-c', 'icon-c', 0, '');
      INSERT INTO game_integration_autoclip_rules (id, game_id, sort_order, rule_key, label, localized_label_key,
        default_enabled) VALUES ('rule-b', 'g-1', 1, 'B', 'Bee', 'loc.b', 0), ('rule-a', 'g-1', 0, 'A', 'Ay', 'loc.a', 1);
      INSERT INTO game_integration_autoclip_user_settings (user_id, rule_id, enabled)
        VALUES (1, 'rule-a', 0), (2, 'rule-b', 1);
      INSERT INTO game_integration_presets (id, preset) VALUES ('p-1', '{"p":1}'), ('p-2', '{"p":2}');
      INSERT INTO game_integration_preset_bindings (event_id, preset_id) VALUES ('e-c', 'p-2'), ('e-c', 'p-1');
      INSERT INTO game_integration_templates (id, game_id, label, event_names) VALUES
        ('t-1', 'g-1', 'One', '[{"event":"C","handler":{"mode":"color"}}]'), ('t-2', 'g-1', 'Two', 'not json'),
        ('t-3', 'h-1', 'Three', '[]');
      INSERT INTO game_integration_templates_per_device (template_id, product_id)
        VALUES ('t-1', 10), ('t-2', 20), ('t-3', 20);
      INSERT INTO known_game_integration_games (game_name, game_display_name, game_id, available)
        VALUES ('G', 'Gee', '', 1), ('RENAMED', 'Old Name', 'h-1', 1), ('FREE', 'Free', 'free-id', 0);
    )sql");
  }
  void TearDown() override {
    store_.reset();
    db_->Close();
    fs::remove_all(dir_);
  }
  void Exec(const std::string& sql) {
    auto st = db_->Exec(sql);
    ASSERT_TRUE(st) << st.error().Text();
  }
  std::string One(const std::string& sql) {
    auto r = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
    });
    return r ? *r : "<error " + r.error().Text() + ">";
  }
  // "event:icon:previewable:key" of the game's entries.
  std::vector<std::string> Timeline(const std::string& game) {
    auto list = store_->GetTimelineEventsForGame(game);
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<std::string> out;
    if (!list) return out;
    EXPECT_EQ(list->Game, game);
    for (const auto& e : list->Events)
      out.push_back(e.Event + ":" + e.IconId + ":" + std::to_string(e.Previewable) + ":" + e.LocalizedTextKey);
    return out;
  }
  // "key=enabled" of the game's rules for the user, in order.
  std::vector<std::string> Rules(const std::string& game, std::int64_t user) {
    auto list = store_->GetAutoclipRulesForGame(game, user);
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<std::string> out;
    if (list)
      for (const auto& r : list->Rules) out.push_back(r.RuleKey + "=" + (r.Enabled ? "on" : "off"));
    return out;
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::unique_ptr<dbStorage> store_;
};

using V = std::vector<std::string>;

TEST_F(Clips, TimelineEntries) {
  EXPECT_EQ(Timeline("G"), (V{"R:icon-r:1:own.r", "C:icon-c:0:loc.c"})) << "an empty key reads as the event's";
  EXPECT_TRUE(Timeline("NOPE").empty());

  auto missing = store_->InsertTimelineEvent({"C", "", "i", 0, "k"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "Error in InsertTimelineEvent: EventId not specified");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_timeline_events"), "2");

  ASSERT_TRUE(store_->ClearTimelineEvents("G", false));
  EXPECT_EQ(Timeline("G"), V{"R:icon-r:1:own.r"}) << "a shipped event's entry stays";
  ASSERT_TRUE(store_->InsertTimelineEvent({"C", "e-c", "i2", 1, "k2"}));
  EXPECT_EQ(Timeline("G"), (V{"R:icon-r:1:own.r", "C:i2:1:k2"}));
  ASSERT_TRUE(store_->ClearTimelineEvents("G", true));
  EXPECT_TRUE(Timeline("G").empty());
  auto empty = store_->GetTimelineEventsForGame("G");
  EXPECT_EQ(*base::JsonMarshal(*empty), R"({"game":"G","events":[]})");
}

TEST_F(Clips, RulesAndUsersChoices) {
  EXPECT_EQ(Rules("G", 1), (V{"A=off", "B=off"})) << "user 1 turned A off";
  EXPECT_EQ(Rules("G", 2), (V{"A=on", "B=on"})) << "user 2 turned B on";
  EXPECT_EQ(Rules("G", 3), (V{"A=on", "B=off"})) << "no choice: the defaults";
  EXPECT_TRUE(Rules("H", 1).empty());

  ASSERT_TRUE(store_->SetAutoclipUserSettings({"rule-a", 1}, 1));
  EXPECT_EQ(Rules("G", 1), (V{"A=on", "B=off"}));
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_user_settings"), "2") << "replaced, not added";
  for (std::int64_t bad : {2, 5, -1}) {
    auto st = store_->SetAutoclipUserSettings({"rule-a", bad}, 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Autoclip setting enabled must be 0 or 1");
  }
  EXPECT_EQ(One("SELECT enabled FROM game_integration_autoclip_user_settings WHERE user_id = 1"), "1");

  auto rows = store_->getAutoclipRowsForGame("G", 1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].RuleID, "rule-b");
  EXPECT_EQ((*rows)[1].GameID, "g-1");
  EXPECT_EQ((*rows)[1].SortOrder, 1);
  auto ids = store_->GetAutoclipRuleIdsByGameId("g-1");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->at("B").Id, "rule-b");

  EXPECT_EQ(*store_->GetGameNameByAutoclipRuleId("rule-b"), "G");
  EXPECT_TRUE(store_->GetGameNameByAutoclipRuleId("nope").error().Is(db::ErrNoRows()));

  auto all = store_->GetAllAutoclipGameSettingsMappedByGame(2);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u) << "a game without rules is left out";
  EXPECT_EQ(*base::JsonMarshal(all->at("G")),
            R"({"game_name":"G","display_name":"Gee","helper_text":"help","rules":[)"
            R"({"RuleID":"rule-a","GameID":"g-1","SortOrder":0,"Data":{"rule_key":"A","label":"Ay","localized_label_key":"loc.a","enabled":true}},)"
            R"({"RuleID":"rule-b","GameID":"g-1","SortOrder":1,"Data":{"rule_key":"B","label":"Bee","localized_label_key":"loc.b","enabled":true}}]})");

  ASSERT_TRUE(store_->DeleteAutoclipRulesForGame("G"));
  EXPECT_TRUE(Rules("G", 1).empty());
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_user_settings"), "2") << "choices stay";
}

TEST_F(Clips, PresetsAndTemplates) {
  auto presets = store_->GetAllPresetsMap();
  ASSERT_TRUE(presets);
  ASSERT_EQ(presets->size(), 1u);
  const auto& onC = presets->at("e-c");
  ASSERT_EQ(onC.size(), 2u);
  EXPECT_EQ(onC[0].Preset, R"({"p":2})") << "in binding row order";
  EXPECT_EQ(onC[1].Preset, R"({"p":1})");

  auto none = store_->GetAllTemplates({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->templates.empty());
  EXPECT_FALSE(none->decodeError);
  auto unknown = store_->GetAllTemplates({99});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->templates.empty());

  auto one = store_->GetAllTemplates({10});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->templates.size(), 1u);
  EXPECT_EQ(one->templates[0].Game, "G");
  ASSERT_EQ(one->templates[0].Settings.size(), 1u);
  EXPECT_EQ(one->templates[0].Settings[0].Handler.at("mode"), "color");

  auto both = store_->GetAllTemplates({20, 10});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->templates.size(), 3u) << "the whole list comes back";
  ASSERT_TRUE(both->decodeError);
  EXPECT_EQ(both->templates[0].Settings.size(), 1u);
  EXPECT_EQ(both->templates[1].Label, "Two");
  EXPECT_EQ(both->templates[1].ProductId, 20);
  EXPECT_TRUE(both->templates[2].Settings.empty()) << "decoding stopped at the bad one";

  Exec("DROP TABLE game_integration_presets");
  auto failed = store_->GetAllPresetsMap();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text().rfind("Error selecting all presets: ", 0), 0u) << failed.error().Text();
}

TEST_F(Clips, KnownGamesAndListMetadata) {
  auto unused = store_->GetUnusedKnownGames();
  ASSERT_TRUE(unused);
  ASSERT_EQ(unused->size(), 1u) << "G is registered by name, RENAMED by id";
  EXPECT_EQ((*unused)[0].Game, "FREE");
  EXPECT_EQ((*unused)[0].GameId, "free-id");

  vyrel_types::KnownGame k;
  k.Game = "FREE";
  k.GameDisplayName = "Free Now";
  k.Available = true;
  k.Version = 4;
  k.AppLogoUrl = "logo";
  ASSERT_TRUE(store_->InsertOrUpdateKnownGame(k));
  EXPECT_EQ(One("SELECT COUNT(*) FROM known_game_integration_games"), "3");
  auto known = store_->GetKnownGamesMap();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->at("FREE").GameDisplayName, "Free Now");
  EXPECT_EQ(known->at("FREE").GameId, "") << "every column is overwritten";
  EXPECT_TRUE(known->at("FREE").Available);
  k.Game = "NEW";
  ASSERT_TRUE(store_->InsertOrUpdateKnownGame(k));
  EXPECT_EQ(store_->GetKnownGamesMap()->size(), 4u);

  Exec("UPDATE game_integration_games SET user_visible = 0 WHERE game_name = 'H'");
  auto games = store_->GetGameIntegrationGamesWithAPIMetadataMap();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 2u) << "hidden games too";
  auto h = games->at("H");
  EXPECT_FALSE(h.UserVisible);
  h.Id = "changed";
  h.GameDisplayName = "New H";
  h.UserVisible = true;
  h.Version = 9;
  h.LocalAppTilePath = "/tile";
  ASSERT_TRUE(store_->UpdateGameIntegrationGameAPIMetadata(h));
  EXPECT_EQ(One("SELECT id || '|' || game_display_name || '|' || user_visible || '|' || version || '|' || "
                "local_app_tile_path FROM game_integration_games WHERE game_name = 'H'"),
            "h-1|New H|1|9|/tile");
}

TEST_F(Clips, DeletingAGameOrEventTakesItsRulesAndTimelineButNotTheChoices) {
  ASSERT_TRUE(store_->DeleteEvent("G", "C"));
  EXPECT_EQ(Timeline("G"), V{"R:icon-r:1:own.r"});
  Exec("UPDATE game_integration_games SET reserved = 0; UPDATE game_integration_registered_events SET reserved = 0");
  ASSERT_TRUE(store_->DeleteEvent("G", "R"));
  ASSERT_TRUE(store_->DeleteGame("G"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_timeline_events"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_rules"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM game_integration_autoclip_user_settings"), "2");
}

}  // namespace clips_test
}  // namespace tova::vyrel_storage
