// The detection job, the window title, the per-application routines and the device signals.
#include "core/models/application/application_detector/application_detector.h"

#include <shared_mutex>

#include <re2/re2.h>

#include "core/models/user/user.h"
#include "core/utils/discord_devices/discord_devices.h"
#include "core/utils/game_integration_endpoints/game_integration_endpoints.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "lib/base/timer.h"
#include "shared/ioutils/ioutils.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::application::application_detector {

namespace {

// Turns the paths of foreground executables into a window title, per-application routines and
// device signals. QueueApplicationPath hands a path over an unbuffered channel to the job task,
// which debounces it and calls executeAppPathChanged; that sets the title, runs the routine for
// the executable's name and then signals the current user's devices. StartAppNameChannelJob has to
// come first, because queuing returns false until the channel and the job exist, and detection
// must be enabled as well. The title and the process-wide detector each have a mutex of their own,
// so readers of one never wait for the other.
base::RWMutex titleMu;
std::string title;  // guarded by titleMu

// The text after the last "/".
std::string ExecutableName(const std::string& path) {
  // "/Games/LeagueofLegends" has its last slash at 6, so the name starts at 7; a path ending in a
  // slash gives an empty name.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MacApplicationHandler::MacApplicationHandler(ioutils::IUtils* fs) : fs_(fs ? fs : &ioutils::Default()) {}

base::Result<std::string> MacApplicationHandler::GetApplicationName(const std::string& executableName,
                                                                    const std::string& bundlePath) {
  auto text = fs_->ReadFileAsString(bundlePath + "/Contents/Info.plist");
  // A missing or unreadable property list is normal here: the caller gets the executable name as a
  // value, not an error.
  if (!text) {
    base::LogInfo("%v\r\n", text.error());
    return executableName;
  }
  return findAppName(*text, executableName);
}

std::string findAppName(std::string_view plist, std::string_view fallback) {
  // `.` stops at a line end, so the greedy content ends at the line's last "</string".
  static const RE2 displayName(R"(<key>CFBundleDisplayName</key>\s*<string>(.*)</string>?)");
  static const RE2 bundleName(R"(<key>CFBundleName</key>\s*<string>(.*)</string>?)");
  std::string found;
  // The display name is searched through the whole text first, so it wins even when it stands
  // after CFBundleName. An empty string element still counts as found.
  if (RE2::PartialMatch(plist, displayName, &found)) return found;
  if (RE2::PartialMatch(plist, bundleName, &found)) return found;
  return std::string(fallback);
}

// Only the handler and the clock get defaults; the other collaborators may stay null and are
// tested where they are used.
applicationDetectorService::applicationDetectorService(Services services) : services_(std::move(services)) {
  if (!services_.handler) services_.handler = std::make_shared<MacApplicationHandler>();
  if (!services_.clock) services_.clock = &base::SystemClock();
}

applicationDetectorService::~applicationDetectorService() {
  // The job works on this object's members, so it must have ended before they are destroyed.
  job_.RequestStop();
  job_.Join();
}

void applicationDetectorService::ApplicationChangeDetected(const std::string&, std::uint32_t, std::uint32_t) {}

void applicationDetectorService::StartAppNameChannelJob() {
  std::call_once(started_, [this] {
    paths_ = std::make_shared<base::Channel<std::string>>(0);
    job_ = panicprotection::CallWithPanicProtectionInNewTask([this](std::stop_token stop) { appNameChannelJob(stop); },
                                                             "appNameChannelJob", false);
    // Stored last: a sender that sees true can use paths_ and job_ without a lock, since both were
    // set before.
    running_.store(true);
  });
}

bool applicationDetectorService::QueueApplicationPath(std::string path) {
  if (!enabled_.load() || !running_.load()) return false;
  // True means the job took the path, not that it was handled: a different path within the delay
  // can still replace it. The job's stop token lets a waiting sender give up at shutdown.
  return paths_->Send(std::move(path), job_.StopToken()).has_value();
}

void applicationDetectorService::appNameChannelJob(std::stop_token stop) {
  base::Clock& clock = *services_.clock;
  for (;;) {
    auto first = paths_->Receive(stop);
    if (!first) return;
    std::string path = std::move(*first);
    // With a 100 ms delay, A at 0 and B at 60 give one run, for B, at 160; a second A at 50 would
    // leave the deadline at 100. With no delay the loop below is skipped and each path is handled.
    auto deadline = clock.Now() + debounce_;
    // Until the delay has passed, an equal path changes nothing and another one replaces the
    // path and starts the delay again. A delay already over takes nothing more.
    while (clock.Now() < deadline) {
      auto next = paths_->ReceiveUntil(deadline, clock);
      if (next.status == base::RecvStatus::kTimeout) break;
      if (!next) return;  // closed
      if (*next == path) continue;
      path = std::move(*next);
      deadline = clock.Now() + debounce_;
    }
    // The debounce wait does not take the stop token, so a stop during it is noticed here and the
    // pending path is dropped.
    if (stop.stop_requested()) return;
    // The guard keeps an exception from one path from ending the job, which goes on to the next.
    panicprotection::CallWithPanicProtection([&] { executeAppPathChanged(path); }, "executeAppPathChanged", false);
  }
}

void applicationDetectorService::executeAppPathChanged(const std::string& path) {
  // Tested again because detection may have been switched off during the debounce.
  if (!enabled_.load()) return;
  setCurrentWindowTitleFromPath(path);
  runAppSpecificRoutines(path);
  if (!services_.users) return;
  // Only the signals need the user, so a failed read leaves the title and the routines done.
  auto user = services_.users->GetCurrent();
  if (!user) {
    base::LogError("Error reading current user: %v\r\n", user.error());
    return;
  }
  PollOnApplicationChange(user->Id);
}

void applicationDetectorService::setCurrentWindowTitleFromPath(const std::string& path) {
  const std::string name = ExecutableName(path);
  std::string next = name;
  if (auto bundle = path.rfind(".app"); bundle != std::string::npos) {
    // The last ".app" picks the innermost bundle, and the 4 keeps the suffix:
    // "/Applications/Discord.app/Contents/MacOS/Discord" matches at 21 and yields
    // "/Applications/Discord.app".
    auto got = services_.handler->GetApplicationName(name, path.substr(0, bundle + 4));
    next = got ? *got : name;
  }
  // Locked only for the swap, so reading the property list from disk never holds up
  // CurrentWindowTitle.
  std::unique_lock lock(titleMu);
  title = std::move(next);
}

void applicationDetectorService::runAppSpecificRoutines(const std::string& path) {
  const std::string name = ExecutableName(path);
  if (name == "Discord") {
    if (services_.discord) {
      services_.discord->SendCertifiedDeviceData();
    } else {
      base::LogDebug("Discord came to the foreground; no certified-device report is built");
    }
  } else if (name == "csgo_osx" || name == "cs2" || name == "csgo_linux64") {
    if (!services_.gameStateFiles) {
      base::LogDebug("CS:GO came to the foreground; no game-state files are built");
      // Leaves only this function; the caller still signals the devices.
      return;
    }
    // Its failures are logged where they happen.
    panicprotection::CallWithPanicProtection([&] { (void)services_.gameStateFiles->setupCsGoEndpoint(); },
                                             "CSGO endpoint setup", false);
  } else if (name == "dotdota_osx" || name == "dota2") {
    if (!services_.gameStateFiles) {
      base::LogDebug("Dota 2 came to the foreground; no game-state files are built");
      return;
    }
    panicprotection::CallWithPanicProtection([&] { (void)services_.gameStateFiles->setupDota2Endpoint(); },
                                             "DOTA2 endpoint setup", false);
  } else if (name == "LeagueofLegends" || name == "League of Legends.exe") {
    if (services_.leaguePoller) {
      services_.leaguePoller->Start();
    } else {
      base::LogDebug("League of Legends came to the foreground; no live-client poller is built");
    }
  }
}

void applicationDetectorService::PollOnApplicationChange(std::int64_t userId) {
  if (!services_.userDevices) return;
  auto devices = services_.userDevices(userId);
  // A failed device list ends the step without a log line.
  if (!devices) return;
  if (!services_.signal) {
    base::LogDebug("No device poll jobs to tell of the application change");
    return;
  }
  for (const auto& d : *devices) services_.signal->SignalDevice(static_cast<std::uint32_t>(d.ConnectedProductId), true);
}

std::string CurrentWindowTitle() {
  std::shared_lock lock(titleMu);
  // Copies the title under the lock. An empty recorded name reads as "Macro" too.
  return title.empty() ? "Macro" : title;
}

namespace {
std::mutex instanceMu;
std::shared_ptr<applicationDetectorService> instance;  // guarded by instanceMu
}  // namespace

std::shared_ptr<applicationDetectorService> Instance() {
  std::lock_guard lock(instanceMu);
  // The returned copy shares ownership, so the caller's detector stays alive even if SetInstance
  // replaces it meanwhile.
  return instance;
}

void SetInstance(std::shared_ptr<applicationDetectorService> detector) {
  std::lock_guard lock(instanceMu);
  instance = std::move(detector);
}

}  // namespace core::models::application::application_detector
