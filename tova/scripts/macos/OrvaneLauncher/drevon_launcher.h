// DrevonLauncher: runs the bundle's core start and stop scripts, starts the notifier and opens
// the desktop client.
//
// Scripts run as `/bin/sh <script> [arguments...]`, children that are never waited for (the
// process-wide reaper collects them). Opening the client runs on a task of its own, so that
// the run loop never waits for the opener.
//
// Threads: the run loop's thread calls every member.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/task_set.h"
#include "shared/executils/executils.h"
#include "tova/scripts/macos/OrvaneLauncher/bundle.h"
#include "tova/scripts/macos/OrvaneLauncher/os_event_notifier.h"
#include "tova/scripts/macos/OrvaneLauncher/status_item.h"

namespace tova::scripts::macos::launcher {

inline constexpr std::string_view kClientApplication = "Contents/Helpers/Kelvara Tova Client.app";

class DrevonLauncher {
 public:
  using NotifierFactory = std::function<std::unique_ptr<OSEventNotifier>()>;

  // `arguments` is the launcher's argv, the program path first.
  DrevonLauncher(const Bundle& bundle, std::vector<std::string> arguments, executils::IExec& exec,
                 NotifierFactory makeNotifier);
  ~DrevonLauncher();

  void launch();
  void stop();
  void startFrontEnd();
  bool isArgPresent(std::string_view argument) const;
  void setFrontEndMenuOption(MenuItem* item) { frontEndMenuOption_ = item; }
  void disableLaunchApp() { disableLaunch_ = true; }

 private:
  void runScript(std::string_view name, std::vector<std::string> arguments);

  const Bundle& bundle_;
  const std::vector<std::string> arguments_;
  executils::IExec& exec_;
  const NotifierFactory makeNotifier_;
  MenuItem* frontEndMenuOption_ = nullptr;
  bool disableLaunch_ = false;
  std::unique_ptr<OSEventNotifier> eventNotifier_;
  base::TaskSet openers_;
};

}  // namespace tova::scripts::macos::launcher
