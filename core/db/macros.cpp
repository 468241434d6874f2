// Macro statements.
#include "core/db/macros.h"

#include "core/db/bindings.h"
#include "core/db/db.h"

namespace core::db {

namespace {

constexpr std::string_view kMacroColumns = "select id, name, events, recording_options, cloud_last_updated_at, is_deleted from macros";

base::Result<domains::Macro> transformToMacro(SQLite::Statement& row) {
  domains::Macro m;
  m.Id = row.getColumn(0).getString();
  m.Name = row.getColumn(1).getString();
  m.Events = row.getColumn(2).getString();
  m.RecordingOptions = row.getColumn(3).getString();
  m.CloudLastUpdatedAt = row.getColumn(4).getString();
  m.IsDeleted = row.getColumn(5).getInt64();
  return m;
}

std::string SelectMacros(std::string_view where) { return std::string(kMacroColumns) + " " + std::string(where); }

}  // namespace

base::Status UpdateMacro(const domains::Macro& macro) {
  return UpdateQuery("update macros set name = ?, events = ?, recording_options = ?, is_deleted = ? where id = ?",
                     Params(macro.Name, macro.Events, macro.RecordingOptions, macro.IsDeleted, macro.Id));
}

base::Status UpdateMacroCloudLastUpdatedTime(std::string_view id, std::string_view timestamp) {
  if (auto m = FindMacroById(id); !m) return base::Fail(m.error());
  return UpdateQuery("update macros set cloud_last_updated_at = ? where id = ?", Params(timestamp, id));
}

base::Result<std::vector<domains::Macro>> MacrosForUser(int64_t userId, bool includeDeleted) {
  std::string sql = SelectMacros(includeDeleted ? "where user_id = ?" : "where user_id = ? and is_deleted = 0");
  return QueryRows<domains::Macro>(sql, Params(userId), transformToMacro);
}

base::Result<domains::Macro> FindMacroById(std::string_view id) {
  auto m = QueryRowTransform<domains::Macro>(SelectMacros("where id = ?"), Params(id), transformToMacro);
  if (!m && m.error().Is(ErrNoRows())) return domains::Macro{};
  return m;
}

base::Result<std::vector<domains::Macro>> FindNewMacros() {
  return QueryRows<domains::Macro>(SelectMacros("where is_new = 1"), {}, transformToMacro);
}

base::Status MarkMacroAsNew(std::string_view id) {
  if (auto m = FindMacroById(id); !m) return base::Fail(m.error());
  return UpdateQuery("update macros set is_new = 1 where id = ?", Params(id));
}

base::Status ClearNewMacroFlags() { return UpdateQuery("update macros set is_new = 0", {}); }

// Both deletes run in one transaction (the caller's, when it has one), so a macro is never
// left half unbound.
base::Status DeleteMacro(std::string_view id) {
  return Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto st = deleteBindingsForMacro(id); !st) return st;
    return UpdateQuery("update macros set is_deleted = 1 where id = ?", Params(id));
  });
}

base::Status DeleteMacroAndRemoveFromDB(std::string_view id) {
  return Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto st = deleteBindingsForMacro(id); !st) return st;
    return DeleteQuery("delete from macros where id = ?", Params(id));
  });
}

base::Result<bool> IsMacroNameAvailable(std::string_view name, std::string_view ownId, int64_t userId) {
  int64_t n = 0;
  auto st = QueryRow("SELECT count(*) FROM macros WHERE lower(name) = lower(?) AND id <> ? AND user_id = ? and is_deleted = 0",
                     Params(name, ownId, userId), {&n});
  if (!st) return base::Fail(st.error());
  return n == 0;
}

base::Status ReplaceMacroId(std::string_view oldId, std::string_view newId) {
  return UpdateQuery("update macros set id = ? where id = ?", Params(newId, oldId));
}

}  // namespace core::db
