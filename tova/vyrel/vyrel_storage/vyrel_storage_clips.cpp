// The store's clip-service side: timeline entries of registered events, automatic-clip rules
// with each user's choice, the shipped presets and templates, and the known-games list with the
// list metadata of registered games.
#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "tova/db/db.h"
#include "tova/vyrel/vyrel_storage/rows.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace tova::vyrel_storage {

using dbconfig::Bind;
using dbconfig::Params;
using rows::Flag;
using rows::Int;
using rows::Text;

base::Status dbStorage::InTransaction(const std::function<base::Status()>& fn) {
  return db_->Transaction([&](dbconfig::Tx&) { return fn(); });
}

// ---- Timeline entries ----

base::Status dbStorage::ClearTimelineEvents(const GameName& game, bool includeReserved) {
  return rows::Exec(*db_,
                    std::string("DELETE FROM game_integration_timeline_events WHERE registered_event_id IN "
                                "(SELECT e.id FROM game_integration_registered_events e JOIN "
                                "game_integration_games g ON g.id = e.game_id WHERE g.game_name = ?") +
                        (includeReserved ? ")" : " AND e.reserved = 0)"),
                    Params(game));
}

base::Status dbStorage::InsertTimelineEvent(const vyrel_types::TimelineEventData& entry) {
  if (entry.EventId.empty()) return base::Fail("Error in InsertTimelineEvent: EventId not specified");
  return rows::Exec(*db_,
                    "INSERT INTO game_integration_timeline_events (registered_event_id, icon_id, previewable, "
                    "localized_text_key) VALUES (?, ?, ?, ?)",
                    Params(entry.EventId, entry.IconId, entry.Previewable, entry.LocalizedTextKey));
}

base::Result<vyrel_types::TimelineEventList> dbStorage::GetTimelineEventsForGame(const GameName& game) {
  auto entries = rows::All(*db_,
                           "SELECT e.id, e.event, t.icon_id, t.previewable, CASE WHEN t.localized_text_key = '' THEN "
                           "e.event_name_localization_key ELSE t.localized_text_key END "
                           "FROM game_integration_timeline_events t "
                           "JOIN game_integration_registered_events e ON e.id = t.registered_event_id "
                           "JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ? ORDER BY t.rowid",
                           Params(game), [](SQLite::Statement& q) {
                             vyrel_types::TimelineEventData e;
                             e.EventId = Text(q, 0);
                             e.Event = Text(q, 1);
                             e.IconId = Text(q, 2);
                             e.Previewable = Int(q, 3);
                             e.LocalizedTextKey = Text(q, 4);
                             return e;
                           });
  if (!entries) return base::Fail(entries.error());
  vyrel_types::TimelineEventList out;
  out.Game = game;
  out.Events = std::move(*entries);
  return out;
}

// ---- Automatic-clip rules and users' choices ----

namespace {
// A rule with the user's choice where there is one (bound as the first parameter), in order.
constexpr const char* kRulesOfGame =
    "SELECT r.id, r.game_id, r.sort_order, r.rule_key, r.label, r.localized_label_key, "
    "COALESCE(s.enabled, r.default_enabled) FROM game_integration_autoclip_rules r "
    "JOIN game_integration_games g ON g.id = r.game_id "
    "LEFT JOIN game_integration_autoclip_user_settings s ON s.rule_id = r.id AND s.user_id = ? "
    "WHERE g.game_name = ? ORDER BY r.sort_order, r.rowid";

vyrel_types::AutoclipRuleWithMetadata RuleRow(SQLite::Statement& q) {
  vyrel_types::AutoclipRuleWithMetadata r;
  r.RuleID = Text(q, 0);
  r.GameID = Text(q, 1);
  r.SortOrder = Int(q, 2);
  r.Data.RuleKey = Text(q, 3);
  r.Data.Label = Text(q, 4);
  r.Data.LocalizedLabelKey = Text(q, 5);
  r.Data.Enabled = Flag(q, 6);
  return r;
}
}  // namespace

base::Status dbStorage::InsertAutoclipRule(const std::string& ruleId, const std::string& gameId,
                                           const vyrel_types::AutoclipRuleData& rule, std::int64_t sortOrder) {
  return rows::Exec(*db_,
                    "INSERT INTO game_integration_autoclip_rules (id, game_id, sort_order, rule_key, label, "
                    "localized_label_key, default_enabled) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    Params(ruleId, gameId, sortOrder, rule.RuleKey, rule.Label, rule.LocalizedLabelKey, rule.Enabled));
}

base::Status dbStorage::DeleteAutoclipRulesForGame(const GameName& game) {
  return rows::Exec(*db_,
                    "DELETE FROM game_integration_autoclip_rules WHERE game_id IN "
                    "(SELECT id FROM game_integration_games WHERE game_name = ?)",
                    Params(game));
}

base::Result<std::map<std::string, vyrel_types::AutoclipRuleAndId>> dbStorage::GetAutoclipRuleIdsByGameId(
    const std::string& gameId) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT rule_key, id FROM game_integration_autoclip_rules WHERE game_id = ? ORDER BY rowid");
    q.bind(1, gameId);
    std::map<std::string, vyrel_types::AutoclipRuleAndId> out;
    while (q.executeStep()) out[Text(q, 0)] = {Text(q, 0), Text(q, 1)};
    return out;
  });
}

