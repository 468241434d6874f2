// The app key store over its table.
#include "tova/app_key_store/app_key_store.h"

#include <optional>

namespace tova::app_key_store {

base::JsonFields Entry::JsonDecl() {
  return {"Entry",
          {base::JsonField<&Entry::app>("app"), base::JsonField<&Entry::key>("key"),
           base::JsonField<&Entry::value>("value"), base::JsonField<&Entry::created_at>("created_at"),
           base::JsonField<&Entry::updated_at>("updated_at")}};
}

const base::Error& ErrPairNotFound() {
  static const base::Error err("app/key pair not found");
  return err;
}

const base::Error& ErrEmptyPair() {
  static const base::Error err("`app` and `key` must not be empty strings");
  return err;
}

const base::Error& ErrEmptyApp() {
  static const base::Error err("`app` must not be empty string");
  return err;
}

namespace {

Entry entryFrom(SQLite::Statement& q) {
  return Entry{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
               q.getColumn(3).getString(), q.getColumn(4).getString()};
}

constexpr const char* kSelectPair =
    "SELECT app, key, value, created_at, updated_at FROM app_keystore WHERE app = ? AND key = ?";

std::optional<Entry> readPair(SQLite::Database& c, const std::string& app, const std::string& key) {
  SQLite::Statement q(c, kSelectPair);
  q.bind(1, app);
  q.bind(2, key);
  if (!q.executeStep()) return std::nullopt;
  return entryFrom(q);
}

}  // namespace

Service::Service(std::shared_ptr<dbconfig::DB> db, Now now) : db_(std::move(db)), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::Time::Now(); };
}

base::Result<Entry> Service::GetAppKeyPair(const std::string& app, const std::string& key) const {
  if (app.empty() || key.empty()) return base::Fail(ErrEmptyPair());
  auto found = db_->Run([&](SQLite::Database& c) { return readPair(c, app, key); });
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Fail(ErrPairNotFound());
  return **found;
}

base::Result<std::vector<Entry>> Service::GetAllKeysForApp(const std::string& app) const {
  if (app.empty()) return base::Fail(ErrEmptyApp());
  return db_->Run([&](SQLite::Database& c) {
    std::vector<Entry> out;
    SQLite::Statement q(c, "SELECT app, key, value, created_at, updated_at FROM app_keystore WHERE app = ? ORDER BY rowid");
    q.bind(1, app);
    while (q.executeStep()) out.push_back(entryFrom(q));
    return out;
  });
}

base::Result<SetResult> Service::SetAppKey(const std::string& app, const std::string& key, const std::string& value) {
  if (app.empty() || key.empty()) return base::Fail(ErrEmptyPair());
  const std::string now = base::FormatRFC3339Nano(now_());
  SetResult result;
  auto st = db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    try {
      SQLite::Database& c = tx.Conn();
      // An existing pair makes the insert affect no row.
      SQLite::Statement ins(c,
                            "INSERT INTO app_keystore (app, key, value, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
                            "ON CONFLICT (app, key) DO NOTHING");
      ins.bind(1, app);
      ins.bind(2, key);
      ins.bind(3, value);
      ins.bind(4, now);
      ins.bind(5, now);
      result.created = ins.exec() > 0;
      if (!result.created) {
        SQLite::Statement up(c, "UPDATE app_keystore SET value = ?, updated_at = ? WHERE app = ? AND key = ?");
        up.bind(1, value);
        up.bind(2, now);
        up.bind(3, app);
        up.bind(4, key);
        up.exec();
      }
      auto stored = readPair(c, app, key);
      if (!stored) return base::Fail(ErrPairNotFound());
      result.entry = std::move(*stored);
      return {};
    } catch (const SQLite::Exception& e) {
      return base::Fail(dbconfig::ErrorFrom(e));
    }
  });
  if (!st) return base::Fail(st.error());
  return result;
}

base::Result<bool> Service::DeleteAppKey(const std::string& app, const std::string& key) {
  if (app.empty() || key.empty()) return base::Fail(ErrEmptyPair());
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM app_keystore WHERE app = ? AND key = ?");
    q.bind(1, app);
    q.bind(2, key);
    return q.exec() > 0;
  });
}

}  // namespace tova::app_key_store
