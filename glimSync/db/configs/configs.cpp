// The configuration store's statements.
#include "glimSync/db/configs/configs.h"

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace glimSync::db::configs {

namespace {

using Stmt = Database::Stmt;

// Decode reads these columns by position, 0 for id up to 8 for config_json. Reordering or
// inserting a column here means changing its indexes too.
constexpr const char* kColumns =
    "id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, is_per_device, name, schema, "
    "config_json";
// Has no outer parentheses, so it may only be combined with further conditions through AND.
constexpr const char* kVisible = "is_deleted = 0 AND is_hidden_immutable = 0";
// A per-device config counts as active once at least one device assigned to it has a row in
// device_cache; whether that device is connected now plays no part. The parentheses around the OR
// keep conditions appended with AND applying to both of its branches.
constexpr const char* kActive =
    "is_deleted = 0 AND is_hidden_immutable = 0 AND (is_per_device = 0 OR id IN (SELECT p.config_id FROM "
    "config_per_device p JOIN device_cache d ON d.device_id = p.device_id))";

// The document first, then the columns over it.
base::Result<cfg::GlimSyncConfiguration> Decode(SQLite::Statement& q) {
  // Values in the columns win over the same fields in the JSON, because statements such as
  // setCurrent update the flags without touching the document.
  cfg::GlimSyncConfiguration c;
  std::string text = q.getColumn(8).getString();
  base::Status st = base::JsonUnmarshal(text, c);
  c.Id = q.getColumn(0).getString();
  c.IsCurrent = ColBool(q, 1);
  c.IsDeleted = ColBool(q, 2);
  c.IsHiddenImmutable = ColBool(q, 3);
  c.IsLastManuallyDeployed = ColBool(q, 4);
  c.IsPerDevice = ColBool(q, 5);
  c.Name = q.getColumn(6).getString();
  c.Schema = static_cast<uint64_t>(q.getColumn(7).getInt64());
  // Moved only after parsing, so callers get the stored text exactly as it was read, not a
  // re-encoded copy.
  c.RawConfigurationString = std::move(text);
  if (!st) return base::Fail(st.error());
  return c;
}

// One document that does not parse fails the whole list; no partial result is returned. No rows
// give an empty list.
base::Result<std::vector<cfg::GlimSyncConfiguration>> DecodeAll(SQLite::Statement& q) {
  std::vector<cfg::GlimSyncConfiguration> out;
  while (q.executeStep()) {
    auto c = Decode(q);
    if (!c) return base::Fail(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// The same three modes are spelled out in previewKeys and DecorateFrontendConfigWithPreviews, so a
// new mode has to be added in all three places.
bool IsMode(const std::string& m) { return m == "base" || m == "idle" || m == "reactive"; }

}  // namespace

service::service(std::shared_ptr<Database> db) : db_(std::move(db)) {}

base::Result<std::string> service::GetCurrentConfigId() {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::string> {
    // saveIn stores the flag as given without clearing other rows, so several configs can carry
    // it; ordering by id makes the choice repeatable.
    Stmt q(*db_, c, "SELECT id FROM configs WHERE is_current = 1 ORDER BY id LIMIT 1");
    if (!q->executeStep()) return base::Fail("No config is marked current");
    return q->getColumn(0).getString();
  });
}

base::Result<std::string> service::GetLastManuallyDeployedConfigId() {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::string> {
    Stmt q(*db_, c, "SELECT id FROM configs WHERE is_last_manually_deployed = 1 ORDER BY id LIMIT 1");
    if (!q->executeStep()) return base::Fail("No config is marked last manually deployed");
    return q->getColumn(0).getString();
  });
}

// Picks its row by the same rule as GetCurrentConfigId, but can also fail on a document that does
// not parse.
base::Result<cfg::GlimSyncConfiguration> service::GetCurrentConfig() {
  return db_->Run([&](SQLite::Database& c) -> base::Result<cfg::GlimSyncConfiguration> {
    Stmt q(*db_, c, base::Sprintf("SELECT %s FROM configs WHERE is_current = 1 ORDER BY id LIMIT 1", kColumns));
    if (!q->executeStep()) return base::Fail("No current config exists");
    return Decode(*q);
  });
}

base::Result<cfg::GlimSyncConfiguration> service::GetConfigById(const std::string& id, bool includeHidden,
                                                                bool includeDeleted) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<cfg::GlimSyncConfiguration> {
    std::string sql = base::Sprintf("SELECT %s FROM configs WHERE id = ?", kColumns);
    // A row filtered out by either flag gives the same "No config exists" error as an id that was
    // never stored.
    if (!includeHidden) sql += " AND is_hidden_immutable = 0";
    if (!includeDeleted) sql += " AND is_deleted = 0";
    Stmt q(*db_, c, sql);
    q->bind(1, id);
    if (!q->executeStep()) return base::Fail(base::Sprintf("No config exists with ID %s", id));
    return Decode(*q);
  });
}

