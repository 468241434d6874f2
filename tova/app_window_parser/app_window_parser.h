// The application-window parser: which application owns an X window (platform/workspace, on a
// display connection of its own opened on the first question). Safe from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "platform/workspace/workspace.h"
#include "tova/appx_volume/appx_volume.h"
#include "tova/platform/platform.h"

namespace tova::app_window_parser {

struct WindowInformation {
  std::string ApplicationPath;
  std::int64_t ProcessId = 0;
  std::uintptr_t WindowHandle = 0;
  bool operator==(const WindowInformation&) const = default;
};

class appWindowParserService {
 public:
  appWindowParserService(std::shared_ptr<appx_volume::appxVolumeService> volumes,
                         std::shared_ptr<const platform::Service> winapiService);
  void Initialize();
  // The window's executable, client process and the window itself; a window that is gone (or no
  // display): an empty path, process id 0 and window handle 0, without an error.
  base::Result<WindowInformation> GetWindowInformation(std::uintptr_t window);

 private:
  const std::shared_ptr<appx_volume::appxVolumeService> appxVolumeService_;
  const std::shared_ptr<const platform::Service> winapiService_;
  ::platform::workspace::Windows windows_;
};

// Refuses a missing volume service ("appxVolumeService cannot be nil"), then a missing platform
// service ("winapiService cannot be nil").
base::Result<std::shared_ptr<appWindowParserService>> New(std::shared_ptr<appx_volume::appxVolumeService> volumes,
                                                           std::shared_ptr<const platform::Service> winapiService);

}  // namespace tova::app_window_parser
