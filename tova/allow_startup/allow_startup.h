// Start-up gating: the desktop client waits until the hub says it may start, which is once the
// core has pre-connected the devices or once profiles are eligible (setting
// "loadoutsEligible"). Whenever either happens while the answer is true, the client group is told
// with EVENT_TOVA_STARTUP_IS_ALLOWED; nothing remembers that it was told.
//
// The handlers run on event-manager tasks and GetIsStartupAllowed on request tasks; the flag is
// atomic and only goes from false to true.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"

namespace tova::setting {
class Service;
}

namespace tova::allow_startup {

inline constexpr std::string_view kLoadoutsEligible = "loadoutsEligible";

// The application settings as far as the gate reads them.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  virtual base::Result<bool> Bool(std::string_view key) = 0;
};
// The hub's settings service as a reader; `settings` must outlive the reader.
std::shared_ptr<SettingsReader> FromSettings(const setting::Service& settings);

class service {
 public:
  bool GetIsStartupAllowed();

 private:
  friend std::shared_ptr<service> NewService(std::shared_ptr<SettingsReader>, eventing::IEventManager&,
                                             event_distribution::IEventDistributor&);
  service(std::shared_ptr<SettingsReader> settings, event_distribution::IEventDistributor& distributor)
      : settingsService_(std::move(settings)), distributor_(distributor) {}
  void distribute();

  std::atomic<bool> drevonInitialDeviceScanFinished_{false};
  std::shared_ptr<SettingsReader> settingsService_;
  event_distribution::IEventDistributor& distributor_;
};

// Registers the two handlers on `eventManager` (the "local" manager).
std::shared_ptr<service> NewService(std::shared_ptr<SettingsReader> settings, eventing::IEventManager& eventManager,
                                    event_distribution::IEventDistributor& distributor);

}  // namespace tova::allow_startup
