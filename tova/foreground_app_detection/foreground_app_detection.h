// Foreground-application detection: tells the hub which application came to the front. On this
// platform the hub does not watch other programs' windows (the launcher app reports the front
// application to the core), so the service detects nothing and broadcasts no event.
#pragma once

#include <memory>

#include "lib/base/error.h"
#include "shared/event_distribution/event_distributor.h"
#include "tova/app_window_parser/app_window_parser.h"
#include "tova/platform/platform.h"

namespace tova::foreground_app_detection {

class foregroundAppDetectionService {
 public:
  foregroundAppDetectionService(std::shared_ptr<app_window_parser::appWindowParserService> parser,
                                std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
                                std::shared_ptr<const platform::Service> winapiService,
                                std::shared_ptr<const platform::ExtraService> winapiExtraService);
  // Nothing runs, so nothing is stopped.
  void Shutdown();

 private:
  const std::shared_ptr<app_window_parser::appWindowParserService> appWindowParserService_;
  const std::shared_ptr<event_distribution::IEventDistributor> broadcaster_;
  const std::shared_ptr<const platform::Service> winapiService_;
  const std::shared_ptr<const platform::ExtraService> winapiExtraService_;
};

// Refuses the first missing argument, in order: "appWindowParserService cannot be nil",
// "broadcaster cannot be nil", "winapiService cannot be nil", "winapiExtraService cannot be nil".
base::Result<std::shared_ptr<foregroundAppDetectionService>> New(
    std::shared_ptr<app_window_parser::appWindowParserService> parser,
    std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
    std::shared_ptr<const platform::Service> winapiService,
    std::shared_ptr<const platform::ExtraService> winapiExtraService);

}  // namespace tova::foreground_app_detection
