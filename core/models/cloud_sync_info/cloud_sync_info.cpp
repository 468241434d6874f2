#include "core/models/cloud_sync_info/cloud_sync_info.h"

namespace core::models::cloud_sync_info {

SyncInfoResult FindSyncInfoByUserId(std::int64_t userId) {
  auto lookup = core::db::GetSyncInfo(userId);
  if (!lookup) return {{}, false, std::unexpected(lookup.error())};
  return {std::move(lookup->info), lookup->found, {}};
}

}  // namespace core::models::cloud_sync_info