base::Result<cfg::GlimSyncConfiguration> service::GetDefaultConfigData() {
  // Hidden rows are admitted, so the default config is found even when it is marked immutable; a
  // deleted one is not.
  return GetConfigById(std::string(kDefaultConfigId), true, false);
}

base::Result<std::vector<cfg::GlimSyncConfiguration>> service::GetActiveConfigs() {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, base::Sprintf("SELECT %s FROM configs WHERE %s", kColumns, kActive));
    return DecodeAll(*q);
  });
}

// Unlike GetActiveConfigs, this includes per-device configs whose devices have never been seen.
// Neither query sorts, so callers must not rely on the order.
base::Result<std::vector<cfg::GlimSyncConfiguration>> service::GetFullConfigs() {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, base::Sprintf("SELECT %s FROM configs WHERE %s", kColumns, kVisible));
    return DecodeAll(*q);
  });
}

base::Result<cfg::GlimSyncConfiguration> service::SetCurrentConfigById(const std::string& id) {
  return setCurrent(id, false);
}

base::Result<cfg::GlimSyncConfiguration> service::SetCurrentConfigAndLastManuallyDeployedById(const std::string& id) {
  return setCurrent(id, true);
}

// Marks the target first and clears the others second, in one transaction. If the id is unknown,
// deleted or hidden, the first update matches no row and the failure leaves the previous current
// config in place.
base::Result<cfg::GlimSyncConfiguration> service::setCurrent(const std::string& id, bool alsoManual) {
  // Set as soon as the body runs, which tells a transaction that never started from one that
  // failed later; only the former gets the "Unable to start" text.
  bool began = false;
  auto st = db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    began = true;
    {
      Stmt set(*db_, tx.Conn(),
               alsoManual ? base::Sprintf("UPDATE configs SET is_current = 1, is_last_manually_deployed = 1 WHERE id = ? AND %s", kVisible)
                          : base::Sprintf("UPDATE configs SET is_current = 1 WHERE id = ? AND %s", kVisible));
      set->bind(1, id);
      // SQLite counts matched rows even when the values stay the same, so choosing the config that
      // is already current succeeds.
      if (set->exec() == 0) return base::Fail(base::Sprintf("Could not set current config to ID %s: No rows updated", id));
    }
    // Without alsoManual the manual mark is left alone on every row, so the two marks can sit on
    // different configs: deploy A manually, then set B current, and A keeps the manual mark.
    Stmt clear(*db_, tx.Conn(),
               alsoManual ? "UPDATE configs SET is_current = 0, is_last_manually_deployed = 0 WHERE id != ?"
                          : "UPDATE configs SET is_current = 0 WHERE id != ?");
    clear->bind(1, id);
    clear->exec();
    return {};
  });
  if (!st) {
    if (!began) {
      return base::Fail(base::Sprintf(alsoManual ? "Unable to start transaction in current/last manual config update: %s"
                                                 : "Unable to start transaction in current config update: %s",
                                      st.error().Text()));
    }
    return base::Fail(st.error());
  }
  // Runs after the transaction has ended, as a separate read, so it returns the config that is
  // current at that moment.
  return GetCurrentConfig();
}

base::Status service::SaveConfig(const cfg::GlimSyncConfiguration& config) {
  return db_->Transaction([&](dbconfig::Tx& tx) { return saveIn(tx, config); });
}

// All configs share one transaction: if the third of five is refused, the first two are not kept
// either. An empty span succeeds without writing.
base::Status service::SaveConfigs(std::span<const cfg::GlimSyncConfiguration> configs) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    for (const auto& config : configs)
      if (auto st = saveIn(tx, config); !st) return st;
    return {};
  });
}

