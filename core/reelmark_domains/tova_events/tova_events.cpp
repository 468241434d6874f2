/*
 * Decodes the event's JSON and passes the games to the scanning service; RegisterEvents ties that
 * handler to the clip event registry.
 */
#include "core/reelmark_domains/tova_events/tova_events.h"

#include <nlohmann/json.hpp>

#include "core/reelmark_domains/eventing/eventing.h"
#include "lib/base/log.h"
#include "shared/maputils/maputils.h"

namespace core::reelmark_domains::tova_events {

void service::applicationScanEventHandler(const nlohmann::json& data) {
  ApplicationsScannedData scanned;
  if (auto st = ::maputils::DecodeWithTimeFields(data, scanned); !st) {
    base::LogError("Failed converting applications scanned data. Cannot run remaining applications scanned event callbacks");
    return;
  }
  // With a null service the data is still decoded, and a decode error logged, but nothing is
  // handed on.
  if (!libScanService_) return;
  libScanService_->HandleData(scanned.Applications ? *scanned.Applications : std::vector<CondensedLibraryGame>{});
}

void service::RegisterEvents() {
  // Inside this namespace eventing means core::reelmark_domains::eventing, not the global
  // ::eventing. The callback keeps the bare this pointer, so the object has to outlive the
  // registration.
  eventing::Register("EVENT_APPLICATIONS_SCANNED", [this](const nlohmann::json& data) { applicationScanEventHandler(data); });
}

}  // namespace core::reelmark_domains::tova_events
