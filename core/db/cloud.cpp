// `cloud_settings` and `cloud_sync_info` statements.
#include "core/db/cloud.h"

#include <SQLiteCpp/Statement.h>

#include "core/db/db.h"
#include "lib/base/log.h"

namespace core::db {

base::JsonFields CloudSetting::JsonDecl() {
  using T = CloudSetting;
  return {"CloudSetting", {base::JsonField<&T::Key>("key"), base::JsonField<&T::Value>("value")}};
}

base::JsonFields CloudSyncInfo::JsonDecl() {
  using T = CloudSyncInfo;
  return {"CloudSyncInfo",
          {base::JsonField<&T::LastSyncAt>("last_sync_at"), base::JsonField<&T::LastSyncErrorAt>("last_sync_error_at"),
           base::JsonField<&T::LastSyncErrorMsg>("last_sync_error_msg"),
           base::JsonField<&T::CloudLastUpdatedAt>("cloud_last_updated_at"), base::JsonField<&T::FullSync>("full_sync")}};
}

namespace {

base::Result<CloudSetting> transformToCloudSetting(SQLite::Statement& row) {
  return CloudSetting{row.getColumn(0).getString(), row.getColumn(1).getString()};
}

// A new row always starts with an empty cloud time stamp; the argument is not used.
base::Result<int64_t> insertSyncInfo(int64_t userId, std::string_view lastSyncAt, std::string_view lastSyncErrorAt,
                                     std::string_view lastSyncErrorMsg, std::string_view /*cloudLastUpdatedAt*/,
                                     int64_t fullSync) {
  return Insert(
      "Insert into cloud_sync_info(last_sync_at,last_sync_error_msg,last_sync_error_at, full_sync "
      ",user_id,cloud_last_updated_at) values(?,?,?,?,?,'')",
      Params(lastSyncAt, lastSyncErrorMsg, lastSyncErrorAt, fullSync, userId));
}

}  // namespace

base::Result<CloudSetting> GetCloudSetting(int64_t userId, std::string_view key) {
  CloudSetting s;
  auto st = QueryRow("select key, value from cloud_settings where user_id = ? and key = ?", Params(userId, key),
                     {&s.Key, &s.Value});
  if (!st) return base::Fail(st.error());
  return s;
}

base::Result<std::vector<CloudSetting>> GetCloudSettings(int64_t userId) {
  return QueryRows<CloudSetting>("select key, value from cloud_settings where user_id = ? ", Params(userId),
                                 transformToCloudSetting);
}

base::Status UpdateCloudSetting(int64_t userId, const CloudSetting& setting) {
  return UpdateQuery("update cloud_settings set value = ? where user_id = ? and key = ?",
                     Params(setting.Value, userId, setting.Key));
}

base::Status InsertCloudSetting(int64_t userId, const CloudSetting& setting) {
  auto id = Insert("insert into cloud_settings(key, value, user_id) values(?,?,?)",
                   Params(setting.Key, setting.Value, userId));
  if (!id) return base::Fail(id.error());
  return {};
}

base::Result<SyncInfoLookup> GetSyncInfo(int64_t userId) {
  int64_t count = 0;
  auto st = QueryRow("select count(*) from cloud_sync_info where user_id = ?", Params(userId), {&count});
  if (!st) {
    base::LogError("GetSyncInfo: error counting sync info for user %v: %v", userId, st.error());
    return base::Fail(st.error());
  }
  if (count == 0) {
    base::LogInfo("GetSyncInfo: received 0 rows of sync info for user %v", userId);
    return SyncInfoLookup{};
  }
  SyncInfoLookup out;
  out.found = true;
  CloudSyncInfo& i = out.info;
  st = QueryRow(
      "select last_sync_at, last_sync_error_msg, last_sync_error_at, full_sync, cloud_last_updated_at from "
      "cloud_sync_info where user_id = ?",
      Params(userId), {&i.LastSyncAt, &i.LastSyncErrorMsg, &i.LastSyncErrorAt, &i.FullSync, &i.CloudLastUpdatedAt});
  if (!st) {
    base::LogError("GetSyncInfo: error selecting sync info for user %v: %v", userId, st.error());
    return base::Fail(st.error());
  }
  return out;
}

base::Status UpdateSyncInfo(int64_t userId, std::string_view lastSyncAt, std::string_view lastSyncErrorAt,
                            std::string_view lastSyncErrorMsg, std::string_view cloudLastUpdatedAt, int64_t fullSync) {
  auto current = GetSyncInfo(userId);
  if (!current || !current->found) {
    auto id = insertSyncInfo(userId, lastSyncAt, lastSyncErrorAt, lastSyncErrorMsg, cloudLastUpdatedAt, fullSync);
    if (!id) {
      base::LogError("UpdateSyncInfo: error inserting sync info for user %v: %v", userId, id.error());
      return base::Fail(id.error());
    }
    return {};
  }
  auto st = UpdateQuery(
      "update cloud_sync_info set last_sync_at = ?, last_sync_error_msg = ?, last_sync_error_at = ?, full_sync = ? "
      "where user_id = ?",
      Params(lastSyncAt, lastSyncErrorMsg, lastSyncErrorAt, fullSync, userId));
  if (!st) {
    base::LogError("UpdateSyncInfo: error updating sync info for user %v: %v", userId, st.error());
    return st;
  }
  return {};
}

base::Status StoreCloudLastUpdatedAt(int64_t userId, std::string_view timestamp) {
  auto st = UpdateQuery("update cloud_sync_info set cloud_last_updated_at = ? where user_id = ?", Params(timestamp, userId));
  if (!st) {
    base::LogError("StoreCloudLastUpdatedAt: error updating cloud last updated at for user %v: %v", userId, st.error());
  }
  return st;
}

base::Status ResetCloudLastUpdatedAt() {
  auto st = UpdateQuery("update cloud_sync_info set cloud_last_updated_at = ''", {});
  if (!st) base::LogError("ResetCloudLastUpdatedAt: error resetting cloud last updated at: %v", st.error());
  return st;
}

}  // namespace core::db