// Needs a transaction opened by the caller, so that the check, the write and the preview update
// stand or fall together.
base::Status service::saveIn(dbconfig::Tx& tx, const cfg::GlimSyncConfiguration& config) {
  auto json = base::JsonMarshal(config.Data);
  {
    Stmt q(*db_, tx.Conn(), "SELECT is_hidden_immutable, is_deleted FROM configs WHERE id = ?");
    q->bind(1, config.Id);
    // An id with no row passes as a new config. It may be stored as hidden or deleted right away,
    // and later saves of it are then refused.
    if (q->executeStep()) {
      if (ColBool(*q, 0)) return base::Fail(base::Sprintf("Config with ID %s is immutable and cannot be saved", config.Id));
      if (ColBool(*q, 1)) return base::Fail(base::Sprintf("Config with ID %s is deleted and cannot be saved", config.Id));
    }
  }
  // Checked only now, so a refusal for an immutable or deleted config takes precedence over an
  // encoding error.
  if (!json) return base::Fail(json.error());
  {
    // REPLACE removes an existing row before inserting, so a column left out of this list would
    // lose its stored value. The bind positions follow this list, whose order differs from
    // kColumns: here the manual flag is third.
    Stmt q(*db_, tx.Conn(),
           "INSERT OR REPLACE INTO configs (id, is_current, is_last_manually_deployed, is_deleted, is_hidden_immutable, "
           "is_per_device, name, schema, config_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q->bind(1, config.Id);
    q->bind(2, config.IsCurrent ? 1 : 0);
    q->bind(3, config.IsLastManuallyDeployed ? 1 : 0);
    q->bind(4, config.IsDeleted ? 1 : 0);
    q->bind(5, config.IsHiddenImmutable ? 1 : 0);
    q->bind(6, config.IsPerDevice ? 1 : 0);
    q->bind(7, config.Name);
    // SQLite integers are signed; the cast is reversed in Decode, so large values survive the
    // round trip.
    q->bind(8, static_cast<int64_t>(config.Schema));
    q->bind(9, *json);
    q->exec();
  }
  // Previews drawn from the old document stay stored but are now stale, which makes
  // GetUnpreviewedKeys list them again.
  Stmt q(*db_, tx.Conn(), "UPDATE config_previews SET is_up_to_date = 0 WHERE config_id = ?");
  q->bind(1, config.Id);
  q->exec();
  return {};
}

base::Status service::DeleteConfigById(const std::string& id) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    {
      Stmt count(*db_, tx.Conn(), base::Sprintf("SELECT COUNT(*) FROM configs WHERE %s", kActive));
      count->executeStep();
      // The count does not look at the id: with two active configs one can go, with one left every
      // delete is refused. Counting in the same transaction as the update keeps the number valid
      // until the row changes.
      if (count->getColumn(0).getInt64() == 1) return base::Fail("Cannot delete config when there is only one active config");
    }
    // Only the deleted flag changes; the row and its previews stay. An unknown id updates nothing
    // and still succeeds.
    Stmt q(*db_, tx.Conn(), "UPDATE configs SET is_deleted = 1 WHERE id = ?");
    q->bind(1, id);
    q->exec();
    return {};
  });
}

base::Result<std::string> service::GetNextConfigIdThatIsNotThisId(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::string> {
    // Takes the first other config by name, not the one following the given id: among A, B and C,
    // asking with B's id gives A, and asking with A's gives B.
    Stmt q(*db_, c, base::Sprintf("SELECT id FROM configs WHERE %s AND id != ? ORDER BY name LIMIT 1", kActive));
    q->bind(1, id);
    if (!q->executeStep()) return base::Fail(ErrNoRows());
    return q->getColumn(0).getString();
  });
}

base::Result<bool> service::DoesConfigExistWithName(const std::string& name) {
  return db_->Run([&](SQLite::Database& c) {
    // Names of deleted and hidden configs do not count as taken, while those of per-device configs
    // do, even if their devices are unknown.
    Stmt q(*db_, c, base::Sprintf("SELECT COUNT(*) FROM configs WHERE %s AND name = ?", kVisible));
    q->bind(1, name);
    q->executeStep();
    return q->getColumn(0).getInt64() > 0;
  });
}

// The frames are kept, so GetConfigPreview still returns them, with IsUpToDate false.
base::Status service::InvalidateAllPreviews() {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "UPDATE config_previews SET is_up_to_date = 0");
    q->exec();
  });
}

