#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "shared/guid/guid.h"
#include "tova/db/db.h"
#include "tova/vyrel/vyrel_storage/rows.h"

namespace tova::vyrel_storage {

namespace {

using vyrel_types::GameEventPairWithEventMetadata;

using dbconfig::Bind;
using dbconfig::Params;
using rows::Flag;
using rows::Int;
using rows::Text;

base::Result<std::string> EncodeDataFields(const std::vector<vyrel_types::GameEventDataField>& fields) {
  auto text = base::JsonMarshal(fields);
  if (!text) return base::Fail(base::Errorf("Error in data field marshaling: %w", text.error()));
  return *text;
}

constexpr const char* kEventIdOf =
    "SELECT e.id FROM game_integration_registered_events e JOIN game_integration_games g ON g.id = e.game_id "
    "WHERE g.game_name = ? AND e.event = ?";

std::vector<vyrel_types::GameEventPair> Pairs(SQLite::Statement& q) {
  std::vector<vyrel_types::GameEventPair> out;
  while (q.executeStep()) out.push_back({Text(q, 0), Text(q, 1)});
  return out;
}

}  // namespace

std::string LevelText(int level) {
  if (level == kUserLevel) return "user";
  if (level == kGameLevel) return "game";
  return "undefined";
}

// ---- Games ----

base::Result<RegisteredOrReserved> dbStorage::IsRegisteredOrReservedGame(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT reserved FROM game_integration_games WHERE game_name = ?");
    q.bind(1, game);
    RegisteredOrReserved out;
    if (q.executeStep()) {
      out.registered = true;
      out.reserved = Flag(q, 0);
    }
    return out;
  });
}

base::Result<RegisteredGame> dbStorage::RegisterGame(const GameName& game, const std::string& displayName) {
  auto existing = GetGameId(game);
  if (!existing) return base::Fail(existing.error());
  if (existing->found && !existing->id.empty()) return RegisteredGame{existing->id, false};
  auto known = getKnownGameByGameName(game);
  if (!known) return base::Fail(known.error());

  vyrel_types::KnownGame row;
  bool userVisible = true;
  if (known->found) {
    row = known->game;
    userVisible = row.Available;
  } else {
    row.GameDisplayName = displayName.empty() ? game : displayName;
  }
  std::string id = row.GameId.empty() ? guid::NewUUID() : row.GameId;

  auto inserted = db_->Run([&](SQLite::Database& c) -> base::Result<RegisteredGame> {
    SQLite::Statement q(c,
                        "INSERT INTO game_integration_games (id, game_name, game_display_name, developer, app_logo_url, "
                        "app_tile_url, local_app_logo_path, local_app_tile_path, user_visible, version) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(game_name) DO NOTHING RETURNING id");
    Bind(q, Params(id, game, row.GameDisplayName, row.Developer, row.AppLogoUrl, row.AppTileUrl, row.LocalAppLogoPath,
                   row.LocalAppTilePath, userVisible, row.Version));
    if (q.executeStep()) return RegisteredGame{Text(q, 0), true};
    return RegisteredGame{};
  });
  if (!inserted) return inserted;
  if (inserted->created) return inserted;
  // Another task made the row between the read and the insert.
  auto winner = GetGameId(game);
  if (!winner) return base::Fail(winner.error());
  return RegisteredGame{winner->id, false};
}

base::Result<FoundId> dbStorage::GetGameId(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT id FROM game_integration_games WHERE game_name = ? ORDER BY rowid LIMIT 1");
    q.bind(1, game);
    FoundId out;
    if (q.executeStep()) out = {Text(q, 0), true};
    return out;
  });
}

base::Result<vyrel_types::GameMetadata> dbStorage::GetGameMetadata(const std::string& game) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<vyrel_types::GameMetadata> {
    SQLite::Statement q(c,
                        "SELECT id, game_name, game_display_name, deinitialize_timer_length, developer, "
                        "autoclip_helper_text, options, enabled FROM game_integration_games WHERE game_name = ?");
    q.bind(1, game);
    if (!q.executeStep()) return base::Fail(db::ErrNoRows());
    vyrel_types::GameMetadata m;
    m.Id = Text(q, 0);
    m.Game = Text(q, 1);
    m.GameDisplayName = Text(q, 2);
    m.DeinitializeTimerLengthMillis = Int(q, 3);
    m.Developer = Text(q, 4);
    m.AutoclipHelperText = Text(q, 5);
    m.OptionsString = Text(q, 6);
    m.Enabled = Flag(q, 7);
    if (auto st = base::JsonUnmarshal(m.OptionsString, m.Options); !st) return base::Fail(st.error());
    return m;
  });
}

