// Foreground-application detection: tells the hub which application came to the front. A task
// with an X connection of its own (platform/workspace, $DISPLAY) sends each change once as
// EVENT_FOREGROUND_APP_CHANGE {path, pid, hwnd: the X window id} to the service group, which
// reaches the hub's event bus (profile game detection) and the core (its clip game detector).
// Windows the X server does not know (native Wayland ones) are not followed. Without a display
// ($DISPLAY unset), Start logs one INFO line and nothing is sent; a display that does not answer
// yet, or that goes away, is waited for and followed again once it answers.
//
// Threads: Start and Shutdown from the start-up task; events are sent from the detection task.
#pragma once

#include <functional>
#include <memory>

#include <chrono>
#include <optional>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "platform/workspace/workspace.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/payloads.h"
#include "tova/app_window_parser/app_window_parser.h"
#include "tova/platform/platform.h"

namespace tova::foreground_app_detection {

class foregroundAppDetectionService {
 public:
  foregroundAppDetectionService(std::shared_ptr<app_window_parser::appWindowParserService> parser,
                                std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
                                std::shared_ptr<const platform::Service> winapiService,
                                std::shared_ptr<const platform::ExtraService> winapiExtraService);
  ~foregroundAppDetectionService();
  // Opens the display and starts the detection task (once).
  void Start();
  // Ends the task; no event is sent after it has returned.
  void Shutdown();

 private:
  void Run(std::stop_token stop);
  void Changed(const base::Result<::platform::workspace::Activation>& activation);
  // Sends the change held back, when one is and its interval has passed; the milliseconds until
  // it may go otherwise (-1: none held).
  int SendHeldChange();

  const std::shared_ptr<app_window_parser::appWindowParserService> appWindowParserService_;
  const std::shared_ptr<event_distribution::IEventDistributor> broadcaster_;
  const std::shared_ptr<const platform::Service> winapiService_;
  const std::shared_ptr<const platform::ExtraService> winapiExtraService_;
  std::unique_ptr<::platform::workspace::Workspace> workspace_;  // the task's, once started
  int wake_ = -1;                                               // eventfd: Shutdown wakes the task
  bool errorLogged_ = false;                                    // one failed look-up logged
  // Any client of the display may set the active window as fast as it likes: the services get
  // at most one change per interval, the latest (the task's own, like the fields above).
  std::optional<eventing::ForegroundApplicationChangeData> held_;
  std::chrono::steady_clock::time_point lastSent_{};
  base::Task task_;
};

// Refuses the first missing argument, in order: "appWindowParserService cannot be nil",
// "broadcaster cannot be nil", "winapiService cannot be nil", "winapiExtraService cannot be nil".
base::Result<std::shared_ptr<foregroundAppDetectionService>> New(
    std::shared_ptr<app_window_parser::appWindowParserService> parser,
    std::shared_ptr<event_distribution::IEventDistributor> broadcaster,
    std::shared_ptr<const platform::Service> winapiService,
    std::shared_ptr<const platform::ExtraService> winapiExtraService);

}  // namespace tova::foreground_app_detection
