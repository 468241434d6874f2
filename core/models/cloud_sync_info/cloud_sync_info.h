// The user's cloud synchronisation status (table `cloud_sync_info`, one row per user), as a
// package-level operation and through the interface the UI handlers take. Stateless.
#pragma once

#include <cstdint>

#include "core/db/cloud.h"
#include "lib/base/error.h"

namespace core::models::cloud_sync_info {

using CloudSyncInfo = core::db::CloudSyncInfo;

struct SyncInfoResult {
  CloudSyncInfo info;
  bool found = false;
  base::Status status;
};

// The user's row. A user without one gets an empty record, found false and no error; a failed
// read also answers found false, with the error.
SyncInfoResult FindSyncInfoByUserId(std::int64_t userId);

class ICloudSyncInfoModel {
 public:
  virtual ~ICloudSyncInfoModel() = default;
  virtual SyncInfoResult FindSyncInfoByUserId(std::int64_t userId) = 0;
};

class CloudSyncInfoModel final : public ICloudSyncInfoModel {
 public:
  SyncInfoResult FindSyncInfoByUserId(std::int64_t userId) override {
    return cloud_sync_info::FindSyncInfoByUserId(userId);
  }
};

}  // namespace core::models::cloud_sync_info
