// Foreground-application detection over the X11 workspace.
#include "tova/foreground_app_detection/foreground_app_detection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "lib/base/file.h"
#include "lib/base/log.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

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

foregroundAppDetectionService::~foregroundAppDetectionService() {
  Shutdown();
  if (wake_ >= 0) ::close(wake_);
}

void foregroundAppDetectionService::Start() {
  if (workspace_) return;
  auto workspace = ::platform::workspace::NewX11Workspace();
  // The callback runs on the task (Dispatch), which is the only caller once it runs.
  if (auto st = workspace->Observe([this](base::Result<::platform::workspace::Activation> a) { Changed(a); }); !st) {
    base::LogInfo("Foreground application detection: %v; foreground applications are not followed", st.error());
    return;
  }
  // A display that does not answer yet is waited for by the workspace.
  if (!workspace->Connected()) {
    base::LogInfo("%s", "Foreground application detection: the X display does not answer; foreground applications "
                        "are followed once it does");
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    base::LogError("Foreground application detection: eventfd: %v", base::ErrnoText(errno));
    return;
  }
  workspace_ = std::move(workspace);
  task_ = base::StartTask("foregroundApp", [this](std::stop_token stop) { Run(stop); });
}

void foregroundAppDetectionService::Shutdown() {
  if (!task_.Joinable()) return;
  task_.RequestStop();
  const uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  task_.Join();
}

namespace {
constexpr auto kChangeInterval = std::chrono::milliseconds(100);
}  // namespace

int foregroundAppDetectionService::SendHeldChange() {
  if (!held_) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSent_ < kChangeInterval) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(lastSent_ + kChangeInterval - now).count());
  }
  lastSent_ = now;
  broadcaster_->BroadcastToGroup(event_distribution::ServiceGroup, eventing::EVENT_FOREGROUND_APP_CHANGE, *held_);
  held_.reset();
  return -1;
}

void foregroundAppDetectionService::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{workspace_->Fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = ::poll(fds, 2, SendHeldChange());
    if (n < 0) {
      if (errno == EINTR) continue;
      base::LogError("Foreground application detection: poll: %v", base::ErrnoText(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    // A display that went away is waited for there, and told in one line by the layer.
    if (fds[0].revents != 0) workspace_->Dispatch();
  }
}

void foregroundAppDetectionService::Changed(const base::Result<::platform::workspace::Activation>& activation) {
  if (!activation) {
    // A process that ended as it came to the front: logged once, not per window.
    if (!errorLogged_) base::LogInfo("Foreground application detection: %v", activation.error());
    errorLogged_ = true;
    return;
  }
  eventing::ForegroundApplicationChangeData data;
  data.Path = activation->executablePath;
  data.Pid = static_cast<uint32_t>(activation->pid);
  data.Hwnd = static_cast<uint32_t>(activation->window);
  // The first change after a quiet interval goes at once; one within it waits for the interval's
  // end and is replaced by any later one.
  held_ = std::move(data);
  (void)SendHeldChange();
}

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
