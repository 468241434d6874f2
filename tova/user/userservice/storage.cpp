// The user service's table storages.
#include "tova/user/userservice/storage.h"

#include <SQLiteCpp/Statement.h>

#include "lib/base/format.h"
#include "tova/db/db.h"

namespace tova::user::userservice {
namespace {

constexpr std::string_view kUserColumns =
    "uuid, name, email, avatar_small_url, username, discriminator, is_username_changed, verified_at, created_at, "
    "updated_at, login_skipped_at";

std::string Text(SQLite::Statement& st, const char* column) {
  auto c = st.getColumn(column);
  return c.isNull() ? std::string() : c.getString();
}

base::Time TimeColumn(SQLite::Statement& st, const char* column) {
  auto t = ParseDBTime(Text(st, column));
  return t ? *t : base::Time{};
}

User ReadUser(SQLite::Statement& st) {
  User u;
  u.ID = st.getColumn("id").getInt64();
  u.UUID = Text(st, "uuid");
  u.Name = Text(st, "name");
  u.Username = Text(st, "username");
  u.Discriminator = Text(st, "discriminator");
  u.IsUsernameChanged = st.getColumn("is_username_changed").getInt64() != 0;
  u.AvatarSmallURL = Text(st, "avatar_small_url");
  u.Email = Text(st, "email");
  u.IsCurrent = st.getColumn("is_current").getInt64() != 0;
  u.VerifiedAt = TimeColumn(st, "verified_at");
  u.CreatedAt = TimeColumn(st, "created_at");
  u.UpdatedAt = TimeColumn(st, "updated_at");
  u.LoginSkippedAt = TimeColumn(st, "login_skipped_at");
  return u;
}

void BindUser(SQLite::Statement& st, const User& u) {
  st.bind(1, u.UUID);
  st.bind(2, u.Name);
  st.bind(3, u.Email);
  st.bind(4, u.AvatarSmallURL);
  st.bind(5, u.Username);
  st.bind(6, u.Discriminator);
  st.bind(7, u.IsUsernameChanged ? 1 : 0);
  st.bind(8, FormatDBTime(u.VerifiedAt));
  st.bind(9, FormatDBTime(u.CreatedAt));
  st.bind(10, FormatDBTime(u.UpdatedAt));
  st.bind(11, FormatDBTime(u.LoginSkippedAt));
}

std::string TokenAAD(std::string_view column, int64_t userID) {
  return sealing::AssociatedData("user_tokens", column, std::to_string(userID));
}

std::string SettingAAD(int64_t userID, std::string_view key) {
  return sealing::AssociatedData("user_settings", "value", std::to_string(userID), key);
}

}  // namespace

std::string FormatDBTime(const base::Time& t) { return t.Format(base::kSQLTimestamp); }

base::Result<base::Time> ParseDBTime(std::string_view text) {
  if (text.empty()) return base::Time{};
  // What the database layer writes, then the other forms SQLite's own date functions give.
  for (std::string_view layout : {base::kSQLTimestamp, std::string_view("2006-01-02T15:04:05.999999999-07:00"),
                                  std::string_view("2006-01-02 15:04:05.999999999"),
                                  std::string_view("2006-01-02T15:04:05.999999999"), std::string_view("2006-01-02 15:04"),
                                  std::string_view("2006-01-02T15:04"), std::string_view("2006-01-02")}) {
    // The hub writes UTC: an offset of zero reads back as UTC.
    if (auto t = base::ParseTime(layout, text)) return t->Offset() == 0 ? t->UTC() : *t;
  }
  return base::Fail(base::Sprintf("cannot read %q as a time", text));
}

// ---- users -----------------------------------------------------------------------------------

base::Result<User> userDBStorage::where(Condition condition, const std::string& value) {
  const char* sql = nullptr;
  switch (condition) {
    case Condition::kIsCurrent: sql = "SELECT * FROM users WHERE is_current = ?"; break;
    case Condition::kUUID: sql = "SELECT * FROM users WHERE uuid = ?"; break;
    case Condition::kEmail: sql = "SELECT * FROM users WHERE email = ?"; break;
  }
  auto found = db_->Run([&](SQLite::Database& c) -> base::Result<User> {
    SQLite::Statement st(c, sql);
    if (condition == Condition::kIsCurrent) {
      st.bind(1, 1);
    } else {
      st.bind(1, value);
    }
    if (!st.executeStep()) return base::Fail(tova::db::ErrNoRows());
    return ReadUser(st);
  });
  return found;
}

base::Result<User> userDBStorage::current() { return where(Condition::kIsCurrent, {}); }
base::Result<User> userDBStorage::withUUID(const std::string& uuid) { return where(Condition::kUUID, uuid); }
base::Result<User> userDBStorage::withEmail(const std::string& email) { return where(Condition::kEmail, email); }

base::Status userDBStorage::setCurrent(const User& user) {
  if (user.ID == 0) return base::Fail(std::string(kErrNotInserted));
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "UPDATE users SET is_current = (CASE WHEN id = ? THEN 1 ELSE 0 END)");
    st.bind(1, user.ID);
    st.exec();
  });
}

