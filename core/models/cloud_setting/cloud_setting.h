// The user's cloud settings (table `cloud_settings`): key/value text pairs per user, such as
// "AUTO_SYNC", the automatic cloud synchronisation switch. Package-level operations over the core
// database; safe from any task (each statement holds the connection for its own run only, so a
// save's read-then-write is not atomic).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/db/cloud.h"
#include "lib/base/error.h"

namespace core::models::cloud_setting {

using CloudSetting = core::db::CloudSetting;

inline constexpr const char* kAutoSyncKey = "AUTO_SYNC";

// Every setting of the user by key; a database error comes beside what was read before it.
std::pair<std::map<std::string, std::string>, base::Status> GetCloudSettings(std::int64_t userId);
// Updates the user's row with that key, or inserts one when the user has none.
base::Status SaveCloudSetting(std::int64_t userId, const CloudSetting& setting);
// Inserts "AUTO_SYNC" = "true" when the user has no such row; an existing value is never
// touched. A failed insert is ignored (logged).
void PopulateDefaultCloudSettings(std::int64_t userId);

}  // namespace core::models::cloud_setting
