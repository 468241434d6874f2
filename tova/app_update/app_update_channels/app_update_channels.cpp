// The update action loop and its triggers.
#include "tova/app_update/app_update_channels/app_update_channels.h"

#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace tova::app_update::app_update_channels {

// The loop task works on this object's queues, so it has to end before the members are destroyed.
appUpdateChannelsService::~appUpdateChannelsService() { Stop(); }

// Asks the loop to end, releases blocked senders, then waits for the task. An action must not call
// this, as the loop would then wait for itself. The initialized flag stays set, so a later trigger
// is refused by its closed queue and a later Start by the flag.
void appUpdateChannelsService::Stop() {
  loop_.RequestStop();
  // Closed queues make waiting and later senders fail instead of waiting for ever.
  (void)performDownloadChannel_.Close();
  (void)performRetryChannel_.Close();
  (void)performInstallChannel_.Close();
  // There is nothing to join when Start was not called or an earlier Stop has joined already, so
  // the destructor may follow an explicit Stop.
  if (loop_.Joinable()) loop_.Join();
}

// Registration has to come before Start, since execLoop copies the actions once, when its task
// begins. An empty function leaves the slot free.
base::Status appUpdateChannelsService::SetPerformDownloadAction(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mu_);
  if (downloadAction_) return base::Fail("app_update_channels: Cannot set downloadAction - download action already set");
  downloadAction_ = std::move(action);
  return {};
}

base::Status appUpdateChannelsService::SetPerformRetryAction(std::function<void(int)> action) {
  std::lock_guard<std::mutex> lock(mu_);
  if (retryAction_) return base::Fail("app_update_channels: Cannot set retryAction - retry action already set");
  retryAction_ = std::move(action);
  return {};
}

base::Status appUpdateChannelsService::SetPerformInstallAction(std::function<void(InstallActionFlags)> action) {
  std::lock_guard<std::mutex> lock(mu_);
  if (installAction_) return base::Fail("app_update_channels: Cannot set installAction - install action already set");
  installAction_ = std::move(action);
  return {};
}

base::Status appUpdateChannelsService::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (updateChannelsInitialized_) return base::Fail("app_update_channels: Update channels already initialized");
  // mu_ is held until the handle and the flag are stored, so the first lock in execLoop waits for
  // Start to finish.
  loop_ = panicprotection::CallWithPanicProtectionInNewTask([this](std::stop_token stop) { execLoop(stop); },
                                                            "app update channel watching loop", false);
  updateChannelsInitialized_ = true;
  return {};
}

void appUpdateChannelsService::execLoop(std::stop_token stop) {
  // The actions are set before Start and never change afterwards.
  std::function<void()> download;
  std::function<void(int)> retry;
  std::function<void(InstallActionFlags)> install;
  {
    std::lock_guard<std::mutex> lock(mu_);
    download = downloadAction_;
    retry = retryAction_;
    install = installAction_;
  }
  while (!stop.stop_requested()) {
    // Stays empty after a stop, or for a request whose action was not registered; such a request
    // is taken and dropped although its trigger reports success.
    std::function<void()> work;
    base::Select()
        .Recv(performDownloadChannel_, [&](std::optional<int> v) {
          if (v && download) work = download;
        })
        .Recv(performRetryChannel_, [&](std::optional<int> v) {
          // kind is copied because v ends with the handler; retry is a local of execLoop and
          // outlives the call, so a reference is enough.
          if (v && retry) work = [&retry, kind = *v] { retry(kind); };
        })
        .Recv(performInstallChannel_, [&](std::optional<InstallActionFlags> v) {
          if (v && install) work = [&install, flags = *v] { install(flags); };
        })
        .Stop(stop)
        .Run();
    // A failing action is logged by the guard; the loop takes the next request.
    if (work) panicprotection::CallWithPanicProtection(work, "app update channel action", false);
  }
}

base::Status appUpdateChannelsService::TriggerCheckForAppUpdateAndStartDownload() {
  if (!updateChannelsInitialized_) {
    return base::Fail("app_update_channels: Update download failed - app_update_channels not initialized");
  }
  // The 0 is a mere token: the loop looks at whether a value came, not at which. Success means the
  // request was taken, not that the download worked.
  return performDownloadChannel_.Send(0);
}

// Restart (0), resume (1) and abort (2) share one queue and one action, which tells them apart by
// the number. The flag is checked first because a send without a running loop would find no
// receiver.
base::Status appUpdateChannelsService::SendRetry(int kind, const char* refusal) {
  if (!updateChannelsInitialized_) return base::Fail(refusal);
  return performRetryChannel_.Send(kind);
}

base::Status appUpdateChannelsService::SendInstall(InstallActionFlags flags, const char* refusal) {
  if (!updateChannelsInitialized_) return base::Fail(refusal);
  return performInstallChannel_.Send(flags);
}

base::Status appUpdateChannelsService::TriggerCheckForAppUpdateAndRestartDownload() {
  return SendRetry(kRetryRestart, "app_update_channels: Update restart failed - app_update_channels not initialized");
}

base::Status appUpdateChannelsService::TriggerCheckForAppUpdateAndResumeDownload() {
  return SendRetry(kRetryResume, "app_update_channels: Update resume failed - app_update_channels not initialized");
}

base::Status appUpdateChannelsService::TriggerCheckForAppUpdateAndAbortDownload() {
  return SendRetry(kRetryAbort, "app_update_channels: Update abort failed - app_update_channels not initialized");
}

base::Status appUpdateChannelsService::TriggerUpdateInstall() {
  return SendInstall({false, false}, "app_update_channels: Update install failed - app_update_channels not initialized");
}

base::Status appUpdateChannelsService::TriggerSilentUpdateInstall() {
  // The flags are in the order SkipOpenFrontend, SilentInstallerUpdate: {false, true} asks for a
  // silent installer and does not suppress opening the client.
  return SendInstall({false, true},
                     "app_update_channels: Silent update install failed - app_update_channels not initialized");
}

}  // namespace tova::app_update::app_update_channels
