// The update action loop: three unbuffered queues (download, retry, install) and one task that
// runs the matching registered action for each request, one at a time.
//
// A trigger returns only when the loop has taken its request, so a click or an install request
// waits while an earlier action runs. Each action can be registered once, before Start. An
// action that fails with an exception is logged and the loop goes on with the next request, so
// triggers never wait for a loop that has died.
//
// Owned by the hub's start-up; the loop task lives until Stop (run by the self-update
// service's teardown, whose actions the loop calls) or the destructor, which wait for the action
// in progress and refuse later triggers.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace tova::app_update::app_update_channels {

struct InstallActionFlags {
  bool SkipOpenFrontend = false;       // the client is not to be opened after the installation
  bool SilentInstallerUpdate = false;  // a silent installer update is asked for
};

// Retry kinds.
inline constexpr int kRetryRestart = 0;
inline constexpr int kRetryResume = 1;
inline constexpr int kRetryAbort = 2;

// What the click handler and the hub API see of the loop.
class UpdateTriggers {
 public:
  virtual ~UpdateTriggers() = default;
  virtual base::Status TriggerCheckForAppUpdateAndAbortDownload() = 0;
  virtual base::Status TriggerCheckForAppUpdateAndRestartDownload() = 0;
  virtual base::Status TriggerCheckForAppUpdateAndResumeDownload() = 0;
  virtual base::Status TriggerCheckForAppUpdateAndStartDownload() = 0;
  virtual base::Status TriggerUpdateInstall() = 0;
};

class appUpdateChannelsService final : public UpdateTriggers {
 public:
  appUpdateChannelsService() = default;
  ~appUpdateChannelsService() override;
  appUpdateChannelsService(const appUpdateChannelsService&) = delete;
  appUpdateChannelsService& operator=(const appUpdateChannelsService&) = delete;

  base::Status SetPerformDownloadAction(std::function<void()> action);
  base::Status SetPerformRetryAction(std::function<void(int)> action);
  base::Status SetPerformInstallAction(std::function<void(InstallActionFlags)> action);
  base::Status Start();
  // Ends the loop after the action in progress; later triggers fail.
  void Stop();

  base::Status TriggerCheckForAppUpdateAndStartDownload() override;
  base::Status TriggerCheckForAppUpdateAndRestartDownload() override;
  base::Status TriggerCheckForAppUpdateAndResumeDownload() override;
  base::Status TriggerCheckForAppUpdateAndAbortDownload() override;
  base::Status TriggerUpdateInstall() override;
  base::Status TriggerSilentUpdateInstall();

 private:
  void execLoop(std::stop_token stop);
  base::Status SendRetry(int kind, const char* refusal);
  base::Status SendInstall(InstallActionFlags flags, const char* refusal);

  base::Channel<int> performDownloadChannel_{0};
  base::Channel<int> performRetryChannel_{0};
  base::Channel<InstallActionFlags> performInstallChannel_{0};
  std::mutex mu_;  // guards the three actions and the loop handle while they are set
  std::function<void()> downloadAction_;
  std::function<void(int)> retryAction_;
  std::function<void(InstallActionFlags)> installAction_;
  std::atomic<bool> updateChannelsInitialized_{false};
  base::Task loop_;
};

}  // namespace tova::app_update::app_update_channels
