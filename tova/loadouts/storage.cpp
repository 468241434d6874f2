// The profile store over the hub database.
#include "tova/loadouts/storage.h"

#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/time.h"

namespace tova::loadouts {

namespace {

constexpr int kSqliteConstraint = 19;
constexpr const char* kStoreTimeLayout = "2006-01-02 15:04:05.000";
constexpr const char* kNeverDeployed = "1970-01-01 00:00:00.000";

const base::Error& conflictKind() {
  static const base::Error kind("loadouts store conflict");
  return kind;
}

// The five profile columns, then the three config columns, then the two binding columns.
std::string profileQuery(const std::string& searchSql) {
  const bool search = !searchSql.empty();
  const std::string with = search ? "WITH search(search_id) AS (" + searchSql + ") " : "";
  const std::string join = search ? " JOIN search ON loadouts.id = search.search_id" : "";
  return with +
         "SELECT loadouts.id, loadouts.name, loadouts.creation_time, loadouts.last_deploy_time, "
         "loadouts.last_manual_deploy_time, loadouts_configs.config_type, loadouts_configs.config_metadata, "
         "loadouts_configs.config_id, NULL, NULL FROM loadouts LEFT JOIN loadouts_configs ON "
         "loadouts_configs.loadout_id = loadouts.id" +
         join +
         " UNION SELECT loadouts.id, loadouts.name, loadouts.creation_time, loadouts.last_deploy_time, "
         "loadouts.last_manual_deploy_time, NULL, NULL, NULL, loadouts_bindings.binding_type, "
         "loadouts_bindings.binding_value FROM loadouts LEFT JOIN loadouts_bindings ON "
         "loadouts_bindings.loadout_id = loadouts.id" +
         join;
}

base::Result<maputils::Time> storeTime(const std::string& text) {
  auto t = base::ParseTime(kStoreTimeLayout, text);
  if (!t) return base::Fail(base::Errorf("reading loadout time %q: %w", text, t.error()));
  return maputils::Time{*t};
}

// Appends the row's config or binding to `l`; fills the profile fields when `fresh`.
base::Status scanLoadoutRow(SQLite::Statement& q, Loadout& l, bool fresh) {
  if (fresh) {
    l.ID = q.getColumn(0).getString();
    l.Name = q.getColumn(1).getString();
    auto created = storeTime(q.getColumn(2).getString());
    auto deployed = storeTime(q.getColumn(3).getString());
    auto manual = storeTime(q.getColumn(4).getString());
    if (!created) return base::Fail(created.error());
    if (!deployed) return base::Fail(deployed.error());
    if (!manual) return base::Fail(manual.error());
    l.CreationTime = *created;
    l.LastDeployTime = *deployed;
    l.LastManualDeployTime = *manual;
  }
  if (!q.getColumn(5).isNull() && !q.getColumn(6).isNull() && !q.getColumn(7).isNull()) {
    l.Configs.push_back({q.getColumn(5).getString(), q.getColumn(6).getString(), q.getColumn(7).getString()});
  }
  if (!q.getColumn(8).isNull() && !q.getColumn(9).isNull()) {
    l.Bindings.push_back({q.getColumn(8).getString(), q.getColumn(9).getString()});
  }
  return {};
}

std::string latestDeployedSearch(const char* column) {
  return base::Sprintf("SELECT id FROM loadouts WHERE %s != '%s' ORDER BY %s DESC LIMIT 1", column, kNeverDeployed,
                       column);
}

}  // namespace

base::Error conflictError(const base::Error& err) { return base::Error::WithCauses(err.Text(), {err, conflictKind()}); }

bool IsConflictError(const base::Error& err) { return err.Is(conflictKind()); }

base::Error wrapConflictError(const base::Error& err) {
  const auto* se = err.As<dbconfig::SqliteError>();
  if (se && ((se->code & 0xff) == kSqliteConstraint || (se->extendedCode & 0xff) == kSqliteConstraint)) {
    return conflictError(err);
  }
  return err;
}

base::Result<std::string> dbStorage::createLoadout(const std::string& name) {
  auto uuid = base::UUID::NewRandom();
  if (!uuid) return base::Fail(uuid.error());
  const std::string id = uuid->String();
  auto st = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT INTO loadouts (id, name) VALUES (?, ?)");
    q.bind(1, id);
    q.bind(2, name);
    q.exec();
  });
  if (!st) return base::Fail(wrapConflictError(st.error()));
  return id;
}

