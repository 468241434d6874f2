// The user service's four storages over the hub database: user rows (users), one token per
// user (user_tokens), the applications an account may use (user_application_access) and
// per-user settings (user_settings). Each statement runs on the hub's one shared connection;
// only the access-list update is a transaction of its own.
//
// Secrets at rest: access and refresh tokens and non-empty settings values are sealed
// (shared/sealing), bound to their table, column, user id and key. A stored value that does
// not open reads as no row (logged out; a warning names only the user id); a value without the
// sealed form (written by an older hub) is read as it stands and sealed by SealPlainRows.
//
// Times are stored as "2006-01-02 15:04:05.999999999-07:00", the zero time as
// "0001-01-01 00:00:00+00:00".
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"
#include "shared/sealing/sealing.h"
#include "tova/logger/logger.h"
#include "tova/user/user.h"

namespace tova::user::userservice {

// The errors of the row-id rules.
inline constexpr std::string_view kErrAlreadyInserted = "cannot insert a user that has already been inserted";
inline constexpr std::string_view kErrNotInserted = "cannot update a user that has not been inserted";

// A time as stored, and back; NULL or empty text reads as the zero time.
std::string FormatDBTime(const base::Time& t);
base::Result<base::Time> ParseDBTime(std::string_view text);

class userStorage {
 public:
  virtual ~userStorage() = default;
  virtual base::Result<User> current() = 0;
  virtual base::Result<User> withUUID(const std::string& uuid) = 0;
  virtual base::Result<User> withEmail(const std::string& email) = 0;
  virtual base::Status setCurrent(const User& user) = 0;
  virtual base::Status setLoginSkipped(const User& user, const base::Time& at) = 0;
  // Insert when ID is 0 (ID is set to the new row id), else update.
  virtual base::Status save(User& user) = 0;
};

class tokenStorage {
 public:
  virtual ~tokenStorage() = default;
  virtual base::Result<Token> get(const User& user) = 0;
  // Sets the token's UserID; one row per user, overwritten whole.
  virtual base::Status save(const User& user, Token& token) = 0;
  virtual base::Status del(const User& user) = 0;
};

class applicationAccessStorage {
 public:
  virtual ~applicationAccessStorage() = default;
  virtual base::Result<std::vector<std::string>> get(const User& user) = 0;
  virtual base::Status update(const User& user, const std::vector<std::string>& names) = 0;
  virtual base::Status del(const User& user) = 0;
};

class userSettingsStorage {
 public:
  virtual ~userSettingsStorage() = default;
  // Empty text and no error for a pair never saved.
  virtual base::Result<std::string> GetUserSetting(int64_t userID, const std::string& key) = 0;
  virtual base::Status SaveUserSetting(int64_t userID, const std::string& key, const std::string& value) = 0;
  virtual base::Status DeleteUserSettings(int64_t userID, const std::string& key) = 0;
};

class userDBStorage final : public userStorage {
 public:
  explicit userDBStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  base::Result<User> current() override;
  base::Result<User> withUUID(const std::string& uuid) override;
  base::Result<User> withEmail(const std::string& email) override;
  base::Status setCurrent(const User& user) override;
  base::Status setLoginSkipped(const User& user, const base::Time& at) override;
  base::Status save(User& user) override;
  base::Status insert(User& user);
  base::Status update(const User& user);

 private:
  // The fixed conditions `where` accepts; values are always bound.
  enum class Condition { kIsCurrent, kUUID, kEmail };
  base::Result<User> where(Condition condition, const std::string& value);
  std::shared_ptr<dbconfig::DB> db_;
};

class tokenDBStorage final : public tokenStorage {
 public:
  tokenDBStorage(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<const sealing::Sealer> sealer,
                 std::shared_ptr<logger::Logger> logger)
      : db_(std::move(db)), sealer_(std::move(sealer)), logger_(std::move(logger)) {}
  base::Result<Token> get(const User& user) override;
  base::Status save(const User& user, Token& token) override;
  base::Status del(const User& user) override;
  // Seals every token row still stored in the clear.
  base::Status SealPlainRows();

 private:
  base::Status Upsert(const Token& token);
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<const sealing::Sealer> sealer_;
  std::shared_ptr<logger::Logger> logger_;
  // A token that does not open stays so (every read of the current user meets it): said once.
  std::atomic<bool> warnedUnopened_{false};
};

class applicationAccessDBStorage final : public applicationAccessStorage {
 public:
  explicit applicationAccessDBStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  base::Result<std::vector<std::string>> get(const User& user) override;
  base::Status update(const User& user, const std::vector<std::string>& names) override;
  base::Status del(const User& user) override;

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

class userSettingsDBStorage final : public userSettingsStorage {
 public:
  userSettingsDBStorage(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<const sealing::Sealer> sealer,
                        std::shared_ptr<logger::Logger> logger)
      : db_(std::move(db)), sealer_(std::move(sealer)), logger_(std::move(logger)) {}
  base::Result<std::string> GetUserSetting(int64_t userID, const std::string& key) override;
  base::Status SaveUserSetting(int64_t userID, const std::string& key, const std::string& value) override;
  base::Status DeleteUserSettings(int64_t userID, const std::string& key) override;
  // Seals every non-empty value still stored in the clear.
  base::Status SealPlainRows();

 private:
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<const sealing::Sealer> sealer_;
  std::shared_ptr<logger::Logger> logger_;
};

}  // namespace tova::user::userservice
