// Foreground application detection. The launcher app posts the path of the executable that came
// to the foreground; the detector takes those paths one at a time on its own task
// ("appNameChannelJob") and, for each, records the application's display name as the current
// window title (the name recorded macros get), starts the routines a few known applications need,
// and asks every device of the current user to re-evaluate its per-application state.
//
// The path queue has capacity 0: a sender waits until the job takes its path. After taking a
// path the job waits the debounce delay; an equal path meanwhile is ignored, a different one
// replaces it and restarts the wait. The job is stopped by the service's destructor.
//
// The current window title is process-wide under a lock of its own, so the macro recorder reads
// it from any task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/device.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace base {
class Clock;
}
namespace core::models::user {
class ServiceInterface;
}
namespace core::utils::discord_devices {
class CertifiedDeviceData;
}
namespace core::utils::game_integration_endpoints {
class GameStateEndpoints;
}
namespace ioutils {
class IUtils;
}

namespace core::models::application::application_detector {

// The display name of an application from its bundle.
class IApplicationHandler {
 public:
  virtual ~IApplicationHandler() = default;
  virtual base::Result<std::string> GetApplicationName(const std::string& executableName,
                                                       const std::string& bundlePath) = 0;
};

// The name in the bundle's "Contents/Info.plist"; the executable name when the file cannot be
// read (logged) or names none.
class MacApplicationHandler final : public IApplicationHandler {
 public:
  explicit MacApplicationHandler(ioutils::IUtils* fs = nullptr);  // default: the real file system
  base::Result<std::string> GetApplicationName(const std::string& executableName,
                                               const std::string& bundlePath) override;

 private:
  ioutils::IUtils* fs_;
};

// The string element after the key element "CFBundleDisplayName" (then "CFBundleName") and any
// white space; its content runs greedily to the last string end tag of its line, whose closing
// angle bracket may be missing. `fallback` when neither key is there.
std::string findAppName(std::string_view plist, std::string_view fallback);

// A device's poll job, told that the foreground application changed.
class DeviceSignal {
 public:
  virtual ~DeviceSignal() = default;
  virtual void SignalDevice(std::uint32_t connectedProductId, bool value) = 0;
};
// The League of Legends live-client poller.
class LeaguePoller {
 public:
  virtual ~LeaguePoller() = default;
  virtual void Start() = 0;
};

// Absent collaborators skip their step with a debug line.
struct Services {
  std::shared_ptr<core::models::user::ServiceInterface> users;
  std::function<base::Result<std::vector<domains::Device>>(std::int64_t userId)> userDevices;
  std::shared_ptr<DeviceSignal> signal;
  std::shared_ptr<core::utils::discord_devices::CertifiedDeviceData> discord;
  // The game-state integration files (start-up may give them later, SetGameStateEndpoints).
  std::shared_ptr<core::utils::game_integration_endpoints::GameStateEndpoints> gameStateFiles;
  std::shared_ptr<LeaguePoller> leaguePoller;
  std::shared_ptr<IApplicationHandler> handler;  // default: MacApplicationHandler
  base::Clock* clock = nullptr;                  // the debounce's; default: the system clock
};

class applicationDetectorService {
 public:
  explicit applicationDetectorService(Services services);
  // Stops the job.
  ~applicationDetectorService();
  applicationDetectorService(const applicationDetectorService&) = delete;
  applicationDetectorService& operator=(const applicationDetectorService&) = delete;

  // The hub's foreground events: the launcher's paths stand in for them here, so nothing.
  void ApplicationChangeDetected(const std::string& path, std::uint32_t pid, std::uint32_t hwnd);

  // Before StartAppNameChannelJob.
  void SetDebounce(std::chrono::milliseconds delay) { debounce_ = delay; }
  void SetGameStateEndpoints(std::shared_ptr<core::utils::game_integration_endpoints::GameStateEndpoints> endpoints) {
    services_.gameStateFiles = std::move(endpoints);
  }
  // A new path queue, and the job "appNameChannelJob" that reads it. Once.
  void StartAppNameChannelJob();
  // Paths are queued, and handled, only while detection is enabled.
  void SetDetectionEnabled(bool enabled) { enabled_.store(enabled); }
  bool DetectionEnabled() const { return enabled_.load(); }
  // Hands a path to the job, waiting until it takes it; false while detection is disabled or
  // before the job runs.
  bool QueueApplicationPath(std::string path);

  // The work for one path, on the caller's task.
  void executeAppPathChanged(const std::string& path);
  void setCurrentWindowTitleFromPath(const std::string& path);
  void runAppSpecificRoutines(const std::string& path);
  void PollOnApplicationChange(std::int64_t userId);

 private:
  void appNameChannelJob(std::stop_token stop);

  Services services_;
  std::chrono::milliseconds debounce_{0};
  std::atomic<bool> enabled_{false};
  std::once_flag started_;
  std::shared_ptr<base::Channel<std::string>> paths_;  // set once by StartAppNameChannelJob
  std::atomic<bool> running_{false};                   // paths_ is set and the job reads it
  base::Task job_;
};

// The title of the application last handled, "Macro" before any.
std::string CurrentWindowTitle();

// The process's detector, installed by start-up (null until then), for the route that takes the
// launcher's paths.
std::shared_ptr<applicationDetectorService> Instance();
void SetInstance(std::shared_ptr<applicationDetectorService> detector);

}  // namespace core::models::application::application_detector
