// OSEventNotifier: tells the core which application came to the front and which keyboard input
// source is selected, each as one small JSON post to the core's HTTPS API:
//
//   POST https://<address>/application/deployConfigs  {"path": "<executable>"}
//   POST https://<address>/keyboardRegion/regionChanged {"region": "<input source id>"}
//
// The core's address, its API key (sent as the bearer) and its certificate (the only one
// trusted) come from the hub's file about the core (shared/launcher_core_file). The hub writes it
// only once the core has registered, so registration reads it 5 s after start and again every
// registrationDelay until it is complete (one log line at the first miss); without a display
// ($DISPLAY unset) the notifier stays inactive, and a display that is away, at the start or later,
// is waited for and followed again once it answers (platform/workspace). The core's address and
// key change at each of its starts: a post answered 401 or that could not reach the core makes
// the next post read the file again. The hub writes the file when the core registers, a moment
// before the core's API listens, so such a post is also sent again, every retryDelay and at most
// kMaxRetries times, for as long as it is the latest of its kind (its route): the region posted
// at registration reaches a core that was still starting. Only its first failure is logged;
// beyond its status the answer is not read. Log lines go to the system log.
//
// Threads: everything but the posts runs on the run loop's thread; each post runs on a task of
// its own with its own copy of the request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/task_set.h"
#include "platform/input_source/input_source.h"
#include "platform/workspace/workspace.h"
#include "tova/scripts/macos/OrvaneLauncher/run_loop.h"

namespace web {
class HttpClient;
}

namespace tova::scripts::macos::launcher {

struct NotifierEnvironment {
  RunLoop* loop = nullptr;
  // The hub's file about the core; empty: the one in the runtime folder at registration.
  std::string propertiesFile;
  std::chrono::milliseconds registrationDelay{5000};
  // How long after a post that found no core (or was refused its key) it is sent again.
  std::chrono::milliseconds retryDelay{1000};
  // Not owned; they outlive the notifier.
  ::platform::workspace::Workspace* workspace = nullptr;
  ::platform::input_source::InputSources* inputSources = nullptr;
};

class OSEventNotifier {
 public:
  explicit OSEventNotifier(NotifierEnvironment env);
  // Waits a moment (at most 2 s) for posts under way; those still running go on by themselves.
  ~OSEventNotifier();
  OSEventNotifier(const OSEventNotifier&) = delete;
  OSEventNotifier& operator=(const OSEventNotifier&) = delete;

  void start();
  void registerForEvents();
  void stop();
  void activeAppDidChange(const base::Result<::platform::workspace::Activation>& activation);
  void deployConfigsForApp(const std::string& path);
  void selectedInputSourceDidChange();
  void notifyCoreOfInputSourceChange(const std::string& identifier);
  // `route` is the path on the core ("/application/deployConfigs"); the address is added at
  // each attempt.
  void sendEventNotification(const std::string& route, const std::string& body);

  static constexpr int kMaxRetries = 60;

 private:
  // The latest post of each route, shared with the posts' tasks, which set its outcome.
  struct Delivery {
    enum class State { kInFlight, kDelivered, kFailed };
    std::string body;
    std::uint64_t attempt = 0;  // which send this is; a later send supersedes it
    State state = State::kInFlight;
    int retries = 0;
  };
  struct Outbox {
    std::mutex mu;
    std::map<std::string, Delivery> byRoute;  // guarded by mu
  };
  // Starts one attempt of the route's latest post and checks it retryDelay later.
  void Attempt(const std::string& route);
  void CheckDelivery(const std::string& route, std::uint64_t attempt);

  base::Status readProperties();
  // Reads the file again when a post found the core gone or its key refused.
  void refreshIfStale();

  NotifierEnvironment env_;
  std::string hostAddress_;
  std::shared_ptr<web::HttpClient> eventNotifyRequest_;  // null until registration succeeded
  bool observingWorkspace_ = false;
  bool observingInputSources_ = false;
  bool missLogged_ = false;  // the first failed registration was logged
  // Set by a post's task (401, or no connection), taken by the next post.
  std::shared_ptr<std::atomic<bool>> stale_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for the delayed registration and checks
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
  std::uint64_t attempts_ = 0;
  base::TaskSet posts_;
};

}  // namespace tova::scripts::macos::launcher