base::Status dbStorage::deleteLoadout(const std::string& id) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    for (const char* sql : {"UPDATE loadouts_shortcut_bindings SET loadout_id = '' WHERE loadout_id = ?",
                            "DELETE FROM loadouts_configs WHERE loadout_id = ?",
                            "DELETE FROM loadouts_bindings WHERE loadout_id = ?", "DELETE FROM loadouts WHERE id = ?"}) {
      SQLite::Statement q(c, sql);
      q.bind(1, id);
      q.exec();
    }
    return {};
  });
}

base::Status dbStorage::updateLoadoutConfigs(const std::string& id, const std::vector<LoadoutsConfig>& configs) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    SQLite::Statement del(c, "DELETE FROM loadouts_configs WHERE loadout_id = ?");
    del.bind(1, id);
    del.exec();
    for (const LoadoutsConfig& config : configs) {
      SQLite::Statement ins(c,
                            "INSERT INTO loadouts_configs (loadout_id, config_type, config_metadata, config_id) "
                            "VALUES (?, ?, ?, ?)");
      ins.bind(1, id);
      ins.bind(2, config.ConfigType);
      ins.bind(3, config.ConfigMetadata);
      ins.bind(4, config.ConfigId);
      ins.exec();
    }
    return {};
  });
}

base::Status dbStorage::updateLoadoutBindings(const std::string& id, const std::vector<Binding>& bindings) {
  auto st = db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    SQLite::Statement del(c, "DELETE FROM loadouts_bindings WHERE loadout_id = ?");
    del.bind(1, id);
    del.exec();
    for (const Binding& binding : bindings) {
      try {
        SQLite::Statement ins(c, "INSERT INTO loadouts_bindings (loadout_id, binding_type, binding_value) VALUES (?, ?, ?)");
        ins.bind(1, id);
        ins.bind(2, binding.Type);
        ins.bind(3, binding.Value);
        ins.exec();
      } catch (const SQLite::Exception& e) {
        return base::Fail(wrapConflictError(dbconfig::ErrorFrom(e)));
      }
    }
    return {};
  });
  return st;
}

base::Result<std::vector<Loadout>> dbStorage::getAllLoadouts() {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::vector<Loadout>> {
    SQLite::Statement q(c, profileQuery(""));
    std::map<std::string, Loadout> byId;
    while (q.executeStep()) {
      const std::string id = q.getColumn(0).getString();
      auto [it, fresh] = byId.try_emplace(id);
      if (auto st = scanLoadoutRow(q, it->second, fresh); !st) return base::Fail(st.error());
    }
    std::vector<Loadout> out;
    out.reserve(byId.size());
    for (auto& [id, l] : byId) out.push_back(std::move(l));
    return out;
  });
}

base::Result<std::optional<Loadout>> dbStorage::getLoadoutHelper(const std::string& searchSql,
                                                                  const std::vector<std::string>& args) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::optional<Loadout>> {
    SQLite::Statement q(c, profileQuery(searchSql));
    for (size_t i = 0; i < args.size(); ++i) q.bind(static_cast<int>(i) + 1, args[i]);
    std::optional<Loadout> out;
    while (q.executeStep()) {
      const bool fresh = !out;
      if (fresh) out.emplace();
      if (auto st = scanLoadoutRow(q, *out, fresh); !st) return base::Fail(st.error());
    }
    return out;
  });
}

base::Result<std::optional<Loadout>> dbStorage::getLoadout(const std::string& id) {
  return getLoadoutHelper("SELECT ?1", {id});
}

base::Result<std::optional<Loadout>> dbStorage::getLoadoutForGame(const std::string& uid) {
  return getLoadoutHelper("SELECT loadout_id FROM loadouts_bindings WHERE binding_type = 'game' AND binding_value = ?1",
                          {uid});
}

base::Result<std::optional<Loadout>> dbStorage::getLoadoutForCustomBinding(const std::string& value) {
  return getLoadoutHelper(
      "SELECT loadout_id FROM loadouts_bindings WHERE binding_type = 'custom' AND binding_value = ?1", {value});
}

