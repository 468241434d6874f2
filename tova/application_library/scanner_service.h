// The scanner registry: builds the store scanners in their fixed order and runs them. The order
// of the list is the order in which scans run and scanner information is listed.
//
// The list is written only while the hub builds the registry (construction, InitializeScanners,
// AddScanner) and only read afterwards, so ScanAllScanners may run on several tasks at once;
// each run builds its own result list.
#pragma once

#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "tova/application_library/scanners/scanner.h"

namespace tova::application_library {

// What the scanning service uses of the registry.
class applicationScanningService {
 public:
  virtual ~applicationScanningService() = default;
  virtual void AddScanner(std::shared_ptr<GameLibraryScannerI> scanner) = 0;
  virtual std::vector<std::shared_ptr<GameLibraryScannerI>> GetScanners() const = 0;
  // The games of every supported scanner, normalised, in list order. A failing scanner is
  // logged at debug level and reported once (tags "scanning_storefront_id" and
  // "scanning_storefront_name"); its games are dropped and the others still run. Nothing is
  // merged: two scanners may report one game.
  virtual std::vector<ScannerGame> ScanAllScanners() const = 0;
};

class applicationScannerService final : public applicationScanningService {
 public:
  // Refuses a missing database ("db can't be nil for the application scanner service") and a
  // missing reporter ("error reporter can't be nil for the application scanner service");
  // fills an empty file system, registry, process runner and HTTP client (10 s) with this
  // platform's. The scanner list starts empty.
  static base::Result<std::shared_ptr<applicationScannerService>> NewApplicationScannerServiceWithConfig(
      PlatformHandle winapiService, ApplicationScannerConfig config);

  // Builds the store scanners and appends them in their order; a scanner that refuses its
  // construction is the error.
  base::Status InitializeScanners();

  void AddScanner(std::shared_ptr<GameLibraryScannerI> scanner) override;
  std::vector<std::shared_ptr<GameLibraryScannerI>> GetScanners() const override { return scanners_; }
  std::vector<ScannerGame> ScanAllScanners() const override;

  const ApplicationScannerConfig& Config() const { return config_; }

 private:
  applicationScannerService(PlatformHandle winapiService, ApplicationScannerConfig config)
      : winapiService_(std::move(winapiService)), config_(std::move(config)) {}
  PlatformHandle winapiService_;
  ApplicationScannerConfig config_;
  std::vector<std::shared_ptr<GameLibraryScannerI>> scanners_;
};

// Fills the record's empty file system, registry, process runner and HTTP client (10 s) with
// this platform's.
base::Status FillPlatformDefaults(ApplicationScannerConfig& config);

// One reported game after normalisation: the folder with a trailing slash, the executable
// without, the raw values kept.
ScannerGame Normalised(const SimpleScannerGame& game);

}  // namespace tova::application_library
