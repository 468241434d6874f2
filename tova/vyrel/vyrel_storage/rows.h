// Column readers and the statement runner shared by the store's source files: every column a
// read selects is non-null, flags are read as "= 1"; values are bound as dbconfig::Params gives
// them (flags as 1 and 0).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "shared/dbconfig/db.h"
#include "shared/dbconfig/params.h"
#include "shared/types/vyrel_types/types.h"

namespace tova::vyrel_storage::rows {

inline std::string Text(SQLite::Statement& q, int i) { return q.getColumn(i).getString(); }
inline std::int64_t Int(SQLite::Statement& q, int i) { return q.getColumn(i).getInt64(); }
inline bool Flag(SQLite::Statement& q, int i) { return q.getColumn(i).getInt64() == 1; }

// One statement with `args` bound in order, run to its end.
inline base::Status Exec(dbconfig::DB& db, const std::string& sql, const dbconfig::Args& args) {
  return db.Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, sql);
    dbconfig::Bind(q, args);
    q.exec();
  });
}

// Every row of one statement with `args` bound in order, each made a record by `read`, in row
// order.
template <class Read>
auto All(dbconfig::DB& db, const std::string& sql, const dbconfig::Args& args, Read read)
    -> base::Result<std::vector<std::invoke_result_t<Read, SQLite::Statement&>>> {
  return db.Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, sql);
    dbconfig::Bind(q, args);
    std::vector<std::invoke_result_t<Read, SQLite::Statement&>> out;
    while (q.executeStep()) out.push_back(read(q));
    return out;
  });
}

// A game's four image columns (app_logo_url, app_tile_url, local_app_logo_path,
// local_app_tile_path, in this order) from column `first` on, into any game record that carries
// them.
template <class Game>
void ReadImages(SQLite::Statement& q, int first, Game& g) {
  g.AppLogoUrl = Text(q, first);
  g.AppTileUrl = Text(q, first + 1);
  g.LocalAppLogoPath = Text(q, first + 2);
  g.LocalAppTilePath = Text(q, first + 3);
}

// The eleven columns of known_game_integration_games, in this order.
inline constexpr const char* kKnownGameColumns =
    "game_name, game_display_name, website_uri, developer, available, version, game_id, app_logo_url, "
    "app_tile_url, local_app_logo_path, local_app_tile_path";

inline vyrel_types::KnownGame KnownGameRow(SQLite::Statement& q) {
  vyrel_types::KnownGame k;
  k.Game = Text(q, 0);
  k.GameDisplayName = Text(q, 1);
  k.WebsiteUri = Text(q, 2);
  k.Developer = Text(q, 3);
  k.Available = Flag(q, 4);
  k.Version = Int(q, 5);
  k.GameId = Text(q, 6);
  ReadImages(q, 7, k);
  return k;
}

}  // namespace tova::vyrel_storage::rows