base::Result<std::optional<cfg::ConfigPreviewData>> service::GetConfigPreview(const cfg::ConfigPreviewKey& key) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<std::optional<cfg::ConfigPreviewData>> {
    Stmt q(*db_, c,
           "SELECT config_id, mode, is_up_to_date, frames_data_json FROM config_previews WHERE config_id = ? AND mode = ?");
    q->bind(1, key.ConfigId);
    q->bind(2, key.Mode);
    // A missing preview is a success holding an empty optional, which callers must tell apart from
    // an error.
    if (!q->executeStep()) return std::optional<cfg::ConfigPreviewData>();
    cfg::ConfigPreviewData p;
    if (auto st = base::JsonUnmarshal(q->getColumn(3).getString(), p); !st) return base::Fail(st.error());
    // The stored JSON holds only frame data, so identity, mode and freshness are filled in from
    // the columns after parsing.
    p.Mode = q->getColumn(1).getString();
    p.ConfigId = q->getColumn(0).getString();
    if (!IsMode(p.Mode)) return base::Fail(base::Sprintf("Invalid config mode for preview: %s (config ID %s)", p.Mode, p.ConfigId));
    p.IsUpToDate = ColBool(*q, 2);
    return std::optional<cfg::ConfigPreviewData>(std::move(p));
  });
}

base::Status service::SavePreview(const cfg::ConfigPreviewData& preview) {
  // Encoding happens before the database is used, so a failure here leaves the stored preview as
  // it was.
  cfg::ConfigPreviewFramesData frames{preview.FrameCount, preview.Frames, preview.DelayMs};
  auto json = base::JsonMarshal(frames);
  if (!json) return base::Fail(json.error());
  return db_->Run([&](SQLite::Database& c) {
    // The row is written as up to date whatever preview.IsUpToDate says.
    Stmt q(*db_, c,
           "INSERT OR REPLACE INTO config_previews (config_id, mode, is_up_to_date, frames_data_json) VALUES (?, ?, 1, ?)");
    q->bind(1, preview.ConfigId);
    q->bind(2, preview.Mode);
    q->bind(3, *json);
    q->exec();
  });
}

base::Result<std::vector<cfg::ConfigPreviewKey>> service::GetUnpreviewedKeys() { return previewKeys(true); }

base::Result<std::vector<cfg::ConfigPreviewKey>> service::GetAllPreviewKeys() { return previewKeys(false); }

// Builds one SELECT per mode and joins them, giving a key for each pair of visible config and
// mode. Two visible configs give six keys; if one of them has a fresh "base" preview, the
// unpreviewed list has five.
base::Result<std::vector<cfg::ConfigPreviewKey>> service::previewKeys(bool onlyUnpreviewed) {
  std::string sql;
  for (const char* mode : {"base", "idle", "reactive"}) {
    if (!sql.empty()) sql += " UNION ALL ";
    // The "c." prefix qualifies only the first column of kVisible; the second resolves because
    // configs is the sole table in this FROM.
    sql += base::Sprintf("SELECT c.id, '%s' FROM configs c WHERE c.%s", mode, kVisible);
    if (onlyUnpreviewed) {
      // A preview that was never made and one marked out of date both pass this test.
      sql += base::Sprintf(
          " AND NOT EXISTS (SELECT 1 FROM config_previews p WHERE p.config_id = c.id AND p.mode = '%s' AND "
          "p.is_up_to_date = 1)",
          mode);
    }
  }
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, sql);
    std::vector<cfg::ConfigPreviewKey> out;
    while (q->executeStep()) out.push_back({q->getColumn(0).getString(), q->getColumn(1).getString()});
    return out;
  });
}

base::Status service::DecorateFrontendConfigWithPreviews(cfg::ConfigurationDataForFrontend& view) {
  // Each slot is a pointer into the view, so copying the pair still writes to the caller's object.
  for (auto [mode, slot] : {std::pair{"base", &view.BasePreview}, std::pair{"idle", &view.IdlePreview},
                            std::pair{"reactive", &view.ReactivePreview}}) {
    auto p = GetConfigPreview({view.Id, mode});
    if (!p) return base::Fail(p.error());
    // A slot without a stored preview keeps what it held. If a later mode fails, slots filled
    // before it stay filled.
    if (*p) *slot = std::move(**p);
  }
  return {};
}

}  // namespace glimSync::db::configs
