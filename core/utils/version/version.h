// The small version and identity files of an installation: the installation GUID in
// `guid.json` (folder GuidPath) and the per-product firmware folders
// "<install>/firmware/<product id>" (beta: "<install>/firmware/beta/<product id>") with their
// `version.json` and firmware file.
//
// Nothing is kept between calls: every call reads its file or folder anew. Safe from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "lib/base/error.h"

namespace core::utils::version {

class IVersionUtils {
 public:
  virtual ~IVersionUtils() = default;
  // The configuration's application version; "AppVersion not available" when it is empty.
  virtual base::Result<std::string> AppVersion() = 0;
  // The value of "guid" in guid.json; empty without the key. Read and decoding errors are
  // returned.
  virtual base::Result<std::string> GuidInfo() = 0;
  // Replaces guid.json with {"guid": guid} (mode 0644) through a temporary file and a rename,
  // so a crash leaves the old file or the new one, never a torn one.
  virtual base::Status SaveGuidInfo(std::string_view guid) = 0;
  // The product's firmware_version from version.json; empty on any failure.
  virtual std::string FirmwareVersion(int64_t productId) = 0;
  // The absolute path of the first entry (in name order) of the product's folder whose name
  // begins with "firmware"; empty without one.
  virtual std::string FirmwareFilePath(int64_t productId) = 0;
};

class VersionUtils final : public IVersionUtils {
 public:
  explicit VersionUtils(std::shared_ptr<const core::config::ConfigI> config) : config_(std::move(config)) {}
  base::Result<std::string> AppVersion() override;
  base::Result<std::string> GuidInfo() override;
  base::Status SaveGuidInfo(std::string_view guid) override;
  std::string FirmwareVersion(int64_t productId) override;
  std::string FirmwareFilePath(int64_t productId) override;

  // The product's folder: the beta one when the user opted into beta firmware and it exists.
  std::string FirmwareFolder(int64_t productId) const;
  std::string GuidFilePath() const;

 private:
  std::shared_ptr<const core::config::ConfigI> config_;
};

// The process-wide instance over the core's configuration (made on first use).
std::shared_ptr<IVersionUtils> versionUtilsModel();
// Replaces it (tests).
void SetVersionUtilsModel(std::shared_ptr<IVersionUtils> model);

}  // namespace core::utils::version