base::Status userDBStorage::setLoginSkipped(const User& user, const base::Time& at) {
  if (user.ID == 0) return base::Fail(std::string(kErrNotInserted));
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "UPDATE users SET login_skipped_at = ? WHERE id = ?");
    st.bind(1, FormatDBTime(at));
    st.bind(2, user.ID);
    st.exec();
  });
}

base::Status userDBStorage::save(User& user) { return user.ID == 0 ? insert(user) : update(user); }

base::Status userDBStorage::insert(User& user) {
  if (user.ID != 0) return base::Fail(std::string(kErrAlreadyInserted));
  auto id = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, base::Sprintf("INSERT INTO users (%s) VALUES (?,?,?,?,?,?,?,?,?,?,?)", kUserColumns));
    BindUser(st, user);
    st.exec();
    return c.getLastInsertRowid();
  });
  if (!id) return base::Fail(id.error());
  user.ID = *id;
  return {};
}

base::Status userDBStorage::update(const User& user) {
  if (user.ID == 0) return base::Fail(std::string(kErrNotInserted));
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "UPDATE users SET uuid = ?, name = ?, email = ?, avatar_small_url = ?, username = ?, "
                         "discriminator = ?, is_username_changed = ?, verified_at = ?, created_at = ?, updated_at = ?, "
                         "login_skipped_at = ? WHERE id = ?");
    BindUser(st, user);
    st.bind(12, user.ID);
    st.exec();
  });
}

// ---- tokens ----------------------------------------------------------------------------------

base::Result<Token> tokenDBStorage::get(const User& user) {
  auto row = db_->Run([&](SQLite::Database& c) -> base::Result<Token> {
    SQLite::Statement st(c, "SELECT * FROM user_tokens WHERE user_id = ?");
    st.bind(1, user.ID);
    if (!st.executeStep()) return base::Fail(tova::db::ErrNoRows());
    Token t;
    t.UserID = st.getColumn("user_id").getInt64();
    t.AccessToken = Text(st, "access_token");
    t.RefreshToken = Text(st, "refresh_token");
    t.ExpiresIn = st.getColumn("expires_in").getInt64();
    t.ExpiresAt = TimeColumn(st, "expires_at");
    t.CreatedAt = TimeColumn(st, "created_at");
    t.UpdatedAt = TimeColumn(st, "updated_at");
    return t;
  });
  if (!row) return row;
  for (auto [column, value] : {std::pair{"access_token", &row->AccessToken}, std::pair{"refresh_token", &row->RefreshToken}}) {
    if (!sealing::IsSealed(*value)) continue;
    auto plain = sealer_->Unseal(*value, TokenAAD(column, row->UserID));
    if (!plain) {
      if (!warnedUnopened_.exchange(true)) {
        logger_->Warn("the stored token of user %d does not open; the user counts as logged out", user.ID);
      }
      return base::Fail(tova::db::ErrNoRows());
    }
    *value = std::move(*plain);
  }
  return row;
}

base::Status tokenDBStorage::Upsert(const Token& token) {
  auto access = sealer_->Seal(token.AccessToken, TokenAAD("access_token", token.UserID));
  if (!access) return base::Fail(access.error());
  auto refresh = sealer_->Seal(token.RefreshToken, TokenAAD("refresh_token", token.UserID));
  if (!refresh) return base::Fail(refresh.error());
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "INSERT INTO user_tokens (user_id, access_token, refresh_token, expires_in, expires_at, "
                         "created_at, updated_at) VALUES (?,?,?,?,?,?,?) ON CONFLICT(user_id) DO UPDATE SET "
                         "access_token = excluded.access_token, refresh_token = excluded.refresh_token, "
                         "expires_in = excluded.expires_in, expires_at = excluded.expires_at, "
                         "created_at = excluded.created_at, updated_at = excluded.updated_at");
    st.bind(1, token.UserID);
    st.bind(2, *access);
    st.bind(3, *refresh);
    st.bind(4, token.ExpiresIn);
    st.bind(5, FormatDBTime(token.ExpiresAt));
    st.bind(6, FormatDBTime(token.CreatedAt));
    st.bind(7, FormatDBTime(token.UpdatedAt));
    st.exec();
  });
}

base::Status tokenDBStorage::save(const User& user, Token& token) {
  token.UserID = user.ID;
  return Upsert(token);
}