base::Result<Options> dbStorage::GetGameOptions(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<Options> {
    SQLite::Statement q(c, "SELECT options FROM game_integration_games WHERE game_name = ?");
    q.bind(1, game);
    if (!q.executeStep()) return base::Fail(db::ErrNoRows());
    Options out;
    if (auto st = base::JsonUnmarshal(Text(q, 0), out); !st) return base::Fail(st.error());
    return out;
  });
}

base::Status dbStorage::SetGameOptions(const Options& options, const GameName& game) {
  auto text = base::JsonMarshal(options);
  if (!text) return base::Fail(text.error());
  return rows::Exec(*db_, "UPDATE game_integration_games SET options = ? WHERE game_name = ?", Params(*text, game));
}

base::Status dbStorage::UpdateGameMetadata(const vyrel_types::GameMetadata& m) {
  return rows::Exec(*db_,
                    "UPDATE game_integration_games SET game_display_name = ?, deinitialize_timer_length = ?, "
                    "developer = ?, autoclip_helper_text = ?, options = ? WHERE game_name = ?",
                    Params(m.GameDisplayName, m.DeinitializeTimerLengthMillis, m.Developer, m.AutoclipHelperText,
                           m.OptionsString, m.Game));
}

base::Status dbStorage::SetGameEnabled(const GameName& game, bool enabled) {
  return rows::Exec(*db_, "UPDATE game_integration_games SET enabled = ? WHERE game_name = ?", Params(enabled, game));
}

base::Status dbStorage::DeleteGame(const GameName& game) {
  auto state = IsRegisteredOrReservedGame(game);
  if (!state) return base::Fail(state.error());
  if (!state->registered || state->reserved) return {};
  return rows::Exec(*db_, "DELETE FROM game_integration_games WHERE game_name = ? AND reserved = 0", Params(game));
}

base::Result<vyrel_types::LaunchableDrevonAppIdToGameMap> dbStorage::GetGamesWithLaunchableDrevonAppIds() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT game_name, launchable_drevon_app_id FROM game_integration_games "
                        "WHERE launchable_drevon_app_id != '' ORDER BY rowid");
    vyrel_types::LaunchableDrevonAppIdToGameMap out;
    while (q.executeStep()) out.GamesMap[Text(q, 1)] = vyrel_types::Game{Text(q, 0)};
    return out;
  });
}

base::Result<FoundKnownGame> dbStorage::getKnownGameByGameName(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, std::string("SELECT ") + rows::kKnownGameColumns +
                               " FROM known_game_integration_games WHERE game_name = ?");
    q.bind(1, game);
    FoundKnownGame out;
    if (!q.executeStep()) return out;
    out.found = true;
    out.game = rows::KnownGameRow(q);
    return out;
  });
}

// ---- Events ----

base::Result<RegisteredOrReserved> dbStorage::IsRegisteredOrReservedEvent(const GameName& game,
                                                                         const EventName& event) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT e.reserved, e.id FROM game_integration_registered_events e "
                        "JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ? AND e.event = ?");
    Bind(q, Params(game, event));
    RegisteredOrReserved out;
    if (q.executeStep()) out = {true, Flag(q, 0), Text(q, 1)};
    return out;
  });
}

base::Result<std::int64_t> dbStorage::GetNumberOfRegisteredEventsForGame(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT COUNT(*) FROM game_integration_registered_events e "
                        "JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ?");
    q.bind(1, game);
    q.executeStep();
    return Int(q, 0);
  });
}

