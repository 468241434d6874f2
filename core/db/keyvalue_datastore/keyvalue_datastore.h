// The application metadata in the core database's key/value table "application_metadata": the
// installation UUID, the application version, the release notes and the schema version.
//
// Stateless: every call reads the table anew. Safe from any task once the database is open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::db::keyvalue_datastore {

// The application information the client shows. Only Version, ReleaseNotes and GUID come from
// the metadata table; the application-metadata service fills the rest.
struct AppInfo {
  std::string Version;
  std::string ReleaseNotes;
  std::string GUID;
  std::vector<domains::DeviceMetadata> Devices;
  std::string DBEnv;
  bool IsPreRelease = false;
  bool IsReelmarkSupported = false;
  static base::JsonFields JsonDecl();
};

// Each reads one key; a key without a row gives its own error ("No UUID found", "No application
// version found", "No major schema version found", "No minor schema version found").
base::Result<std::string> GetAppUUID();
base::Result<std::string> GetAppVersion();
base::Result<std::string> GetSchemaMajorVersion();
base::Result<std::string> GetSchemaMinorVersion();
// "<major>.<minor>", or the first failing part's error.
base::Result<std::string> GetSchemaVersion();
// Store the installation UUID and the running version, replacing what was there.
base::Status SetAppUUID(std::string_view uuid);
base::Status SetAppVersion(std::string_view version);
// Version, release notes and GUID; absent keys leave their fields empty.
base::Result<AppInfo> GetAppInfo();

}  // namespace core::db::keyvalue_datastore
