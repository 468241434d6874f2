#include "core/utils/platform_stubs/platform_stubs.h"

#include "lib/base/log.h"

namespace core::utils::platform_stubs {

std::shared_ptr<IImageStateCheck> ImageStateChecker() {
  static const std::shared_ptr<IImageStateCheck> checker = std::make_shared<macImageStateChecker>();
  return checker;
}

std::pair<bool, std::optional<base::Error>> processManager::IsProcessRunning(std::uint32_t) const {
  return {false, base::Error("Not implemented")};
}

std::pair<std::uint32_t, std::uint32_t> windowManager::GetWindowSize(std::uint64_t) const {
  base::LogError("%s", "GetWindowSize not implemented on this OS");
  return {0, 0};
}

base::Result<FileVersionInfo> fileVersionInfoService::GetFileVersionInfo(const std::string&) const { return FileVersionInfo{}; }

base::Status nullUserOsSession::RegisterSessionCallback(std::function<void(int)>) const {
  return base::Fail("Cannot monitor the User Operating System Session");
}

}  // namespace core::utils::platform_stubs