base::Result<std::vector<vyrel_types::AutoclipRuleWithMetadata>> dbStorage::getAutoclipRowsForGame(
    const GameName& game, std::int64_t userId) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, kRulesOfGame);
    Bind(q, Params(userId, game));
    std::vector<vyrel_types::AutoclipRuleWithMetadata> out;
    while (q.executeStep()) out.push_back(RuleRow(q));
    return out;
  });
}

base::Result<vyrel_types::AutoclipRuleList> dbStorage::GetAutoclipRulesForGame(const GameName& game,
                                                                              std::int64_t userId) {
  auto rules = getAutoclipRowsForGame(game, userId);
  if (!rules) return base::Fail(rules.error());
  vyrel_types::AutoclipRuleList out;
  out.Game = game;
  for (auto& r : *rules) out.Rules.push_back(std::move(r.Data));
  return out;
}

base::Status dbStorage::SetAutoclipUserSettings(const vyrel_types::AutoclipSettingsData& setting,
                                                std::int64_t userId) {
  // The column is a flag read as "= 1": any other number would be off there and on elsewhere.
  if (setting.Enabled != 0 && setting.Enabled != 1) return base::Fail("Autoclip setting enabled must be 0 or 1");
  return rows::Exec(*db_,
                    "INSERT INTO game_integration_autoclip_user_settings (user_id, rule_id, enabled) "
                    "VALUES (?, ?, ?) ON CONFLICT(user_id, rule_id) DO UPDATE SET enabled = excluded.enabled",
                    Params(userId, setting.RuleId, setting.Enabled));
}

base::Result<std::string> dbStorage::GetGameNameByAutoclipRuleId(const std::string& ruleId) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::string> {
    SQLite::Statement q(c,
                        "SELECT g.game_name FROM game_integration_autoclip_rules r "
                        "JOIN game_integration_games g ON g.id = r.game_id WHERE r.id = ?");
    q.bind(1, ruleId);
    if (!q.executeStep()) return base::Fail(db::ErrNoRows());
    return Text(q, 0);
  });
}

base::Result<std::map<std::string, vyrel_types::AutoclipGameSettings>>
dbStorage::GetAllAutoclipGameSettingsMappedByGame(std::int64_t userId) {
  // One row per game with rules.
  auto games = rows::All(*db_,
                         "SELECT g.game_name, g.game_display_name, g.autoclip_helper_text FROM game_integration_games g "
                         "WHERE EXISTS (SELECT 1 FROM game_integration_autoclip_rules r WHERE r.game_id = g.id) "
                         "ORDER BY g.rowid",
                         {}, [](SQLite::Statement& q) {
                           vyrel_types::AutoclipGameSettings s;
                           s.GameName = Text(q, 0);
                           s.DisplayName = Text(q, 1);
                           s.HelperText = Text(q, 2);
                           return s;
                         });
  if (!games) return base::Fail(games.error());
  std::map<std::string, vyrel_types::AutoclipGameSettings> out;
  for (auto& game : *games) {
    auto rules = getAutoclipRowsForGame(game.GameName, userId);
    if (!rules) return base::Fail(rules.error());
    game.Rules = std::move(*rules);
    out[game.GameName] = std::move(game);
  }
  return out;
}

// ---- Presets and templates ----

base::Result<std::map<std::string, std::vector<vyrel_types::VyrelPreset>>> dbStorage::GetAllPresetsMap() {
  auto read = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT b.event_id, p.preset FROM game_integration_preset_bindings b "
                        "JOIN game_integration_presets p ON p.id = b.preset_id ORDER BY b.rowid, p.rowid");
    std::map<std::string, std::vector<vyrel_types::VyrelPreset>> out;
    while (q.executeStep()) out[Text(q, 0)].push_back({Text(q, 1)});
    return out;
  });
  if (!read) return base::Fail(base::Errorf("Error selecting all presets: %w", read.error()));
  return read;
}

