// The account's cloud tables: per-user cloud settings (`cloud_settings`) and each user's sync
// state (`cloud_sync_info`). The account sync and merge are their main users.
//
// Every function may be called from any task; each statement holds the connection for its own
// run only, so UpdateSyncInfo's read-then-write is not atomic (the account sync, its one caller,
// runs one request at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::db {

struct CloudSetting {
  std::string Key;
  std::string Value;
  bool operator==(const CloudSetting&) const = default;
  static base::JsonFields JsonDecl();
};

struct CloudSyncInfo {
  std::string LastSyncAt;
  std::string LastSyncErrorAt;
  std::string LastSyncErrorMsg;
  std::string CloudLastUpdatedAt;
  int64_t FullSync = 0;
  bool operator==(const CloudSyncInfo&) const = default;
  static base::JsonFields JsonDecl();
};

// ErrNoRows without the row.
base::Result<CloudSetting> GetCloudSetting(int64_t userId, std::string_view key);
base::Result<std::vector<CloudSetting>> GetCloudSettings(int64_t userId);
// A missing row changes nothing and is no error.
base::Status UpdateCloudSetting(int64_t userId, const CloudSetting& setting);
base::Status InsertCloudSetting(int64_t userId, const CloudSetting& setting);

struct SyncInfoLookup {
  CloudSyncInfo info;
  bool found = false;
};
// No row: an empty record, not found, no error. Failures are logged and returned.
base::Result<SyncInfoLookup> GetSyncInfo(int64_t userId);
// Inserts the user's row when there is none (or reading it failed), else updates the four state
// columns. The cloud time stamp is never written here: a new row starts with an empty one and an
// existing row keeps its own; `cloudLastUpdatedAt` is accepted for the callers' sake only.
base::Status UpdateSyncInfo(int64_t userId, std::string_view lastSyncAt, std::string_view lastSyncErrorAt,
                            std::string_view lastSyncErrorMsg, std::string_view cloudLastUpdatedAt, int64_t fullSync);
base::Status StoreCloudLastUpdatedAt(int64_t userId, std::string_view timestamp);
// Empties the cloud time stamp of every user.
base::Status ResetCloudLastUpdatedAt();

}  // namespace core::db
