#include "core/utils/platform_stubs/platform_stubs.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "platform/power/power.h"
#include "platform/workspace/workspace.h"

namespace core::utils::platform_stubs {

std::shared_ptr<IImageStateCheck> ImageStateChecker() {
  static const std::shared_ptr<IImageStateCheck> checker = std::make_shared<macImageStateChecker>();
  return checker;
}

std::pair<bool, std::optional<base::Error>> processManager::IsProcessRunning(std::uint32_t processId) const {
  if (processId == 0) return {false, std::nullopt};
  const std::string path = base::Sprintf("/proc/%d/stat", processId);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A process that is gone (or was never there) is simply not running.
    if (err == ENOENT || err == ESRCH) return {false, std::nullopt};
    return {false, base::PathError("open", path, err)};
  }
  char buf[1024];
  ssize_t n = 0;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  const int readErr = errno;
  ::close(fd);
  if (n < 0) {
    if (readErr == ESRCH) return {false, std::nullopt};
    return {false, base::PathError("read", path, readErr)};
  }
  const std::optional<std::string> stat = std::string(buf, static_cast<std::size_t>(n));
  // "pid (comm) S ...": the name may hold blanks and parentheses, the state follows the last ")".
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) {
    return {false, base::Error(base::Sprintf("%s: no process state", path))};
  }
  const char state = (*stat)[close + 2];
  return {state != 'Z' && state != 'X' && state != 'x', std::nullopt};
}

struct windowManager::State {
  platform::workspace::Windows windows;
  std::mutex mu;
  bool toldNoDisplay = false;         // mu
  std::uint64_t lastGoneWindow = 0;  // mu
};

windowManager::windowManager() : state_(std::make_unique<State>()) {}
windowManager::~windowManager() = default;

std::pair<std::uint32_t, std::uint32_t> windowManager::GetWindowSize(std::uint64_t windowHandle) const {
  auto size = state_->windows.Size(static_cast<unsigned long>(windowHandle));
  if (size) return {static_cast<std::uint32_t>(size->width), static_cast<std::uint32_t>(size->height)};
  std::lock_guard lock(state_->mu);
  if (size.error().Text() == "no X display") {
    if (!state_->toldNoDisplay) base::LogInfo("GetWindowSize: %v; windows count as 0x0", size.error());
    state_->toldNoDisplay = true;
  } else if (state_->lastGoneWindow != windowHandle) {
    state_->lastGoneWindow = windowHandle;
    base::LogInfo("GetWindowSize: %v", size.error());
  }
  return {0, 0};
}

base::Result<FileVersionInfo> fileVersionInfoService::GetFileVersionInfo(const std::string&) const { return FileVersionInfo{}; }

struct logindUserOsSession::State {
  std::mutex mu;
  std::unique_ptr<platform::power::SessionLockMonitor> monitor;  // mu
};

logindUserOsSession::logindUserOsSession() : state_(std::make_unique<State>()) {}
logindUserOsSession::~logindUserOsSession() = default;

base::Status logindUserOsSession::RegisterSessionCallback(std::function<void(int)> callback) const {
  std::lock_guard lock(state_->mu);
  state_->monitor.reset();
  auto monitor = platform::power::SessionLockMonitor::Start([callback = std::move(callback)] {
    if (callback) callback(0);
  });
  if (!monitor) {
    base::LogInfo("The user's session is not followed (no lock notices): %v", monitor.error());
    return {};
  }
  state_->monitor = std::move(*monitor);
  return {};
}

base::Status nullUserOsSession::RegisterSessionCallback(std::function<void(int)>) const {
  return base::Fail("Cannot monitor the User Operating System Session");
}

}  // namespace core::utils::platform_stubs
