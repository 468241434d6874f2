// Column readers shared by the store's source files: every column a read selects is non-null,
// flags are read as "= 1".
#pragma once

#include <cstdint>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "shared/types/vyrel_types/types.h"

namespace tova::vyrel_storage::rows {

inline std::string Text(SQLite::Statement& q, int i) { return q.getColumn(i).getString(); }
inline std::int64_t Int(SQLite::Statement& q, int i) { return q.getColumn(i).getInt64(); }
inline bool Flag(SQLite::Statement& q, int i) { return q.getColumn(i).getInt64() == 1; }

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
  k.AppLogoUrl = Text(q, 7);
  k.AppTileUrl = Text(q, 8);
  k.LocalAppLogoPath = Text(q, 9);
  k.LocalAppTilePath = Text(q, 10);
  return k;
}

}  // namespace tova::vyrel_storage::rows