base::Status tokenDBStorage::del(const User& user) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "DELETE FROM user_tokens WHERE user_id = ?");
    st.bind(1, user.ID);
    st.exec();
  });
}

base::Status tokenDBStorage::SealPlainRows() {
  auto ids = db_->Run([](SQLite::Database& c) {
    std::vector<int64_t> out;
    SQLite::Statement st(c,
                         "SELECT user_id FROM user_tokens WHERE substr(access_token, 1, 7) != 'enc:v1:' OR "
                         "substr(refresh_token, 1, 7) != 'enc:v1:'");
    while (st.executeStep()) out.push_back(st.getColumn(0).getInt64());
    return out;
  });
  if (!ids) return base::Fail(ids.error());
  for (int64_t id : *ids) {
    User owner;
    owner.ID = id;
    auto token = get(owner);  // reads plain values as they stand
    if (!token) continue;
    if (auto st = Upsert(*token); !st) return st;
  }
  return {};
}

// ---- application access ----------------------------------------------------------------------

base::Result<std::vector<std::string>> applicationAccessDBStorage::get(const User& user) {
  return db_->Run([&](SQLite::Database& c) {
    std::vector<std::string> out;
    SQLite::Statement st(c, "SELECT application FROM user_application_access WHERE user_id = ? ORDER BY application");
    st.bind(1, user.ID);
    while (st.executeStep()) out.push_back(st.getColumn(0).getString());
    return out;
  });
}

base::Status applicationAccessDBStorage::update(const User& user, const std::vector<std::string>& names) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    try {
      SQLite::Statement del(tx.Conn(), "DELETE FROM user_application_access WHERE user_id = ?");
      del.bind(1, user.ID);
      del.exec();
      if (names.empty()) return {};
      std::string sql = "INSERT INTO user_application_access (user_id, application) VALUES (?,?)";
      for (size_t i = 1; i < names.size(); ++i) sql += ",(?,?)";
      SQLite::Statement ins(tx.Conn(), sql);
      int at = 1;
      for (const auto& name : names) {
        ins.bind(at++, user.ID);
        ins.bind(at++, name);
      }
      ins.exec();
      return {};
    } catch (const SQLite::Exception& e) {
      return base::Fail(dbconfig::ErrorFrom(e));
    }
  });
}

base::Status applicationAccessDBStorage::del(const User& user) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "DELETE FROM user_application_access WHERE user_id = ?");
    st.bind(1, user.ID);
    st.exec();
  });
}

// ---- user settings ---------------------------------------------------------------------------

base::Result<std::string> userSettingsDBStorage::GetUserSetting(int64_t userID, const std::string& key) {
  auto value = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "SELECT value FROM user_settings WHERE user_id = ? and key = ?");
    st.bind(1, userID);
    st.bind(2, key);
    return st.executeStep() ? Text(st, "value") : std::string();
  });
  if (!value || !sealing::IsSealed(*value)) return value;
  auto plain = sealer_->Unseal(*value, SettingAAD(userID, key));
  if (!plain) {
    logger_->Warn("a stored setting of user %d does not open; it reads as not set", userID);
    return std::string();
  }
  return plain;
}

base::Status userSettingsDBStorage::SaveUserSetting(int64_t userID, const std::string& key, const std::string& value) {
  std::string stored = value;
  if (!value.empty()) {
    auto sealed = sealer_->Seal(value, SettingAAD(userID, key));
    if (!sealed) return base::Fail(sealed.error());
    stored = std::move(*sealed);
  }
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "INSERT OR REPLACE INTO user_settings (user_id, key, value) VALUES (?,?,?)");
    st.bind(1, userID);
    st.bind(2, key);
    st.bind(3, stored);
    st.exec();
  });
}

base::Status userSettingsDBStorage::DeleteUserSettings(int64_t userID, const std::string& key) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "DELETE FROM user_settings WHERE user_id = ? and key = ?");
    st.bind(1, userID);
    st.bind(2, key);
    st.exec();
  });
}

base::Status userSettingsDBStorage::SealPlainRows() {
  auto rows = db_->Run([](SQLite::Database& c) {
    std::vector<std::tuple<int64_t, std::string, std::string>> out;
    SQLite::Statement st(c, "SELECT user_id, key, value FROM user_settings WHERE value != '' AND substr(value, 1, 7) != 'enc:v1:'");
    while (st.executeStep()) out.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getString(), Text(st, "value"));
    return out;
  });
  if (!rows) return base::Fail(rows.error());
  for (const auto& [id, key, value] : *rows)
    if (auto st = SaveUserSetting(id, key, value); !st) return st;
  return {};
}

}  // namespace tova::user::userservice
