// The clip service's handler of the hub's EVENT_APPLICATIONS_SCANNED, received on the clip
// event socket: the scanned game library goes to the clip library-scanning service.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/reelmark_domains/reelmark_domains.h"

namespace core::reelmark_domains::tova_events {

// What the clip library-scanning service offers this handler.
class LibraryScanningService {
 public:
  virtual ~LibraryScanningService() = default;
  virtual void HandleData(const std::vector<CondensedLibraryGame>& applications) = 0;
};

class service {
 public:
  explicit service(std::shared_ptr<LibraryScanningService> libScanService) : libScanService_(std::move(libScanService)) {}
  // Data that does not decode into ApplicationsScannedData is logged and nothing is handed on;
  // a null list is handed on as the empty list.
  void applicationScanEventHandler(const nlohmann::json& data);
  // applicationScanEventHandler for EVENT_APPLICATIONS_SCANNED on the clip event socket (pending
  // until that socket connects).
  void RegisterEvents();

 private:
  std::shared_ptr<LibraryScanningService> libScanService_;
};

}  // namespace core::reelmark_domains::tova_events
