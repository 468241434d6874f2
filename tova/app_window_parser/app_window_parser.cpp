// The window parser over X.
#include "tova/app_window_parser/app_window_parser.h"

#include <utility>

namespace tova::app_window_parser {

appWindowParserService::appWindowParserService(std::shared_ptr<appx_volume::appxVolumeService> volumes,
                                               std::shared_ptr<const platform::Service> winapiService)
    : appxVolumeService_(std::move(volumes)), winapiService_(std::move(winapiService)) {}

void appWindowParserService::Initialize() {}

base::Result<WindowInformation> appWindowParserService::GetWindowInformation(std::uintptr_t window) {
  auto info = windows_.WindowInformation(static_cast<unsigned long>(window));
  if (!info) return WindowInformation{};
  return WindowInformation{info->executablePath, info->pid, static_cast<std::uintptr_t>(info->window)};
}

base::Result<std::shared_ptr<appWindowParserService>> New(std::shared_ptr<appx_volume::appxVolumeService> volumes,
                                                           std::shared_ptr<const platform::Service> winapiService) {
  if (!volumes) return base::Fail("appxVolumeService cannot be nil");
  if (!winapiService) return base::Fail("winapiService cannot be nil");
  return std::make_shared<appWindowParserService>(std::move(volumes), std::move(winapiService));
}

}  // namespace tova::app_window_parser