base::Result<std::optional<Loadout>> dbStorage::getLoadoutForShortcut(int64_t index) {
  return getLoadoutHelper("SELECT loadout_id FROM loadouts_shortcut_bindings WHERE shortcut_index = CAST(?1 AS INTEGER)",
                          {std::to_string(index)});
}

base::Result<std::optional<Loadout>> dbStorage::getActiveLoadout() {
  return getLoadoutHelper(latestDeployedSearch("last_deploy_time"), {});
}

base::Result<std::string> dbStorage::getActiveLoadoutId() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, latestDeployedSearch("last_deploy_time"));
    return q.executeStep() ? q.getColumn(0).getString() : std::string();
  });
}

base::Result<std::optional<Loadout>> dbStorage::getLastManuallyDeployedLoadout() {
  return getLoadoutHelper(latestDeployedSearch("last_manual_deploy_time"), {});
}

base::Status dbStorage::updateLoadoutDeployTime(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE loadouts SET last_deploy_time = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = ?");
    q.bind(1, id);
    q.exec();
  });
}

base::Status dbStorage::updateLoadoutDeployAndManualDeployTime(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "UPDATE loadouts SET last_deploy_time = strftime('%Y-%m-%d %H:%M:%f', 'now'), "
                        "last_manual_deploy_time = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = ?");
    q.bind(1, id);
    q.exec();
  });
}

base::Status dbStorage::updateLoadoutName(const std::string& id, const std::string& name) {
  auto st = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE loadouts SET name = ? WHERE id = ?");
    q.bind(1, name);
    q.bind(2, id);
    q.exec();
  });
  if (!st) return base::Fail(wrapConflictError(st.error()));
  return {};
}

base::Result<std::vector<std::string>> dbStorage::deleteConfigFromAllLoadouts(const LoadoutsConfig& config) {
  std::vector<std::string> ids;
  auto st = db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    constexpr const char* kWhere = " WHERE config_type = ? AND config_metadata = ? AND config_id = ?";
    SQLite::Statement sel(c, std::string("SELECT DISTINCT loadout_id FROM loadouts_configs") + kWhere);
    SQLite::Statement del(c, std::string("DELETE FROM loadouts_configs") + kWhere);
    for (SQLite::Statement* q : {&sel, &del}) {
      q->bind(1, config.ConfigType);
      q->bind(2, config.ConfigMetadata);
      q->bind(3, config.ConfigId);
    }
    while (sel.executeStep()) ids.push_back(sel.getColumn(0).getString());
    del.exec();
    return {};
  });
  if (!st) return base::Fail(st.error());
  return ids;
}

base::Result<int64_t> dbStorage::getLoadoutsCount() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT COUNT(*) FROM loadouts");
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

base::Result<int64_t> dbStorage::getCustomLoadoutsCount() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT COUNT(*) FROM loadouts_bindings WHERE binding_type = 'custom'");
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

base::Result<std::vector<ShortcutMapping>> dbStorage::getShortcutMappings() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT shortcut_index, loadout_id FROM loadouts_shortcut_bindings");
    std::vector<ShortcutMapping> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString()});
    return out;
  });
}

base::Status dbStorage::updateShortcutMapping(int64_t index, const std::string& loadoutId) {
  auto changed = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE loadouts_shortcut_bindings SET loadout_id = ? WHERE shortcut_index = ?");
    q.bind(1, loadoutId);
    q.bind(2, static_cast<int64_t>(index));
    return q.exec();
  });
  if (!changed) return base::Fail(changed.error());
  if (*changed == 0) return base::Fail(base::Sprintf("shortcut index %d not found", index));
  return {};
}

base::Result<int64_t> dbStorage::getShortcutForLoadout(const std::string& loadoutId) {
  return db_->Run([&](SQLite::Database& c) -> int64_t {
    SQLite::Statement q(c, "SELECT shortcut_index FROM loadouts_shortcut_bindings WHERE loadout_id = ? ORDER BY rowid LIMIT 1");
    q.bind(1, loadoutId);
    return q.executeStep() ? q.getColumn(0).getInt64() : -1;
  });
}

}  // namespace tova::loadouts
