// `presets` statements and the row conversion.
#include "glimSync/db/presets/presets.h"

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace glimSync::db::presets {

namespace {

// Convert reads these columns by index, so a change of order here needs the same change there.
// Both queries append their WHERE to this text.
constexpr const char* kSelect = "SELECT id, mode, requires_bitmap_coordinates, name_locale_key, data FROM presets";

// Converts the row q stands on, so executeStep must have returned true just before.
base::Result<cfg::Preset> Convert(SQLite::Statement& q) {
  cfg::Preset p;
  p.Id = q.getColumn(0).getString();
  p.Mode = q.getColumn(1).getString();
  // "base" and "idle" are accepted as filters by GetFilteredPresets but are not valid stored
  // modes.
  if (p.Mode != "baseOrIdle" && p.Mode != "reactive") return base::Fail(base::Sprintf("Unknown preset mode: %s", p.Mode));
  p.RequiresBitmapCoordinates = ColBool(q, 2);
  p.NameLocaleKey = q.getColumn(3).getString();
  if (auto st = base::JsonUnmarshal(q.getColumn(4).getString(), p.Data); !st) return base::Fail(st.error());
  return p;
}

}  // namespace

base::Result<std::vector<cfg::Preset>> service::GetFilteredPresets(bool includeBitmap, const cfg::ConfigApplicationMode& mode) {
  std::vector<std::string> where;
  if (!includeBitmap) where.push_back("requires_bitmap_coordinates = 0");
  // Fixed literals only: the caller's text never reaches the SQL.
  if (mode == "base" || mode == "idle") {
    where.push_back("mode = 'baseOrIdle'");
  } else if (mode == "reactive") {
    where.push_back("mode = 'reactive'");
  } else if (!mode.empty()) {
    return base::Fail(base::Sprintf("Unknown config application mode specified: %s", mode));
  }
  std::string sql = kSelect;
  // With includeBitmap false and mode "idle" the text ends in " WHERE requires_bitmap_coordinates
  // = 0 AND mode = 'baseOrIdle'"; without conditions kSelect stays as it is. Two bitmap choices
  // times three mode choices give six possible texts, which bounds what the statement cache keeps
  // for this query.
  for (size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::vector<cfg::Preset>> {
    Database::Stmt q(*db_, c, sql);
    std::vector<cfg::Preset> out;
    while (q->executeStep()) {
      auto p = Convert(*q);
      // One row that cannot be converted fails the whole list, but only if the filter selected it.
      if (!p) return base::Fail(p.error());
      out.push_back(std::move(*p));
    }
    return out;
  });
}

base::Result<cfg::Preset> service::GetPresetById(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<cfg::Preset> {
    Database::Stmt q(*db_, c, std::string(kSelect) + " WHERE id = ?");
    q->bind(1, id);
    if (!q->executeStep()) return base::Fail(ErrNoRows());
    return Convert(*q);
  });
}

}  // namespace glimSync::db::presets
