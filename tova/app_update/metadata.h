// The release-check answer (AppUpdateMetadata) and its cache in the hub database
// (`app_update_metadata`, one row per storage key).
//
// The storage has no lock of its own: the self-update service serialises its use with its cache
// lock (checks write, update actions read).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/dbconfig/db.h"

namespace base {
class FormatState;
}

namespace tova::app_update {

struct AppUpdateMetadata {
  std::string ApplicationName;      // "application_name", stored as APP_NAME
  std::string Checksum;             // "checksum": MD5 hex, compared without case; CHECKSUM
  std::string PageURL;              // "page_url": not stored
  std::int64_t FileSize = 0;        // "file_size": after a check, the HEAD Content-Length; FILE_SIZE
  bool IsUpdateDownloadReady = false;  // carried only
  bool IsUpdateInstallReady = false;   // carried only
  bool IsUpdateDownloading = false;    // carried only
  std::string OSVersion;            // "platform_version"; OS_VERSION
  std::string Platform;             // "platform"; PLATFORM
  int FailureCount = 0;             // carried only
  std::string Type;                 // "type"; TYPE
  std::string Url;                  // "installer_url"; URL
  bool UpdateAvailable = false;     // "update_available"; UPDATE_AVAILABLE
  std::string Version;              // "version"; VERSION

  static base::JsonFields JsonDecl();
  bool operator==(const AppUpdateMetadata&) const = default;
};

// %v / %+v / %#v in the record's field order.
void FormatValue(base::FormatState& st, const AppUpdateMetadata& m);
std::string FormatTypeName(const AppUpdateMetadata*);

class metadataStorage {
 public:
  virtual ~metadataStorage() = default;
  virtual base::Status ClearDataFromStorage() = 0;
  // An empty table reads as the empty record without failure.
  virtual base::Result<AppUpdateMetadata> GetAppUpdateMetadata() = 0;
  // Replaces all nine rows in one transaction.
  virtual base::Status StoreAppUpdateMetadata(const AppUpdateMetadata& m) = 0;
};

class appUpdateDBStorage final : public metadataStorage {
 public:
  explicit appUpdateDBStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  base::Status ClearDataFromStorage() override;
  base::Result<AppUpdateMetadata> GetAppUpdateMetadata() override;
  base::Status StoreAppUpdateMetadata(const AppUpdateMetadata& m) override;

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::app_update
