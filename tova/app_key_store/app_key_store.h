// The app key store: key/value pairs kept per client application in `app_keystore`, one row a
// (`app`, `key`) pair. Times are RFC 3339 texts with nanoseconds, written from the store's
// clock. Safe from any task: a write and its read-back run in one transaction.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"

namespace tova::app_key_store {

struct Entry {
  std::string app;
  std::string key;
  std::string value;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Entry&) const = default;
  static base::JsonFields JsonDecl();
};

struct SetResult {
  Entry entry;
  bool created = false;  // true only when the pair was new
};

// What a read of an absent pair fails with, and the two validation errors (compare with Is).
const base::Error& ErrPairNotFound();
const base::Error& ErrEmptyPair();  // "`app` and `key` must not be empty strings"
const base::Error& ErrEmptyApp();   // "`app` must not be empty string"

class Service {
 public:
  using Now = std::function<base::Time()>;
  explicit Service(std::shared_ptr<dbconfig::DB> db, Now now = {});

  base::Result<Entry> GetAppKeyPair(const std::string& app, const std::string& key) const;
  // In table order; empty when the app has none.
  base::Result<std::vector<Entry>> GetAllKeysForApp(const std::string& app) const;
  // A new pair is inserted; an existing one gets the value and a new `updated_at`.
  base::Result<SetResult> SetAppKey(const std::string& app, const std::string& key, const std::string& value);
  // Whether a row was deleted.
  base::Result<bool> DeleteAppKey(const std::string& app, const std::string& key);

 private:
  std::shared_ptr<dbconfig::DB> db_;
  Now now_;
};

}  // namespace tova::app_key_store
