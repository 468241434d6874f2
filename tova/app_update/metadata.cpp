// The release-check record, its JSON form and its rows in `app_update_metadata`.
#include "tova/app_update/metadata.h"

#include <SQLiteCpp/Statement.h>

#include <charconv>
#include <map>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace tova::app_update {

base::JsonFields AppUpdateMetadata::JsonDecl() {
  using T = AppUpdateMetadata;
  return {"AppUpdateMetadata",
          {base::JsonField<&T::ApplicationName>("application_name"), base::JsonField<&T::Checksum>("checksum"),
           base::JsonField<&T::PageURL>("page_url"), base::JsonField<&T::FileSize>("file_size"),
           base::JsonField<&T::IsUpdateDownloadReady>("is_update_download_ready"),
           base::JsonField<&T::IsUpdateInstallReady>("is_update_install_ready"),
           base::JsonField<&T::IsUpdateDownloading>("is_update_downloading"),
           base::JsonField<&T::OSVersion>("platform_version"), base::JsonField<&T::Platform>("platform"),
           base::JsonField<&T::FailureCount>("failure_count"), base::JsonField<&T::Type>("type"),
           base::JsonField<&T::Url>("installer_url"), base::JsonField<&T::UpdateAvailable>("update_available"),
           base::JsonField<&T::Version>("version")}};
}

void FormatValue(base::FormatState& st, const AppUpdateMetadata& m) {
  base::FormatRecord(st, "app_update.AppUpdateMetadata", "ApplicationName", m.ApplicationName, "Checksum", m.Checksum,
                     "PageURL", m.PageURL, "FileSize", m.FileSize, "IsUpdateDownloadReady", m.IsUpdateDownloadReady,
                     "IsUpdateInstallReady", m.IsUpdateInstallReady, "IsUpdateDownloading", m.IsUpdateDownloading,
                     "OSVersion", m.OSVersion, "Platform", m.Platform, "FailureCount", m.FailureCount, "Type", m.Type,
                     "Url", m.Url, "UpdateAvailable", m.UpdateAvailable, "Version", m.Version);
}

std::string FormatTypeName(const AppUpdateMetadata*) { return "app_update.AppUpdateMetadata"; }

namespace {

// The texts a boolean's decimal parser accepts; anything else is false.
bool ParseStoredBool(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

std::int64_t ParseStoredSize(const std::string& v) {
  std::int64_t out = 0;
  const char* begin = v.data();
  const char* end = v.data() + v.size();
  if (!v.empty() && *begin == '+') ++begin;  // a leading plus sign parses, as with strconv
  auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec != std::errc() || ptr != end || begin == end) return 0;
  return out;
}

}  // namespace

base::Status appUpdateDBStorage::ClearDataFromStorage() { return db_->Exec("DELETE from app_update_metadata"); }

base::Result<AppUpdateMetadata> appUpdateDBStorage::GetAppUpdateMetadata() {
  auto rows = db_->Run([](SQLite::Database& c) {
    std::map<std::string, std::string> out;
    SQLite::Statement st(c, "SELECT key, value from app_update_metadata");
    while (st.executeStep()) {
      // A row whose columns are not text is skipped.
      if (st.getColumn(0).isNull() || st.getColumn(1).isNull()) continue;
      out[st.getColumn(0).getString()] = st.getColumn(1).getString();
    }
    return out;
  });
  if (!rows) {
    base::LogDebug("Error while querying app update metadata: %v", rows.error());
    return base::Fail(rows.error());
  }
  AppUpdateMetadata m;
  for (const auto& [key, value] : *rows) {
    if (key == "URL") m.Url = value;
    else if (key == "TYPE") m.Type = value;
    else if (key == "VERSION") m.Version = value;
    else if (key == "APP_NAME") m.ApplicationName = value;
    else if (key == "CHECKSUM") m.Checksum = value;
    else if (key == "PLATFORM") m.Platform = value;
    else if (key == "OS_VERSION") m.OSVersion = value;
    else if (key == "FILE_SIZE") m.FileSize = ParseStoredSize(value);
    else if (key == "UPDATE_AVAILABLE") m.UpdateAvailable = ParseStoredBool(value);
  }
  return m;
}

base::Status appUpdateDBStorage::StoreAppUpdateMetadata(const AppUpdateMetadata& m) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"VERSION", m.Version},
      {"TYPE", m.Type},
      {"URL", m.Url},
      {"CHECKSUM", m.Checksum},
      {"PLATFORM", m.Platform},
      {"OS_VERSION", m.OSVersion},
      {"UPDATE_AVAILABLE", m.UpdateAvailable ? "true" : "false"},
      {"FILE_SIZE", std::to_string(m.FileSize)},
      {"APP_NAME", m.ApplicationName},
  };
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Statement st(tx.Conn(), "INSERT OR REPLACE INTO app_update_metadata(key, value) values (?, ?)");
    for (const auto& [key, value] : rows) {
      st.reset();
      st.bind(1, key);
      st.bind(2, value);
      st.exec();
    }
    return {};
  });
}

}  // namespace tova::app_update
