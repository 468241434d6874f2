// Version and identity files.
#include "core/utils/version/version.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "lib/base/atomic_file.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/ioutils/ioutils.h"

namespace core::utils::version {

namespace {

// JsonDecl ties the JSON key to the member, so the key string has to match version.json even if
// the member is renamed.
struct VersionFile {
  std::string firmware_version;
  static base::JsonFields JsonDecl() {
    return {"VersionFile", {base::JsonField<&VersionFile::firmware_version>("firmware_version")}};
  }
};

// stat follows symbolic links, so a link to a folder counts as one. Any stat failure, such as a
// missing path, gives false.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::mutex gModelMu;  // guards gModel
// Null until the first versionUtilsModel call, or after a null has been set.
std::shared_ptr<IVersionUtils> gModel;

}  // namespace

base::Result<std::string> VersionUtils::AppVersion() {
  std::string v = config_->AppVersion();
  if (v.empty()) return base::Fail("AppVersion not available");
  return v;
}

std::string VersionUtils::GuidFilePath() const { return base::path::Join(config_->GuidPath(), "guid.json"); }

// Decoding goes into a map of strings, so {"guid":12} is a decoding error, while {"other":"x"}
// decodes and gives an empty string as a success.
base::Result<std::string> VersionUtils::GuidInfo() {
  auto text = ioutils::Default().ReadFile(GuidFilePath());
  if (!text) return base::Fail(text.error());
  std::map<std::string, std::string> values;
  if (auto st = base::JsonUnmarshal(*text, values); !st) return base::Fail(st.error());
  auto it = values.find("guid");
  return it == values.end() ? std::string() : it->second;
}

// The map holds the one key, so a save drops whatever other keys guid.json had.
base::Status VersionUtils::SaveGuidInfo(std::string_view guid) {
  std::map<std::string, std::string> values{{"guid", std::string(guid)}};
  auto text = base::JsonMarshal(values);
  if (!text) return base::Fail(text.error());
  return base::WriteFileAtomic(GuidFilePath(), *text, 0644);
}

// For product 4660 with beta opted in this gives firmware/beta/4660 if that is a folder, otherwise
// firmware/4660. The normal folder is returned unchecked, so callers must cope with one that does
// not exist.
std::string VersionUtils::FirmwareFolder(int64_t productId) const {
  std::string id = std::to_string(productId);
  std::string firmware = base::path::Join(config_->InstallDirPath(), "firmware");
  if (config_->IsOptedIntoBetaFirmware()) {
    std::string beta = base::path::Join(firmware, "beta", id);
    if (IsDir(beta)) return beta;
  }
  return base::path::Join(firmware, id);
}

std::string VersionUtils::FirmwareVersion(int64_t productId) {
  const std::string folder = FirmwareFolder(productId);
  // An installation without the device's firmware folder ships no update for it: nothing to
  // offer, not a fault. A folder without its version.json is one.
  if (!IsDir(folder)) {
    base::LogDebug("No firmware folder for product %d in this installation: no update to offer", productId);
    return {};
  }
  std::string path = base::path::Join(folder, "version.json");
  auto text = ioutils::Default().ReadFile(path);
  if (!text) {
    base::LogError("%v\r\n", text.error());
    return {};
  }
  VersionFile file;
  if (!base::JsonUnmarshal(*text, file)) return {};
  return file.firmware_version;
}

std::string VersionUtils::FirmwareFilePath(int64_t productId) {
  std::string folder = FirmwareFolder(productId);
  std::error_code ec;
  std::vector<std::string> names;
  // The error_code overloads report failure through ec instead of throwing. A failed open or step
  // ends the loop, and the check after it tells that apart from a normal end.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    base::LogWarn("Unable to read file %s", folder);
    return {};
  }
  // Directory iteration has no defined order; sorting makes the pick the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.starts_with("firmware")) {
      std::string path = base::path::Join(folder, name);
      // A relative install folder is resolved against the current working directory.
      return base::path::IsAbs(path) ? path : std::filesystem::absolute(path).string();
    }
  }
  return {};
}

// One lock covers the test and the creation, so concurrent first callers get the same instance.
// The returned pointer keeps that instance alive even if it is replaced later.
std::shared_ptr<IVersionUtils> versionUtilsModel() {
  std::lock_guard lock(gModelMu);
  if (!gModel) gModel = std::make_shared<VersionUtils>(core::config::Get());
  return gModel;
}

// Passing null makes the next versionUtilsModel call build a fresh instance from the
// configuration.
void SetVersionUtilsModel(std::shared_ptr<IVersionUtils> model) {
  std::lock_guard lock(gModelMu);
  gModel = std::move(model);
}

}  // namespace core::utils::version
