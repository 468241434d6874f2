#include "core/db/keyvalue_datastore/keyvalue_datastore.h"

#include <array>
#include <string_view>

#include "core/db/db.h"

namespace core::db::keyvalue_datastore {

base::JsonFields AppInfo::JsonDecl() {
  return {"AppInfo",
          {base::JsonField<&AppInfo::Version>("version"), base::JsonField<&AppInfo::ReleaseNotes>("release_notes"),
           base::JsonField<&AppInfo::GUID>("guid"), base::JsonField<&AppInfo::Devices>("device_metadata"),
           base::JsonField<&AppInfo::DBEnv>("db_env"), base::JsonField<&AppInfo::IsPreRelease>("is_pre_release"),
           base::JsonField<&AppInfo::IsReelmarkSupported>("is_reelmark_supported")}};
}

namespace {

constexpr std::string_view kTable = "application_metadata";

// Whether a key is absent is told by the row, not by its value: a stored empty text is a value.
base::Result<std::string> Read(std::string_view key, std::string_view absent) {
  auto table = NewKeyValueTable(kTable);
  if (!table) return base::Fail(table.error());
  auto got = (*table)->GetStringValue(key);
  if (!got) return base::Fail(got.error());
  if (!got->found) return base::Fail(std::string(absent));
  return got->value;
}

base::Status Write(std::string_view key, std::string_view value) {
  auto table = NewKeyValueTable(kTable);
  if (!table) return base::Fail(table.error());
  return (*table)->SetStringValue(key, value);
}

}  // namespace

base::Status SetAppUUID(std::string_view uuid) { return Write("UUID", uuid); }
base::Status SetAppVersion(std::string_view version) { return Write("VERSION", version); }

base::Result<std::string> GetAppUUID() { return Read("UUID", "No UUID found"); }
base::Result<std::string> GetAppVersion() { return Read("VERSION", "No application version found"); }
base::Result<std::string> GetSchemaMajorVersion() { return Read("SCHEMA_VERSION_MAJOR", "No major schema version found"); }
base::Result<std::string> GetSchemaMinorVersion() { return Read("SCHEMA_VERSION_MINOR", "No minor schema version found"); }

base::Result<std::string> GetSchemaVersion() {
  auto major = GetSchemaMajorVersion();
  if (!major) return base::Fail(major.error());
  auto minor = GetSchemaMinorVersion();
  if (!minor) return base::Fail(minor.error());
  return *major + "." + *minor;
}

base::Result<AppInfo> GetAppInfo() {
  auto table = NewKeyValueTable(kTable);
  if (!table) return base::Fail(table.error());
  static const std::array<std::string, 3> keys = {"VERSION", "RELEASE_NOTES", "UUID"};
  auto values = (*table)->GetMultipleStringValues(keys);
  if (!values) return base::Fail(values.error());
  AppInfo info;
  if (auto it = values->find("VERSION"); it != values->end()) info.Version = it->second;
  if (auto it = values->find("RELEASE_NOTES"); it != values->end()) info.ReleaseNotes = it->second;
  if (auto it = values->find("UUID"); it != values->end()) info.GUID = it->second;
  return info;
}

}  // namespace core::db::keyvalue_datastore
