/*
 * Reads and writes a user's settings through core::db. Saving and filling in defaults both look
 * the key up first and take ErrNoRows alone to mean that it is not set yet.
 */
#include "core/models/cloud_setting/cloud_setting.h"

#include "core/db/db.h"
#include "lib/base/log.h"

namespace core::models::cloud_setting {

std::pair<std::map<std::string, std::string>, base::Status> GetCloudSettings(std::int64_t userId) {
  std::map<std::string, std::string> out;
  auto rows = core::db::GetCloudSettings(userId);
  if (!rows) return {std::move(out), std::unexpected(rows.error())};
  // Should two rows share a key, the later one wins.
  for (auto& row : *rows) out[row.Key] = std::move(row.Value);
  return {std::move(out), {}};
}

base::Status SaveCloudSetting(std::int64_t userId, const CloudSetting& setting) {
  auto existing = core::db::GetCloudSetting(userId, setting.Key);
  if (existing) return core::db::UpdateCloudSetting(userId, setting);
  // Any other error leaves open whether the row exists, so inserting now could add a second one;
  // the error goes back to the caller instead.
  if (!existing.error().Is(core::db::ErrNoRows())) return std::unexpected(existing.error());
  return core::db::InsertCloudSetting(userId, setting);
}

void PopulateDefaultCloudSettings(std::int64_t userId) {
  auto existing = core::db::GetCloudSetting(userId, kAutoSyncKey);
  if (existing) return;
  // A read that failed for another reason may hide a stored value: leave it alone.
  if (!existing.error().Is(core::db::ErrNoRows())) {
    base::LogError("Error reading cloud setting %s for user %d: %s", kAutoSyncKey, userId, existing.error());
    return;
  }
  if (auto st = core::db::InsertCloudSetting(userId, {kAutoSyncKey, "true"}); !st) {
    base::LogDebug("Error inserting default cloud setting %s: %s", kAutoSyncKey, st.error());
  }
}

}  // namespace core::models::cloud_setting
