// The main API's handler record for the game library (rows 59-64): scans, the stored entries,
// their tags, removal, games added by hand and the scanner listing. The record holds the
// library's operations through libraryService (FromLibrary sees the hub's scanning service
// through it), keeps no state and turns one call into a handler result.
//
// A scan request waits for the whole scan. The tags answer echoes the request's list exactly
// (order included, null when the body had none), not a list read back from the store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/loadouts/loadouts.h"
#include "shared/module_ipc/types.h"
#include "tova/application_library/scanners/scanner.h"
#include "tova/publicapi/responses.h"

namespace tova::application_library {
class service;
}

namespace tova::publicapi {

class libraryService {
 public:
  virtual ~libraryService() = default;
  virtual void ScanApplicationLibrary(bool extractIcons) = 0;
  virtual base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() = 0;
  virtual base::Status SetTags(const std::string& uniqueIdentifier,
                               const std::optional<std::vector<std::string>>& tags) = 0;
  virtual base::Status RemoveUninstalledOrManualGame(const std::string& uniqueIdentifier) = 0;
  virtual base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string& path) = 0;
  virtual std::vector<application_library::ApplicationScannerInfo> GetApplicationScannerInfo() = 0;
};
std::shared_ptr<libraryService> FromLibrary(std::shared_ptr<application_library::service> library);

struct SetTagsPayload {
  std::optional<std::vector<std::string>> Tags;
  static base::JsonFields JsonDecl();
};

struct AddManualGamePayload {
  std::string Path;
  static base::JsonFields JsonDecl();
};

struct ApplicationScanningHandler {
  std::shared_ptr<libraryService> Service;

  HandlerResult ScanForApplications(module_ipc::ApplicationScanningOptions& options) const;
  HandlerResult GetScannedGames() const;
  HandlerResult SetTags(const std::string& id, SetTagsPayload& payload) const;
  HandlerResult RemoveGame(const std::string& id) const;
  HandlerResult AddManualGame(AddManualGamePayload& payload) const;
  HandlerResult GetApplicationScannerInfo() const;
};

}  // namespace tova::publicapi
