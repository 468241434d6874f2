// The core's platform queries beside the clip service: UWP audio-processing objects, the imaging
// state of the machine, process and window queries of the clip service's game detector and
// overlays, executables' version resources, the clip file-path sanitiser and the user's
// operating-system session. Processes come from /proc, windows from X (platform/workspace) and
// the session from logind (platform/power); the features this platform does not have answer as a
// platform without them would.
//
// Each query is an interface (what the clip service holds, and its tests fake) with this
// platform's implementation beside it. Every operation may be called from any task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/error.h"

namespace core::utils::platform_stubs {

// The operating-system features service that device files ask.
class OSXOsFeatures {
 public:
  // False, no error: no UWP audio-processing objects here.
  base::Result<bool> SupportsUWPApo() const { return false; }
};

// Whether the machine's imaging (a fresh installation's set-up) has completed.
class IImageStateCheck {
 public:
  virtual ~IImageStateCheck() = default;
  virtual bool IsImagingComplete() = 0;
};
class macImageStateChecker final : public IImageStateCheck {
 public:
  bool IsImagingComplete() override { return true; }
};
// The process-wide checker: a macImageStateChecker from the start.
std::shared_ptr<IImageStateCheck> ImageStateChecker();

class IProcessManager {
 public:
  virtual ~IProcessManager() = default;
  // Whether the process runs; an error when that cannot be told.
  virtual std::pair<bool, std::optional<base::Error>> IsProcessRunning(std::uint32_t processId) const = 0;
};
class processManager final : public IProcessManager {
 public:
  // From /proc/<pid>/stat: true while the process exists and is no zombie; a process that is
  // gone, and pid 0, false without an error; a stat that cannot be read otherwise, false and the
  // error.
  std::pair<bool, std::optional<base::Error>> IsProcessRunning(std::uint32_t processId) const override;
};

class IWindowManager {
 public:
  virtual ~IWindowManager() = default;
  // Width and height in pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> GetWindowSize(std::uint64_t windowHandle) const = 0;
};
// X windows, on a display connection of its own opened on the first call.
class windowManager final : public IWindowManager {
 public:
  windowManager();
  ~windowManager() override;
  // The X window's size; without a display or for a window that is gone, 0 by 0 and one INFO
  // line (once without a display; once per gone window).
  std::pair<std::uint32_t, std::uint32_t> GetWindowSize(std::uint64_t windowHandle) const override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

// An executable's version resource.
struct FileVersionInfo {
  std::string ProductName;
  std::string FileDescription;
  std::string Copyright;
  std::string Version;
  std::string FileVersion;
  std::string ProductVersion;
};
class IFileVersionInfoService {
 public:
  virtual ~IFileVersionInfoService() = default;
  virtual base::Result<FileVersionInfo> GetFileVersionInfo(const std::string& path) const = 0;
};
class fileVersionInfoService final : public IFileVersionInfoService {
 public:
  // An empty record and no error.
  base::Result<FileVersionInfo> GetFileVersionInfo(const std::string& path) const override;
};

class IFilePathSanitizer {
 public:
  virtual ~IFilePathSanitizer() = default;
  // The text with absolute clip paths in their reportable form.
  virtual std::string SanitizeAbsoluteClipFilePaths(const std::string& text) const = 0;
};
class filePathSanitizer final : public IFilePathSanitizer {
 public:
  // The path unchanged.
  std::string SanitizeAbsoluteClipFilePaths(const std::string& path) const override { return path; }
};

// The user-session source handed to the clip service; the callback receives 0 when the session
// was locked.
class IUserOsSession {
 public:
  virtual ~IUserOsSession() = default;
  virtual base::Status RegisterSessionCallback(std::function<void(int)> callback) const = 0;
};
// The user's login session from logind (platform/power: $XDG_SESSION_ID's, else the user's
// display session; an autostarted program runs under the user manager, outside any session): the
// callback gets 0 once per lock. Without logind or a session, one INFO line and no callback: the
// registration itself succeeds, as there is nothing the caller could do.
class logindUserOsSession final : public IUserOsSession {
 public:
  logindUserOsSession();
  ~logindUserOsSession() override;
  // Each call replaces the callback registered before.
  base::Status RegisterSessionCallback(std::function<void(int)> callback) const override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};
class nullUserOsSession final : public IUserOsSession {
 public:
  // Registers nothing and fails with "Cannot monitor the User Operating System Session".
  base::Status RegisterSessionCallback(std::function<void(int)> callback) const override;
};

}  // namespace core::utils::platform_stubs