base::Result<bool> dbStorage::CreateEvent(const GameEventPairWithEventMetadata& event, const std::string& gameId) {
  auto fields = EncodeDataFields(event.DataFields);
  if (!fields) return base::Fail(fields.error());
  std::string id = guid::NewUUID();
  auto created = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO game_integration_registered_events (id, game_id, event, reserved, user_visible, "
                        "min_value, max_value, icon_id, value_optional, data_fields) VALUES (?, ?, ?, 0, 1, ?, ?, ?, ?, ?) "
                        "ON CONFLICT(game_id, event) DO NOTHING RETURNING id");
    Bind(q, Params(id, gameId, event.Event, event.MinValue, event.MaxValue, event.IconId, event.ValueOptional, *fields));
    return q.executeStep();
  });
  if (!created) return created;
  if (*created) return true;
  // Lost a race to another registration of the same event: update it as that one would.
  if (auto st = UpdateEvent(event, gameId, true, true); !st) return base::Fail(st.error());
  return false;
}

base::Status dbStorage::UpdateEvent(const GameEventPairWithEventMetadata& event, const std::string& gameId, bool basic,
                                    bool extended) {
  if (!basic && !extended)
    return base::Fail("Neither basic or extended metadata selected for updating in UpdateEvent");
  std::string fields;
  if (extended) {
    auto encoded = EncodeDataFields(event.DataFields);
    if (!encoded) return base::Fail(encoded.error());
    fields = *encoded;
  }
  std::string set;
  if (basic) set = "reserved = 0, user_visible = 1, min_value = :min, max_value = :max";
  if (extended) {
    if (!set.empty()) set += ", ";
    set += "icon_id = :icon, value_optional = :optional, data_fields = :fields";
  }
  // The race-losing path of CreateEvent comes here too, so a reserved row is never changed.
  std::string sql = "UPDATE game_integration_registered_events SET " + set +
                    " WHERE game_id = :game AND event = :event AND reserved = 0";
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, sql);
    if (basic) {
      q.bind(":min", static_cast<std::int64_t>(event.MinValue));
      q.bind(":max", static_cast<std::int64_t>(event.MaxValue));
    }
    if (extended) {
      q.bind(":icon", static_cast<std::int64_t>(event.IconId));
      q.bind(":optional", event.ValueOptional ? 1 : 0);
      q.bind(":fields", fields);
    }
    q.bind(":game", gameId);
    q.bind(":event", event.Event);
    q.exec();
  });
}

namespace {
constexpr const char* kEventMetadataColumns =
    "g.game_name, e.id, e.event, e.event_name_localization_key, e.icon_id, e.min_value, e.max_value, e.is_fancy, "
    "e.data_fields, e.value_optional";

vyrel_types::EventWithDisplayKey EventRow(SQLite::Statement& q, int first) {
  vyrel_types::EventWithDisplayKey e;
  e.Game = Text(q, first);
  e.EventId = Text(q, first + 1);
  e.Event = Text(q, first + 2);
  e.EventLocalizationKey = Text(q, first + 3);
  e.IconId = Int(q, first + 4);
  e.MinValue = Int(q, first + 5);
  e.MaxValue = Int(q, first + 6);
  e.IsFancy = Flag(q, first + 7);
  e.DataFieldsString = Text(q, first + 8);
  e.ValueOptional = Flag(q, first + 9);
  return e;
}
}  // namespace

base::Result<vyrel_types::EventWithDisplayKey> dbStorage::GetEventMetadata(const GameName& game,
                                                                          const EventName& event) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<vyrel_types::EventWithDisplayKey> {
    SQLite::Statement q(c, std::string("SELECT ") + kEventMetadataColumns +
                               " FROM game_integration_registered_events e JOIN game_integration_games g "
                               "ON g.id = e.game_id WHERE g.game_name = ? AND e.event = ?");
    Bind(q, Params(game, event));
    if (!q.executeStep()) return base::Fail(db::ErrNoRows());
    auto e = EventRow(q, 0);
    if (auto st = base::JsonUnmarshal(e.DataFieldsString, e.DataFields); !st) return base::Fail(st.error());
    return e;
  });
}

base::Result<FoundId> dbStorage::GetEventId(const GameName& game, const EventName& event) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, kEventIdOf);
    Bind(q, Params(game, event));
    FoundId out;
    if (q.executeStep()) out = {Text(q, 0), true};
    return out;
  });
}