base::Result<dbStorage::Templates> dbStorage::GetAllTemplates(const std::vector<std::int64_t>& productIds) {
  // Only the number of placeholders comes from the input, never a value.
  std::string in;
  for (std::size_t i = 0; i < productIds.size(); ++i) in += i == 0 ? "?" : ", ?";
  dbconfig::Args ids(productIds.begin(), productIds.end());
  auto found = rows::All(*db_,
                         "SELECT g.game_name, d.product_id, t.label, t.event_names "
                         "FROM game_integration_templates_per_device d "
                         "JOIN game_integration_templates t ON t.id = d.template_id "
                         "JOIN game_integration_games g ON g.id = t.game_id WHERE d.product_id IN (" +
                             in + ") ORDER BY d.rowid",
                         ids, [](SQLite::Statement& q) {
                           vyrel_types::VyrelTemplateDef t;
                           t.Game = Text(q, 0);
                           t.ProductId = Int(q, 1);
                           t.Label = Text(q, 2);
                           t.EventNamesString = Text(q, 3);
                           return t;
                         });
  if (!found) return base::Fail(found.error());
  Templates out;
  out.templates = std::move(*found);
  for (auto& t : out.templates) {
    if (auto st = base::JsonUnmarshal(t.EventNamesString, t.Settings); !st) {
      t.Settings.clear();
      out.decodeError = st.error();
      break;
    }
  }
  return out;
}

// ---- Known games and the list metadata of registered games ----

base::Result<std::map<std::string, vyrel_types::KnownGame>> dbStorage::GetKnownGamesMap() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, std::string("SELECT ") + rows::kKnownGameColumns +
                               " FROM known_game_integration_games ORDER BY rowid");
    std::map<std::string, vyrel_types::KnownGame> out;
    while (q.executeStep()) {
      auto k = rows::KnownGameRow(q);
      out[k.Game] = std::move(k);
    }
    return out;
  });
}

base::Result<std::vector<vyrel_types::KnownGame>> dbStorage::GetUnusedKnownGames() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, std::string("SELECT ") + rows::kKnownGameColumns +
                               " FROM known_game_integration_games k WHERE NOT EXISTS (SELECT 1 FROM "
                               "game_integration_games g WHERE g.game_name = k.game_name OR g.id = k.game_id) "
                               "ORDER BY k.rowid");
    std::vector<vyrel_types::KnownGame> out;
    while (q.executeStep()) out.push_back(rows::KnownGameRow(q));
    return out;
  });
}

base::Status dbStorage::InsertOrUpdateKnownGame(const vyrel_types::KnownGame& k) {
  return rows::Exec(*db_,
                    std::string("INSERT INTO known_game_integration_games (") + rows::kKnownGameColumns +
                        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(game_name) DO UPDATE SET "
                        "game_display_name = excluded.game_display_name, website_uri = excluded.website_uri, "
                        "developer = excluded.developer, available = excluded.available, "
                        "version = excluded.version, game_id = excluded.game_id, "
                        "app_logo_url = excluded.app_logo_url, app_tile_url = excluded.app_tile_url, "
                        "local_app_logo_path = excluded.local_app_logo_path, "
                        "local_app_tile_path = excluded.local_app_tile_path",
                    Params(k.Game, k.GameDisplayName, k.WebsiteUri, k.Developer, k.Available, k.Version, k.GameId,
                           k.AppLogoUrl, k.AppTileUrl, k.LocalAppLogoPath, k.LocalAppTilePath));
}

base::Result<std::map<std::string, vyrel_types::GameWithAPIMetadata>>
dbStorage::GetGameIntegrationGamesWithAPIMetadataMap() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT id, game_name, game_display_name, user_visible, developer, version, app_logo_url, "
                        "app_tile_url, local_app_logo_path, local_app_tile_path FROM game_integration_games "
                        "ORDER BY rowid");
    std::map<std::string, vyrel_types::GameWithAPIMetadata> out;
    while (q.executeStep()) {
      vyrel_types::GameWithAPIMetadata g;
      g.Id = Text(q, 0);
      g.Game = Text(q, 1);
      g.GameDisplayName = Text(q, 2);
      g.UserVisible = Flag(q, 3);
      g.Developer = Text(q, 4);
      g.Version = Int(q, 5);
      rows::ReadImages(q, 6, g);
      out[g.Game] = std::move(g);
    }
    return out;
  });
}

base::Status dbStorage::UpdateGameIntegrationGameAPIMetadata(const vyrel_types::GameWithAPIMetadata& g) {
  return rows::Exec(*db_,
                    "UPDATE game_integration_games SET game_display_name = ?, developer = ?, user_visible = ?, "
                    "version = ?, app_logo_url = ?, app_tile_url = ?, local_app_logo_path = ?, "
                    "local_app_tile_path = ? WHERE game_name = ?",
                    Params(g.GameDisplayName, g.Developer, g.UserVisible, g.Version, g.AppLogoUrl, g.AppTileUrl,
                           g.LocalAppLogoPath, g.LocalAppTilePath, g.Game));
}

}  // namespace tova::vyrel_storage
