// Foreground-application detection of a platform where the hub watches no windows.
#include "tova/foreground_app_detection/foreground_app_detection.h"

#include <utility>

namespace tova::foreground_app_detection {

foregroundAppDetectionService::foregroundAppDetectionService(
    std::shared_ptr<app_window_parser::appWindowParserService> parser,
    std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
    std::shared_ptr<const platform::Service> winapiService,
    std::shared_ptr<const platform::ExtraService> winapiExtraService)
    : appWindowParserService_(std::move(parser)),
      broadcaster_(std::move(broadcaster)),
      winapiService_(std::move(winapiService)),
      winapiExtraService_(std::move(winapiExtraService)) {}

void foregroundAppDetectionService::Shutdown() {}

base::Result<std::shared_ptr<foregroundAppDetectionService>> New(
    std::shared_ptr<app_window_parser::appWindowParserService> parser,
    std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
    std::shared_ptr<const platform::Service> winapiService,
    std::shared_ptr<const platform::ExtraService> winapiExtraService) {
  if (!parser) return base::Fail("appWindowParserService cannot be nil");
  if (!broadcaster) return base::Fail("broadcaster cannot be nil");
  if (!winapiService) return base::Fail("winapiService cannot be nil");
  if (!winapiExtraService) return base::Fail("winapiExtraService cannot be nil");
  return std::make_shared<foregroundAppDetectionService>(std::move(parser), std::move(broadcaster),
                                                         std::move(winapiService), std::move(winapiExtraService));
}

}  // namespace tova::foreground_app_detection