base::Result<bool> dbStorage::IsEventFancy(const GameName& game, const EventName& event) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT e.is_fancy FROM game_integration_registered_events e "
                        "JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ? AND e.event = ?");
    Bind(q, Params(game, event));
    return q.executeStep() && Flag(q, 0);
  });
}

base::Status dbStorage::DeleteEvent(const GameName& game, const EventName& event) {
  auto state = IsRegisteredOrReservedEvent(game, event);
  if (!state) return base::Fail(state.error());
  if (!state->registered || state->reserved) return {};
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement bindings(c, "DELETE FROM game_integration_event_bindings WHERE registered_event_id = ?");
    bindings.bind(1, state->id);
    bindings.exec();
    SQLite::Statement row(c, "DELETE FROM game_integration_registered_events WHERE id = ? AND reserved = 0");
    row.bind(1, state->id);
    row.exec();
  });
}

base::Result<std::vector<vyrel_types::GameAndEventsWithDisplayKeys>> dbStorage::GetAllUserVisibleRegisteredEvents() {
  auto read = rows::All(*db_,
                        "SELECT id, game_name, game_display_name, enabled, developer, launchable_drevon_app_id, "
                        "app_logo_url, app_tile_url, local_app_logo_path, local_app_tile_path "
                        "FROM game_integration_games WHERE user_visible = 1 ORDER BY rowid",
                        {}, [](SQLite::Statement& q) {
                          vyrel_types::GameAndEventsWithDisplayKeys g;
                          g.Id = Text(q, 0);
                          g.Game = Text(q, 1);
                          g.GameDisplayName = Text(q, 2);
                          g.Enabled = Flag(q, 3);
                          g.Developer = Text(q, 4);
                          g.LaunchableDrevonAppId = Text(q, 5);
                          rows::ReadImages(q, 6, g);
                          return g;
                        });
  if (!read) return base::Fail(read.error());
  std::vector<vyrel_types::GameAndEventsWithDisplayKeys> games = std::move(*read);
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < games.size(); ++i) byName[games[i].Game] = i;

  auto readEvents = rows::All(*db_,
                              std::string("SELECT ") + kEventMetadataColumns +
                                  " FROM game_integration_registered_events e JOIN game_integration_games g "
                                  "ON g.id = e.game_id WHERE e.user_visible = 1 AND g.user_visible = 1 ORDER BY e.rowid",
                              {}, [](SQLite::Statement& q) { return EventRow(q, 0); });
  if (!readEvents) return base::Fail(readEvents.error());
  std::vector<vyrel_types::EventWithDisplayKey> events = std::move(*readEvents);

  std::optional<base::Error> decodeError;
  for (auto& e : events) {
    if (!e.DataFieldsString.empty()) {
      if (auto st = base::JsonUnmarshal(e.DataFieldsString, e.DataFields); !st && !decodeError)
        decodeError = st.error();
    }
    auto it = byName.find(e.Game);
    if (it == byName.end()) continue;
    auto& list = games[it->second].Events;
    if (!list) list.emplace();
    list->push_back(std::move(e));
  }
  if (decodeError) return base::Fail(*decodeError);
  return games;
}

// ---- Bindings ----

base::Status dbStorage::InsertEventBindingForGameAndEvent(const GameName& game, const EventName& event, int level,
                                                          const std::string& handler, std::int64_t userId,
                                                          std::int64_t productId) {
  auto id = GetEventId(game, event);
  if (!id) return base::Fail(id.error());
  if (!id->found) return {};
  if (level == kUserLevel) {
    return rows::Exec(*db_,
                      "INSERT INTO game_integration_event_bindings (registered_event_id, level, json, user_id, "
                      "product_id) VALUES (?, 'user', ?, ?, ?)",
                      Params(id->id, handler, userId, productId));
  }
  return rows::Exec(*db_, "INSERT INTO game_integration_event_bindings (registered_event_id, level, json) VALUES (?, ?, ?)",
                    Params(id->id, LevelText(level), handler));
}

