// The launcher object: scripts, notifier, client.
#include "tova/scripts/macos/OrvaneLauncher/drevon_launcher.h"

#include <algorithm>
#include <filesystem>

#include "lib/base/format.h"
#include "platform/syslog/syslog.h"

namespace tova::scripts::macos::launcher {

DrevonLauncher::DrevonLauncher(const Bundle& bundle, std::vector<std::string> arguments, executils::IExec& exec,
                               NotifierFactory makeNotifier)
    : bundle_(bundle), arguments_(std::move(arguments)), exec_(exec), makeNotifier_(std::move(makeNotifier)) {}

DrevonLauncher::~DrevonLauncher() { openers_.WaitFor(std::chrono::seconds(5)); }

void DrevonLauncher::runScript(std::string_view name, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), bundle_.pathForResource(name, "sh"));
  // Started and let go: the reaper collects the child whenever it ends.
  auto [child, started] = exec_.ExecuteCommandWithCmdReturned("/bin/sh", std::move(arguments));
  if (!started) ::platform::syslog::Write(base::Sprintf("Orvane: cannot run %s: %v", name, started.error()));
}

void DrevonLauncher::launch() {
  if (disableLaunch_) return;
  std::vector<std::string> passed;
  if (arguments_.size() > 1) passed.assign(arguments_.begin() + 1, arguments_.end());
  runScript("launchOrvaneCore", std::move(passed));
  eventNotifier_ = makeNotifier_();
  if (eventNotifier_) eventNotifier_->start();
}

void DrevonLauncher::stop() {
  if (eventNotifier_) eventNotifier_->stop();
  runScript("stopOrvaneCore", {});
}

void DrevonLauncher::startFrontEnd() {
  if (frontEndMenuOption_ != nullptr) frontEndMenuOption_->enabled = true;
  const std::string client = bundle_.bundlePath() + "/" + std::string(kClientApplication);
  // The bundle ships no client: an empty place would open a file manager on the folder.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(client, ec)) {
    ::platform::syslog::Write(base::Sprintf("Orvane: no desktop client at %s", client));
    return;
  }
  openers_.Start("open client", [this, client] { (void)exec_.LaunchApplication(client, {}); });
}

bool DrevonLauncher::isArgPresent(std::string_view argument) const {
  return std::find(arguments_.begin(), arguments_.end(), argument) != arguments_.end();
}

}  // namespace tova::scripts::macos::launcher