base::Result<std::vector<std::string>> dbStorage::GetEventBindingsForLevel(const GameName& game,
                                                                          const EventName& event, int level,
                                                                          std::int64_t userId) {
  return db_->Run([&](SQLite::Database& c) {
    std::string sql = std::string("SELECT b.json FROM game_integration_event_bindings b WHERE b.registered_event_id = (") +
                      kEventIdOf + ") AND b.level = ?";
    if (level == kUserLevel) sql += " AND b.user_id = ?";
    sql += " ORDER BY b.rowid";
    SQLite::Statement q(c, sql);
    Bind(q, level == kUserLevel ? Params(game, event, LevelText(level), userId) : Params(game, event, LevelText(level)));
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(Text(q, 0));
    return out;
  });
}

base::Status dbStorage::RemoveEventBindingsForLevel(const GameName& game, const EventName& event, int level) {
  auto state = IsRegisteredOrReservedEvent(game, event);
  if (!state) return base::Fail(state.error());
  if (!state->registered || state->reserved) return {};
  return rows::Exec(*db_, "DELETE FROM game_integration_event_bindings WHERE registered_event_id = ? AND level = ?",
                    Params(state->id, LevelText(level)));
}

base::Status dbStorage::ReplaceGameLevelBindings(const GameName& game, const EventName& event,
                                                 const std::vector<std::string>& handlers) {
  return db_->Transaction([&](dbconfig::Tx&) -> base::Status {
    // Inside the transaction these share its connection.
    auto state = IsRegisteredOrReservedEvent(game, event);
    if (!state) return base::Fail(state.error());
    if (!state->registered || state->reserved) return {};
    if (auto st = RemoveEventBindingsForLevel(game, event, kGameLevel); !st) return st;
    for (const auto& handler : handlers) {
      if (auto st = InsertEventBindingForGameAndEvent(game, event, kGameLevel, handler, 0, 0); !st) return st;
    }
    return {};
  });
}

base::Status dbStorage::RemoveUserLevelHandlersForUserVisibleEventsForGameAndProductId(const GameName& game,
                                                                                      std::int64_t userId,
                                                                                      std::int64_t productId) {
  return rows::Exec(*db_,
                    "DELETE FROM game_integration_event_bindings WHERE level = 'user' AND user_id = ? AND "
                    "product_id = ? AND registered_event_id IN (SELECT e.id FROM game_integration_registered_events "
                    "e JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ? AND "
                    "e.user_visible = 1)",
                    Params(userId, productId, game));
}

base::Result<std::vector<vyrel_types::GameEvent>> dbStorage::GetAllHandlersForUserVisibleRegisteredEvents() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT b.level, g.game_name, e.event, b.json FROM game_integration_event_bindings b "
                        "JOIN game_integration_registered_events e ON e.id = b.registered_event_id "
                        "JOIN game_integration_games g ON g.id = e.game_id "
                        "WHERE e.user_visible = 1 AND g.user_visible = 1 ORDER BY b.rowid");
    std::vector<vyrel_types::GameEvent> out;
    while (q.executeStep()) {
      vyrel_types::GameEvent ev;
      ev.Level = Text(q, 0);
      ev.Game = Text(q, 1);
      ev.Event = Text(q, 2);
      ev.Data = Text(q, 3);
      out.push_back(std::move(ev));
    }
    return out;
  });
}

base::Result<std::vector<vyrel_types::GameEventPair>> dbStorage::GetAllGameEventPairs() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT g.game_name, e.event FROM game_integration_registered_events e "
                        "JOIN game_integration_games g ON g.id = e.game_id WHERE EXISTS (SELECT 1 FROM "
                        "game_integration_event_bindings b WHERE b.registered_event_id = e.id) ORDER BY e.rowid");
    return Pairs(q);
  });
}

base::Result<std::vector<vyrel_types::GameEventPair>> dbStorage::GetGameEventPairsForGame(const GameName& game) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT g.game_name, e.event FROM game_integration_registered_events e "
                        "JOIN game_integration_games g ON g.id = e.game_id WHERE g.game_name = ? AND EXISTS (SELECT 1 "
                        "FROM game_integration_event_bindings b WHERE b.registered_event_id = e.id) ORDER BY e.rowid");
    q.bind(1, game);
    return Pairs(q);
  });
}

}  // namespace tova::vyrel_storage
